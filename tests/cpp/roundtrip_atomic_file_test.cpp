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

// Each test gets its own empty directory under the system temporary directory, removed again in
// TearDown, so the directory listings a test checks only ever hold the files that test made.
class RoundtripAtomicFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and a counter shared by every fixture instance keep the name apart
        // between tests of one run and between runs at the same time; remove_all clears a
        // directory an earlier process with the same id left behind.
        dir_ = fs::temp_directory_path() / format("corvane-atomic-{}-{}", ::getpid(), counter_++);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Names in the directory, so a test can tell that no temporary file stayed.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
        // Sorted so the listing can be compared against a literal vector whatever order the
        // directory iterator yields.
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path dir_;
    static inline int counter_ = 0;
};

// Each case writes its target twice, so creating and replacing are both covered; the second write
// carries the case's data.
TEST_F(RoundtripAtomicFile, WritesAndReplacesTargets) {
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
    // The "sub/..." targets need their directory to exist, because the writer does not create
    // missing directories (see the "missing directory" failure case).
    fs::create_directories(dir_ / "sub");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // "sub//inner.yaml" must land as sub/inner.yaml, which the listing at the end checks;
        // "large" is 3 << 20 = 3145728 bytes.
        const std::string target = (dir_ / c.target).string();
        if (std::string_view(c.target).ends_with("/.")) {
            // The file must exist for the trailing "." to name it when renaming.
            auto r = write_file_atomic((dir_ / "sub/dotted.yaml").string(), "old");
            ASSERT_TRUE(r) << r.error().text();
        }
        // For the dotted case this write is expected to fail, so it is checked before the success
        // assertion below.
        auto first = write_file_atomic(target, "old content");
        if (std::string_view(c.target).ends_with("/.")) {
            // "file/." names a directory, not the file; the old file stays.
            ASSERT_FALSE(first);
            EXPECT_EQ(first.error().error_number, ENOTDIR);
            EXPECT_EQ(read(dir_ / "sub/dotted.yaml"), "old");
            continue;
        }
        ASSERT_TRUE(first) << first.error().text();
        auto second = write_file_atomic(target, c.data);
        ASSERT_TRUE(second) << second.error().text();
        EXPECT_EQ(read(target), c.data);
    }
    // Only the targets appear: no temporary name is left beside them after any of the writes.
    EXPECT_EQ(names(), (std::vector<std::string>{"big.yaml", "empty.yaml", "settings.yaml", "sub"}));
    std::vector<std::string> inner;
    for (const auto& e : fs::directory_iterator(dir_ / "sub")) inner.push_back(e.path().filename().string());
    std::sort(inner.begin(), inner.end());
    EXPECT_EQ(inner, (std::vector<std::string>{"dotted.yaml", "inner.yaml"}));
}

// The working directory is set back before any ASSERT, because a failing ASSERT returns early and
// would leave later tests running inside a removed directory.
TEST_F(RoundtripAtomicFile, BareNameWritesInTheWorkingDirectory) {
    const fs::path before = fs::current_path();
    fs::current_path(dir_);
    const std::uint64_t n0 = peek_temporary_counter();
    auto r1 = write_file_atomic("bare.yaml", "one\n");
    auto r2 = write_file_atomic("bare.yaml", "two\n");
    fs::current_path(before);
    ASSERT_TRUE(r1 && r2);
    // Each write takes one value of the temporary-name counter, so two writes advance it by
    // exactly two.
    EXPECT_EQ(peek_temporary_counter(), n0 + 2);
    EXPECT_EQ(read(dir_ / "bare.yaml"), "two\n");
    EXPECT_EQ(names(), std::vector<std::string>{"bare.yaml"});
}

