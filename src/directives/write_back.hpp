// Write-back of edited documents: which files an edit touched (an edit belongs to the
// file whose text holds it, never to the files around it), the full new text of each
// such file, and the plan of a save: every check made, every text made, before the
// first byte is written. Edits that no file can hold (inside a secret, or items added
// to or removed from a directory include) are refused rather than dropped.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "directives/context.hpp"
#include "roundtrip/atomic_file.hpp"
#include "roundtrip/document.hpp"
#include "roundtrip/node.hpp"

namespace corvane::directives {

using roundtrip::DocumentRecord;
using roundtrip::YamlNode;

// The full new text of one file of the file table.
struct WriteBackEntry {
    std::uint32_t file_id = 0;
    std::string bytes;
};

// A target path and the bytes to write there; `file_id` names the included file it
// replaces (none for the root file).
struct PathWriteBack {
    std::string path;
    std::string bytes;
    std::optional<std::uint32_t> file_id;
};

struct WriteBackError {
    enum class Kind : std::uint8_t { NotLoadedWithDirectives, Conflict, Refused, NeedsPath };
    Kind kind = Kind::NotLoadedWithDirectives;
    // The failure to raise for a conflict (kind Include, no position, no stack); for
    // the other kinds only its message is used.
    IncludeFailure failure;
    const std::string& message() const { return failure.message; }
};

inline constexpr std::string_view not_loaded_with_includes_message =
    "document was not loaded with OPT_INCLUDES; nothing to write back";
inline constexpr std::string_view save_needs_path_message =
    "save() needs a path: this document was not loaded from a file";

// The included files under `roots` whose own content was edited (`every_file`: every
// included file, unedited ones with their loaded text byte for byte), in pre-order;
// `root_file_changed` tells whether the roots' own file holds an edit.
std::expected<std::vector<WriteBackEntry>, WriteBackError> collect_file_writes(
    std::span<const YamlNode> roots, std::span<const std::optional<std::string>> file_texts, bool every_file,
    bool& root_file_changed, resolver::ResolveMode mode = resolver::ResolveMode::Yaml12);

// The texts of every included file of a document, one per distinct path (paths are
// compared component by component). Fails when the document has no file table, when
// one path would get two different texts, or when an edit cannot be written back.
std::expected<std::vector<PathWriteBack>, WriteBackError> collect_include_writebacks(const DocumentRecord& record);

// What `save(path)` writes: the edited included files, then the root file (at `path`
// when given, else at the origin when the root file holds an edit). Nothing is written
// here; every refusal comes before the first write.
std::expected<std::vector<PathWriteBack>, WriteBackError> plan_save(const DocumentRecord& record,
                                                                    const std::optional<std::string>& path);

// The files of a plan that hold something new: an included file whose text is what
// it held when read (or last saved) is left out, so a file nobody edited is never
// rewritten (and changes other programs made to it stand).
std::vector<PathWriteBack> drop_unedited(std::vector<PathWriteBack> files, const DocumentRecord& record);

// Writes a plan as one step (see write_files_atomic). An included file is written
// only while its directory still is where the file was read from, and, given
// `include_dir`, within it; only while it is the file the load read and still holds
// the text it was read with (or a save last wrote). The root file, when it is the
// origin, only while it is as it was when the origin was set (or last saved). After
// the write these records follow the files written.
std::expected<void, roundtrip::FilesWriteError> write_plan(std::span<const PathWriteBack> files,
                                                           std::optional<std::string_view> include_dir,
                                                           const DocumentRecord& record);

}  // namespace corvane::directives
