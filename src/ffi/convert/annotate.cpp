// Annotated and plain results of node trees.
#include "ffi/convert/annotate.hpp"

#include <array>
#include <atomic>
#include <memory>
#include <new>
#include <vector>

#include "common/limits.hpp"
#include "decode/building.hpp"
#include "decode/decoder.hpp"
#include "decode/quick_read_core.hpp"
#include "ffi/runtime.hpp"
#include "ffi/stack.hpp"
#include "ffi/types.hpp"
#include "resolver/timestamp.hpp"
#include "roundtrip/composer_core.hpp"
#include "roundtrip/values.hpp"
#include "scanner/event_list.hpp"

namespace corvane::ffi {

using roundtrip::CollectionStyle;
using roundtrip::MappingEntry;
using roundtrip::NodeKind;
using scanner::ScalarStyle;

bool is_custom_tag(std::string_view tag) noexcept {
    return decode::is_custom_tag(tag) && !resolver::verbatim_standard_tag(tag);
}

namespace {

// CorvaneAnnotatedInt is the one annotated class in the package (int has a
// variable size, so it cannot carry a data area of its own): it is looked up on
// first need and kept for the process. A failed lookup raises and is tried again
// next time.
std::atomic<PyObject*> int_class_cell{nullptr};

PyObject* annotated_int_class() {
    if (PyObject* known = int_class_cell.load(std::memory_order_acquire)) return known;
    Ref package = Ref::steal(PyImport_ImportModule("corvane"));
    if (!package) return nullptr;
    Ref cls = Ref::steal(PyObject_GetAttrString(package.get(), "CorvaneAnnotatedInt"));
    if (!cls) return nullptr;
    PyObject* expected = nullptr;
    // Two threads may both look it up; the first stored class is kept for good.
    if (int_class_cell.compare_exchange_strong(expected, cls.get(), std::memory_order_acq_rel)) return cls.release();
    return expected;
}

const char* style_name(ScalarStyle style) noexcept {
    switch (style) {
        case ScalarStyle::Plain:
            return "plain";
        case ScalarStyle::SingleQuoted:
            return "single";
        case ScalarStyle::DoubleQuoted:
            return "double";
        case ScalarStyle::Literal:
            return "literal";
        case ScalarStyle::Folded:
            return "folded";
    }
    return "plain";
}

// Sets the positions of a node record (a YamlNode or a direct node below), 1-based
// as the attributes give them.
template <class Record>
void set_positions(AnnotationValues& values, const Record& node) noexcept {
    values.line = node.span.line + 1;
    values.column = node.span.column + 1;
    values.end_line = node.end_line + 1;
    values.end_column = node.end_column + 1;
    values.offset = node.span.offset;
    values.end_offset = node.end_offset;
}

// The same with the record's file.
template <class Record>
AnnotationValues positions_of(const Record& node, std::span<const std::string> files) {
    AnnotationValues values;
    if (node.span.file_id < files.size()) values.file = files[node.span.file_id];
    set_positions(values, node);
    return values;
}

AnnotationValues annotation_of(const YamlNode& node, const AnnotateContext& ctx) {
    AnnotationValues values = positions_of(node, ctx.files);
    if (const auto& source = node.source()) {
        values.source_tag = source->tag;
        values.source_target = source->target;
    } else if (const auto& tag = node.tag(); tag && is_custom_tag(*tag)) {
        values.source_tag = *tag;
    }
    return values;
}

Ref optional_str(const std::optional<std::string_view>& text) { return text ? new_str(*text) : Ref::borrow(Py_None); }

// Every argument is made in turn and checked before the next call into the
// interpreter, so a failure (a MemoryError, say) is never carried into another call.
Ref annotated_int(Ref value, const AnnotationValues& a, ScalarStyle style) {
    if (!value) return {};
    PyObject* cls = annotated_int_class();
    if (cls == nullptr) return {};
    Ref args[11];
    args[0] = std::move(value);
    auto make = [&](std::size_t i, PyObject* made) {
        args[i] = Ref::steal(made);
        return made != nullptr;
    };
    if (!make(1, PyLong_FromUnsignedLong(a.line)) || !make(2, PyLong_FromUnsignedLong(a.column)) ||
        !make(3, optional_str(a.file).release()) || !make(4, PyLong_FromUnsignedLong(a.end_line)) ||
        !make(5, PyLong_FromUnsignedLong(a.end_column)) || !make(6, PyUnicode_InternFromString(style_name(style))) ||
        !make(7, optional_str(a.source_tag).release()) || !make(8, optional_str(a.source_target).release()) ||
        !make(9, PyLong_FromUnsignedLongLong(a.offset)) || !make(10, PyLong_FromUnsignedLongLong(a.end_offset)))
        return {};
    PyObject* raw[11];
    for (std::size_t i = 0; i < 11; ++i) raw[i] = args[i].get();
    return Ref::steal(PyObject_Vectorcall(cls, raw, 11, nullptr));
}

// The annotated value of a scalar read as `value`: strings always, numbers when asked.
Ref annotated_scalar(const resolver::ScalarValue& value, const AnnotationValues& a, ScalarStyle style,
                     bool annotate_numbers, AnnotationTexts& texts) {
    switch (value.kind) {
        case resolver::ScalarKind::Str:
            return create_annotated_str_utf8(value.text, a, style, &texts);
        case resolver::ScalarKind::Int:
            if (annotate_numbers) return annotated_int(scalar_to_py(value), a, style);
            break;
        case resolver::ScalarKind::Float:
            if (annotate_numbers) return create_annotated_float(value.floating, a, style);
            break;
        default:
            break;
    }
    return scalar_to_py(value);
}

// The same for an untagged scalar's text, which the direct and quick roads read: a
// string is made from the text itself, with no owned copy of it on the way.
Ref annotated_untagged(std::string_view text, ScalarStyle style, const AnnotationValues& a, ResolveMode mode,
                       bool timestamps, bool annotate_numbers, AnnotationTexts& texts) {
    using resolver::ResolvedKind;
    const resolver::ResolvedScalar r = decode::resolve_untagged(mode, text, style);
    // Values that stay plain come from the verdict itself, with no owned form.
    switch (r.kind) {
        case ResolvedKind::Null:
            return Ref::borrow(Py_None);
        case ResolvedKind::Bool:
            return Ref::borrow(r.boolean ? Py_True : Py_False);
        case ResolvedKind::Int:
            if (!annotate_numbers) return Ref::steal(PyLong_FromLongLong(r.integer));
            break;
        case ResolvedKind::Float:
            if (!annotate_numbers) return Ref::steal(PyFloat_FromDouble(r.floating));
            break;
        default:
            break;
    }
    if (r.kind != ResolvedKind::Str && r.kind != ResolvedKind::Merge)
        return annotated_scalar(resolver::owned_scalar(r, text), a, style, annotate_numbers, texts);
    // A merge key reads as its text, "<<", here. Without timestamps asked for, no
    // untagged scalar reads as one.
    if (timestamps) {
        if (auto t = resolver::string_timestamp(mode, timestamps, text, style, std::nullopt))
            return timestamp_to_py(*t);
    }
    return create_annotated_str_utf8(text, a, style, &texts);
}

// Containers are built untracked, so that the collections set off while a large
// result is made do not walk it again and again (the result holds no cycle while
// it is built). They are tracked all at once when the result is complete or a
// callback is about to see them, by the interpreter's own rule: a plain dict
// holding nothing the collector follows stays untracked. A reference is held
// meanwhile, so a replaced value cannot be freed untracked.
class PendingTracks {
public:
    PendingTracks() = default;
    ~PendingTracks() {
        for (PyObject* container : untracked_) Py_DECREF(container);
    }
    PendingTracks(const PendingTracks&) = delete;
    PendingTracks& operator=(const PendingTracks&) = delete;

