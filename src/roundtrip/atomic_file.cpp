// The temporary-file-and-rename writer. Temporary names carry the process id and a
// process-wide counter, and are created exclusively, so concurrent writers (threads
// or processes) never share one and a stale leftover is simply skipped. Every step
// after the target is resolved works on a descriptor of its directory, so the file
// is written where the directory check looked, even if a path component is swapped
// for a link meanwhile.
#include "roundtrip/atomic_file.hpp"

#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "common/limits.hpp"
#include "common/text.hpp"

namespace corvane::roundtrip {
namespace {

std::atomic<std::uint64_t> temporary_counter{0};
std::atomic<FailureInjection> failure_injection{nullptr};

FileWriteError system_error(int number) { return FileWriteError{number, {}}; }
FileWriteError fixed_error(std::string_view message) { return FileWriteError{0, std::string(message)}; }

int injected(std::string_view step) {
    FailureInjection hook = failure_injection.load();
    return hook == nullptr ? 0 : hook(step);
}

struct SplitPath {
    std::string directory;
    std::string file_name;
};

// Directory and last component, with repeated "/" and trailing "." components folded
// away; the last component must be a real name.
std::expected<SplitPath, FileWriteError> split_target(std::string_view path) {
    std::string_view p = path;
    bool names_directory = false;
    while (true) {
        if (p.size() > 1 && p.ends_with('/')) {
            p.remove_suffix(1);
        } else if (p.ends_with("/.")) {
            p.remove_suffix(2);
        } else {
            break;
        }
        names_directory = true;
    }
    const auto slash = p.rfind('/');
    std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return std::unexpected(fixed_error(bad_target_message));
    // "file/" or "file/." asks for a directory; a file is what would be written.
    if (names_directory) return std::unexpected(system_error(ENOTDIR));
    std::string_view directory = slash == std::string_view::npos ? std::string_view{} : p.substr(0, slash + 1);
    while (directory.size() > 1 && directory.ends_with('/')) directory.remove_suffix(1);
    if (directory.empty()) directory = ".";
    return SplitPath{std::string(directory), std::string(name)};
}

// The path with every link in its last component followed: writing goes to the file
// a link leads to, never replaces the link. A missing last component is the target
// itself (a new file, or the missing file a dangling link names).
std::expected<SplitPath, FileWriteError> resolve_target(std::string_view path) {
    auto split = split_target(path);
    if (!split) return split;
    for (int hops = 0;; ++hops) {
        std::string full = split->directory + "/" + split->file_name;
        struct stat st;
        if (::lstat(full.c_str(), &st) != 0) {
            if (errno == ENOENT) return split;
            return std::unexpected(system_error(errno));
        }
        if (!S_ISLNK(st.st_mode)) return split;
        if (hops == limits::max_link_hops) return std::unexpected(fixed_error(link_loop_message));
        std::string link(PATH_MAX, '\0');
        const ssize_t n = ::readlink(full.c_str(), link.data(), link.size());
        if (n < 0) return std::unexpected(system_error(errno));
        link.resize(static_cast<std::size_t>(n));
        // A relative link counts from the directory that holds it.
        std::string next = link.starts_with('/') ? link : split->directory + "/" + link;
        auto again = split_target(next);
        if (!again) return again;
        split = std::move(again);
    }
}

// Where an open directory really is: /proc tells it; realpath of the name otherwise.
std::optional<std::string> real_directory(int fd, const std::string& name) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(link, target.data(), target.size());
    if (n > 0 && static_cast<std::size_t>(n) < target.size()) {
        target.resize(static_cast<std::size_t>(n));
        return target;
    }
    char* resolved = ::realpath(name.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    std::string out(resolved);
    std::free(resolved);
    return out;
}

// One file between the two steps: its directory held open and its temporary file
// written and flushed; for a write of several files, the file it replaces kept under
// a second name (a hard link) or, where links are not supported, its bytes and mode.
// The destructor removes a temporary file not yet renamed and a backup no longer
// needed.
struct PreparedFile {
    int directory_fd = -1;
    std::string temporary;
    std::string file_name;
    bool renamed = false;
    bool existed = false;
    std::string backup;  // empty: none
    bool keep_backup = false;
    std::optional<std::string> old_bytes;
    mode_t old_mode = 0;

