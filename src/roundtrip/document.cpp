// Path resolution and the checks and in-place changes behind document edits. Paths are
// resolved afresh on every access: nothing maps paths to nodes, so an edit can never
// leave a pointer behind.
#include "roundtrip/document.hpp"

#include <cstdio>
#include <mutex>

#include "common/recursion.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"
#include "resolver/resolve.hpp"
#include "roundtrip/anchors.hpp"
#include "roundtrip/writer.hpp"

namespace corvane::roundtrip {

namespace {

// Mappings shorter than this are searched directly: an index would cost more than it
// saves.
constexpr std::size_t indexed_mapping_size = 16;
// Readers share a document, and the first lookup in a mapping makes its index.
std::mutex key_index_lock;

// The mapping's key index, made on first use. The index is a cache of the entries, not
// part of the tree's state, so it is made for a mapping reached through a const path.
const KeyIndex* key_index_for(const YamlNode& mapping) {
    // Mappings with fewer than 16 entries get no index, and nullptr then means "search directly"
    // rather than "no such key": `find_entry` falls back to its backward scan.
    const auto& entries = mapping.entries();
    if (entries.size() < indexed_mapping_size) return nullptr;
    std::lock_guard lock(key_index_lock);
    const KeyIndex* index = mapping.key_index();
    // An index is reused only while its entry count still matches. An append not passed to
    // `index_appended_entry` is caught by the count, but a change that keeps the count relies on
    // `drop_key_index` having been called.
    if (index != nullptr && index->entries == entries.size()) return index;
    auto made = std::make_shared<KeyIndex>();
    made->entries = entries.size();
    made->last.reserve(entries.size());
    // Keys not named by text (sequences, mappings, aliases) are left out. For keys a, b, a the
    // second `a` overwrites the first, leaving a→2 and b→1 with `repeated` set, so the index
    // agrees with the last-wins scan.
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!key_named_by_text(entries[i].key)) continue;
        auto [it, inserted] = made->last.try_emplace(std::string(entries[i].key.text()), static_cast<std::uint32_t>(i));
        if (!inserted) {
            it->second = static_cast<std::uint32_t>(i);
            made->repeated = true;
        }
    }
    // Only the cache is stored through the cast; the entries are untouched, and the lock keeps two
    // readers from building the same index at once.
    const_cast<YamlNode&>(mapping).set_key_index(std::move(made));
    // The result is read back from the mapping because `made` was moved into it.
    return mapping.key_index();
}

// Later entries win: the last entry whose key has the text is the one reached.
template <class Node>
auto find_entry(Node& mapping, std::string_view text) -> decltype(&mapping.entries()[0]) {
    auto& entries = mapping.entries();
    if (const KeyIndex* index = key_index_for(mapping)) {
        auto it = index->last.find(text);
        if (it == index->last.end()) return nullptr;
        // The hit is checked against the entry before use. A stale position or a key whose text
        // differs falls through to the scan, while a miss in a current index answers nullptr at
        // once.
        if (it->second < entries.size() && entries[it->second].key.text() == text) return &entries[it->second];
    }
    // Scanning from the back makes the last matching entry win, as the index does. `i-- > 0` tests
    // before it decrements, so an empty mapping runs no iteration.
    for (std::size_t i = entries.size(); i-- > 0;) {
        if (key_named_by_text(entries[i].key) && entries[i].key.text() == text) return &entries[i];
    }
    return nullptr;
}

