// The round-trip node tree: one YamlNode per scalar, collection, alias or empty value,
// keeping what a rewrite of the text needs. Nodes are move-only; deep copies are the
// explicit `clone`, and every tree is released with a work list, never by recursion.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/hash.hpp"
#include "common/span.hpp"
#include "scanner/records.hpp"

namespace corvane::roundtrip {

using corvane::Span;
using scanner::ScalarStyle;

enum class NodeKind : std::uint8_t { Scalar, Sequence, Mapping, Alias, Null };
enum class CollectionStyle : std::uint8_t { Block, Flow };

// Filled by the directive pass on the node that replaced a directive. An included
// file whose root is itself a directive gives two layers: the outer one names the
// file the parent includes, `inner` the directive that file holds, and so on.
struct IncludeSource {
    IncludeSource() = default;
    IncludeSource(std::string tag_, std::string target_, std::optional<std::uint32_t> target_file_id_,
                  std::shared_ptr<const IncludeSource> inner_ = nullptr)
        : tag(std::move(tag_)), target(std::move(target_)), target_file_id(target_file_id_), inner(std::move(inner_)) {}

    std::string tag;
    std::string target;
    std::optional<std::uint32_t> target_file_id;
    std::shared_ptr<const IncludeSource> inner;

    friend bool operator==(const IncludeSource& a, const IncludeSource& b) {
        if (a.tag != b.tag || a.target != b.target || a.target_file_id != b.target_file_id) return false;
        if (!a.inner || !b.inner) return !a.inner && !b.inner;
        return *a.inner == *b.inner;
    }
};

// The counters and flags of a node's trivia. They are set on most nodes, so they live
// inline, in two bytes each; the comment texts themselves are rare and live with the
// node's extras. A count past two bytes is kept as the largest (see `count`).
struct Comments {
    std::uint16_t blank_before = 0;
    std::uint16_t inline_spaces = 0;
    std::uint16_t value_pad = 0;
    bool compact : 1 = false;
    bool modified : 1 = false;
    // A comment or anchor of this node itself was set: on a directive node that is
    // an edit of the file holding the directive, not of the file it names.
    bool trivia_edited : 1 = false;
    // Entries or items were added to or removed from this collection.
    bool content_edited : 1 = false;

    // A count of blank lines or spaces as the fields keep it: one larger than two
    // bytes hold is layout only (no value changes), and a rewrite keeps 65,535.
    static std::uint16_t count(std::uint64_t n) noexcept { return static_cast<std::uint16_t>(n < 0xFFFF ? n : 0xFFFF); }
};

// Where a node starts: a Span in four-byte fields. Node trees are made only from texts
// of at most limits::max_node_tree_bytes, so every offset fits.
struct NodeSpan {
    std::uint32_t file_id = 0;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    std::uint32_t offset = 0;

    NodeSpan() = default;
    explicit NodeSpan(const Span& s) noexcept
        : file_id(s.file_id), line(s.line), column(s.column), offset(static_cast<std::uint32_t>(s.offset)) {}
    NodeSpan& operator=(const Span& s) noexcept { return *this = NodeSpan(s); }
    operator Span() const noexcept { return {file_id, line, column, offset}; }
    friend bool operator==(const NodeSpan&, const NodeSpan&) = default;
};

// One step from a node to a child.
struct PathSegment {
    enum class Kind : std::uint8_t { Key, Index, KeyNode };
    Kind kind = Kind::Index;
    std::string key;        // Key, KeyNode
    std::size_t index = 0;  // Index

