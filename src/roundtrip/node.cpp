// Node records: construction, the out-of-line extras, release with a work list,
// the explicit deep copy and the structural debug text.
#include "roundtrip/node.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "common/debug_text.hpp"
#include "common/panic.hpp"
#include "common/recursion.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"
#include "resolver/tags.hpp"

namespace corvane::roundtrip {

// Texts that most nodes never have; one pointer on the node instead of ~250 bytes.
struct YamlNode::Extras {
    // Every field starts absent or empty, and the getters below fall back to shared empty values
    // when the whole block is missing, so a node without extras reads exactly like one whose
    // extras are all unset.
    std::optional<std::string> anchor;
    std::optional<std::string> tag;
    std::optional<std::string> written_tag;  // set only where it differs from `tag`
    // Replaced whole by set_source; wrap_source moves the present value into the new one's inner
    // link instead.
    std::optional<IncludeSource> source;
    std::vector<std::string> directives;
    std::vector<std::string> head;
    std::optional<std::string> inline_comment;
    std::optional<std::string> raw;
    std::vector<std::string> foot;
    // The identity a handle was made for (0: none); never copied by `clone`.
    std::uint64_t identity = 0;
    std::shared_ptr<KeyIndex> key_index;  // nor is this
};

// Texts that are rare live behind one pointer, positions take four bytes, and the
// payload fits in ten: a text of millions of nodes pays for every byte here.
static_assert(sizeof(YamlNode) <= 56);

namespace {
// The getters return these by reference when a node has no extras, so they must outlive every node
// and live at namespace scope rather than as temporaries.
const std::optional<std::string> no_text;
const std::optional<IncludeSource> no_source;
const std::vector<std::string> no_texts;

// The payload's layout (see YamlNode::store_).
constexpr std::size_t in_place_limit = 9;
// The last of the ten payload bytes does two jobs. With the top bit set it holds an in-place
// length of 0 to 9. With it clear it is the high byte of a 15-bit block length whose low byte is
// store_[8].
constexpr std::size_t mark_byte = 9;
// The top bit of the mark byte can tell the two forms apart because a block length is at most
// long_length, 0x7FFF, whose high byte 0x7F never has that bit set.
constexpr unsigned char in_place_mark = 0x80;
// A length this large or larger is kept in front of the text, in a 64-bit word.
constexpr std::uint32_t long_length = 0x7FFF;

// Rebuilds the 15-bit block length from byte 8 (low) and byte 9 (high), and means something only
// when the in-place bit is clear; e.g. a 300-byte text stores 0x2C and 0x01, giving 0x012C = 300.
std::uint32_t stored_length(const unsigned char* store) noexcept {
    return static_cast<std::uint32_t>(store[8]) | static_cast<std::uint32_t>(store[mark_byte]) << 8;
}
}  // namespace

// memcpy is used rather than a cast because store_ is a byte array with no pointer alignment; the
// first sizeof(void*) bytes hold the pointer whenever the payload is not an in-place text.
void* YamlNode::stored_pointer() const noexcept {
    void* pointer;
    std::memcpy(&pointer, store_, sizeof pointer);
    return pointer;
}

void YamlNode::store_pointer(void* pointer) noexcept { std::memcpy(store_, &pointer, sizeof pointer); }

// Picks one of three forms by size: up to 9 bytes in place; 10 to 32,766 bytes in a heap block of
// exactly that size, with the length in bytes 8 and 9; 32,767 and over in a block led by a 64-bit
// length. E.g. a 5-byte text leaves 0x85 in the mark byte.
void YamlNode::store_text(std::string_view text) {
    if (text.size() <= in_place_limit) {
        std::copy(text.begin(), text.end(), store_);  // an empty view may have no data at all
        // The low bits carry the length and the top bit marks the in-place form; text() reads only
        // that many bytes, so the bytes past the length do not matter.
        store_[mark_byte] = static_cast<unsigned char>(in_place_mark | text.size());
        return;
    }
    char* block;
    std::uint32_t length;
    if (text.size() < long_length) {
        block = new char[text.size()];
        std::memcpy(block, text.data(), text.size());
        length = static_cast<std::uint32_t>(text.size());
    } else {
        // The 64-bit size goes at the front of the block and text() reads it back with memcpy,
        // because the block itself has no alignment guarantee for a uint64_t read.
        block = new char[sizeof(std::uint64_t) + text.size()];
        const std::uint64_t size = text.size();
        std::memcpy(block, &size, sizeof size);
        std::memcpy(block + sizeof size, text.data(), text.size());
        // Here 0x7FFF is a marker rather than a length: when text() sees it, it takes the real
        // size from the block's first eight bytes.
        length = long_length;
    }
    // Because the length's high byte is at most 0x7F, writing it into the mark byte leaves the
    // in-place bit clear, which is how text() and free_text recognise a heap block.
    store_pointer(block);
    store_[8] = static_cast<unsigned char>(length);
    store_[mark_byte] = static_cast<unsigned char>(length >> 8);
}

// Called only for Scalar or Alias payloads, from destroy_payload and set_scalar. For the other
// kinds the mark-byte test has no meaning.
void YamlNode::free_text() noexcept {
    if ((store_[mark_byte] & in_place_mark) == 0) delete[] static_cast<char*>(stored_pointer());
}

// Frees whatever kind_ names. Deleting a collection's vector runs each child's destructor, but the
// destructor and set_null call release_children first, so that vector is empty by then.
void YamlNode::destroy_payload() noexcept {
    switch (kind_) {
        case NodeKind::Scalar:
        case NodeKind::Alias:
            free_text();
            break;
        case NodeKind::Sequence:
            delete &item_vector();
            break;
        case NodeKind::Mapping:
            delete &entry_vector();
            break;
        case NodeKind::Null:
            break;
    }
    // Setting kind_ to Null means a second call frees nothing and the node no longer claims the
    // bytes it held.
    kind_ = NodeKind::Null;
}

void YamlNode::take_payload(YamlNode& o) noexcept {
    // The payload's owner is whichever node's kind names it: the bytes move, and the
    // moved-from node is left a Null without children, so its destructor is trivial.
    kind_ = o.kind_;
    // All ten bytes are copied whatever the kind, so in-place texts, block pointers with their
    // lengths, and vector pointers move alike. The source keeps its bytes, which are harmless once
    // its kind is Null.
    std::memcpy(store_, o.store_, sizeof store_);
    o.kind_ = NodeKind::Null;
}

// The plain fields are copied and the extras are stolen, so the identity and the key index travel
// with the node. The payload is taken last, in the body.
YamlNode::YamlNode(YamlNode&& o) noexcept
    : span(o.span),
      end_offset(o.end_offset),
      end_line(o.end_line),
      end_column(o.end_column),
      comments(o.comments),
      scalar_style_(o.scalar_style_),
      style(o.style),
      explicit_start(o.explicit_start),
      leading_bom(o.leading_bom),
      synthetic(o.synthetic),
      explicit_key(o.explicit_key),
      extras_(std::move(o.extras_)) {
    take_payload(o);
}

YamlNode& YamlNode::operator=(YamlNode&& o) noexcept {
    // Without this check, release_children and destroy_payload would free the very payload that is
    // about to be taken from the same object.
    if (this == &o) return *this;
    // The old tree is released with the work list before any of the incoming fields are written.
    release_children();
    destroy_payload();
    span = o.span;
    end_offset = o.end_offset;
    end_line = o.end_line;
    end_column = o.end_column;
    comments = o.comments;
    style = o.style;
    explicit_start = o.explicit_start;
    leading_bom = o.leading_bom;
    synthetic = o.synthetic;
    explicit_key = o.explicit_key;
    scalar_style_ = o.scalar_style_;
    extras_ = std::move(o.extras_);
    take_payload(o);
    return *this;
}

YamlNode::YamlNode() noexcept = default;
// release_children runs first, so destroy_payload only deletes an empty vector and no chain of
// destructors grows with the tree's depth.
YamlNode::~YamlNode() {
    release_children();
    destroy_payload();
}

void YamlNode::release_children() noexcept {
    // Leaves are destroyed where they stand; only children with children of their own
    // are moved onto the list.
    auto has_children = [](const YamlNode& n) {
        return (n.kind_ == NodeKind::Sequence && !n.item_vector().empty()) ||
               (n.kind_ == NodeKind::Mapping && !n.entry_vector().empty());
    };
    // A leaf, or a collection with no children, returns here without allocating a work vector,
    // which keeps the common leaf destruction cheap.
    if (!has_children(*this)) return;
    // Every node taken off the list has its children moved onto the list first, so the
    // destructor that runs on it finds no grandchildren: the call depth stays at two.
    std::vector<YamlNode> work;
    // Each child that has children of its own is moved onto the work list, leaving a Null in its
    // slot. The clear() then destroys those Nulls and the leaves where they stand.
    auto take_children = [&work, &has_children](YamlNode& node) {
        if (node.kind_ == NodeKind::Sequence) {
            auto& items = node.item_vector();
            for (auto& item : items)
                if (has_children(item)) work.push_back(std::move(item));
            items.clear();
        } else if (node.kind_ == NodeKind::Mapping) {
            auto& entries = node.entry_vector();
            for (auto& entry : entries) {
                // Keys can be collections too, so both sides of every entry are checked.
                if (has_children(entry.key)) work.push_back(std::move(entry.key));
                if (has_children(entry.value)) work.push_back(std::move(entry.value));
            }
            entries.clear();
        }
    };
    take_children(*this);
    // E.g. for 10,000 sequences nested one inside the next, each pass pops one node, moves its
    // single child onto the list, and the popped node dies with an empty vector. The list holds
    // one node at a time and the stack depth stays constant.
    while (!work.empty()) {
        // Moving out of back() before pop_back leaves a Null behind, so pop_back's destructor does
        // nothing. `node` dies at the end of each pass, after its children have been taken.
        YamlNode node = std::move(work.back());
        work.pop_back();
        take_children(node);
    }
}

void drop_yaml_node_iterative(YamlNode&& node) noexcept {
    // Moving into a local leaves the caller's node a Null and releases the tree when this function
    // returns.
    YamlNode gone = std::move(node);
    (void)gone;  // its destructor releases the tree with a work list
}

YamlNode YamlNode::scalar(std::string_view text, ScalarStyle style) {
    // The text is stored before kind_ is set, so if the allocation throws, n is still a Null and
    // its destructor frees nothing.
    YamlNode n;
    n.store_text(text);
    n.kind_ = NodeKind::Scalar;
    n.scalar_style_ = style;
    return n;
}

YamlNode YamlNode::alias(std::string_view name) {
    YamlNode n;
    n.store_text(name);
    n.kind_ = NodeKind::Alias;
    return n;
}

YamlNode YamlNode::sequence(std::vector<YamlNode> items, CollectionStyle style) {
    YamlNode n;
    // The vector is allocated before kind_ names it; if the new throws, n stays a Null with
    // nothing to free.
    n.store_pointer(new std::vector<YamlNode>(std::move(items)));
    n.kind_ = NodeKind::Sequence;
    n.style = style;
    return n;
}

YamlNode YamlNode::mapping(std::vector<MappingEntry> entries, CollectionStyle style) {
    YamlNode n;
    n.store_pointer(new std::vector<MappingEntry>(std::move(entries)));
    n.kind_ = NodeKind::Mapping;
    n.style = style;
    return n;
}

YamlNode YamlNode::null_at(const Span& at) {
    YamlNode n;
    // Only the start and the end fields are set; the Span's offset is narrowed to 32 bits through
    // NodeSpan.
    n.span = at;
    n.end_at_start();
    return n;
}

std::string_view YamlNode::text() const noexcept {
    // Nulls and collections give an empty view, so callers need not check the kind first.
    if (kind_ != NodeKind::Scalar && kind_ != NodeKind::Alias) return {};
    // In-place form: e.g. a mark byte of 0x83 gives the first three bytes of store_.
    if ((store_[mark_byte] & in_place_mark) != 0)
        return {reinterpret_cast<const char*>(store_), static_cast<std::size_t>(store_[mark_byte] & ~in_place_mark)};
    const char* block = static_cast<const char*>(stored_pointer());
    const std::uint32_t length = stored_length(store_);
    // A length below the marker is the real length. At the marker, the size is read from the
    // block's front and the text starts eight bytes in.
    if (length < long_length) return {block, length};
    std::uint64_t size;
    std::memcpy(&size, block, sizeof size);
    return {block + sizeof size, static_cast<std::size_t>(size)};
}

void YamlNode::set_scalar(std::string_view text, ScalarStyle style) {
    if (kind_ != NodeKind::Scalar) internal_error("set_scalar on a node that is not a scalar");
    // The new text may be a view of the old one: it is stored before the old one goes.
    YamlNode made = scalar(text, style);
    // The old block is freed only once the new text is safely copied into `made`. Positions,
    // comments and extras of this node are kept.
    free_text();
    std::memcpy(store_, made.store_, sizeof store_);
    // `made`'s kind is cleared so that its destructor does not free the block this node now owns.
    made.kind_ = NodeKind::Null;
    scalar_style_ = style;
}

std::vector<YamlNode>& YamlNode::items() {
    // The kind check keeps a text payload's bytes from ever being read as a vector pointer.
    if (kind_ != NodeKind::Sequence) internal_error("items of a node that is not a sequence");
    return item_vector();
}
// The const overload reuses the checked one; the const_cast lets it call the non-const overload
// and returns a reference to the same vector.
const std::vector<YamlNode>& YamlNode::items() const { return const_cast<YamlNode*>(this)->items(); }

std::vector<MappingEntry>& YamlNode::entries() {
    if (kind_ != NodeKind::Mapping) internal_error("entries of a node that is not a mapping");
    return entry_vector();
}
const std::vector<MappingEntry>& YamlNode::entries() const { return const_cast<YamlNode*>(this)->entries(); }

// The payload is released with the work list and both styles are reset. Positions, comments and
// extras stay as they were.
void YamlNode::set_null() {
    release_children();
    destroy_payload();
    scalar_style_ = ScalarStyle::Plain;
    style = CollectionStyle::Block;
}

YamlNode::Extras& YamlNode::extras() {
    // The block is allocated on first write only. Setters that may be handed an absent value check
    // first, so a node gets extras only when something is stored or the block already exists.
    if (!extras_) extras_ = std::make_unique<Extras>();
    return *extras_;
}

const std::optional<std::string>& YamlNode::anchor() const noexcept { return extras_ ? extras_->anchor : no_text; }
const std::optional<std::string>& YamlNode::tag() const noexcept { return extras_ ? extras_->tag : no_text; }
const std::optional<std::string>& YamlNode::written_tag() const noexcept {
    // Falls back to tag() when no separate spelling is stored, which is always the case after a
    // one-argument set_tag.
    return extras_ && extras_->written_tag ? extras_->written_tag : tag();
}
const std::optional<IncludeSource>& YamlNode::source() const noexcept { return extras_ ? extras_->source : no_source; }
const std::vector<std::string>& YamlNode::directives() const noexcept {
    return extras_ ? extras_->directives : no_texts;
}
const std::vector<std::string>& YamlNode::head_comments() const noexcept { return extras_ ? extras_->head : no_texts; }
const std::optional<std::string>& YamlNode::inline_comment() const noexcept {
    return extras_ ? extras_->inline_comment : no_text;
}
const std::optional<std::string>& YamlNode::raw() const noexcept { return extras_ ? extras_->raw : no_text; }
const std::vector<std::string>& YamlNode::foot_comments() const noexcept { return extras_ ? extras_->foot : no_texts; }

// Setting an absent value on a node without extras allocates nothing.
void YamlNode::set_anchor(std::optional<std::string> v) {
    if (v || extras_) extras().anchor = std::move(v);
}
void YamlNode::set_tag(std::optional<std::string> v) {
    if (v || extras_) extras().tag = std::move(v);
    // Any one-argument set clears a separate spelling, so written_tag() reads the new tag again.
    if (extras_) extras_->written_tag.reset();
}

void YamlNode::set_tag(std::string meaning, std::string written) {
    // This overload always allocates extras and stores both the meaning and the spelling, even
    // when the two are equal.
    extras().tag = std::move(meaning);
    extras().written_tag = std::move(written);
}
void YamlNode::set_source(std::optional<IncludeSource> v) {
    if (v || extras_) extras().source = std::move(v);
}
void YamlNode::wrap_source(IncludeSource outer) {
    // The present source moves into a shared inner layer. E.g. a node with source B wrapped in A
    // ends as A whose inner is B; wrapping again in C gives C, then A, then B.
    if (extras_ && extras_->source) outer.inner = std::make_shared<const IncludeSource>(std::move(*extras_->source));
    extras().source = std::move(outer);
}
const KeyIndex* YamlNode::key_index() const noexcept { return extras_ ? extras_->key_index.get() : nullptr; }
KeyIndex* YamlNode::key_index_mut() noexcept { return extras_ ? extras_->key_index.get() : nullptr; }
void YamlNode::set_key_index(std::shared_ptr<KeyIndex> index) {
    if (index || extras_) extras().key_index = std::move(index);
}
std::uint64_t YamlNode::identity() const noexcept { return extras_ ? extras_->identity : 0; }
std::uint64_t YamlNode::ensure_identity() {
    // One process-wide counter starts at 1, so 0 can keep meaning "none". Relaxed ordering still
    // gives each call a distinct value.
    static std::atomic<std::uint64_t> next{1};
    auto& e = extras();
    if (e.identity == 0) e.identity = next.fetch_add(1, std::memory_order_relaxed);
    return e.identity;
}
void YamlNode::take_identity(YamlNode& from) noexcept {
    // Only a nonzero identity moves, and `from` is reset to 0 so the identity does not stay on
    // both nodes. Otherwise this node keeps its own.
    if (from.extras_ && from.extras_->identity != 0) {
        extras().identity = from.extras_->identity;
        from.extras_->identity = 0;
    }
}
void YamlNode::set_directives(std::vector<std::string> v) {
    if (!v.empty() || extras_) extras().directives = std::move(v);
}
void YamlNode::set_inline_comment(std::optional<std::string> v) {
    if (v || extras_) extras().inline_comment = std::move(v);
}
void YamlNode::set_raw(std::optional<std::string> v) {
    if (v || extras_) extras().raw = std::move(v);
}
// Both mutable accessors always allocate extras, even if the caller then adds nothing.
std::vector<std::string>& YamlNode::head_comments_mut() { return extras().head; }
std::vector<std::string>& YamlNode::foot_comments_mut() { return extras().foot; }

YamlNode YamlNode::clone() const {
    // The fields are copied first and kind_ is set last, so a throw partway through leaves n a
    // Null with nothing to free. Each child is cloned by a recursive call, each under guarded.
    return guarded([this]() -> YamlNode {
        YamlNode n;
        n.span = span;
        n.end_offset = end_offset;
        n.end_line = end_line;
        n.end_column = end_column;
        n.comments = comments;
        n.style = style;
        n.explicit_start = explicit_start;
        n.leading_bom = leading_bom;
        n.synthetic = synthetic;
        n.explicit_key = explicit_key;
        n.scalar_style_ = scalar_style_;
        if (extras_) {
            n.extras_ = std::make_unique<Extras>(*extras_);
            // A clone is a fresh node: it gets no identity, so a handle made for the original
            // cannot mistake it for the same node. It gets no key index either, which is made
            // again when a lookup needs it.
            n.extras_->identity = 0;
            n.extras_->key_index.reset();
        }
        switch (kind_) {
            case NodeKind::Scalar:
            case NodeKind::Alias:
                n.store_text(text());
                break;
            case NodeKind::Sequence: {
                const auto& items = item_vector();
                // The vector is held by a unique_ptr until every child has been cloned, so a
                // failing child clone frees the partial copy.
                auto out = std::make_unique<std::vector<YamlNode>>();
                out->reserve(items.size());
                for (const auto& item : items) out->push_back(item.clone());
                n.store_pointer(out.release());
                break;
            }
            case NodeKind::Mapping: {
                const auto& entries = entry_vector();
                auto out = std::make_unique<std::vector<MappingEntry>>();
                out->reserve(entries.size());
                for (const auto& e : entries) out->push_back(MappingEntry{e.key.clone(), e.value.clone()});
                n.store_pointer(out.release());
                break;
            }
            case NodeKind::Null:
                break;
        }
        n.kind_ = kind_;
        return n;
    });
}

// ---- debug text ----

std::string_view name(NodeKind kind) noexcept {
    switch (kind) {
        case NodeKind::Scalar:
            return "Scalar";
        case NodeKind::Sequence:
            return "Sequence";
        case NodeKind::Mapping:
            return "Mapping";
        case NodeKind::Alias:
            return "Alias";
        case NodeKind::Null:
            return "Null";
    }
    // Reached only for a value outside the listed enumerators.
    return "?";
}

// Any value other than Flow prints as Block.
std::string_view name(CollectionStyle style) noexcept { return style == CollectionStyle::Flow ? "Flow" : "Block"; }

namespace {
std::string_view style_name(ScalarStyle s) noexcept {
    switch (s) {
        case ScalarStyle::Plain:
            return "Plain";
        case ScalarStyle::SingleQuoted:
            return "SingleQuoted";
        case ScalarStyle::DoubleQuoted:
            return "DoubleQuoted";
        case ScalarStyle::Literal:
            return "Literal";
        case ScalarStyle::Folded:
            return "Folded";
    }
    return "?";
}

void append_bool(std::string& out, bool b) { out += b ? "true" : "false"; }

// Prints in the Some(...) / None form used by the full detail.
void append_opt(std::string& out, const std::optional<std::string>& v) {
    if (!v) {
        out += "None";
    } else {
        out += "Some(";
        out += debug_quote(*v);
        out += ')';
    }
}

void append_list(std::string& out, const std::vector<std::string>& v) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) out += ", ";
        out += debug_quote(v[i]);
    }
    out += ']';
}