template <class Node>
Node* step(Node& node, const PathSegment& segment) {
    switch (segment.kind) {
        case PathSegment::Kind::Key:
        case PathSegment::Kind::KeyNode: {
            if (node.kind() != NodeKind::Mapping) return nullptr;
            auto* entry = find_entry(node, segment.key);
            if (entry == nullptr) return nullptr;
            // Key steps to the entry's value and KeyNode to the key node itself; both find the
            // entry the same way, so a repeated key reaches its last entry for either.
            return segment.kind == PathSegment::Kind::Key ? &entry->value : &entry->key;
        }
        case PathSegment::Kind::Index:
            // An index past the end gives nullptr instead of throwing. An alias standing for a
            // sequence has kind Alias and fails here too, because aliases are not followed.
            if (node.kind() != NodeKind::Sequence || segment.index >= node.items().size()) return nullptr;
            return &node.items()[segment.index];
    }
    // Reached only for a segment kind outside the enum.
    return nullptr;
}

template <class Node>
Node* walk(std::span<Node> roots, std::size_t root_index, const Path& path) {
    // A root index past the end gives nullptr; an empty path gives the root itself.
    if (root_index >= roots.size()) return nullptr;
    Node* node = &roots[root_index];
    for (const PathSegment& segment : path) {
        node = step(*node, segment);
        if (node == nullptr) return nullptr;
    }
    return node;
}

void collect_alias_names(const YamlNode& node, std::set<std::string, std::less<>>& names) {
    guarded([&] {
        switch (node.kind()) {
            case NodeKind::Alias:
                // The set keeps each alias name once, however often it is used.
                names.emplace(node.text());
                break;
            case NodeKind::Sequence:
                for (const YamlNode& item : node.items()) collect_alias_names(item, names);
                break;
            case NodeKind::Mapping:
                for (const MappingEntry& entry : node.entries()) {
                    collect_alias_names(entry.key, names);
                    collect_alias_names(entry.value, names);
                }
                break;
            default:
                break;
        }
    });
}

// The place of a segment among the children of `parent`: the order in which they
// stand in the text. Unknown places sort last.
std::size_t place_of(const YamlNode& parent, const PathSegment& segment) {
    // The cast gives the largest `size_t`, so an unknown place sorts after every real one.
    constexpr std::size_t last = static_cast<std::size_t>(-1);
    // For a mapping this takes the first entry with the text, whereas `find_entry` reaches the
    // last; with a repeated key the two can name different entries.
    if (segment.kind == PathSegment::Kind::Index) return segment.index;
    if (parent.kind() != NodeKind::Mapping) return last;
    const auto& entries = parent.entries();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (key_named_by_text(entries[i].key) && entries[i].key.text() == segment.key) return i;
    }
    return last;
}

// A character as it appears in a quoted debug text.
void append_escaped(std::string& out, char32_t cp, char quote) {
    switch (cp) {
        case U'\\':
            out += "\\\\";
            return;
        case U'\t':
            out += "\\t";
            return;
        case U'\n':
            out += "\\n";
            return;
        case U'\r':
            out += "\\r";
            return;
        case U'\0':
            out += "\\0";
            return;
        default:
            break;
    }
    // The surrounding quote character is escaped with a backslash; callers pass '"' for whole
    // texts and '\'' for single characters.
    if (cp == static_cast<char32_t>(quote)) {
        out += '\\';
        out += quote;
        return;
    }
    if (cp < 0x20 || (cp >= 0x7f && cp < 0xa0) || cp == 0xad || (cp >= 0x200b && cp <= 0x200f) ||
        (cp >= 0x2028 && cp <= 0x202e) || (cp >= 0x2060 && cp <= 0x206f) || cp == 0xfeff ||
        (cp >= 0xd800 && cp <= 0xdfff) || (cp >= 0xe000 && cp <= 0xf8ff) || cp > 0x10ffff) {
        char buffer[16];
        std::snprintf(buffer, sizeof buffer, "\\u{%x}", static_cast<unsigned>(cp));
        out += buffer;
        return;
    }
    // Every other code point is written as itself in UTF-8.
    utf8::append(out, cp);
}

