// The file-system calls of the directive pass, in one place: canonical forms,
// link status, directory tests, and reads that are confined to the include root
// even when the tree changes between the check and the read.
#pragma once
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::directives {

// realpath(): absolute, every link resolved; none when a component is missing or
// the path holds a NUL byte (which would otherwise cut the path short).
std::optional<std::string> canonical_path(std::string_view path);
// lstat(): whether the entry itself is a symbolic link; none when it cannot be read.
std::optional<bool> is_symlink(std::string_view path);
// stat(): follows links; a missing path is not a directory.
bool is_directory(std::string_view path);
std::optional<std::string> current_directory();

// "No such file or directory (os error 2)".
std::string os_error_text(int error);

struct ReadFailure {
    std::string text;      // the I/O error's text
    bool outside = false;  // what was opened lies outside the root after all
};

// Reads a regular file whole as UTF-8 text. The file is opened without following a
// final link and, where /proc tells it, the opened file's real location must lie
// within `root`: a component swapped for a link after the confinement check cannot
// lead the read out of the include directory.
std::expected<std::string, ReadFailure> read_confined_text(std::string_view path, std::string_view root);

// The names in a directory, "." and ".." left out, in the order the system gives
// them. Opening checks confinement as above; an error while reading ends the
// listing quietly with the names read so far.
std::expected<std::vector<std::string>, ReadFailure> list_confined_directory(std::string_view path,
                                                                             std::string_view root);

}  // namespace corvane::directives