void append_node(std::string& out, const YamlNode& node, DebugDetail detail);

// A plain null word means the same as an empty node to a reader, unless a tag other
// than the null tag says otherwise.
bool reads_as_null(const YamlNode& scalar) {
    // Only a plain scalar counts. Its text must be a null word and its tag absent or the null tag;
    // the same text quoted, or under another tag, prints as its quoted text.
    const auto& tag = scalar.tag();
    return scalar.scalar_style() == ScalarStyle::Plain && (!tag || resolver::is_null_tag(*tag)) &&
           resolver::is_null_word(scalar.text());
}

// The brackets and separators of collections, per detail.
struct Notation {
    std::string_view sequence_open, sequence_close, mapping_open, mapping_close, entry_open, key_end, entry_close;
};
// Full notation wraps each entry as (key, value); compact writes key: value with no entry
// brackets. E.g. a mapping of a to 1 prints as {"a": "1"} in shape.
constexpr Notation full_notation{"Sequence([", "])", "Mapping([", "])", "(", ", ", ")"};
constexpr Notation compact_notation{"[", "]", "{", "}", "", ": ", ""};

void append_kind(std::string& out, const YamlNode& node, DebugDetail detail) {
    const bool full = detail == DebugDetail::full;
    const Notation& notation = full ? full_notation : compact_notation;
    switch (node.kind()) {
        case NodeKind::Scalar:
            if (full) {
                out += "Scalar(";
                out += debug_quote(node.text());
                out += ", ";
                out += style_name(node.scalar_style());
                out += ')';
            } else if (detail == DebugDetail::layout) {
                // The first letter of the style name is the style letter: Plain gives P,
                // SingleQuoted S, DoubleQuoted D, Literal L, Folded F.
                out += style_name(node.scalar_style()).front();
                out += debug_quote(node.text());
            } else if (reads_as_null(node)) {
                out += '~';
            } else {
                out += debug_quote(node.text());
            }
            return;
        case NodeKind::Alias:
            if (full) {
                out += "Alias(";
                out += debug_quote(node.text());
                out += ')';
            } else {
                // Alias names follow * unquoted in both compact forms.
                out += '*';
                out += node.text();
            }
            return;
        case NodeKind::Null:
            out += full ? "Null" : "~";
            return;
        case NodeKind::Sequence: {
            out += notation.sequence_open;
            bool first = true;
            for (const auto& item : node.items()) {
                if (!first) out += ", ";
                first = false;
                // Children are printed through append_node, so each nesting level passes through
                // guarded again.
                append_node(out, item, detail);
            }
            out += notation.sequence_close;
            return;
        }
        case NodeKind::Mapping: {
            out += notation.mapping_open;
            bool first = true;
            for (const auto& e : node.entries()) {
                if (!first) out += ", ";
                first = false;
                out += notation.entry_open;
                append_node(out, e.key, detail);
                out += notation.key_end;
                append_node(out, e.value, detail);
                out += notation.entry_close;
            }
            out += notation.mapping_close;
            return;
        }
    }
}