// Whether `hit` holds for the node or for any node below it.
template <class Hit>
bool any_node(const YamlNode& node, const Hit& hit) {
    return guarded([&]() -> bool {
        // The check runs before the children and stops at the first hit, so a hit on the node
        // never visits its subtree.
        if (hit(node)) return true;
        if (node.kind() == NodeKind::Sequence) {
            for (const YamlNode& item : node.items())
                if (any_node(item, hit)) return true;
        } else if (node.kind() == NodeKind::Mapping) {
            for (const MappingEntry& e : node.entries())
                if (any_node(e.key, hit) || any_node(e.value, hit)) return true;
        }
        return false;
    });
}

}  // namespace

// A Null key (`: x`) is named by its empty text, so an empty path key reaches it.
bool key_named_by_text(const YamlNode& key) { return key.kind() == NodeKind::Scalar || key.kind() == NodeKind::Null; }

const MappingEntry* find_entry_by_text(const YamlNode& mapping, std::string_view text, bool* repeated) {
    const KeyIndex* index = key_index_for(mapping);
    // Without an index (mappings under 16 entries) no duplicate count was made, so `repeated` is
    // reported true. Only a built index can answer false.
    if (repeated != nullptr) *repeated = index == nullptr || index->repeated;
    return find_entry(mapping, text);
}

void index_appended_entry(YamlNode& mapping) {
    KeyIndex* index = mapping.key_index_mut();
    if (index == nullptr) return;
    const auto& entries = mapping.entries();
    // Only an index that counted exactly the entries before this append can be extended: an index
    // of 20 entries on a mapping now holding 21 grows, while one that now holds 22 is dropped and
    // rebuilt on the next lookup. A key not named by text also drops it.
    if (index->entries + 1 != entries.size() || !key_named_by_text(entries.back().key)) {
        mapping.set_key_index(nullptr);
        return;
    }
    auto [it, inserted] =
        index->last.try_emplace(std::string(entries.back().key.text()), static_cast<std::uint32_t>(entries.size() - 1));
    // A repeated appended key moves the text's position to the new last entry and sets `repeated`,
    // keeping the last-wins rule.
    if (!inserted) {
        it->second = static_cast<std::uint32_t>(entries.size() - 1);
        index->repeated = true;
    }
    index->entries = entries.size();
}

void drop_key_index(YamlNode& mapping) { mapping.set_key_index(nullptr); }

const AnchorTable& anchor_table_of(const DocumentRecord& record) {
    LookupCache& cache = *record.cache;
    // The lock is held while the table is built, so concurrent readers build it once. The returned
    // reference outlives the lock and stays valid until `after_edit` resets it.
    std::lock_guard lock(cache.lock);
    if (!cache.anchors) cache.anchors = std::make_unique<AnchorTable>(build_anchor_table(record.roots));
    return *cache.anchors;
}

void after_edit(DocumentRecord& record) {
    LookupCache& cache = *record.cache;
    std::lock_guard lock(cache.lock);
    // The table is dropped only when an edit was flagged, so edits that leave anchors alone keep
    // it. The flag is cleared either way.
    if (cache.anchors_edited) cache.anchors.reset();
    cache.anchors_edited = false;
}

bool carries_anchor_or_alias(const YamlNode& node) {
    return any_node(node, [](const YamlNode& n) { return n.anchor() || n.kind() == NodeKind::Alias; });
}

bool path_crosses_anchor(std::span<const YamlNode> roots, std::size_t root_index, const Path& path) {
    if (root_index >= roots.size()) return false;
    const YamlNode* node = &roots[root_index];
    // The root is checked before any step, so an empty path tests the root alone. A path that does
    // not resolve answers false.
    if (node->anchor()) return true;
    for (const PathSegment& segment : path) {
        node = step(*node, segment);
        if (node == nullptr) return false;
        if (node->anchor()) return true;
    }
    return false;
}