    bool hold(PyObject* container) {
        try {
            untracked_.push_back(container);
        } catch (const std::bad_alloc&) {
            PyErr_NoMemory();
            return false;
        }
        Py_INCREF(container);
        if (PyObject_GC_IsTracked(container)) PyObject_GC_UnTrack(container);
        return true;
    }

    void track_all() noexcept {
        for (PyObject* container : untracked_) {
            if (!PyObject_GC_IsTracked(container) && needs_tracking(container)) PyObject_GC_Track(container);
            Py_DECREF(container);
        }
        untracked_.clear();
    }

private:
    static bool may_be_tracked(PyObject* object) noexcept {
        return PyObject_IS_GC(object) && (!PyTuple_CheckExact(object) || PyObject_GC_IsTracked(object));
    }
    static bool needs_tracking(PyObject* container) noexcept {
        if (!PyDict_CheckExact(container)) return true;
        Py_ssize_t at = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(container, &at, &key, &value))
            if (may_be_tracked(key) || may_be_tracked(value)) return true;
        return false;
    }

    std::vector<PyObject*> untracked_;  // one reference held to each
};

// One walk for both results; `Annotated` chooses the containers and scalars.
template <bool Annotated>
class Walker {
public:
    explicit Walker(AnnotateContext& ctx) noexcept
        : ctx_(ctx), node_ctx_{ctx.mode, ctx.timestamps, ctx.table, ctx.objects} {}
    Walker(const Walker&) = delete;
    Walker& operator=(const Walker&) = delete;

    void track_pending() noexcept { pending_.track_all(); }

