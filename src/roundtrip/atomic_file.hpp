// Whole-file writes that a reader never sees half done: the bytes go to a fresh
// temporary file beside the target, which is flushed to disk before one rename puts it
// in place; the directory is flushed after. A failed write leaves the old file as it
// was. Several files are written as one step: every check first (each target still as
// it was read, of a kind a rename can replace), then every temporary file, the renames
// only once all of them were written; a rename that still fails puts the files
// already renamed back as they were.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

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
inline constexpr std::string_view changed_since_read_message =
    "the file changed on disk since it was read; load it again before saving";
inline constexpr std::string_view swapped_for_link_message =
    "the file was replaced by a symbolic link since it was read; refusing to write through it";

// What a path was when it was read: enough to tell whether another program has
// changed it, replaced it or put a link in its place since.
struct FileStamp {
    bool exists = false;
    bool link = false;  // the path itself is a symbolic link (its target is stamped)
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of a path now; an error other than "no such file" is returned.
std::expected<FileStamp, FileWriteError> stamp_file(std::string_view path);

// Whether the directory a file is about to be written in may be used, given its real
// path as the opened descriptor reports it (after every link was followed).
using DirectoryCheck = std::function<bool(std::string_view real_directory)>;

// One file of a write: where, what, and (optionally) the check its directory must pass
// and what the file must still be: the same file (device and inode, link or not) and,
// when given, of the same size and time or holding the same bytes.
struct FileToWrite {
    std::string_view path{};
    std::string_view bytes{};
    DirectoryCheck directory_check{};
    const FileStamp* expected_stamp = nullptr;
    bool stamp_times = true;  // compare size and modification time too
    std::optional<std::string_view> expected_bytes{};
};

// The failure of a multi-file write and the file it concerns. When a rename failed
// after others were done, `restored` lists the files put back to their previous
// text and `left_new` those that could not be (they hold the new text).
struct FilesWriteError {
    std::size_t index = 0;
    FileWriteError error;
    std::vector<std::size_t> restored;
    std::vector<std::size_t> left_new;
};

// Replaces the file at `path` (bytes, absolute or relative to the working directory)
// by `data`. A symbolic link is written through: the file it leads to is replaced and
// the link stays. The replacement keeps the mode of the file it replaces (and its
// owner and group where this process may set them); a new file gets 0666 less the
// umask.
std::expected<void, FileWriteError> write_file_atomic(std::string_view path, std::string_view data);

// All of `files`, each as above: every check is made and every temporary file written
// and flushed before the first rename; on a failure before it, every temporary file is
// removed and no target changed. When a rename fails, the targets renamed before it
// are put back (their previous files were kept as links beside them until the end).
// On success, `written` (when given) receives the stamp of each written path.
std::expected<void, FilesWriteError> write_files_atomic(std::span<const FileToWrite> files,
                                                        std::vector<FileStamp>* written = nullptr);

// The value the next temporary file name would take (for tests; it only grows).
std::uint64_t peek_temporary_counter() noexcept;

// Test hook: when set, called with the step name ("fsync", "close", "rename",
// "fsync-dir")
// and returning an error number makes that step fail as if the system had.
using FailureInjection = int (*)(std::string_view step);
void set_failure_injection(FailureInjection hook) noexcept;

}  // namespace corvane::roundtrip