// The shape or layout form of one node (see DebugDetail).
void append_compact(std::string& out, const YamlNode& n, DebugDetail detail) {
    // Anchor and tag lead the node in both shape and layout. The tag printed is the meaning, not
    // the spelling from written_tag().
    if (n.anchor()) out += "&" + *n.anchor() + " ";
    if (n.tag()) out += *n.tag() + " ";
    append_kind(out, n, detail);
    // Shape stops here. Layout adds the start and the end offset, e.g. @3:5-42, then each flag
    // that is set.
    if (detail != DebugDetail::layout) return;
    out += format("@{}:{}-{}", n.span.line, n.span.column, n.end_offset);
    if (n.is_collection() && n.style == CollectionStyle::Flow) out += " flow";
    // value_pad is shown only when nonzero, as padN.
    if (n.comments.value_pad) out += format(" pad{}", n.comments.value_pad);
    if (n.comments.compact) out += " compact";
    if (n.explicit_key) out += " explicit_key";
    if (n.explicit_start) out += " explicit_start";
    if (n.leading_bom) out += " bom";
    for (const auto& d : n.directives()) out += " %" + d;
}

void append_node(std::string& out, const YamlNode& n, DebugDetail detail) {
    guarded([&] {
        if (detail != DebugDetail::full) {
            append_compact(out, n, detail);
            return;
        }
        // Every field is printed in a fixed order. For the source only the outermost layer is
        // shown; its inner layers are not followed.
        out += "YamlNode { kind: ";
        append_kind(out, n, detail);
        out += ", span: ";
        out += debug_text(n.span);
        out +=
            format(", end_offset: {}, end_line: {}, end_column: {}, anchor: ", n.end_offset, n.end_line, n.end_column);
        append_opt(out, n.anchor());
        out += ", tag: ";
        append_opt(out, n.tag());
        out += format(", comments: Comments { blank_before: {}, head: ", n.comments.blank_before);
        append_list(out, n.head_comments());
        out += ", inline: ";
        append_opt(out, n.inline_comment());
        out += format(", inline_spaces: {}, value_pad: {}, compact: ", n.comments.inline_spaces, n.comments.value_pad);
        append_bool(out, n.comments.compact);
        out += ", raw: ";
        append_opt(out, n.raw());
        out += ", foot: ";
        append_list(out, n.foot_comments());
        out += ", modified: ";
        append_bool(out, n.comments.modified);
        out += " }, style: ";
        out += name(n.style);
        out += ", source: ";
        if (const auto& s = n.source()) {
            out += "Some(IncludeSource { tag: " + debug_quote(s->tag) + ", target: " + debug_quote(s->target) +
                   ", target_file_id: ";
            // The file id is printed as Some(n) when present and None otherwise.
            out += s->target_file_id ? format("Some({})", *s->target_file_id) : std::string("None");
            out += " })";
        } else {
            out += "None";
        }
        out += ", explicit_start: ";
        append_bool(out, n.explicit_start);
        out += ", directives: ";
        append_list(out, n.directives());
        out += ", leading_bom: ";
        append_bool(out, n.leading_bom);
        out += ", synthetic: ";
        append_bool(out, n.synthetic);
        out += ", explicit_key: ";
        append_bool(out, n.explicit_key);
        out += " }";
    });
}
}  // namespace