    // The stack is checked on every eighth level only, as the plain conversion
    // does: eight of these frames are far smaller than the guard's red zone.
    Ref guarded(const YamlNode& node) {
        struct Level {
            std::uint32_t& depth;
            ~Level() { --depth; }
        } level{++depth_};
        if (depth_ % 8 != 1) return convert(node);
        return py_guarded([&] { return convert(node); });
    }

private:
    bool hold_untracked(PyObject* container) { return pending_.hold(container); }

    Ref convert(const YamlNode& node) {
        if (node.kind() == NodeKind::Alias) return alias(node);
        if constexpr (!Annotated) {
            if (const decode::YamlValue* value = decoded_value(node))
                return value_to_py_root(*value, ctx_.options, keys_);
        }
        Ref result;
        switch (node.kind()) {
            case NodeKind::Sequence:
                result = sequence(node);
                break;
            case NodeKind::Mapping:
                result = mapping(node);
                break;
            case NodeKind::Scalar:
                if constexpr (Annotated) {
                    // A timestamp is a plain date; an impossible one fails.
                    NodeScalar read = read_node_scalar(node, node_ctx_);
                    result = read.timestamp ? timestamp_to_py(*read.timestamp)
                                            : annotated_scalar(read.value, annotation_of(node, ctx_),
                                                               node.scalar_style(), ctx_.annotate_numbers, texts_);
                } else {
                    result = node_to_py_guarded(node, node_ctx_);
                }
                break;
            default:
                result = node_to_py_guarded(node, node_ctx_);
                break;
        }
        result = apply_standard_tag(node, std::move(result), node_ctx_);
        if (!result) return {};
        if (const auto& tag = node.tag();
            tag && is_custom_tag(*tag) && decode::is_handed_tag(ctx_.mode, *tag, !node.is_collection())) {
            if (ctx_.options.tags != nullptr || ctx_.options.tag_handler != nullptr) track_pending();
            result = apply_tag(*tag, std::move(result), ctx_.options);
            if (!result) return {};
        }
        if (node.anchor()) ctx_.objects.remember(*node.anchor(), result);
        return result;
    }

    Ref alias(const YamlNode& node) {
        if (PyObject* made = ctx_.objects.find(node.text())) return Ref::borrow(made);
        const YamlNode* copy = ctx_.table.find_for(node);
        if (copy == nullptr) return Ref::borrow(Py_None);
        auto& cache = ctx_.objects.copy_values;
        if (auto cached = cache.find(copy); cached != cache.end()) return cached->second;
        Ref made = guarded(*copy);
        if (made) cache.emplace(copy, made);
        return made;
    }

    Ref sequence(const YamlNode& node) {
        Ref list;
        if constexpr (Annotated) {
            list = create_annotated_list_object(annotation_of(node, ctx_), nullptr, &texts_);
        } else {
            list = Ref::steal(PyList_New(0));
        }
        if (!list || !hold_untracked(list.get())) return {};
        if constexpr (Annotated) {
            if (!reserve_list_items(list.get(), static_cast<Py_ssize_t>(node.items().size()))) return {};
        }
        for (const YamlNode& item : node.items()) {
            Ref value = guarded(item);
            if (!value || PyList_Append(list.get(), value.get()) < 0) return {};
        }
        return list;
    }

    Ref mapping(const YamlNode& node) {
        Ref dict;
        if constexpr (Annotated) {
            dict = create_annotated_dict_object(annotation_of(node, ctx_), nullptr, &texts_);
        } else {
            dict = Ref::steal(PyDict_New());
        }
        if (!dict || !hold_untracked(dict.get())) return {};
        DictMerge map(dict.get());
        // The compatible mode places merged keys first: the explicit entries wait, and a
        // callback run meanwhile may find the dict still empty and leave it untracked,
        // so it is held again once filled.
        const bool as_pyyaml = ctx_.mode == ResolveMode::Yaml11Compat && has_merge_key(node);
        decode::MergeBuilder<DictMerge> builder(map, as_pyyaml);
        for (const MappingEntry& entry : node.entries()) {
            Ref value = guarded(entry.value);
            if (!value) return {};
            if (roundtrip::is_merge_key(entry.key)) {
                auto slot_key = [&](Ref& key) { return static_cast<bool>(key = guarded(entry.key)); };
                if (!builder.merge_entry(std::move(value), slot_key)) return {};
                continue;
            }
            // Collection keys become tuples; scalar keys convert as values do, so string
            // keys of the annotated result are annotated strings.
            Ref key;
            if constexpr (!Annotated) {
                const decode::YamlValue* decoded = decoded_value(entry.key);
                if (decoded != nullptr ? decoded->kind() == decode::ValueKind::String : is_plain_string(entry.key)) {
                    key =
                        Ref::borrow(keys_.get_borrowed(decoded != nullptr ? decoded->text().view() : entry.key.text()));
                    if (!key) return {};
                }
            }
            if (!key)
                key = roundtrip::node_is_collection(entry.key, ctx_.table) ? node_to_py_key(entry.key, node_ctx_)
                                                                           : guarded(entry.key);
            if (!key || !builder.explicit_entry(std::move(key), std::move(value))) return {};
        }
        if (!builder.finish() || (as_pyyaml && !hold_untracked(dict.get()))) return {};
        return dict;
    }