void stamp_loaded_files(DocumentRecord& record) {
    std::lock_guard lock(record.disk->lock);
    // The stamps are rebuilt from scratch, one slot per file in table order. A file that cannot be
    // stamped gets nullopt, so positions stay aligned with `files`.
    record.disk->file_stamps.clear();
    for (const std::string& path : record.files) {
        auto stamp = stamp_file(path);
        record.disk->file_stamps.push_back(stamp ? std::optional<FileStamp>(*stamp) : std::nullopt);
    }
}

void stamp_origin(DocumentRecord& record) {
    std::lock_guard lock(record.disk->lock);
    record.disk->origin_path = record.origin;
    // The stamp is reset before stamping, so a missing origin or a failed stamp leaves none rather
    // than an old one.
    record.disk->origin_stamp.reset();
    if (record.origin) {
        if (auto stamp = stamp_file(*record.origin)) record.disk->origin_stamp = *stamp;
    }
}

void note_anchor_edit(DocumentRecord& record) {
    std::lock_guard lock(record.cache->lock);
    record.cache->anchors_edited = true;
}

const YamlNode* resolve_path_step(const YamlNode& node, const PathSegment& segment) { return step(node, segment); }
YamlNode* resolve_path_step(YamlNode& node, const PathSegment& segment) { return step(node, segment); }

const YamlNode* resolve_path(std::span<const YamlNode> roots, std::size_t root_index, const Path& path) {
    return walk(roots, root_index, path);
}
YamlNode* resolve_path(std::span<YamlNode> roots, std::size_t root_index, const Path& path) {
    return walk(roots, root_index, path);
}

YamlNode* comment_target(std::span<YamlNode> roots, std::size_t root_index, const Path& path) {
    // Only a path ending in a Key segment is redirected; an empty path, an Index or a KeyNode end
    // takes the resolved node itself.
    if (path.empty() || path.back().kind != PathSegment::Kind::Key) return resolve_path(roots, root_index, path);
    Path parent_path(path.begin(), path.end() - 1);
    YamlNode* parent = resolve_path(roots, root_index, parent_path);
    if (parent == nullptr || parent->kind() != NodeKind::Mapping) return nullptr;
    MappingEntry* entry = find_entry(*parent, path.back().key);
    if (entry == nullptr) return nullptr;
    // For `a: 1` followed by `b: 2`, path [b] gives b's key node, while path [a] gives the
    // mapping, since a comment above the first key belongs to the mapping.
    return entry == &parent->entries().front() ? parent : &entry->key;
}

std::string_view kind_word(NodeKind kind) noexcept {
    switch (kind) {
        case NodeKind::Scalar:
            return "scalar";
        case NodeKind::Sequence:
            return "sequence";
        case NodeKind::Mapping:
            return "mapping";
        case NodeKind::Alias:
            return "alias";
        case NodeKind::Null:
            return "null";
    }
    // Reached only for a kind outside the enum.
    return "null";
}

namespace {

// The type a standard tag names ("str", "int", ...), or nothing for other tags.
std::optional<std::string_view> standard_tag_type(std::string_view tag) {
    // "!!int" gives "int" and "tag:yaml.org,2002:str" gives "str"; any other tag, such as
    // "!point", gives nothing and counts as custom.
    if (tag.starts_with("!!")) return tag.substr(2);
    constexpr std::string_view long_prefix = "tag:yaml.org,2002:";
    if (tag.starts_with(long_prefix)) return tag.substr(long_prefix.size());
    return std::nullopt;
}

// The type an untagged node reads as.
std::string_view node_type(const YamlNode& node, resolver::ResolveMode mode) {
    switch (node.kind()) {
        case NodeKind::Sequence:
            return "seq";
        case NodeKind::Mapping:
            return "map";
        case NodeKind::Null:
            return "null";
        case NodeKind::Alias:
            // An alias gets an empty type, which equals no standard tag type and is not str, seq
            // or map, so no tag fits an alias.
            return "";
        case NodeKind::Scalar:
            break;
    }
    // Scalars are typed by the resolver under the record's mode and with their style, with no tag
    // given; a merge key counts as text.
    switch (resolver::resolve_scalar(mode, node.text(), node.scalar_style(), std::nullopt).kind) {
        case resolver::ResolvedKind::Null:
            return "null";
        case resolver::ResolvedKind::Bool:
            return "bool";
        case resolver::ResolvedKind::Int:
        case resolver::ResolvedKind::BigInt:
            return "int";
        case resolver::ResolvedKind::Float:
            return "float";
        case resolver::ResolvedKind::Str:
        case resolver::ResolvedKind::Merge:
            return "str";
    }
    return "str";
}

}  // namespace