    static PathSegment make_key(std::string k) { return {Kind::Key, std::move(k), 0}; }
    static PathSegment make_index(std::size_t i) { return {Kind::Index, {}, i}; }
    static PathSegment make_key_node(std::string k) { return {Kind::KeyNode, std::move(k), 0}; }
    friend bool operator==(const PathSegment&, const PathSegment&) = default;
};
using Path = std::vector<PathSegment>;
std::string debug_text(const PathSegment& segment);

struct MappingEntry;

// Key text to the position of the last entry with that text, made for a mapping the
// first time a lookup needs it; `entries` is the entry count it was made for.
struct KeyIndex {
    std::unordered_map<std::string, std::uint32_t, TextHash, std::equal_to<>> last;
    std::size_t entries = 0;
    bool repeated = false;  // some text is the key of more than one entry
};

class YamlNode {
public:
    // The blank node: Null, all-zero positions, no texts, Block style, all flags false.
    YamlNode() noexcept;
    YamlNode(YamlNode&& other) noexcept;
    YamlNode& operator=(YamlNode&& other) noexcept;
    // Copies are deep and must be asked for (`clone`), so none happens by accident.
    YamlNode(const YamlNode&) = delete;
    YamlNode& operator=(const YamlNode&) = delete;
    ~YamlNode();

    static YamlNode scalar(std::string_view text, ScalarStyle style);
    static YamlNode alias(std::string_view name);
    static YamlNode sequence(std::vector<YamlNode> items, CollectionStyle style = CollectionStyle::Block);
    static YamlNode mapping(std::vector<MappingEntry> entries, CollectionStyle style = CollectionStyle::Block);
    // A blank Null placed at `at`, its end equal to its start.
    static YamlNode null_at(const Span& at);

    NodeKind kind() const noexcept { return kind_; }
    bool is_collection() const noexcept { return kind_ == NodeKind::Sequence || kind_ == NodeKind::Mapping; }

    // Scalar value text or alias name; empty for the other kinds.
    std::string_view text() const noexcept;
    ScalarStyle scalar_style() const noexcept { return scalar_style_; }
    // Replaces the scalar's text (the node must be a Scalar).
    void set_scalar(std::string_view text, ScalarStyle style);

    // Sequence items / mapping entries; the node must be of that kind.
    std::vector<YamlNode>& items();
    const std::vector<YamlNode>& items() const;
    std::vector<MappingEntry>& entries();
    const std::vector<MappingEntry>& entries() const;
    // Turns the node into another kind, releasing its former payload.
    void set_null();

    // Rare texts: absent unless set.
    const std::optional<std::string>& anchor() const noexcept;
    // The tag as readers take it; written_tag() is how the text spelled it, which
    // differs where a %TAG handle made "!!x" mean something other than the standard.
    const std::optional<std::string>& tag() const noexcept;
    const std::optional<std::string>& written_tag() const noexcept;
    const std::optional<IncludeSource>& source() const noexcept;
    const std::vector<std::string>& directives() const noexcept;
    const std::vector<std::string>& head_comments() const noexcept;
    const std::optional<std::string>& inline_comment() const noexcept;
    const std::optional<std::string>& raw() const noexcept;
    const std::vector<std::string>& foot_comments() const noexcept;

    void set_anchor(std::optional<std::string> v);
    void set_tag(std::optional<std::string> v);  // written as it reads
    void set_tag(std::string meaning, std::string written);
    void set_source(std::optional<IncludeSource> v);
    // Puts `outer` around the node's present source (the directive that produced
    // the node becomes the inner layer); a plain set when there is none.
    void wrap_source(IncludeSource outer);

    // The identity a handle remembers, so that an edit through it can tell whether
    // its path still leads to the node it was made for. 0 until first asked for;
    // moves travel with the node, `clone` gives none. `take_identity` hands it over
    // to a node that replaces this one in place (and `from` loses it).
    // The key index of a mapping (see KeyIndex), or nullptr; not copied by `clone`.
    const KeyIndex* key_index() const noexcept;
    void set_key_index(std::shared_ptr<KeyIndex> index);
    KeyIndex* key_index_mut() noexcept;

    std::uint64_t identity() const noexcept;
    std::uint64_t ensure_identity();
    void take_identity(YamlNode& from) noexcept;
    void set_directives(std::vector<std::string> v);
    void set_inline_comment(std::optional<std::string> v);
    void set_raw(std::optional<std::string> v);
    std::vector<std::string>& head_comments_mut();
    std::vector<std::string>& foot_comments_mut();