    // The plain value a node of a decoded file stands for (see directives/decoded.hpp),
    // unless a directive's anchor was put on it: its own conversion then remembers it.
    const decode::YamlValue* decoded_value(const YamlNode& node) const {
        const std::uint32_t file = node.span.file_id;
        if (file >= ctx_.decoded.size() || !ctx_.decoded[file] || node.anchor()) return nullptr;
        return ctx_.decoded[file]->value(node.span.offset);
    }

    // A key that reads as a string with nothing attached (no tag, no anchor): the
    // common case, which takes its str from the key cache, one interned object per
    // text, as plain loads gives.
    bool is_plain_string(const YamlNode& key) const {
        if (key.kind() != NodeKind::Scalar || key.tag() || key.anchor()) return false;
        const std::string_view text = key.text();
        const ScalarStyle style = key.scalar_style();
        if (resolver::resolve_scalar(ctx_.mode, text, style, std::nullopt).kind != resolver::ResolvedKind::Str)
            return false;
        return !resolver::string_timestamp(ctx_.mode, ctx_.timestamps, text, style, std::nullopt);
    }

    AnnotateContext& ctx_;
    NodeContext node_ctx_;
    std::uint32_t depth_ = 0;
    PendingTracks pending_;
    KeyCache keys_;          // the plain result's string keys
    AnnotationTexts texts_;  // the annotated result's shared scalar texts
};

// ---- the direct road ---------------------------------------------------------------
//
// For a text with no custom tag and no tag on a collection, the annotated result
// follows from the events alone: each node becomes its Python object the moment the composer
// completes it, so no node tree is built, kept or released. The composer's own
// rules decide the structure and the positions, and the conversions are the
// walker's (annotated_scalar, the merge-key rule, the tracking rule).

class DirectTree;

// A node of the direct road: YamlNode's position record, its children until it is
// finished, then its object (none for Null).
struct DirectNode;
struct DirectEntry;

// The position of a direct node: a Span of the one text this road reads (file 0),
// kept in 16 bytes.
struct DirectSpan {
    static constexpr std::uint32_t file_id = 0;
    std::uint64_t offset = 0;
    std::uint32_t line = 0;
    std::uint32_t column = 0;

    DirectSpan() noexcept = default;
    DirectSpan(const Span& at) noexcept : offset(at.offset), line(at.line), column(at.column) {}
    operator Span() const noexcept { return Span{file_id, line, column, offset}; }
};

struct DirectNode {
    // The layout the composer notes for rewrites: nothing here reads it.
    struct Ignored {
        template <class T>
        constexpr Ignored& operator=(const T&) noexcept {
            return *this;
        }
    };
    struct Trivia {
        [[no_unique_address]] Ignored value_pad;
        [[no_unique_address]] Ignored compact;
    };