bool tag_fits_value(std::string_view tag, const YamlNode& fresh, resolver::ResolveMode mode) {
    auto type = standard_tag_type(tag);
    // Under a custom tag a scalar reads as text: keep it on text and on collections.
    if (!type) {
        const std::string_view fresh_type = node_type(fresh, mode);
        // Under a custom tag only text and collections keep the tag; a fresh int or bool would
        // read back as text under it.
        return fresh_type == "str" || fresh_type == "seq" || fresh_type == "map";
    }
    // A timestamp scalar is made from a date and reads as one only under its tag.
    if (*type == "timestamp") return fresh.tag() && standard_tag_type(*fresh.tag()) == "timestamp";
    // With old tag !!int, a fresh plain 42 resolves to int and the tag fits; a fresh `abc`
    // resolves to str and it does not.
    return *type == node_type(fresh, mode);
}

YamlNode prepared_replacement(const YamlNode& old, YamlNode fresh, resolver::ResolveMode mode) {
    // The old node's comments and their spacing move to the new one, so the written text keeps
    // them in place.
    fresh.head_comments_mut() = old.head_comments();
    fresh.foot_comments_mut() = old.foot_comments();
    fresh.set_inline_comment(old.inline_comment());
    fresh.comments.inline_spaces = old.comments.inline_spaces;
    fresh.comments.value_pad = old.comments.value_pad;
    fresh.set_anchor(old.anchor());
    // A root's directives and markers stay with the document: a tag handle the
    // carried tag uses must stay declared.
    fresh.set_directives(old.directives());
    fresh.explicit_start = old.explicit_start;
    fresh.leading_bom = old.leading_bom;
    // A tag that would change the new value (an int tag on a text, a str tag on a
    // bool) goes; one the new value has anyway stays, as do custom tags.
    if (!fresh.tag() && old.tag() && tag_fits_value(*old.tag(), fresh, mode)) fresh.set_tag(old.tag());
    // The file the slot belongs to stays with the slot.
    fresh.span.file_id = old.span.file_id;
    // The mark makes the node count as edited.
    fresh.comments.modified = true;
    return fresh;
}

void put_in_place(YamlNode& slot, YamlNode prepared, bool keep_identity) {
    // Identity is taken before the swap, so handles of the slot's node follow to the new node.
    if (keep_identity) prepared.take_identity(slot);
    // The old node is moved out into `dropped` and destroyed at the end of the function, after the
    // slot already holds the new one.
    YamlNode dropped = std::exchange(slot, std::move(prepared));
}

void replace_keeping_trivia(YamlNode& old, YamlNode fresh, resolver::ResolveMode mode) {
    put_in_place(old, prepared_replacement(old, std::move(fresh), mode), false);
}

void turn_into_alias(YamlNode& node, std::string name) {
    YamlNode alias = YamlNode::alias(std::move(name));
    // Position and layout fields are copied so the alias is written where the node stood; the
    // node's content, tag and anchor are not carried over.
    alias.span = node.span;
    alias.end_offset = node.end_offset;
    alias.end_line = node.end_line;
    alias.end_column = node.end_column;
    alias.comments = node.comments;
    alias.style = node.style;
    alias.explicit_start = node.explicit_start;
    alias.leading_bom = node.leading_bom;
    alias.synthetic = node.synthetic;
    alias.explicit_key = node.explicit_key;
    // An alias can carry neither a tag nor a directive: `!!int *x` does not read, and
    // a directive kept here would name a file the alias no longer stands for.
    alias.set_directives(node.directives());
    alias.head_comments_mut() = node.head_comments();
    alias.foot_comments_mut() = node.foot_comments();
    alias.set_inline_comment(node.inline_comment());
    // Taking the identity lets handles made for the node reach the alias.
    alias.take_identity(node);
    alias.comments.modified = true;
    YamlNode dropped = std::exchange(node, std::move(alias));
}