// The planted file has the exact name the next write would pick: target name, ".corvane-tmp.",
// process id and the next counter value.
TEST_F(RoundtripAtomicFile, LeftoverTemporaryFileIsSkipped) {
    const std::uint64_t next = peek_temporary_counter();
    const std::string leftover = format("t.yaml.corvane-tmp.{}.{}", ::getpid(), next);
    std::ofstream(dir_ / leftover) << "stale";
    auto r = write_file_atomic((dir_ / "t.yaml").string(), "fresh");
    ASSERT_TRUE(r) << r.error().text();
    EXPECT_EQ(read(dir_ / "t.yaml"), "fresh");
    // The writer moved on to a new name instead of overwriting or removing the leftover.
    EXPECT_EQ(read(dir_ / leftover), "stale");
    // One write takes two counter values here: the one whose name was taken and the one it used.
    EXPECT_EQ(peek_temporary_counter(), next + 2);
}

TEST_F(RoundtripAtomicFile, ModesAndLinks) {
    // A 0600 file came back 0644 after a save, and a link was replaced by a plain file:
    // the temporary file got fresh bits, and the rename went to the link's own name.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // A mode of 0 means the target does not exist beforehand, so the writer picks the bits itself.
    struct Case {
        const char* name;
        mode_t mode;  // of the existing file; 0: none yet
    } cases[] = {{"0600 kept", 0600}, {"0640 kept", 0640}, {"0755 kept", 0755}, {"new file", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The mode is formatted in decimal, so 0600 gives "m384.yaml" and the new-file case gives
        // "m0.yaml".
        const fs::path target = dir_ / format("m{}.yaml", c.mode);
        if (c.mode != 0) {
            std::ofstream(target) << "old";
            ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
        }
        auto r = write_file_atomic(target.string(), "new");
        ASSERT_TRUE(r) << r.error().text();
        struct stat st {};
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        // An existing file keeps its own bits; a new one gets 0666 with the umask cleared, so a
        // umask of 022 gives 0644.
        EXPECT_EQ(st.st_mode & 07777, c.mode != 0 ? c.mode : (0666 & ~mask));
        EXPECT_EQ(read(target), "new");
    }

    // Links, relative and absolute, and a chain of two: the file at the end is written,
    // the links stay links.
    fs::create_directories(dir_ / "real");
    // The 0600 mode lets the check below show that the bits came from the file at the end of the
    // links, not from fresh defaults.
    std::ofstream(dir_ / "real" / "t.yaml") << "old";
    ::chmod((dir_ / "real" / "t.yaml").c_str(), 0600);
    // A relative link target is resolved from the link's directory, so rel.yaml reaches
    // real/t.yaml.
    fs::create_symlink("real/t.yaml", dir_ / "rel.yaml");
    // chain.yaml points by absolute path at rel.yaml, giving two links to follow before the file.
    fs::create_symlink(dir_ / "rel.yaml", dir_ / "chain.yaml");
    for (const char* link : {"rel.yaml", "chain.yaml"}) {
        SCOPED_TRACE(link);
        // The data is the link's own name, so each round leaves text the previous round did not.
        auto r = write_file_atomic((dir_ / link).string(), link);
        ASSERT_TRUE(r) << r.error().text();
        EXPECT_TRUE(fs::is_symlink(dir_ / link));
        EXPECT_EQ(read(dir_ / "real" / "t.yaml"), link);
        EXPECT_EQ(fs::status(dir_ / "real" / "t.yaml").permissions(), fs::perms(0600));
    }
    // A dangling link: its target is created, the link kept.
    fs::create_symlink("real/new.yaml", dir_ / "dangling.yaml");
    // The link's target does not exist; the write must create real/new.yaml through the link.
    ASSERT_TRUE(write_file_atomic((dir_ / "dangling.yaml").string(), "n"));
    EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.yaml"));
    EXPECT_EQ(read(dir_ / "real" / "new.yaml"), "n");
    // A loop of links is refused.
    fs::create_symlink("loop2.yaml", dir_ / "loop1.yaml");
    fs::create_symlink("loop1.yaml", dir_ / "loop2.yaml");
    // loop1 and loop2 point at each other, so following them never reaches a file.
    auto loop = write_file_atomic((dir_ / "loop1.yaml").string(), "x");
    ASSERT_FALSE(loop);
    EXPECT_EQ(loop.error().text(), link_loop_message);
    EXPECT_EQ(fs::directory_iterator(dir_ / "real") == fs::directory_iterator(), false);
}

// The hook gets each step's name and returns an errno to fail that step, or 0 to let it run.
TEST_F(RoundtripAtomicFile, FailingFlushOrCloseRenamesNothing) {
    // Writes went unchecked past the last write(): a failing fsync or close still
    // renamed the temporary file over the target (a crash could then leave it empty).
    static std::string failing;
    // `failing` is static so the lambda can read it without a capture.
    FailureInjection hook = [](std::string_view step) { return step == failing ? EIO : 0; };
    set_failure_injection(hook);
    for (const char* step : {"fsync", "close"}) {
        SCOPED_TRACE(step);
        failing = step;
        const fs::path target = dir_ / "t.yaml";
        std::ofstream(target) << "old";
        auto r = write_file_atomic(target.string(), "new");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().error_number, EIO);
        EXPECT_EQ(read(target), "old");
        // The temporary file written before the failing step is removed, and the target still
        // holds its old bytes.
        EXPECT_EQ(names(), std::vector<std::string>{"t.yaml"});
    }
    set_failure_injection(nullptr);
}