    DirectNode() noexcept = default;
    DirectNode(DirectNode&& other) noexcept { take(other); }
    DirectNode& operator=(DirectNode&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    ~DirectNode() { release(); }

    static DirectNode sequence(std::vector<DirectNode> items, CollectionStyle style = CollectionStyle::Block);
    static DirectNode mapping(std::vector<DirectEntry> entries, CollectionStyle style = CollectionStyle::Block);
    // Its object is the one its anchor named (DirectTree::alias): the name is not kept.
    static DirectNode alias(const std::string&) {
        DirectNode node;
        node.kind_ = NodeKind::Alias;
        return node;
    }
    static DirectNode null_at(const Span& at) noexcept {
        DirectNode node;
        node.span = at;
        node.end_at_start();
        return node;
    }

    NodeKind kind() const noexcept { return kind_; }
    bool is_collection() const noexcept { return kind_ == NodeKind::Sequence || kind_ == NodeKind::Mapping; }
    ScalarStyle scalar_style() const noexcept { return scalar_style_; }
    const std::vector<DirectNode>& items() const noexcept;
    const std::vector<DirectEntry>& entries() const noexcept;
    // Properties never reach a direct node (see DirectTree::finish).
    static const std::optional<std::string>& anchor() noexcept { return none_; }
    static const std::optional<std::string>& tag() noexcept { return none_; }
    void set_directives(const std::vector<std::string>&) noexcept {}
    void set_raw(const std::optional<std::string>&) noexcept {}
    void end_at_start() noexcept {
        end_offset = span.offset;
        end_line = span.line;
        end_column = span.column;
    }
    // The finished object, or None for a node without one.
    PyObject* object() const noexcept {
        return finished_ && slot_ != nullptr ? static_cast<PyObject*>(slot_) : Py_None;
    }

    DirectSpan span;
    std::uint64_t end_offset = 0;
    std::uint32_t end_line = 0;
    std::uint32_t end_column = 0;

private:
    friend class DirectTree;
    static inline const std::optional<std::string> none_{};

    // Until the node is finished, a collection's children (out of line: nodes are
    // moved about often, and most have none); once it is, its object. One slot holds
    // either.
    struct Children;
    Children* children() const noexcept { return finished_ ? nullptr : static_cast<Children*>(slot_); }
    static DirectNode collection(NodeKind kind, CollectionStyle style, std::unique_ptr<Children> children);
    void set_children(std::unique_ptr<Children> children) noexcept {
        release();
        slot_ = children.release();
        finished_ = false;
    }
    void set_object(Ref object) noexcept {
        release();
        slot_ = object.release();
        finished_ = true;
    }
    // Most nodes met here are moved-from ones: only the check is inline.
    void release() noexcept {
        if (slot_ != nullptr) drop_slot();
    }
    void drop_slot() noexcept;
    void take(DirectNode& other) noexcept {
        span = other.span;
        end_offset = other.end_offset;
        end_line = other.end_line;
        end_column = other.end_column;
        style = other.style;
        explicit_start = other.explicit_start;
        explicit_key = other.explicit_key;
        kind_ = other.kind_;
        scalar_style_ = other.scalar_style_;
        merge_key_ = other.merge_key_;
        finished_ = other.finished_;
        slot_ = std::exchange(other.slot_, nullptr);
    }

    void* slot_ = nullptr;
    NodeKind kind_ = NodeKind::Null;
    ScalarStyle scalar_style_ = ScalarStyle::Plain;
    bool merge_key_ = false;  // a plain "<<" key
    bool finished_ = false;   // the slot holds the object

public:
    // Last, to pack with the flags above.
    [[no_unique_address]] Trivia comments;
    CollectionStyle style = CollectionStyle::Block;
    bool explicit_start = false;
    bool explicit_key = false;
};

struct DirectEntry {
    DirectNode key;
    DirectNode value;
};
struct DirectNode::Children {
    std::vector<DirectNode> items;
    std::vector<DirectEntry> entries;
};

const std::vector<DirectNode>& DirectNode::items() const noexcept {
    static const std::vector<DirectNode> none;
    Children* children = this->children();
    return children != nullptr ? children->items : none;
}
const std::vector<DirectEntry>& DirectNode::entries() const noexcept {
    static const std::vector<DirectEntry> none;
    Children* children = this->children();
    return children != nullptr ? children->entries : none;
}

void DirectNode::drop_slot() noexcept {
    if (finished_) {
        Py_DECREF(static_cast<PyObject*>(slot_));
    } else {
        delete static_cast<Children*>(slot_);
    }
    slot_ = nullptr;
}

static_assert(sizeof(DirectNode) <= 48, "a direct node is moved about often: keep it small");

DirectNode DirectNode::collection(NodeKind kind, CollectionStyle style, std::unique_ptr<Children> children) {
    DirectNode node;
    node.kind_ = kind;
    node.style = style;
    node.set_children(std::move(children));
    return node;
}

DirectNode DirectNode::sequence(std::vector<DirectNode> items, CollectionStyle style) {
    auto children = std::make_unique<Children>();
    children->items = std::move(items);
    return collection(NodeKind::Sequence, style, std::move(children));
}

DirectNode DirectNode::mapping(std::vector<DirectEntry> entries, CollectionStyle style) {
    auto children = std::make_unique<Children>();
    children->entries = std::move(entries);
    return collection(NodeKind::Mapping, style, std::move(children));
}

class DirectTree : public roundtrip::TreeBuilder<DirectTree, DirectNode, DirectEntry> {
public:
    // What an anchor names, kept in the walk's anchor table: one object per anchor,
    // which every alias to it is, as on the tree road.
    struct Anchored {
        Ref object;
        NodeKind kind = NodeKind::Null;
    };

    DirectTree(const DirectContext& ctx, std::string_view text) noexcept : TreeBuilder(text, false), ctx_(ctx) {
        if (DirectSpan::file_id < ctx_.files.size()) values_.file = ctx_.files[DirectSpan::file_id];
    }

    // Asked for only once the node's finish went through: its object is made.
    static Anchored anchored(const DirectNode& node) { return {Ref::borrow(node.object()), node.kind_}; }