std::string debug_quote(std::string_view s) { return debug_quoted(s); }

std::string debug_text(const Span& s) {
    return format("Span { file_id: {}, line: {}, column: {}, offset: {} }", s.file_id, s.line, s.column, s.offset);
}

std::string debug_text(const YamlNode& node, DebugDetail detail) {
    std::string out;
    append_node(out, node, detail);
    return out;
}

std::string debug_text(std::span<const YamlNode> roots, DebugDetail detail) {
    std::string out;
    for (std::size_t i = 0; i < roots.size(); ++i) {
        // An empty list of roots gives an empty string; " | " goes only between documents.
        if (i) out += " | ";
        append_node(out, roots[i], detail);
    }
    return out;
}

std::string debug_text_kind(const YamlNode& node) {
    std::string out;
    // Uses the full notation, so for a collection it still walks and prints every child.
    guarded([&] { append_kind(out, node, DebugDetail::full); });
    return out;
}

std::string debug_text(const PathSegment& seg) {
    // Key and KeyNode print the same quoted key and differ only in the prefix; Index prints its
    // number.
    switch (seg.kind) {
        case PathSegment::Kind::Key:
            return "Key(" + debug_quote(seg.key) + ")";
        case PathSegment::Kind::KeyNode:
            return "KeyNode(" + debug_quote(seg.key) + ")";
        case PathSegment::Kind::Index:
            return format("Index({})", seg.index);
    }
    return "?";
}

}  // namespace corvane::roundtrip
