// POSIX file-system access for the directive pass. Confinement is built into the
// open itself: openat2(RESOLVE_BENEATH) where the kernel has it, else a walk that
// opens one component at a time with O_NOFOLLOW from the root's descriptor and
// resolves links itself, never above the root. Nothing depends on /proc.
#include "directives/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "common/text.hpp"
#include "common/utf8.hpp"
#include "directives/messages.hpp"
#include "directives/paths.hpp"

namespace corvane::directives {

namespace {
bool has_nul(std::string_view path) { return path.find('\0') != std::string_view::npos; }

std::atomic<ConfinementMethod> forced_method{ConfinementMethod::Automatic};
// Whether openat2 answered anything but "not here" once: 0 unknown, 1 yes, 2 no.
std::atomic<int> openat2_state{0};

// The same bound the kernel puts on links followed in one lookup.
constexpr int max_links_followed = 40;

// Read-only, and a FIFO must not hang the load (it is refused after the open).
constexpr int base_open_flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

ReadFailure io_failure(int error) { return ReadFailure{os_error_text(error), ReadFailureKind::Io, 0}; }
ReadFailure outside_failure() { return ReadFailure{std::string(messages::outside_root), ReadFailureKind::Outside, 0}; }

enum class Open2 : std::uint8_t { Done, Failed, UseWalk };

// openat2 beneath the root. Links inside the path are followed by the kernel as long
// as they stay below the root; an absolute link or a way out gives EXDEV, and the
// walk, which can follow an absolute link that lands inside, decides those.
Open2 open_beneath_openat2(int root_fd, const std::string& relative, int flags, int& fd_out, int& error) {
    if (openat2_state.load(std::memory_order_relaxed) == 2) return Open2::UseWalk;
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | base_open_flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        long fd = ::syscall(SYS_openat2, root_fd, relative.c_str(), &how, sizeof how);
        if (fd >= 0) {
            openat2_state.store(1, std::memory_order_relaxed);
            fd_out = static_cast<int>(fd);
            return Open2::Done;
        }
        error = errno;
        if (error == EINTR) continue;
        break;
    }
    // Not in this kernel, or refused by a sandbox's filter: the walk does it.
    if (error == ENOSYS || error == EPERM || error == E2BIG || error == EINVAL) {
        if (openat2_state.load(std::memory_order_relaxed) != 1) openat2_state.store(2, std::memory_order_relaxed);
        return Open2::UseWalk;
    }
    if (error == EXDEV || error == EAGAIN) return Open2::UseWalk;
    return Open2::Failed;
}

// The walk: one component at a time from the root's descriptor. `stack` holds the
// directories entered below the root, so ".." can never climb above it; a link is
// read and its target spliced into the remaining components (an absolute target
// must lie within the root and restarts there).
std::expected<UniqueFd, ReadFailure> open_beneath_walk(int root_fd, std::string_view root, std::string_view relative,
                                                       int flags) {
    PathParts first = split_path(relative);
    // Components still to resolve, the next one last.
    std::vector<std::string> pending;
    for (auto it = first.names.rbegin(); it != first.names.rend(); ++it) pending.emplace_back(*it);
    std::vector<UniqueFd> stack;
    auto current = [&] { return stack.empty() ? root_fd : stack.back().get(); };
    int links = 0;
    const std::size_t root_names = split_path(root).names.size();
    if (pending.empty()) {
        int fd = ::openat(root_fd, ".", flags | base_open_flags);
        if (fd < 0) return std::unexpected(io_failure(errno));
        return UniqueFd(fd);
    }
    while (!pending.empty()) {
        std::string name = std::move(pending.back());
        pending.pop_back();
        if (name.empty() || name == ".") {
            if (!pending.empty()) continue;
            name = ".";
        }
        if (name == "..") {
            if (stack.empty()) return std::unexpected(outside_failure());
            stack.pop_back();
            if (!pending.empty()) continue;
            name = ".";
        }
        if (pending.empty()) {
            int fd = ::openat(current(), name.c_str(), flags | base_open_flags);
            if (fd < 0) return std::unexpected(io_failure(errno));
            return UniqueFd(fd);
        }
        int fd = ::openat(current(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            stack.emplace_back(fd);
            continue;
        }
        int error = errno;
        if (error != ENOTDIR && error != ELOOP) return std::unexpected(io_failure(error));
        std::string target(PATH_MAX, '\0');
        ssize_t n = ::readlinkat(current(), name.c_str(), target.data(), target.size());
        if (n < 0) return std::unexpected(io_failure(error));  // not a link: a file on the way
        if (static_cast<std::size_t>(n) >= target.size()) return std::unexpected(io_failure(ENAMETOOLONG));
        target.resize(static_cast<std::size_t>(n));
        if (++links > max_links_followed) return std::unexpected(io_failure(ELOOP));
        PathParts parts = split_path(target);
        if (parts.absolute) {
            if (!path_within(target, root)) return std::unexpected(outside_failure());
            stack.clear();
            parts.names.erase(parts.names.begin(), parts.names.begin() + static_cast<std::ptrdiff_t>(root_names));
        }
        for (auto it = parts.names.rbegin(); it != parts.names.rend(); ++it) pending.emplace_back(*it);
    }
    return std::unexpected(io_failure(ENOENT));  // not reached: the last component returns above
}
}  // namespace

void force_confinement_method(ConfinementMethod method) noexcept {
    forced_method.store(method, std::memory_order_relaxed);
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

std::expected<UniqueFd, ReadFailure> ConfinedRoot::open(std::string_view path, int flags) {
    if (has_nul(path)) return std::unexpected(ReadFailure{std::string(messages::nul_in_path)});
    if (!path_within(path, root_)) return std::unexpected(outside_failure());
    ConfinementMethod method = forced_method.load(std::memory_order_relaxed);
    // Nothing to confine with: fail closed rather than open unchecked.
    if (method == ConfinementMethod::Unavailable) return std::unexpected(io_failure(EOPNOTSUPP));
    prepare();
    if (!fd_) return std::unexpected(io_failure(open_error_));
    // The components below the root, as one relative path.
    PathParts parts = split_path(path);
    std::size_t skip = split_path(root_).names.size();
    std::string relative;
    for (std::size_t i = skip; i < parts.names.size(); ++i) {
        if (!relative.empty()) relative += '/';
        relative.append(parts.names[i]);
    }
    if (relative.empty()) relative = ".";
    if (method == ConfinementMethod::Automatic) {
        int fd = -1, error = 0;
        switch (open_beneath_openat2(fd_.get(), relative, flags, fd, error)) {
            case Open2::Done:
                return UniqueFd(fd);
            case Open2::Failed:
                return std::unexpected(io_failure(error));
            case Open2::UseWalk:
                break;
        }
    }
    return open_beneath_walk(fd_.get(), root_, relative, flags);
}

void ConfinedRoot::prepare() {
    if (fd_ || open_error_ != 0) return;
    int fd = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        open_error_ = errno;
    } else {
        fd_ = UniqueFd(fd);
    }
}

std::expected<UniqueFd, ReadFailure> open_entry(int dir_fd, std::string_view name) {
    if (has_nul(name)) return std::unexpected(ReadFailure{std::string(messages::nul_in_path)});
    std::string c_name(name);
    int fd = ::openat(dir_fd, c_name.c_str(), base_open_flags);
    if (fd < 0) return std::unexpected(io_failure(errno));
    return UniqueFd(fd);
}

std::optional<std::string> canonical_path(std::string_view path) {
    if (has_nul(path)) return std::nullopt;
    std::string c_path(path);
    char* resolved = ::realpath(c_path.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

std::optional<bool> is_symlink(std::string_view path) {
    if (has_nul(path)) return std::nullopt;
    struct stat st;
    std::string c_path(path);
    if (::lstat(c_path.c_str(), &st) != 0) return std::nullopt;
    return S_ISLNK(st.st_mode);
}

bool is_directory(std::string_view path) {
    if (has_nul(path)) return false;
    struct stat st;
    std::string c_path(path);
    return ::stat(c_path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> current_directory() {
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) return std::nullopt;
    std::string out(cwd);
    std::free(cwd);
    return out;
}

std::string os_error_text(int error) {
    char buffer[256];
    const char* text = ::strerror_r(error, buffer, sizeof buffer);
    return format("{} (os error {})", text, error);
}

std::expected<std::string, ReadFailure> read_open_text(int fd, std::uint64_t max_bytes) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return std::unexpected(io_failure(errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(io_failure(EISDIR));
    // Devices, FIFOs and sockets could block or never end.
    if (!S_ISREG(st.st_mode)) return std::unexpected(ReadFailure{std::string(messages::not_regular_file)});
    auto size = static_cast<std::uint64_t>(st.st_size);
    if (size > max_bytes) return std::unexpected(ReadFailure{{}, ReadFailureKind::TooLarge, size});
    // One byte past the size seen, so that the usual case ends with one short read.
    std::string text(static_cast<std::size_t>(size) + 1, '\0');
    std::size_t got = 0;
    for (;;) {
        if (got == text.size()) {
            // The file grew while being read: keep going, but never past the limit.
            if (got > max_bytes) return std::unexpected(ReadFailure{{}, ReadFailureKind::TooLarge, got});
            std::size_t grown = std::min<std::uint64_t>(max_bytes + 1, std::max<std::uint64_t>(got * 2, 65536));
            text.resize(grown);
        }
        ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(io_failure(errno));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
        // A regular file reads short only at its end: no second call to learn that.
        if (got < text.size()) break;
    }
    text.resize(got);
    if (!utf8::validate(text)) return std::unexpected(ReadFailure{std::string(messages::invalid_utf8)});
    return text;
}

std::expected<std::string, ReadFailure> read_confined_text(ConfinedRoot& root, std::string_view path,
                                                           std::uint64_t max_bytes) {
    auto opened = root.open(path, 0);
    if (!opened) return std::unexpected(std::move(opened.error()));
    return read_open_text(opened->get(), max_bytes);
}

std::expected<std::string, ReadFailure> read_confined_text(std::string_view path, std::string_view root) {
    ConfinedRoot confined{std::string(root)};
    return read_confined_text(confined, path, UINT64_MAX - 1);
}

std::expected<DirectoryListing, ReadFailure> list_confined_directory(ConfinedRoot& root, std::string_view path,
                                                                     std::uint64_t& entries_left) {
    auto opened = root.open(path, O_DIRECTORY);
    if (!opened) return std::unexpected(std::move(opened.error()));
    DirectoryListing listing{std::move(*opened), {}};
    // getdents64 straight into our own buffer: the descriptor stays ours, for
    // opening the entries relative to it afterwards.
    alignas(8) char buffer[32768];
    for (;;) {
        ssize_t n = ::getdents64(listing.fd.get(), buffer, sizeof buffer);
        if (n <= 0) break;  // the end, or an error that ends the listing
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            std::string_view name(entry->d_name);
            if (name == "." || name == "..") continue;
            if (entries_left == 0) return std::unexpected(ReadFailure{{}, ReadFailureKind::TooManyEntries, 0});
            --entries_left;
            listing.entries.push_back(DirectoryEntry{std::string(name), entry->d_type});
        }
    }
    return listing;
}

std::expected<std::vector<std::string>, ReadFailure> list_confined_directory(std::string_view path,
                                                                             std::string_view root) {
    ConfinedRoot confined{std::string(root)};
    std::uint64_t unlimited = UINT64_MAX;
    auto listing = list_confined_directory(confined, path, unlimited);
    if (!listing) return std::unexpected(std::move(listing.error()));
    std::vector<std::string> names;
    names.reserve(listing->entries.size());
    for (auto& entry : listing->entries) names.push_back(std::move(entry.name));
    return names;
}

}  // namespace corvane::directives