    // A collection the alias names is a collection where the parent asks (a key reads
    // as a tuple).
    bool alias(const scanner::Event& ev, const Anchored& named, DirectNode& out) {
        out = DirectNode::alias(std::string());
        out.span = ev.span();
        out.end_at_start();
        if (failed_ || unsuitable_) return false;
        out.kind_ = named.kind;
        out.set_object(named.object);
        return true;
    }

    // A scalar's node is finished before the next one is made, so its text (a view
    // of the event list) waits here rather than in the node.
    DirectNode make_scalar(const scanner::Event& ev) {
        DirectNode node;
        node.kind_ = NodeKind::Scalar;
        node.scalar_style_ = ev.style();
        scalar_text_ = ev.text();
        return node;
    }

    // False once the composing should stop: a Python error, or a text this road
    // does not take.
    bool finish(DirectNode& node, walk::Props&& props) {
        const std::optional<walk::NodeTag>& tag = props.tag;
        if (tag && !(node.kind_ == NodeKind::Scalar && reads_standard_tag(tag->text))) unsuitable_ = true;
        if (failed_ || unsuitable_) {
            release_children(node);
            return false;
        }
        bool made = true;
        switch (node.kind_) {
            case NodeKind::Scalar:
                made = tag ? finish_tagged_scalar(node, tag->text) : finish_scalar(node);
                break;
            case NodeKind::Sequence:
                made = finish_sequence(node);
                release_children(node);
                break;
            case NodeKind::Mapping:
                made = finish_mapping(node);
                release_children(node);
                break;
            case NodeKind::Alias:  // made by alias(), never finished here
                break;
            case NodeKind::Null:
                break;
        }
        if (!made) failed_ = true;
        return !failed_ && !unsuitable_;
    }

    bool failed() const noexcept { return failed_; }
    bool unsuitable() const noexcept { return unsuitable_; }
    void track_all() noexcept { pending_.track_all(); }

private:
    // The annotation of `node`, valid until the next call: every node of the text
    // has the same texts, and only the positions are set.
    const AnnotationValues& values_of(const DirectNode& node) noexcept {
        set_positions(values_, node);
        return values_;
    }

    // Children hold their objects only until their parent has taken them.
    static void release_children(DirectNode& node) noexcept {
        if (!node.finished_) node.release();
    }

    bool finish_scalar(DirectNode& node) {
        node.merge_key_ = roundtrip::is_plain_merge_key(node.scalar_style_, scalar_text_);
        Ref object = annotated_untagged(scalar_text_, node.scalar_style_, values_of(node), ctx_.mode, ctx_.timestamps,
                                        ctx_.annotate_numbers, texts_);
        if (!object) return false;
        node.set_object(std::move(object));
        return true;
    }

    // A standard tag on a scalar is read here as the tree road reads it; custom tags
    // (handed to callables, shown in annotations), the merge tag and the tags the
    // compatible mode builds values of their own from take the tree road.
    bool reads_standard_tag(const std::string& tag) const {
        if (is_custom_tag(tag)) return false;
        const std::string meaning = roundtrip::tag_meaning(tag);
        if (resolver::is_merge_tag(meaning)) return false;
        return ctx_.mode != ResolveMode::Yaml11Compat ||
               resolver::constructed_tag(meaning) == resolver::ConstructedTag::None;
    }

    bool finish_tagged_scalar(DirectNode& node, const std::string& tag) {
        NodeScalar read = read_scalar_text(scalar_text_, node.scalar_style_, tag, ctx_.mode, ctx_.timestamps);
        Ref object = read.timestamp ? timestamp_to_py(*read.timestamp)
                                    : annotated_scalar(read.value, values_of(node), node.scalar_style_,
                                                       ctx_.annotate_numbers, texts_);
        if (!object) return false;
        node.set_object(std::move(object));
        return true;
    }

    bool finish_sequence(DirectNode& node) {
        Ref list = create_annotated_list_object(values_of(node), nullptr, &texts_);
        if (!list || !pending_.hold(list.get()) ||
            !reserve_list_items(list.get(), static_cast<Py_ssize_t>(node.items().size())))
            return false;
        for (const DirectNode& item : node.items())
            if (PyList_Append(list.get(), item.object()) < 0) return false;
        node.set_object(std::move(list));
        return true;
    }