TEST_F(RoundtripAtomicFile, SeveralFilesRenameOnlyWhenAllWereWritten) {
    // A save of several files wrote the first ones and then failed on a later one,
    // leaving a mix of old and new files.
    std::ofstream(dir_ / "a.yaml") << "old a";
    // b's directory does not exist, so the second file fails; a, written first, must not be
    // renamed over its target.
    const std::string a = (dir_ / "a.yaml").string(), b = (dir_ / "missing" / "b.yaml").string();
    const FileToWrite files[] = {{a, "new a", {}}, {b, "new b", {}}};
    auto r = write_files_atomic(files);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().index, 1u);
    EXPECT_EQ(read(dir_ / "a.yaml"), "old a");
    EXPECT_EQ(names(), std::vector<std::string>{"a.yaml"});

    // A directory check that fails refuses before anything is renamed.
    const std::string c = (dir_ / "c.yaml").string();
    // The third field is a check that returns false here; its refusal must come before a's rename.
    const FileToWrite checked[] = {{a, "new a", {}}, {c, "c", [](std::string_view) { return false; }}};
    auto refused = write_files_atomic(checked);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().error.text(), moved_directory_message);
    EXPECT_EQ(read(dir_ / "a.yaml"), "old a");
    EXPECT_EQ(names(), std::vector<std::string>{"a.yaml"});
}

TEST_F(RoundtripAtomicFile, FailuresLeaveNothingBehind) {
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
    // sub exists, so the "directory as target" case names a real directory.
    fs::create_directories(dir_ / "sub");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = write_file_atomic(c.target, "data");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), c.text);
    }
    EXPECT_EQ(names(), std::vector<std::string>{"sub"});
    // No failing case created anything, not even inside sub.
    EXPECT_TRUE(fs::is_empty(dir_ / "sub"));
}

TEST_F(RoundtripAtomicFile, ReadOnlyDirectoryKeepsTheTarget) {
    // Root ignores permission bits, so the read-only directory would not make the write fail.
    if (::geteuid() == 0) GTEST_SKIP() << "permission bits do not stop root";
    const fs::path target = dir_ / "kept.yaml";
    std::ofstream(target) << "old";
    ::chmod(dir_.c_str(), 0555);
    // With the directory at 0555 no temporary file can be created, so the target is never touched;
    // the mode is restored before the ASSERT so TearDown can still remove the directory.
    auto r = write_file_atomic(target.string(), "new");
    ::chmod(dir_.c_str(), 0755);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().error_number, EACCES);
    EXPECT_EQ(read(target), "old");
}

}  // namespace