std::vector<std::string> split_comment_lines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (;;) {
        // LF and CR both end a line, and a CRLF pair is consumed as one break further down.
        // "a\r\nb\n" gives "a", "b" and "" (a trailing break yields an empty last line), and an
        // empty text gives one empty line.
        const std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            return lines;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + 1;
        if (text[end] == '\r' && start < text.size() && text[start] == '\n') ++start;
    }
}

std::optional<std::string> comment_text_error(std::string_view text, bool single_line) {
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        // `decode` returns the number of bytes taken, and zero or less for bytes that are not
        // valid UTF-8, which ends the check at the first bad sequence.
        int n = utf8::decode(text, i, cp);
        if (n <= 0) return std::string("comment text is not valid UTF-8");
        i += static_cast<std::size_t>(n);
        // LF and CR are accepted only when `single_line` is false.
        if (cp == U'\n' || cp == U'\r') {
            if (single_line) return std::string("an inline comment cannot contain a line break");
            continue;
        }
        // Line breaks to a YAML 1.1 reader: the rest of the line would become content.
        if (cp == 0x85 || cp == 0x2028 || cp == 0x2029) {
            std::string shown;
            append_escaped(shown, cp, '"');
            return format("comment text cannot contain the line break \"{}\"", shown);
        }
        // What a reader refuses in a stream: controls other than tab, surrogates,
        // the byte-order mark inside the text and the two non-characters.
        const bool printable = cp == U'\t' || (cp >= 0x20 && cp <= 0x7e) || (cp >= 0xa0 && cp <= 0xd7ff) ||
                               (cp >= 0xe000 && cp <= 0xfffd && cp != 0xfeff) || (cp >= 0x10000 && cp <= 0x10ffff);
        if (!printable) {
            std::string shown;
            append_escaped(shown, cp, '"');
            return format("comment text cannot contain the character \"{}\"", shown);
        }
    }
    return std::nullopt;
}

std::optional<std::string> anchor_name_error(std::string_view name) {
    if (name.empty()) return std::string("anchor name cannot be empty");
    // Bytes are tested one by one, so only the listed ASCII characters are refused; bytes of
    // multi-byte UTF-8 characters never equal them and pass.
    for (char c : name) {
        if (c != '\0' && c != '\t' && c != '\n' && c != '\r' && c != ' ' && c != ',' && c != '[' && c != ']' &&
            c != '{' && c != '}') {
            continue;
        }
        std::string quoted = "\"";
        // The whole name is decoded again for the message; a byte that does not decode is shown as
        // U+FFFD and skipped by itself.
        for (std::size_t i = 0; i < name.size();) {
            char32_t cp = 0;
            int n = utf8::decode(name, i, cp);
            if (n <= 0) {
                cp = 0xfffd;
                n = 1;
            }
            append_escaped(quoted, cp, '"');
            i += static_cast<std::size_t>(n);
        }
        quoted += '"';
        std::string found = "'";
        // The byte goes through unsigned char, so its value becomes the code point: a space shows
        // as ' ' and a tab as '\t'.
        append_escaped(found, static_cast<unsigned char>(c), '\'');
        found += '\'';
        return format("invalid anchor name {}: cannot contain whitespace, line breaks, or flow indicators (found {})",
                      quoted, found);
    }
    return std::nullopt;
}