    PreparedFile() = default;
    PreparedFile(PreparedFile&& other) noexcept
        : directory_fd(std::exchange(other.directory_fd, -1)),
          temporary(std::move(other.temporary)),
          file_name(std::move(other.file_name)),
          renamed(other.renamed),
          existed(other.existed),
          backup(std::move(other.backup)),
          keep_backup(other.keep_backup),
          old_bytes(std::move(other.old_bytes)),
          old_mode(other.old_mode) {}
    PreparedFile& operator=(PreparedFile&&) = delete;
    ~PreparedFile() {
        if (directory_fd < 0) return;
        if (!renamed && !temporary.empty()) (void)::unlinkat(directory_fd, temporary.c_str(), 0);
        if (!backup.empty() && !keep_backup) (void)::unlinkat(directory_fd, backup.c_str(), 0);
        (void)::close(directory_fd);
    }
};

FileStamp stamp_of(const struct stat& st) {
    FileStamp stamp;
    stamp.exists = true;
    stamp.device = static_cast<std::uint64_t>(st.st_dev);
    stamp.inode = static_cast<std::uint64_t>(st.st_ino);
    stamp.size = static_cast<std::uint64_t>(st.st_size);
    stamp.modified_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    return stamp;
}

// The whole content of a file, or nothing when it cannot be read.
std::optional<std::string> read_whole(int fd) {
    std::string out;
    char buffer[65536];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) return out;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

// Whether the file still is what it was read as: the same file at the path (a link
// put in its place, a replacement or a removal all fail), and the same size and time
// or the same bytes, as the caller asked.
std::expected<void, FileWriteError> check_unchanged(const FileToWrite& file) {
    if (file.expected_stamp == nullptr && !file.expected_bytes) return {};
    auto now = stamp_file(file.path);
    if (!now) return std::unexpected(now.error());
    if (const FileStamp* was = file.expected_stamp) {
        if (now->link && !was->link) return std::unexpected(fixed_error(swapped_for_link_message));
        bool same = now->exists == was->exists && now->link == was->link;
        if (same && now->exists) {
            same = now->device == was->device && now->inode == was->inode;
            if (same && file.stamp_times) same = now->size == was->size && now->modified_ns == was->modified_ns;
        }
        if (!same) return std::unexpected(fixed_error(changed_since_read_message));
    }
    if (file.expected_bytes) {
        if (!now->exists || now->size != file.expected_bytes->size())
            return std::unexpected(fixed_error(changed_since_read_message));
        const int fd = ::open(std::string(file.path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) return std::unexpected(system_error(errno));
        auto bytes = read_whole(fd);
        const int error = errno;
        (void)::close(fd);
        if (!bytes) return std::unexpected(system_error(error));
        if (*bytes != *file.expected_bytes) return std::unexpected(fixed_error(changed_since_read_message));
    }
    return {};
}

// A file a rename cannot replace is refused before anything is renamed: a directory,
// or a file marked immutable or append-only.
std::expected<void, FileWriteError> check_replaceable(int directory_fd, const std::string& name,
                                                      const struct stat& old) {
    if (S_ISDIR(old.st_mode)) return std::unexpected(system_error(EISDIR));
    if (!S_ISREG(old.st_mode)) return {};
    const int fd = ::openat(directory_fd, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
    if (fd < 0) return {};
    int flags = 0;
    const bool locked = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0;
    (void)::close(fd);
    if (locked) return std::unexpected(system_error(EPERM));
    return {};
}

// Gives the new file the mode of the one it replaces, and its owner and group where
// this process may (a user may hand a file to one of its own groups; only a
// privileged one may give it away). Failures to change the owner are not errors.
std::expected<void, FileWriteError> copy_ownership(int fd, const struct stat& old) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    // After chown, which may clear set-id bits.
    if (::fchmod(fd, old.st_mode & 07777) != 0) return std::unexpected(system_error(errno));
    return {};
}

std::expected<void, FileWriteError> write_all(int fd, std::string_view data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t k = ::write(fd, data.data() + done, data.size() - done);
        if (k < 0 && errno == EINTR) continue;
        if (k < 0) return std::unexpected(system_error(errno));
        if (k == 0) return std::unexpected(fixed_error(short_write_message));
        done += static_cast<std::size_t>(k);
    }
    return {};
}

std::expected<PreparedFile, FileWriteError> prepare(const FileToWrite& file) {
    if (file.path.find('\0') != std::string_view::npos) return std::unexpected(fixed_error(nul_in_path_message));
    auto target = resolve_target(file.path);
    if (!target) return std::unexpected(target.error());
    PreparedFile prepared;
    prepared.file_name = std::move(target->file_name);
    prepared.directory_fd = ::open(target->directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (prepared.directory_fd < 0) return std::unexpected(system_error(errno));
    if (file.directory_check) {
        auto real = real_directory(prepared.directory_fd, target->directory);
        if (!real || !file.directory_check(*real)) return std::unexpected(fixed_error(moved_directory_message));
    }
    if (auto unchanged = check_unchanged(file); !unchanged) return std::unexpected(unchanged.error());
    struct stat old;
    bool replacing = ::fstatat(prepared.directory_fd, prepared.file_name.c_str(), &old, 0) == 0;
    if (!replacing && errno != ENOENT) return std::unexpected(system_error(errno));
    if (replacing) {
        if (auto replaceable = check_replaceable(prepared.directory_fd, prepared.file_name, old); !replaceable)
            return std::unexpected(replaceable.error());
    }
    prepared.existed = replacing;
    if (replacing) prepared.old_mode = old.st_mode & 07777;
    if (replacing && !S_ISREG(old.st_mode)) replacing = false;

    const auto pid = static_cast<long long>(::getpid());
    int fd = -1;
    while (true) {
        const std::uint64_t n = temporary_counter.fetch_add(1);
        prepared.temporary = prepared.file_name + format(".corvane-tmp.{}.{}", pid, n);
        // A replacement starts private and takes the old mode below; a new file gets
        // what the umask leaves of 0666, as any program's new file does.
        fd = ::openat(prepared.directory_fd, prepared.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                      replacing ? 0600 : 0666);
        if (fd >= 0) break;
        if (errno == EINTR) continue;
        const int error = errno;
        prepared.temporary.clear();
        if (error != EEXIST) return std::unexpected(system_error(error));
    }
    std::expected<void, FileWriteError> done = write_all(fd, file.bytes);
    if (done && replacing) done = copy_ownership(fd, old);
    if (done) {
        const int error = injected("fsync");
        if (error != 0) {
            done = std::unexpected(system_error(error));
        } else if (::fsync(fd) != 0) {
            done = std::unexpected(system_error(errno));
        }
    }
    // A failing close can be the only report of a failed write (on network file systems).
    const int close_error = injected("close");
    if (::close(fd) != 0 && done) done = std::unexpected(system_error(errno));
    if (close_error != 0 && done) done = std::unexpected(system_error(close_error));
    if (!done) return std::unexpected(done.error());
    return prepared;
}

std::expected<void, FileWriteError> commit(PreparedFile& file) {
    if (const int error = injected("rename"); error != 0) return std::unexpected(system_error(error));
    if (::renameat(file.directory_fd, file.temporary.c_str(), file.directory_fd, file.file_name.c_str()) != 0)
        return std::unexpected(system_error(errno));
    file.renamed = true;
    // The rename itself must reach the disk, or a crash could bring back the old name.
    const int error = injected("fsync-dir");
    if (error != 0) return std::unexpected(system_error(error));
    if (::fsync(file.directory_fd) != 0 && errno != EINVAL) return std::unexpected(system_error(errno));
    return {};
}

// Keeps what the target holds now, so a later failure can put it back: a second
// name for the same file where the file system allows, its bytes otherwise.
std::expected<void, FileWriteError> keep_previous(PreparedFile& file) {
    if (!file.existed) return {};
    const auto pid = static_cast<long long>(::getpid());
    while (true) {
        std::string name = file.file_name + format(".corvane-old.{}.{}", pid, temporary_counter.fetch_add(1));
        if (::linkat(file.directory_fd, file.file_name.c_str(), file.directory_fd, name.c_str(), 0) == 0) {
            file.backup = std::move(name);
            return {};
        }
        if (errno == EEXIST || errno == EINTR) continue;
        break;
    }
    const int fd = ::openat(file.directory_fd, file.file_name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(system_error(errno));
    file.old_bytes = read_whole(fd);
    const int error = errno;
    (void)::close(fd);
    if (!file.old_bytes) return std::unexpected(system_error(error));
    return {};
}

// Undoes one rename: the kept file back under its name, the kept bytes written again
// with the old mode, or (for a file that did not exist) the new file removed.
bool put_back(PreparedFile& file, const FileToWrite& target) {
    bool done = false;
    if (!file.backup.empty()) {
        done = ::renameat(file.directory_fd, file.backup.c_str(), file.directory_fd, file.file_name.c_str()) == 0;
        if (done) file.backup.clear();
        file.keep_backup = !done;
    } else if (file.old_bytes) {
        const FileToWrite again{target.path, *file.old_bytes, {}, nullptr, true, std::nullopt};
        auto restored = prepare(again);
        done = restored && ::fchmodat(restored->directory_fd, restored->temporary.c_str(), file.old_mode, 0) == 0 &&
               ::renameat(restored->directory_fd, restored->temporary.c_str(), restored->directory_fd,
                          restored->file_name.c_str()) == 0;
        if (done) restored->renamed = true;
    } else if (!file.existed) {
        done = ::unlinkat(file.directory_fd, file.file_name.c_str(), 0) == 0;
    }
    (void)::fsync(file.directory_fd);
    return done;
}

}  // namespace

std::expected<FileStamp, FileWriteError> stamp_file(std::string_view path) {
    if (path.find('\0') != std::string_view::npos) return std::unexpected(fixed_error(nul_in_path_message));
    const std::string name(path);
    struct stat st;
    if (::lstat(name.c_str(), &st) != 0) {
        if (errno == ENOENT) return FileStamp{};
        return std::unexpected(system_error(errno));
    }
    if (!S_ISLNK(st.st_mode)) return stamp_of(st);
    FileStamp stamp;
    if (::stat(name.c_str(), &st) == 0) {
        stamp = stamp_of(st);
    } else if (errno != ENOENT) {
        return std::unexpected(system_error(errno));
    }
    stamp.link = true;
    return stamp;
}

std::string FileWriteError::text() const {
    if (error_number == 0) return message;
    return format("{} (os error {})", std::strerror(error_number), error_number);
}

std::uint64_t peek_temporary_counter() noexcept { return temporary_counter.load(); }

void set_failure_injection(FailureInjection hook) noexcept { failure_injection.store(hook); }

std::expected<void, FilesWriteError> write_files_atomic(std::span<const FileToWrite> files,
                                                        std::vector<FileStamp>* written) {
    std::vector<PreparedFile> prepared;
    prepared.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        auto one = prepare(files[i]);
        if (!one) return std::unexpected(FilesWriteError{i, std::move(one.error()), {}, {}});
        prepared.push_back(std::move(*one));
        if (files.size() > 1) {
            if (auto kept = keep_previous(prepared.back()); !kept)
                return std::unexpected(FilesWriteError{i, std::move(kept.error()), {}, {}});
        }
    }
    for (std::size_t i = 0; i < prepared.size(); ++i) {
        if (auto done = commit(prepared[i]); !done) {
            FilesWriteError failure{i, std::move(done.error()), {}, {}};
            // Latest first, so each file gets back exactly what it held.
            for (std::size_t j = i + 1; j-- > 0;) {
                if (!prepared[j].renamed) continue;
                (put_back(prepared[j], files[j]) ? failure.restored : failure.left_new).push_back(j);
            }
            std::reverse(failure.restored.begin(), failure.restored.end());
            std::reverse(failure.left_new.begin(), failure.left_new.end());
            return std::unexpected(std::move(failure));
        }
    }
    if (written != nullptr) {
        written->clear();
        for (const FileToWrite& file : files) written->push_back(stamp_file(file.path).value_or(FileStamp{}));
    }
    return {};
}

std::expected<void, FileWriteError> write_file_atomic(std::string_view path, std::string_view data) {
    const FileToWrite file{path, data, {}, nullptr, true, std::nullopt};
    auto done = write_files_atomic(std::span<const FileToWrite>(&file, 1));
    if (!done) return std::unexpected(std::move(done.error().error));
    return {};
}

}  // namespace corvane::roundtrip