TEST_F(RoundtripAtomicFile, FailedRenamePutsEarlierFilesBack) {
    // When the root file's rename failed, the included files renamed before it stayed
    // replaced: the save was left half done.
    static int renames_before_failure = 0;
    // Counts renames down: with fail_at 1 the first rename sees 1 and goes on, the second sees 0
    // and gets EIO; with fail_at 2 the third fails.
    FailureInjection hook = [](std::string_view step) {
        if (step != "rename") return 0;
        return renames_before_failure-- == 0 ? EIO : 0;
    };
    struct Case {
        const char* name;
        int fail_at;
        std::vector<std::size_t> restored;
    } cases[] = {
        {"second rename fails", 1, {0}},
        {"third rename fails", 2, {0, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh directory per case, so files an earlier case left cannot affect this one's
        // listing.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::ofstream(dir_ / "a.yaml") << "old a";
        std::ofstream(dir_ / "b.yaml") << "old b";
        // The 0640 mode on a.yaml checks that putting a file back also keeps its bits.
        fs::permissions(dir_ / "a.yaml", fs::perms(0640));
        const std::string a = (dir_ / "a.yaml").string(), b = (dir_ / "b.yaml").string(),
                          n = (dir_ / "new.yaml").string();
        const FileToWrite files[] = {{a, "new a"}, {b, "new b"}, {n, "new n"}};
        renames_before_failure = c.fail_at;
        set_failure_injection(hook);
        auto r = write_files_atomic(files);
        set_failure_injection(nullptr);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().index, static_cast<std::size_t>(c.fail_at));
        // The renames are expected in array order: the files before the failing index are the ones
        // put back, {0} or {0, 1}.
        EXPECT_EQ(r.error().restored, c.restored);
        EXPECT_TRUE(r.error().left_new.empty());
        EXPECT_EQ(read(dir_ / "a.yaml"), "old a");
        EXPECT_EQ(read(dir_ / "b.yaml"), "old b");
        EXPECT_EQ(fs::status(dir_ / "a.yaml").permissions(), fs::perms(0640));
        // new.yaml, which did not exist before, is gone again, and no temporary name remains.
        EXPECT_EQ(names(), (std::vector<std::string>{"a.yaml", "b.yaml"}));
    }
}

TEST_F(RoundtripAtomicFile, ChecksComeBeforeAnyRename) {
    std::ofstream(dir_ / "a.yaml") << "old a";
    std::ofstream(dir_ / "b.yaml") << "old b";
    fs::create_directories(dir_ / "d.yaml");
    const std::string a = (dir_ / "a.yaml").string(), b = (dir_ / "b.yaml").string(), d = (dir_ / "d.yaml").string();
    // The stamp is taken before the other text is written, so it describes b as it was read.
    auto stamp = stamp_file(b);
    ASSERT_TRUE(stamp);
    const FileStamp was = *stamp;
    // Different and longer text stands for another writer changing b after it was read.
    std::ofstream(dir_ / "b.yaml") << "theirs, longer";
    struct Case {
        const char* name;
        FileToWrite second;
        std::string message;
    } cases[] = {
        {"directory in the way", {d, "x"}, "Is a directory (os error 21)"},
        {"changed since stamped", {b, "x", {}, &was}, std::string(changed_since_read_message)},
        {"other bytes than read", {b, "x", {}, nullptr, false, "old b"}, std::string(changed_since_read_message)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FileToWrite files[] = {{a, "new a"}, c.second};
        auto r = write_files_atomic(files);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().index, 1u);
        EXPECT_EQ(r.error().error.text(), c.message);
        EXPECT_EQ(read(dir_ / "a.yaml"), "old a");
        // Each refusal happens before a's rename, so neither a nor the other writer's b is
        // changed.
        EXPECT_EQ(read(dir_ / "b.yaml"), "theirs, longer");
        EXPECT_EQ(names(), (std::vector<std::string>{"a.yaml", "b.yaml", "d.yaml"}));
    }
    // A link put where a file was read is refused even when it leads to the same text.
    std::ofstream(dir_ / "same.yaml") << "theirs, longer";
    auto now = stamp_file(b);
    ASSERT_TRUE(now);
    const FileStamp current = *now;
    fs::remove(dir_ / "b.yaml");
    // b is now a link to a file with the same bytes; the stamp taken from the regular file must
    // still refuse it.
    fs::create_symlink("same.yaml", dir_ / "b.yaml");
    const FileToWrite linked[] = {{b, "x", {}, &current, false}};
    auto r = write_files_atomic(linked);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().error.text(), swapped_for_link_message);
    EXPECT_EQ(read(dir_ / "same.yaml"), "theirs, longer");
}
