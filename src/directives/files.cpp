// POSIX file-system access for the directive pass. Every open checks where the
// descriptor really points (through /proc/self/fd) before anything is read, which
// closes the window between the confinement check and the read.
#include "directives/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Closes a descriptor on every way out.
class Fd {
public:
    explicit Fd(int fd) noexcept : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const noexcept { return fd_; }
    int release() noexcept { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// Where an open descriptor really is. When /proc cannot tell, the check made
// before opening stands.
bool descriptor_within(int fd, std::string_view root) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlink(link, target.data(), target.size());
    if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return true;
    target.resize(static_cast<std::size_t>(n));
    return path_within(target, root);
}

std::expected<int, ReadFailure> open_confined(std::string_view path, std::string_view root, int flags) {
    if (has_nul(path)) return std::unexpected(ReadFailure{std::string(messages::nul_in_path)});
    std::string c_path(path);
    // O_NONBLOCK: a FIFO must not hang the load; it is refused below anyway.
    int fd = ::open(c_path.c_str(), flags | O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return std::unexpected(ReadFailure{os_error_text(errno)});
    Fd guard(fd);
    if (!descriptor_within(fd, root)) return std::unexpected(ReadFailure{std::string(messages::outside_root), true});
    return guard.release();
}
}  // namespace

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

std::expected<std::string, ReadFailure> read_confined_text(std::string_view path, std::string_view root) {
    auto opened = open_confined(path, root, 0);
    if (!opened) return std::unexpected(std::move(opened.error()));
    Fd fd(*opened);
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(ReadFailure{os_error_text(errno)});
    if (S_ISDIR(st.st_mode)) return std::unexpected(ReadFailure{os_error_text(EISDIR)});
    // Devices, FIFOs and sockets could block or never end.
    if (!S_ISREG(st.st_mode)) return std::unexpected(ReadFailure{std::string(messages::not_regular_file)});
    std::string text;
    if (st.st_size > 0) text.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(ReadFailure{os_error_text(errno)});
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    if (!utf8::validate(text)) return std::unexpected(ReadFailure{std::string(messages::invalid_utf8)});
    return text;
}

std::expected<std::vector<std::string>, ReadFailure> list_confined_directory(std::string_view path,
                                                                             std::string_view root) {
    auto opened = open_confined(path, root, O_DIRECTORY);
    if (!opened) return std::unexpected(std::move(opened.error()));
    DIR* dir = ::fdopendir(*opened);
    if (dir == nullptr) {
        int error = errno;
        ::close(*opened);
        return std::unexpected(ReadFailure{os_error_text(error)});
    }
    std::vector<std::string> names;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) break;  // the end, or an error that ends the listing
        std::string_view name(entry->d_name);
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

}  // namespace corvane::directives