namespace {

// The deepest node on the path that a directive made, or that a directory include
// listed (the path's end counted only with `with_end`): the file its content is
// written to. nullptr: the root file.
const YamlNode* directive_scope(const YamlNode& root, const Path& path, bool with_end) {
    // A root that has a source is itself a scope; otherwise nullptr stands for the root file.
    const YamlNode* scope = root.source() ? &root : nullptr;
    const YamlNode* node = &root;
    // Without `with_end` the last step is not taken, so the alias's scope is that of the node that
    // holds it, not of the node it replaces.
    const std::size_t steps = with_end ? path.size() : (path.empty() ? 0 : path.size() - 1);
    for (std::size_t i = 0; i < steps && node != nullptr; ++i) {
        // Each child of a directory include comes from a file of its own.
        const bool from_listed_file = node->source() && node->source()->tag.starts_with("!include_dir");
        node = step(*node, path[i]);
        if (node != nullptr && (node->source() || from_listed_file)) scope = node;
    }
    return scope;
}

}  // namespace

std::optional<std::string> alias_placement_error(const YamlNode& first_root, const Path& path, std::string_view name) {
    auto anchored = anchor_path(first_root, name);
    if (!anchored) return format("no anchor '&{}' is defined in this document", name);
    // Anchors do not reach across files: the alias must be written where its anchor is.
    if (directive_scope(first_root, *anchored, true) != directive_scope(first_root, path, false))
        return format("anchor '&{}' is in another file than the alias that would reference it", name);
    const Path& a = *anchored;
    // An anchor path that is a prefix of the alias path, equal paths included, puts the alias
    // inside the anchored node.
    if (a.size() <= path.size() && std::equal(a.begin(), a.end(), path.begin())) {
        return format("anchor '&{}' contains the alias that would reference it, which is a cycle", name);
    }
    // `k` becomes the length of the common prefix of the two paths.
    std::size_t k = 0;
    while (k < a.size() && k < path.size() && a[k] == path[k]) ++k;
    std::string later = format("anchor '&{}' must be defined before the alias that references it", name);
    // When the alias path is a prefix of the anchor path, the anchor sits inside the node the
    // alias would replace, which is reported as "after".
    if (k >= path.size()) return later;
    const YamlNode* common = &first_root;
    for (std::size_t i = 0; i < k && common != nullptr; ++i) common = resolve_path_step(*common, path[i]);
    if (common == nullptr || k >= a.size()) return later;
    // The diverging children of the common ancestor decide the order. Anchor at [items, 0] and
    // alias at [items, 2] give places 0 < 2, so the alias may stand; anchor at [b] and alias at
    // [a] in a mapping a, b give 1 >= 0 and are refused.
    if (place_of(*common, a[k]) >= place_of(*common, path[k])) return later;
    return std::nullopt;
}

std::set<std::string, std::less<>> alias_names(std::span<const YamlNode> roots) {
    std::set<std::string, std::less<>> names;
    for (const YamlNode& root : roots) collect_alias_names(root, names);
    return names;
}

std::set<std::string, std::less<>> dangling_alias_names(std::span<const YamlNode> roots) {
    auto names = alias_names(roots);
    // With no alias there is nothing to check, so the anchors are never collected.
    if (names.empty()) return names;
    AnchorDefinitions definitions;
    for (const YamlNode& root : roots) collect_anchor_nodes(root, definitions);
    // A name counts as defined if any root defines it anywhere; order and document boundaries are
    // not checked here, unlike in `AliasOrderWalk`.
    std::erase_if(names, [&](const std::string& n) { return definitions.find(n) != nullptr; });
    return names;
}

namespace {

bool carries_anchor(const YamlNode& node) {
    return any_node(node, [](const YamlNode& n) { return static_cast<bool>(n.anchor()); });
}

// Walks one document in reading order: a definition counts once its node is complete,
// an alias needs one before it.
class AliasOrderWalk {
public:
    AliasOrderWalk(const EditPreview* preview) : preview_(preview) {}
    std::vector<std::string> unresolved;

