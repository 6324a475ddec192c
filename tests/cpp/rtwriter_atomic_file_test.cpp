// The atomic file writer: the target gets the new bytes through a rename, temporary
// files never stay behind, leftovers of the counter's next name are skipped, and
// failures carry the texts callers show.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "common/text.hpp"
#include "roundtrip/atomic_file.hpp"

using namespace corvane;
using namespace corvane::roundtrip;
namespace fs = std::filesystem;

namespace {

// Each test gets its own fresh directory under the system temporary path. It is named by process
// id and a counter that all tests in the process share, so no two tests use the same directory.
// TearDown deletes it whatever the test left there.
class RtWriterAtomicFile : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / format("corvane-atomic-{}-{}", ::getpid(), counter_++);
        // Clears a directory left by an earlier process with the same pid and counter, so stale
        // files cannot reach the names() checks.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::string read(const fs::path& p) {
        // Binary mode, so the bytes compare exactly, with no newline translation.
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Names in the directory, so a test can tell that no temporary file stayed.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
        // Sorted, so comparisons against fixed lists do not depend on directory order.
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path dir_;
    static inline int counter_ = 0;
};

// "sub//inner.yaml" must land as sub/inner.yaml. The large case is 3 << 20 = 3,145,728 bytes.
TEST_F(RtWriterAtomicFile, WritesAndReplacesTargets) {
    struct Case {
        const char* name;
        const char* target;  // relative to the test directory
        std::string data;
    } cases[] = {
        {"plain", "settings.yaml", "a: 1\n"},
        {"empty data", "empty.yaml", ""},
        {"repeated separators", "sub//inner.yaml", "x\n"},
        {"trailing dot component", "sub/dotted.yaml/.", "y\n"},
        {"large", "big.yaml", std::string(3 << 20, 'z')},
    };
    // Made before the loop because two of the targets live in it.
    fs::create_directories(dir_ / "sub");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = (dir_ / c.target).string();
        if (std::string_view(c.target).ends_with("/.")) {
            // The file must exist for the trailing "." to name it when renaming.
            auto r = write_file_atomic((dir_ / "sub/dotted.yaml").string(), "old");
            ASSERT_TRUE(r) << r.error().text();
        }
        // Every target is first written as "old content" and then overwritten with the case's
        // data, so the second call replaces an existing file. The empty case checks that a replace
        // yields a zero-length file.
        auto first = write_file_atomic(target, "old content");
        if (std::string_view(c.target).ends_with("/.")) {
            // Renaming onto "file/." is refused by the system; the old file stays.
            ASSERT_FALSE(first);
            EXPECT_EQ(read(dir_ / "sub/dotted.yaml"), "old");
            continue;
        }
        ASSERT_TRUE(first) << first.error().text();
        auto second = write_file_atomic(target, c.data);
        ASSERT_TRUE(second) << second.error().text();
        EXPECT_EQ(read(target), c.data);
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"big.yaml", "empty.yaml", "settings.yaml", "sub"}));
    std::vector<std::string> inner;
    for (const auto& e : fs::directory_iterator(dir_ / "sub")) inner.push_back(e.path().filename().string());
    std::sort(inner.begin(), inner.end());
    EXPECT_EQ(inner, (std::vector<std::string>{"dotted.yaml", "inner.yaml"}));
}

TEST_F(RtWriterAtomicFile, BareNameWritesInTheWorkingDirectory) {
    const fs::path before = fs::current_path();
    fs::current_path(dir_);
    // The counter is process-wide, and each write advances it by one, which is why two writes give
    // n0 + 2.
    const std::uint64_t n0 = peek_temporary_counter();
    auto r1 = write_file_atomic("bare.yaml", "one\n");
    auto r2 = write_file_atomic("bare.yaml", "two\n");
    // The working directory is restored before any assertion, because a failing ASSERT returns
    // early and would leave it inside the directory that TearDown deletes.
    fs::current_path(before);
    ASSERT_TRUE(r1 && r2);
    EXPECT_EQ(peek_temporary_counter(), n0 + 2);
    EXPECT_EQ(read(dir_ / "bare.yaml"), "two\n");
    EXPECT_EQ(names(), std::vector<std::string>{"bare.yaml"});
}

// A file already sits at the name the next counter value gives. The writer moves past it to next +
// 1, so the counter ends at next + 2 and the stale file keeps its content.
TEST_F(RtWriterAtomicFile, LeftoverTemporaryFileIsSkipped) {
    const std::uint64_t next = peek_temporary_counter();
    const std::string leftover = format("t.yaml.corvane-tmp.{}.{}", ::getpid(), next);
    std::ofstream(dir_ / leftover) << "stale";
    auto r = write_file_atomic((dir_ / "t.yaml").string(), "fresh");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(read(dir_ / "t.yaml"), "fresh");
    EXPECT_EQ(read(dir_ / leftover), "stale");
    EXPECT_EQ(peek_temporary_counter(), next + 2);
}

TEST_F(RtWriterAtomicFile, NewFileHasFreshPermissions) {
    const fs::path target = dir_ / "secret.yaml";
    std::ofstream(target) << "old";
    ::chmod(target.c_str(), 0600);
    // umask can only be read by setting it, so it is set to 0 and the old value is put back at
    // once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    auto r = write_file_atomic(target.string(), "new");
    ASSERT_TRUE(r) << r.error().text();
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // The old 0600 mode is not carried over. For example, a mask of 022 gives 0644.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

TEST_F(RtWriterAtomicFile, FailuresLeaveNothingBehind) {
    struct Case {
        const char* name;
        std::string target;
        std::string text;
    } cases[] = {
        {"missing directory", (dir_ / "nope" / "x.yaml").string(), "No such file or directory (os error 2)"},
        {"empty", "", std::string(bad_target_message)},
        {"root", "/", std::string(bad_target_message)},
        {"dot", ".", std::string(bad_target_message)},
        {"dot slash", "./", std::string(bad_target_message)},
        {"parent", (dir_ / "..").string(), std::string(bad_target_message)},
        {"parent with slash", (dir_ / "../").string(), std::string(bad_target_message)},
        {"NUL byte", (dir_ / "a").string() + std::string("\0b", 2), std::string(nul_in_path_message)},
        {"directory as target", dir_.string() + "/sub", "Is a directory (os error 21)"},
    };
    fs::create_directories(dir_ / "sub");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = write_file_atomic(c.target, "data");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), c.text);
    }
    // After every failure only the empty "sub" remains, so no temporary file was created even when
    // a directory was the target.
    EXPECT_EQ(names(), std::vector<std::string>{"sub"});
    EXPECT_TRUE(fs::is_empty(dir_ / "sub"));
}

TEST_F(RtWriterAtomicFile, ReadOnlyDirectoryKeepsTheTarget) {
    if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
    const fs::path target = dir_ / "kept.yaml";
    std::ofstream(target) << "old";
    ::chmod(dir_.c_str(), 0555);
    auto r = write_file_atomic(target.string(), "new");
    ::chmod(dir_.c_str(), 0755);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().error_number, EACCES);
    EXPECT_EQ(read(target), "old");
}

}  // namespace
