// Whole-file writes that a reader never sees half done: the bytes go to a fresh
// temporary file beside the target, which is flushed to disk before one rename puts it
// in place; the directory is flushed after. A failed write leaves the old file as it
// was. Several files are written as one step: every temporary file first, the renames
// only once all of them were written.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace corvane::roundtrip {

// Why a write failed: a system error number, or (number 0) a fixed message.
struct FileWriteError {
    int error_number = 0;
    std::string message;
    // The text callers show: the fixed message, or "<system message> (os error N)".
    std::string text() const;
};

inline constexpr std::string_view bad_target_message = "cannot write a path that ends in `..` or is empty";
inline constexpr std::string_view nul_in_path_message = "file name contained an unexpected NUL byte";
inline constexpr std::string_view short_write_message = "failed to write whole buffer";
inline constexpr std::string_view moved_directory_message =
    "the directory no longer is where it was when the file was read";
inline constexpr std::string_view link_loop_message = "too many levels of symbolic links";

// Whether the directory a file is about to be written in may be used, given its real
// path as the opened descriptor reports it (after every link was followed).
using DirectoryCheck = std::function<bool(std::string_view real_directory)>;

// One file of a write: where, what, and (optionally) the check its directory must pass.
struct FileToWrite {
    std::string_view path;
    std::string_view bytes;
    DirectoryCheck directory_check;
};

// The failure of a multi-file write and the file it concerns.
struct FilesWriteError {
    std::size_t index = 0;
    FileWriteError error;
};

// Replaces the file at `path` (bytes, absolute or relative to the working directory)
// by `data`. A symbolic link is written through: the file it leads to is replaced and
// the link stays. The replacement keeps the mode of the file it replaces (and its
// owner and group where this process may set them); a new file gets 0666 less the
// umask.
std::expected<void, FileWriteError> write_file_atomic(std::string_view path, std::string_view data);

// All of `files`, each as above: nothing is renamed until every temporary file is
// written and flushed; on a failure every temporary file is removed and no target
// changed (a failing rename in the second step can leave the earlier ones done).
std::expected<void, FilesWriteError> write_files_atomic(std::span<const FileToWrite> files);

// The value the next temporary file name would take (for tests; it only grows).
std::uint64_t peek_temporary_counter() noexcept;

// Test hook: when set, called with the step name ("fsync", "close", "fsync-dir")
// and returning an error number makes that step fail as if the system had.
using FailureInjection = int (*)(std::string_view step);
void set_failure_injection(FailureInjection hook) noexcept;

}  // namespace corvane::roundtrip