    void visit(const YamlNode& original) {
        guarded([&] {
            const YamlNode* node = &original;
            if (preview_ != nullptr) {
                // A removed node is skipped with its whole subtree and its anchor, as if already
                // deleted.
                for (const YamlNode* removed : preview_->removed)
                    if (removed == node) return;
                // A replaced node is read as its replacement, while `original` is kept for the
                // re-anchor check below.
                if (node == preview_->replaced) node = preview_->replacement;
            }
            switch (node->kind()) {
                case NodeKind::Alias:
                    // An alias resolves only against anchors recorded before it in reading order.
                    if (!defined_.contains(node->text())) unresolved.emplace_back(node->text());
                    break;
                case NodeKind::Sequence:
                    for (const YamlNode& item : node->items()) visit(item);
                    break;
                case NodeKind::Mapping:
                    for (const MappingEntry& e : node->entries()) {
                        visit(e.key);
                        visit(e.value);
                    }
                    break;
                default:
                    break;
            }
            // The anchor is recorded after the children, so an alias inside its own anchored node
            // stays unresolved.
            const std::optional<std::string>* anchor = &node->anchor();
            // The re-anchored node is matched by its original address; a `new_anchor` of nullopt
            // reads as the anchor removed.
            if (preview_ != nullptr && &original == preview_->reanchored) anchor = &preview_->new_anchor;
            if (*anchor) defined_.insert(**anchor);
        });
    }

private:
    const EditPreview* preview_;
    std::set<std::string, std::less<>> defined_;
};

std::vector<std::string> unresolved_in(std::span<const YamlNode> roots, const EditPreview* preview) {
    std::vector<std::string> out;
    for (const YamlNode& root : roots) {
        // A fresh walk per root keeps anchors of one document from resolving aliases in the next.
        AliasOrderWalk walk(preview);
        walk.visit(root);
        for (auto& name : walk.unresolved) out.push_back(std::move(name));
    }
    return out;
}

}  // namespace

bool preview_touches_anchors(const EditPreview& preview) {
    for (const YamlNode* removed : preview.removed)
        if (carries_anchor(*removed)) return true;
    if (preview.replaced != nullptr && carries_anchor(*preview.replaced)) return true;
    // An anchor change counts only when the name differs, so adding an anchor where none was also
    // counts, while setting the same name does not.
    return preview.reanchored != nullptr && preview.reanchored->anchor() != preview.new_anchor;
}

std::optional<std::string> stranded_alias(std::span<const YamlNode> roots, const EditPreview& preview) {
    if (!preview_touches_anchors(preview)) return std::nullopt;
    // The preview walk runs first; the walk of the unchanged tree runs only if something would be
    // unresolved after the edit.
    auto after = unresolved_in(roots, &preview);
    if (after.empty()) return std::nullopt;
    auto before = unresolved_in(roots, nullptr);
    std::set<std::string, std::less<>> already(before.begin(), before.end());
    // Names are compared by set membership: before ["x"] and after ["x", "y"] report "y", and a
    // new unresolved use of "x" is not reported.
    for (auto& name : after)
        if (!already.contains(name)) return std::move(name);
    return std::nullopt;
}

std::string stranded_alias_message(std::string_view name, bool deletion) {
    // A deletion gets the message that speaks of deleting a node.
    if (deletion) return dangling_anchor_message(name);
    return format(
        "this edit would remove anchor '&{}' (or move it after its use), still referenced by an alias '*{}'; the "
        "result "
        "would not re-parse. Remove or rewrite the alias first.",
        name, name);
}

std::string dangling_anchor_message(std::string_view name) {
    return format(
        "deleting this node would remove anchor '&{}', still referenced by an alias '*{}' elsewhere; the result would "
        "not re-parse. Remove or rewrite the alias first.",
        name, name);
}

}  // namespace corvane::roundtrip