    bool finish_mapping(DirectNode& node) {
        Ref dict = create_annotated_dict_object(values_of(node), nullptr, &texts_);
        if (!dict || !pending_.hold(dict.get())) return false;
        DictMerge map(dict.get());
        decode::MergeBuilder<DictMerge> builder(map, ctx_.mode == ResolveMode::Yaml11Compat);
        for (const DirectEntry& entry : node.entries()) {
            // A collection key reads as a tuple of plain values: the tree road makes those.
            if (entry.key.is_collection()) {
                unsuitable_ = true;
                return true;
            }
            Ref value = Ref::borrow(entry.value.object());
            Ref key = Ref::borrow(entry.key.object());
            if (entry.key.merge_key_) {
                auto slot_key = [&](Ref& out) {
                    out = key;
                    return true;
                };
                if (!builder.merge_entry(std::move(value), slot_key)) return false;
                continue;
            }
            if (!builder.explicit_entry(std::move(key), std::move(value))) return false;
        }
        if (!builder.finish()) return false;
        node.set_object(std::move(dict));
        return true;
    }

    const DirectContext& ctx_;
    AnnotationValues values_;
    PendingTracks pending_;
    AnnotationTexts texts_;
    std::string_view scalar_text_;  // the text of the scalar being made
    bool failed_ = false;           // a Python error is set; nothing more is made
    bool unsuitable_ = false;       // the text needs the tree road
};

}  // namespace

Ref annotate_guarded(const YamlNode& node, AnnotateContext& ctx) {
    Walker<true> walker(ctx);
    Ref result = walker.guarded(node);
    if (result) walker.track_pending();
    return result;
}

Ref node_to_plain_guarded(const YamlNode& node, AnnotateContext& ctx) {
    Walker<false> walker(ctx);
    Ref result = walker.guarded(node);
    if (result) walker.track_pending();
    return result;
}

namespace {

// The window of the direct road: scanning on is pure work, so the interpreter is
// detached while the scan makes the next events final. Each event is looked at once
// as it arrives for the start of a second document, which loads() refuses before
// anything the walk meets in the first.
class DetachedWindow {
public:
    explicit DetachedWindow(scanner::EventStream& stream) noexcept : stream_(stream), window_(stream) {}
    bool have(std::size_t index, std::size_t keep_from) {
        if (index < window_.limit()) [[likely]]
            return true;
        return scan_on(index, keep_from);
    }
    const scanner::Event& operator[](std::size_t index) const noexcept { return window_[index]; }
    std::span<const scanner::Event> from(std::size_t index) const noexcept { return window_.from(index); }
    // Whether a second document came by.
    bool unusual() const noexcept { return unusual_; }

private:
    [[gnu::noinline]] bool scan_on(std::size_t index, std::size_t keep_from) {
        // The window lets go of the texts of the events before `keep_from` (a scalar's
        // object is made before the composer moves on).
        Detached detached;
        const bool got = window_.have(index, keep_from);
        // Events from the old limit on are kept: the composer still needed them.
        for (; seen_ < window_.limit(); ++seen_) {
            const scanner::Event& event = window_[seen_];
            if (documents_.feed(event)) unusual_ = true;
        }
        return got;
    }

    scanner::EventStream& stream_;
    walk::EventWindow window_;
    walk::SecondDocumentWatch documents_;
    std::size_t seen_ = 0;
    bool unusual_ = false;
};

}  // namespace

namespace {

// The quick block reader's tree on the annotated road: the objects the direct road
// makes of the same text, each made as its node is read. Values that stay empty and
// merge keys are left to the direct road, which places them.
struct QuickNode {
    Ref object;
    decode::quick::Place end;  // a collection's is its furthest child's
};
struct QuickPair {
    QuickNode key;
    QuickNode value;
};

class AnnotatedQuickTree {
public:
    using Node = QuickNode;
    using Pair = QuickPair;
    using Place = decode::quick::Place;
    static constexpr bool positions = true;

    explicit AnnotatedQuickTree(const DirectContext& ctx) noexcept : ctx_(ctx) {
        if (!ctx_.files.empty()) values_.file = ctx_.files.front();
    }

    bool scalar(QuickNode& out, const decode::quick::Piece& piece) {
        using decode::quick::Found;
        if (piece.found == Found::EmptySeq || piece.found == Found::EmptyMap) {
            // An empty collection ends where it starts, as the composer has it.
            Ref made = piece.found == Found::EmptySeq
                           ? create_annotated_list_object(values(piece.start, piece.start), nullptr, &texts_)
                           : create_annotated_dict_object(values(piece.start, piece.start), nullptr, &texts_);
            if (!made || !pending_.hold(made.get())) return fail();
            out.object = std::move(made);
            out.end = piece.start;
            return true;
        }
        if (roundtrip::is_plain_merge_key(piece.style, piece.text)) return false;
        Ref object = annotated_untagged(piece.text, piece.style, values(piece.start, piece.end), ctx_.mode,
                                        ctx_.timestamps, ctx_.annotate_numbers, texts_);
        if (!object) return fail();
        out.object = std::move(object);
        out.end = piece.end;
        return true;
    }

