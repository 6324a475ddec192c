// Write-back of included files: which files an edit touched (an edit belongs to the
// file whose text holds it, never to the files around it) and the full new text of
// each file to write, made by the round-trip writer.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "directives/context.hpp"
#include "roundtrip/node.hpp"

namespace corvane::roundtrip {

// The full new text of one file of the file table.
struct WriteBackEntry {
    std::uint32_t file_id = 0;
    std::string bytes;
};

// Whether an edit lies in the node's own file: below it, without entering any node
// that a directive made from another file.
bool node_modified_in_file(const YamlNode& node);
bool entry_modified_in_file(const YamlNode& key, const YamlNode& value);

// One entry for every included file under `root` whose own content was edited, in
// pre-order (the files `save` writes).
void collect_changed_include_files(const YamlNode& root, std::vector<WriteBackEntry>& out);
// One entry for every include node under `root`, edited or not: unedited files keep
// their loaded text byte for byte (`file_texts` by file id, absent when unknown).
void collect_include_files(const YamlNode& root, std::span<const std::optional<std::string>> file_texts,
                           std::vector<WriteBackEntry>& out);

// A target path and the bytes to write there.
struct PathWriteBack {
    std::string path;
    std::string bytes;
};

struct WriteBackError {
    enum class Kind : std::uint8_t { NotLoadedWithDirectives, Conflict };
    Kind kind = Kind::NotLoadedWithDirectives;
    // The failure to raise for a conflict (kind Include, no position, no stack).
    directives::IncludeFailure failure;
    std::string message() const { return failure.message; }
};

inline constexpr std::string_view not_loaded_with_includes_message =
    "document was not loaded with OPT_INCLUDES; nothing to write back";

// The texts of every included file of a document, one per distinct path (paths are
// compared component by component). Fails when the document has no file table, or
// when one path would get two different texts; nothing is written either way.
std::expected<std::vector<PathWriteBack>, WriteBackError> collect_include_writebacks(
    std::span<const YamlNode> roots, std::span<const std::string> paths,
    std::span<const std::optional<std::string>> file_texts);

}  // namespace corvane::roundtrip
