// The file-system calls of the directive pass, in one place: canonical forms,
// link status, directory tests, and reads and listings that are confined to the
// include root by construction: every open resolves its path beneath a descriptor
// of the root, so a component swapped for a link cannot lead outside.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// A descriptor closed on every way out.
class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }

private:
    int fd_ = -1;
};

enum class ReadFailureKind : std::uint8_t {
    Io,              // the I/O error's text
    Outside,         // what was to be opened lies outside the root
    TooLarge,        // the file is larger than the read may take
    TooManyEntries,  // the listing went past the entries it may take
};

struct ReadFailure {
    std::string text;  // the I/O error's text (Io, Outside)
    ReadFailureKind kind = ReadFailureKind::Io;
    std::uint64_t size = 0;  // TooLarge: the size found
    bool outside() const noexcept { return kind == ReadFailureKind::Outside; }
};

// How opens are confined. Automatic takes openat2(RESOLVE_BENEATH) where the kernel
// has it, else the component walk; tests force the walk, or nothing at all (every
// open then fails closed), to see each road without /proc or a special kernel.
enum class ConfinementMethod : std::uint8_t { Automatic, ComponentWalk, Unavailable };
void force_confinement_method(ConfinementMethod method) noexcept;

// The include root as a descriptor, opened on first use and kept for the load.
class ConfinedRoot {
public:
    ConfinedRoot() = default;
    explicit ConfinedRoot(std::string root) : root_(std::move(root)) {}
    const std::string& path() const noexcept { return root_; }

    // Opens `path` (within the root, component-wise) with `flags` (O_DIRECTORY or
    // 0; always read-only, non-blocking, close-on-exec). Every component is
    // resolved beneath the root's descriptor; links on the way are followed only
    // while they stay within the root; a final link is not followed (ELOOP).
    std::expected<UniqueFd, ReadFailure> open(std::string_view path, int flags);
    // Opens the root's descriptor, once; `open` does it on first use.
    void prepare();

private:
    std::string root_;
    UniqueFd fd_;
    int open_error_ = 0;
};

// Opens the entry `name` of the directory open at `dir_fd`, without following a
// link: what a confined directory holds is confined as well.
std::expected<UniqueFd, ReadFailure> open_entry(int dir_fd, std::string_view name);

// Reads the regular file open at `fd` whole as UTF-8 text. A file larger than
// `max_bytes` (by fstat before reading, or grown while reading) is refused unread.
std::expected<std::string, ReadFailure> read_open_text(int fd, std::uint64_t max_bytes);
std::expected<std::string, ReadFailure> read_confined_text(ConfinedRoot& root, std::string_view path,
                                                           std::uint64_t max_bytes);
// The same with a root opened for this one read and no size limit.
std::expected<std::string, ReadFailure> read_confined_text(std::string_view path, std::string_view root);

// One entry of a listing: its raw name and the type the directory reports
// (a DT_* value; DT_UNKNOWN when the file system does not tell).
struct DirectoryEntry {
    std::string name;
    unsigned char type = 0;
};
struct DirectoryListing {
    UniqueFd fd;  // the directory, for opening its entries
    std::vector<DirectoryEntry> entries;
};

// The entries of a directory, "." and ".." left out, in the order the system gives
// them. Each entry counts against `entries_left`; going past it fails with
// TooManyEntries. An error while reading ends the listing quietly with the
// entries read so far.
std::expected<DirectoryListing, ReadFailure> list_confined_directory(ConfinedRoot& root, std::string_view path,
                                                                     std::uint64_t& entries_left);
// The names alone, with a root opened for this one listing and no entry limit.
std::expected<std::vector<std::string>, ReadFailure> list_confined_directory(std::string_view path,
                                                                             std::string_view root);

}  // namespace corvane::directives
