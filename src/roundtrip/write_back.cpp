// Include write-back. An include node is "changed" when an edit sits in its subtree
// without crossing into a deeper include node, so an edit in a nested file marks
// that file alone. The walks run under the recursion guard.
#include "roundtrip/write_back.hpp"

#include <unordered_map>

#include "common/hash.hpp"
#include "common/recursion.hpp"
#include "common/text.hpp"
#include "directives/paths.hpp"
#include "roundtrip/writer.hpp"

namespace corvane::roundtrip {
namespace {

// Only a node whose source names a target file is an include node. A node with a source but no
// file id belongs to no file table entry.
bool is_include_node(const YamlNode& node) { return node.source() && node.source()->target_file_id.has_value(); }

// The children of a node, by the in-file rules (the node's own flag not counted).
bool children_modified_in_file(const YamlNode& node) {
    // Entries go through entry_modified_in_file and items through node_modified_in_file, so the
    // search stops at any child that carries a source. Scalars, nulls and aliases have no children
    // and give false.
    return guarded([&] {
        if (node.kind() == NodeKind::Mapping) {
            for (const auto& e : node.entries())
                if (entry_modified_in_file(e.key, e.value)) return true;
        } else if (node.kind() == NodeKind::Sequence) {
            for (const auto& item : node.items())
                if (node_modified_in_file(item)) return true;
        }
        return false;
    });
}

// node_modified_in_file cannot be used here, because it returns false for any node with a source,
// and an include node always has one; only the node's own flag and its children count.
bool include_node_changed(const YamlNode& node) { return node.comments.modified || children_modified_in_file(node); }

template <class Visit>
void visit_children(const YamlNode& node, Visit&& visit) {
    if (node.kind() == NodeKind::Mapping) {
        for (const auto& e : node.entries()) {
            visit(e.key);
            visit(e.value);
        }
    } else if (node.kind() == NodeKind::Sequence) {
        for (const auto& item : node.items()) visit(item);
    }
}

// The key under which two spellings of one path meet: its components.
std::string path_key(std::string_view path) {
    const auto parts = directives::split_path(path);
    std::string key = parts.absolute ? "/" : (parts.leading_dot ? "./" : "");
    for (std::size_t i = 0; i < parts.names.size(); ++i) {
        if (i) key.push_back('/');
        key.append(parts.names[i]);
    }
    return key;
}

}  // namespace

bool node_modified_in_file(const YamlNode& node) {
    // A node that a directive made holds another file's text, so an edit below it never counts for
    // this file.
    if (node.source()) return false;
    if (node.comments.modified) return true;
    return children_modified_in_file(node);
}

bool entry_modified_in_file(const YamlNode& key, const YamlNode& value) {
    // The key's own directive mark is not looked at: keys are never written back.
    if (key.comments.modified || children_modified_in_file(key)) return true;
    if (value.source()) return false;
    if (value.comments.modified) return true;
    return children_modified_in_file(value);
}

// Works in pre-order: an include node is written before the include nodes nested in it, and each
// of those gets its own entry when its own file was edited.
void collect_changed_include_files(const YamlNode& node, std::vector<WriteBackEntry>& out) {
    guarded([&] {
        if (is_include_node(node) && include_node_changed(node))
            out.push_back({*node.source()->target_file_id, emit_document_bytes(node)});
        visit_children(node, [&](const YamlNode& child) { collect_changed_include_files(child, out); });
    });
}

void collect_include_files(const YamlNode& node, std::span<const std::optional<std::string>> file_texts,
                           std::vector<WriteBackEntry>& out) {
    guarded([&] {
        if (is_include_node(node)) {
            const std::uint32_t id = *node.source()->target_file_id;
            // A file is written anew when its id has no loaded text or when its content was
            // edited; otherwise the loaded text is kept byte for byte.
            if (id >= file_texts.size() || !file_texts[id] || include_node_changed(node)) {
                out.push_back({id, emit_document_bytes(node)});
            } else {
                out.push_back({id, *file_texts[id]});
            }
        }
        visit_children(node, [&](const YamlNode& child) { collect_include_files(child, file_texts, out); });
    });
}

std::expected<std::vector<PathWriteBack>, WriteBackError> collect_include_writebacks(
    std::span<const YamlNode> roots, std::span<const std::string> paths,
    std::span<const std::optional<std::string>> file_texts) {
    // An empty path table means the document has no file table, so nothing is collected.
    if (paths.empty()) {
        WriteBackError error;
        error.kind = WriteBackError::Kind::NotLoadedWithDirectives;
        error.failure.message = std::string(not_loaded_with_includes_message);
        return std::unexpected(std::move(error));
    }
    std::vector<WriteBackEntry> entries;
    for (const auto& root : roots) collect_include_files(root, file_texts, entries);

    std::vector<PathWriteBack> result;
    std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> by_path;
    for (auto& entry : entries) {
        // An entry whose file id has no path in the table is skipped.
        if (entry.file_id >= paths.size()) continue;
        const std::string& path = paths[entry.file_id];
        // The first entry for a path fixes both that path's place in the result and the spelling
        // stored for it.
        auto [it, inserted] = by_path.try_emplace(path_key(path), result.size());
        if (inserted) {
            result.push_back({path, std::move(entry.bytes)});
            continue;
        }
        // The same bytes arriving again are fine; a file included twice without edits gives equal
        // texts. Different bytes discard the whole result and return a Conflict error.
        if (result[it->second].bytes == entry.bytes) continue;
        WriteBackError error;
        error.kind = WriteBackError::Kind::Conflict;
        error.failure = directives::make_failure(
            directives::IncludeFailureKind::Include,
            format("'{}' is included more than once with conflicting edits; write-back cannot store two different "
                   "versions of one file",
                   directives::path_text(path)),
            path, {});
        return std::unexpected(std::move(error));
    }
    return result;
}

}  // namespace corvane::roundtrip