    bool sequence(QuickNode& out, std::vector<QuickNode>& items, std::size_t base, const Place& start) {
        Place end = start;
        for (std::size_t i = base; i < items.size(); ++i) further(end, items[i].end);
        Ref list = create_annotated_list_object(values(start, end), nullptr, &texts_);
        if (!list || !pending_.hold(list.get()) ||
            !reserve_list_items(list.get(), static_cast<Py_ssize_t>(items.size() - base)))
            return fail();
        for (std::size_t i = base; i < items.size(); ++i)
            if (PyList_Append(list.get(), items[i].object.get()) < 0) return fail();
        items.erase(items.begin() + static_cast<std::ptrdiff_t>(base), items.end());
        out.object = std::move(list);
        out.end = end;
        return true;
    }

    bool mapping(QuickNode& out, std::vector<QuickPair>& pairs, std::size_t base, const Place& start) {
        Place end = start;
        for (std::size_t i = base; i < pairs.size(); ++i) {
            further(end, pairs[i].key.end);
            further(end, pairs[i].value.end);
        }
        Ref dict = create_annotated_dict_object(values(start, end), nullptr, &texts_);
        if (!dict || !pending_.hold(dict.get())) return fail();
        DictMerge map(dict.get());
        decode::MergeBuilder<DictMerge> builder(map);
        for (std::size_t i = base; i < pairs.size(); ++i)
            if (!builder.explicit_entry(std::move(pairs[i].key.object), std::move(pairs[i].value.object)))
                return fail();
        pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(base), pairs.end());
        out.object = std::move(dict);
        out.end = end;
        return true;
    }

    static bool null_value() noexcept { return false; }
    static std::size_t batch_nodes() noexcept { return SIZE_MAX; }
    static bool batch_at_end() noexcept { return false; }
    static decode::quick::BatchOutcome batch(std::vector<QuickPair>&, std::vector<QuickNode>&, bool) noexcept {
        return decode::quick::BatchOutcome::Kept;
    }

    bool failed() const noexcept { return failed_; }
    void track_all() noexcept { pending_.track_all(); }

private:
    static void further(Place& end, const Place& candidate) noexcept {
        if (candidate.offset > end.offset) end = candidate;
    }
    // The annotation of a node from `start` to `end`, valid until the next call: the
    // texts are the same for every node of the text, and only the positions are set.
    const AnnotationValues& values(const Place& start, const Place& end) noexcept {
        AnnotationValues& a = values_;
        a.line = static_cast<std::uint32_t>(start.line) + 1;
        a.column = start.column + 1;
        a.end_line = static_cast<std::uint32_t>(end.line) + 1;
        a.end_column = end.column + 1;
        a.offset = start.offset;
        a.end_offset = end.offset;
        return a;
    }
    bool fail() noexcept {
        failed_ = true;
        return false;
    }
    const DirectContext& ctx_;
    AnnotationValues values_;
    PendingTracks pending_;
    AnnotationTexts texts_;
    bool failed_ = false;
};

}  // namespace

DirectResult annotate_text_quick(std::string_view text, const DirectContext& ctx) {
    AnnotatedQuickTree tree(ctx);
    std::optional<QuickNode> root;
    {
        decode::quick::BasicQuickReader<AnnotatedQuickTree> reader(text, tree);
        if (reader.read_document()) root = std::move(reader.document());
    }
    if (tree.failed()) return {DirectStatus::Failed, {}};
    if (!root) return {DirectStatus::Unsuitable, {}};
    tree.track_all();
    // What the quick reader reads, the decoder reads alike (see decode/quick_read.hpp).
    return {DirectStatus::Done, std::move(root->object)};
}

DirectResult annotate_text_direct(std::string_view text, const DirectContext& ctx) {
    // The events are taken as the scan makes them final, so the text's events are
    // never all held at once; a custom tag or a tag on a collection sends the text to
    // the tree road (DirectTree::finish), as does a scan failure, which that road reports.
    scanner::EventStream stream(text);
    DirectTree tree(ctx, text);
    walk::WalkOptions options;
    options.reject_complex_keys = ctx.reject_complex_keys;
    options.mode = ctx.mode;
    walk::Walk<DirectTree, DetachedWindow> walk(DetachedWindow(stream), tree, options);
    const bool refused = walk.run().has_value();
    if (tree.failed()) return {DirectStatus::Failed, {}};
    // A failure, the scan's or the walk's, and a second document are the tree road's
    // to report; it reads the text by the same rules.
    if (refused || stream.error() || walk.events().unusual() || tree.unsuitable() || tree.roots().size() != 1)
        return {DirectStatus::Unsuitable, {}};
    Ref result = Ref::borrow(tree.roots().front().object());
    tree.track_all();
    return {DirectStatus::Done, std::move(result)};
}

}  // namespace corvane::ffi