    // Sets end_offset / end_line / end_column to the node's own start.
    void end_at_start() noexcept {
        end_offset = span.offset;
        end_line = span.line;
        end_column = span.column;
    }

    // Deep copy of the whole subtree (runs under the recursion guard).
    YamlNode clone() const;

    // Positions in four bytes each, the trivia counts in two and the flags in bits:
    // a large text holds millions of nodes (node.cpp holds the node to 56 bytes).
    NodeSpan span;
    std::uint32_t end_offset = 0;
    std::uint32_t end_line = 0;
    std::uint32_t end_column = 0;
    Comments comments;

private:
    NodeKind kind_ : 3 = NodeKind::Null;
    ScalarStyle scalar_style_ : 3 = ScalarStyle::Plain;

public:
    CollectionStyle style : 1 = CollectionStyle::Block;
    bool explicit_start : 1 = false;
    bool leading_bom : 1 = false;
    bool synthetic : 1 = false;
    bool explicit_key : 1 = false;

private:
    struct Extras;
    Extras& extras();
    void release_children() noexcept;
    // The payload member that `kind_` selects is the live one; these switch it.
    void destroy_payload() noexcept;
    void take_payload(YamlNode& other) noexcept;  // other's payload moves here; other becomes Null
    // The payload in `store_` (see there).
    void store_text(std::string_view text);
    void free_text() noexcept;
    void* stored_pointer() const noexcept;
    void store_pointer(void* pointer) noexcept;
    std::vector<YamlNode>& item_vector() const noexcept {
        return *static_cast<std::vector<YamlNode>*>(stored_pointer());
    }
    std::vector<MappingEntry>& entry_vector() const noexcept {
        return *static_cast<std::vector<MappingEntry>*>(stored_pointer());
    }

    // The payload, in ten bytes so that the node stays at 56 (most nodes are short
    // scalars): a Scalar's text or an Alias's name of up to 9 bytes in place, its
    // length in the last byte with the top bit set; a longer one in a block of exactly
    // its size, the pointer in the first 8 bytes and the length in the last 15 bits
    // (see node.cpp for longer texts). A Sequence or Mapping points to its vector of
    // children. Nothing for Null. Moves copy the bytes and leave the source Null.
    unsigned char store_[10] = {};
    std::unique_ptr<Extras> extras_;
};

struct MappingEntry {
    YamlNode key;
    YamlNode value;
};

// Releases a tree of any depth without recursion (what ~YamlNode does too).
void drop_yaml_node_iterative(YamlNode&& node) noexcept;

// How much of a node its debug text shows.
enum class DebugDetail : std::uint8_t {
    // Every field, in the `YamlNode { kind: ..., span: ... }` form.
    full,
    // What the text means to a reader, in one compact line: a scalar as its quoted
    // text ("a"), an alias as *name, an empty node or a plain null word as ~,
    // [item, ...] and {key: value, ...}, each led by its anchor (&name) and tag when
    // it has them. Styles and trivia, which a rewrite may change, are left out.
    shape,
    // The shape plus how the text lays it out: the style letter of a scalar (P, S, D,
    // L, F) before its text, and after each node "@line:column-end_offset" and the
    // flags that are set (flow, padN for the spaces before a value, compact,
    // explicit_key, explicit_start, bom, and each directive after a %).
    layout,
};

// The structural debug text of nodes and their parts.
std::string debug_text(const YamlNode& node, DebugDetail detail = DebugDetail::full);
// The roots of a stream, " | " between documents.
std::string debug_text(std::span<const YamlNode> roots, DebugDetail detail);
std::string debug_text_kind(const YamlNode& node);  // the NodeKind part only
std::string debug_text(const Span& span);
std::string debug_quote(std::string_view text);  // a text in double quotes, escaped
std::string_view name(NodeKind kind) noexcept;
std::string_view name(CollectionStyle style) noexcept;

}  // namespace corvane::roundtrip
