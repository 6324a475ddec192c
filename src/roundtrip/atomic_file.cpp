// The temporary-file-and-rename writer. Temporary names carry the process id and a
// process-wide counter, and are created exclusively, so concurrent writers (threads
// or processes) never share one and a stale leftover is simply skipped.
#include "roundtrip/atomic_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "common/text.hpp"

namespace corvane::roundtrip {
namespace {

std::atomic<std::uint64_t> temporary_counter{0};

FileWriteError system_error(int number) { return FileWriteError{number, {}}; }
FileWriteError fixed_error(std::string_view message) { return FileWriteError{0, std::string(message)}; }

struct SplitPath {
    std::string_view directory;
    std::string_view file_name;
};

// Directory and last component, with repeated "/" and trailing "." components folded
// away; the last component must be a real name.
std::expected<SplitPath, FileWriteError> split_target(std::string_view path) {
    std::string_view p = path;
    while (true) {
        if (p.size() > 1 && p.ends_with('/')) {
            p.remove_suffix(1);
        } else if (p.ends_with("/.")) {
            p.remove_suffix(2);
        } else {
            break;
        }
    }
    const auto slash = p.rfind('/');
    std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::unexpected(fixed_error(bad_target_message));
    std::string_view directory = slash == std::string_view::npos ? std::string_view{} : p.substr(0, slash + 1);
    while (directory.size() > 1 && directory.ends_with('/')) directory.remove_suffix(1);
    if (directory.empty()) directory = ".";
    return SplitPath{directory, name};
}

void remove_quietly(const std::string& path) { (void)::unlink(path.c_str()); }

}  // namespace

std::string FileWriteError::text() const {
    if (error_number == 0) return message;
    return format("{} (os error {})", std::strerror(error_number), error_number);
}

std::uint64_t peek_temporary_counter() noexcept { return temporary_counter.load(); }

std::expected<void, FileWriteError> write_file_atomic(std::string_view path, std::string_view data) {
    auto split = split_target(path);
    if (!split) return std::unexpected(split.error());
    const std::string target(path);
    if (target.find('\0') != std::string::npos) return std::unexpected(fixed_error(nul_in_path_message));

    const auto pid = static_cast<long long>(::getpid());
    std::string temporary;
    int fd = -1;
    while (true) {
        const std::uint64_t n = temporary_counter.fetch_add(1);
        temporary.assign(split->directory);
        if (!temporary.ends_with('/')) temporary.push_back('/');
        temporary.append(split->file_name);
        temporary += format(".corvane-tmp.{}.{}", pid, n);
        if (temporary.find('\0') != std::string::npos) return std::unexpected(fixed_error(nul_in_path_message));
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) break;
        if (errno == EINTR) continue;
        if (errno != EEXIST) return std::unexpected(system_error(errno));
    }

    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t k = ::write(fd, data.data() + done, data.size() - done);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) {
            FileWriteError error = k == 0 ? fixed_error(short_write_message) : system_error(errno);
            (void)::close(fd);
            remove_quietly(temporary);
            return std::unexpected(std::move(error));
        }
        done += static_cast<std::size_t>(k);
    }
    (void)::close(fd);

    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        FileWriteError error = system_error(errno);
        remove_quietly(temporary);
        return std::unexpected(std::move(error));
    }
    return {};
}

}  // namespace corvane::roundtrip
