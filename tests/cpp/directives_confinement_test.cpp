// Confinement by construction and the load's budget: opens resolved beneath the
// root's descriptor by each method (openat2, the component walk) with no help from
// /proc, the fail-closed switch, and the byte, entry and node budgets of one load.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "common/limits.hpp"
#include "directives/files.hpp"
#include "directives/includes.hpp"
#include "directives/release.hpp"
#include "directives_support.hpp"

namespace corvane::directives {
namespace {
using testing::context_for;
using testing::failure_text;
using testing::run;
using testing::TempTree;

// Forces one confinement method for a scope.
class ScopedMethod {
public:
    explicit ScopedMethod(ConfinementMethod method) { force_confinement_method(method); }
    ~ScopedMethod() { force_confinement_method(ConfinementMethod::Automatic); }
    ScopedMethod(const ScopedMethod&) = delete;
    ScopedMethod& operator=(const ScopedMethod&) = delete;
};

// "ok: <text>", "outside", or the I/O error's text.
std::string read_result(ConfinedRoot& root, const std::string& path) {
    auto text = read_confined_text(root, path, 1 << 20);
    if (text) return "ok: " + *text;
    return text.error().outside() ? "outside" : text.error().text;
}

TEST(DirectivesConfinement, EachMethodResolvesBeneathTheRoot) {
    // A path that names a link on the way is what a component swapped after the
    // confinement check looks like at the open. Without /proc the old check could
    // not see where such an open led; here the open itself cannot leave the root.
    TempTree t, outside;
    outside.file("x.yaml", "outside: 1\n");
    outside.dir("d");
    t.file("sub/in.yaml", "in: 1\n");
    t.file("deep/a/b/c.yaml", "c: 1\n");
    t.link("abs_out", outside.root());  // absolute, leads out
    t.link("rel_out", "../" + std::filesystem::path(outside.root()).filename().string());
    t.link("abs_in", t.path("sub"));           // absolute, stays inside
    t.link("rel_in", "sub");                   // relative, stays inside
    t.link("deep/a/up", "../../sub");          // climbs, stays inside
    t.link("deep/a/upout", "../../../../..");  // climbs above the root
    t.link("loop1", "loop2");
    t.link("loop2", "loop1");
    t.link("sub/final.yaml", "in.yaml");  // a final link is never followed
    struct Case {
        const char* path;
        std::string expected;
    } cases[] = {
        {"sub/in.yaml", "ok: in: 1\n"},
        {"rel_in/in.yaml", "ok: in: 1\n"},
        {"abs_in/in.yaml", "ok: in: 1\n"},
        {"deep/a/up/in.yaml", "ok: in: 1\n"},
        {"abs_out/x.yaml", "outside"},
        {"rel_out/x.yaml", "outside"},
        {"deep/a/upout/tmp/x.yaml", "outside"},
        {"loop1/x.yaml", "Too many levels of symbolic links (os error 40)"},
        {"sub/final.yaml", "Too many levels of symbolic links (os error 40)"},
        {"sub/missing.yaml", "No such file or directory (os error 2)"},
        {"sub/in.yaml/x", "Not a directory (os error 20)"},
    };
    for (auto method : {ConfinementMethod::Automatic, ConfinementMethod::ComponentWalk}) {
        ScopedMethod forced(method);
        ConfinedRoot root(t.root());
        for (const auto& c : cases) {
            std::string got = read_result(root, t.path(c.path));
            // openat2 reports an escape as EXDEV and leaves the verdict to the walk,
            // so both methods give the same answers.
            EXPECT_EQ(got, c.expected) << c.path << " method " << static_cast<int>(method);
        }
        EXPECT_EQ(read_result(root, outside.path("x.yaml")), "outside");
        std::uint64_t unlimited = UINT64_MAX;
        auto listing = list_confined_directory(root, t.path("sub"), unlimited);
        ASSERT_TRUE(listing) << listing.error().text;
        ASSERT_EQ(listing->entries.size(), 2u);  // in.yaml and final.yaml
        auto escaped = list_confined_directory(root, t.path("abs_out/d"), unlimited);
        ASSERT_FALSE(escaped);
        EXPECT_TRUE(escaped.error().outside());
    }
}

TEST(DirectivesConfinement, FailsClosedWithoutAMethod) {
    // Where nothing can confine an open, nothing is opened.
    TempTree t;
    t.file("a.yaml", "a: 1\n");
    ScopedMethod forced(ConfinementMethod::Unavailable);
    ConfinedRoot root(t.root());
    EXPECT_EQ(read_result(root, t.path("a.yaml")), "Operation not supported (os error 95)");
    auto ctx = context_for(t.root());
    EXPECT_EQ(run(ctx, "!include a.yaml"),
              "NotFound: cannot read included file 'a.yaml': Operation not supported "
              "(os error 95) in " +
                  t.path("a.yaml"));
}

TEST(DirectivesConfinement, WalkServesTheWholePass) {
    // Every directive reads through the same confined opens when openat2 is absent.
    TempTree t;
    t.file("a.yaml", "a: !include sub/b.yaml\n");
    t.file("sub/b.yaml", "b: 1\n");
    t.file("dir/x.yaml", "x: 1\n");
    t.file("secrets.yaml", "s: v\n");
    ScopedMethod forced(ConfinementMethod::ComponentWalk);
    auto ctx = context_for(t.root(), {.includes = true, .secrets = true});
    auto roots = resolve_includes_root(ctx, "a: !include a.yaml\nd: !include_dir_named dir\ns: !secret s\n", {});
    ASSERT_TRUE(roots) << failure_text(roots.error());
    EXPECT_EQ(ctx.file_paths.size(), 5u);
}

TEST(DirectivesBudget, ReadsAreBoundedBeforeTheyHappen) {
    // Symptom: a 1 GB sparse file was read whole (1 GB of memory) before failing.
    // Cause: nothing looked at the size; the read ran until the end of the file.
    TempTree t;
    t.file("small.yaml", "a: 1\n");
    t.file("huge.yaml", "");
    ASSERT_EQ(::truncate(t.path("huge.yaml").c_str(), 1ll << 30), 0);
    auto ctx = context_for(t.root());
    EXPECT_EQ(run(ctx, "!include huge.yaml"),
              "Include: included file is 1073741824 bytes, above the limit of 8388608 bytes per file "
              "(max_include_file_bytes) in " +
                  t.path("huge.yaml"));
    // The total counts every file read by the load, secrets files included.
    auto full = context_for(t.root());
    full.bytes_read = limits::max_include_total_bytes - 3;
    EXPECT_EQ(run(full, "!include small.yaml"),
              "Include: include expansion would read more than the limit of 33554432 bytes in one load "
              "(max_include_total_bytes) in " +
                  t.path("small.yaml"));
    auto exact = context_for(t.root());
    exact.bytes_read = limits::max_include_total_bytes - 5;
    EXPECT_EQ(run(exact, "!include small.yaml"), R"({P"a"@0:0-1: P"1"@0:3-4 pad1}@0:0-4)");
    EXPECT_EQ(exact.bytes_read, limits::max_include_total_bytes);
}

TEST(DirectivesBudget, ListingsAndNodesCountAcrossTheLoad) {
    TempTree t;
    for (int i = 0; i < 30; ++i) t.file("d/n" + std::to_string(i) + ".txt", "");
    t.file("d/one.yaml", "[1, 2, 3]\n");
    t.file("secrets.yaml", "big: [1, 2, 3, 4]\n");
    // Every entry counts, YAML or not, and the count carries over from listing to listing.
    std::uint64_t left = 40;
    ConfinedRoot root(t.root());
    auto first = list_confined_directory(root, t.path("d"), left);
    ASSERT_TRUE(first);
    EXPECT_EQ(left, 9u);
    auto second = list_confined_directory(root, t.path("d"), left);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind, ReadFailureKind::TooManyEntries);

    auto ctx = context_for(t.root());
    ctx.entries_listed = limits::max_include_dir_entries - 40;
    EXPECT_EQ(run(ctx, "a: !include_dir_list d\nb: !include_dir_list d\n"),
              "Include: directory listings exceeded the limit of 200000 entries in one load "
              "(max_include_dir_entries) in " +
                  t.path("d"));
    // Nodes: an included tree counts whole; each copy of a secret counts again.
    auto nodes = context_for(t.root(), {.includes = true, .secrets = true});
    nodes.nodes_made = limits::max_directive_nodes - 8;
    EXPECT_EQ(run(nodes, "- !secret big\n- !include d/one.yaml\n"),
              "Include: directives produced more than the limit of 1000000 nodes in one load "
              "(max_directive_nodes) in " +
                  t.path("d/one.yaml"));
    auto copies = context_for(t.root(), {.includes = false, .secrets = true});
    copies.nodes_made = limits::max_directive_nodes - 8;
    EXPECT_EQ(run(copies, "- !secret big\n- !secret big\n"),
              "Include: directives produced more than the limit of 1000000 nodes in one load "
              "(max_directive_nodes) in " +
                  t.root() + "/<root>");
}

TEST(DirectivesDirectoryWalk, LargeDirectoriesKeepTheWalkOrder) {
    // Ids, positions and failures follow the walk order, even when a file's own
    // directives register further files before the next listed one is read.
    TempTree t;
    auto name = [](int i) {
        return "d/f" + std::string(i < 10 ? "00" : i < 100 ? "0" : "") + std::to_string(i) + ".yaml";
    };
    for (int i = 0; i < 120; ++i) t.file(name(i), "id: " + std::to_string(i) + "\n");
    t.file(name(10), "id: 10\nnested: !include ../n.yaml\n");
    t.file(name(30), "id: 30\ns: !secret s\n");
    t.file("n.yaml", "n: 1\n");
    t.file("secrets.yaml", "s: v\n");
    auto ctx = context_for(t.root(), {.includes = true, .secrets = true});
    auto roots = resolve_includes_root(ctx, "!include_dir_list d\n", {});
    ASSERT_TRUE(roots) << failure_text(roots.error());
    const auto& items = roots->front().items();
    ASSERT_EQ(items.size(), 120u);
    // Main text, f000..f010, n.yaml, f011..f030, secrets.yaml, f031..f119.
    ASSERT_EQ(ctx.file_paths.size(), 123u);
    EXPECT_EQ(ctx.file_paths[12], t.path("n.yaml"));
    EXPECT_EQ(ctx.file_paths[33], t.path("secrets.yaml"));
    for (int i = 0; i < 120; ++i) {
        const YamlNode& item = items[static_cast<std::size_t>(i)];
        std::uint32_t id = item.span.file_id;
        EXPECT_EQ(ctx.file_paths[id], t.path(name(i))) << i;
        EXPECT_EQ(item.entries()[0].value.span.file_id, id) << i;
        EXPECT_EQ(item.entries()[0].value.text(), std::to_string(i));
    }
    EXPECT_EQ(items[10].entries()[1].value.span.file_id, 12u);

    // A broken file fails with its own id and position; what follows is never taken.
    t.file(name(70), "id: [70\n");
    auto broken = context_for(t.root(), {.includes = true, .secrets = true});
    auto failed = resolve_includes_root(broken, "!include_dir_list d\n", {});
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, IncludeFailureKind::Parse);
    EXPECT_EQ(failed.error().file, t.path(name(70)));
    ASSERT_TRUE(failed.error().position);
    EXPECT_EQ(failed.error().position->file_id, 73u);
    EXPECT_EQ(broken.file_paths.size(), 74u);
    EXPECT_EQ(broken.files_loaded, 72u);

    // The byte budget is judged in walk order, as reading one file after another would.
    auto budget = context_for(t.root(), {.includes = true, .secrets = true});
    // 160 bytes left: f000..f009 take 60, f010 34, n.yaml 5, f011..f018 56; f019 is one too many.
    budget.bytes_read = limits::max_include_total_bytes - 160;
    auto over = resolve_includes_root(budget, "!include_dir_list d\n", {});
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().file, t.path(name(19)));
    EXPECT_EQ(over.error().message,
              "include expansion would read more than the limit of 33554432 bytes in one load "
              "(max_include_total_bytes)");
}

TEST(DirectivesDirectoryWalk, SubdirectoriesMeetTheEntryBudgetInWalkOrder) {
    // The entry budget runs out at the directory the depth-first walk comes to.
    TempTree t;
    const int directories = 8;
    for (int i = 0; i < directories; ++i)
        for (int f = 0; f < 3; ++f)
            t.file("d/s" + std::to_string(10 + i) + "/f" + std::to_string(f) + ".yaml", std::to_string(i) + "\n");
    const std::string main = "!include_dir_merge_list d\n";
    auto whole = context_for(t.root(), {.includes = true, .recursive = true});
    auto roots = resolve_includes_root(whole, main, {});
    ASSERT_TRUE(roots) << failure_text(roots.error());
    ASSERT_EQ(roots->front().items().size(), static_cast<std::size_t>(directories * 3));
    EXPECT_EQ(roots->front().items().back().text(), std::to_string(directories - 1));
    EXPECT_EQ(whole.entries_listed, static_cast<std::uint64_t>(directories * 4));

    // d's own entries, then three per subdirectory: s10..s13 fit, s14 is one too
    // many. With more room, the large s17 is the one that goes past it.
    const std::uint64_t left = static_cast<std::uint64_t>(directories) + 4 * 3 + 1;
    for (int f = 3; f < 40; ++f) t.file("d/s17/g" + std::to_string(f) + ".yaml", "x\n");
    for (std::uint64_t extra : {std::uint64_t{0}, std::uint64_t{3 * 3}}) {
        auto ctx = context_for(t.root(), {.includes = true, .recursive = true});
        ctx.entries_listed = limits::max_include_dir_entries - left - extra;
        auto failed = resolve_includes_root(ctx, main, {});
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().message,
                  "directory listings exceeded the limit of 200000 entries in one load (max_include_dir_entries)");
        EXPECT_EQ(failed.error().file, t.path(extra == 0 ? "d/s14" : "d/s17"));
        EXPECT_EQ(ctx.entries_listed, limits::max_include_dir_entries);
    }
}

TEST(DirectivesDirectoryWalk, IncludesInLargeAndSmallDirectoriesAreJudgedAlike) {
    // An `!include` in a listed file is judged the same in a directory of many files
    // (big) as in one of two (small): the same failure, the same tree, the same reads.
    struct Case {
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {"twice", "a: !include ../n.yaml\nb: [!include ../n.yaml]\n"},
        {"itself", "a: !include f040.yaml\n"},
        {"outside", "a: !include ../../outside.yaml\n"},
        {"missing", "a: !include ../none.yaml\n"},
        {"broken", "a: !include ../broken.yaml\n"},
        {"nested", "a: !include ../chain.yaml\n"},
    };
    for (const Case& c : cases) {
        TempTree t;
        for (int i = 0; i < 80; ++i) t.file("big/f" + std::to_string(i) + ".yaml", "v: " + std::to_string(i) + "\n");
        t.file("small/f0.yaml", "v: 0\n");
        t.file("big/f040.yaml", c.text);
        t.file("small/f040.yaml", c.text);
        t.file("n.yaml", "[1, 2]\n");
        t.file("broken.yaml", "x: [\n");
        t.file("chain.yaml", "c: !include n.yaml\n");
        auto big = context_for(t.root());
        auto small = context_for(t.root());
        auto from_big = resolve_includes_root(big, "!include_dir_list big\n", {});
        auto from_small = resolve_includes_root(small, "!include_dir_list small\n", {});
        ASSERT_EQ(from_big.has_value(), from_small.has_value()) << c.name;
        if (!from_big) {
            std::string text = failure_text(from_big.error());
            for (std::size_t at; (at = text.find("/big/")) != std::string::npos;) text.replace(at, 5, "/small/");
            EXPECT_EQ(text, failure_text(from_small.error())) << c.name;
            continue;
        }
        // f040.yaml sorts second in both directories, after f0.yaml.
        EXPECT_EQ(debug_text(from_big->front().items()[1], roundtrip::DebugDetail::layout),
                  debug_text(from_small->front().items()[1], roundtrip::DebugDetail::layout))
            << c.name;
        auto reads_of_n = [&](const IncludeContext& ctx) {
            return std::ranges::count(ctx.file_paths, t.path("n.yaml"));
        };
        EXPECT_EQ(reads_of_n(big), reads_of_n(small)) << c.name;
        EXPECT_GT(reads_of_n(big), 0) << c.name;
    }
}

TEST(DirectivesDirectoryWalk, TreesTextsAndPlainValuesAreAllReleased) {
    // A piece freed twice or a tree inside another (an include within a listed
    // file, the entries a merge gathers, the values a plain file points into) would
    // show here, under the sanitizers above all.
    TempTree t;
    for (int i = 0; i < 300; ++i)
        t.file("d/f" + std::to_string(1000 + i) + ".yaml", "k" + std::to_string(i) + ": [" + std::to_string(i) + "]\n");
    t.file("d/f1010.yaml", "k10: !include ../n.yaml\n");
    t.file("n.yaml", "n: [1, 2]\n");
    // Files read as plain values bring their values and a skeleton of stand-ins.
    for (bool plain : {false, true})
        for (std::string_view directive :
             {"!include_dir_list d", "!include_dir_merge_named d", "!include_dir_named d"}) {
            auto ctx = context_for(t.root());
            if (plain) ctx.plain_values = resolver::ResolveMode::Yaml12;
            auto roots = resolve_includes_root(ctx, "a: " + std::string(directive) + "\nb: !include n.yaml\n", {});
            ASSERT_TRUE(roots) << failure_text(roots.error());
            FileTable files = finish_include_context(ctx);
            ASSERT_EQ(files.texts.size(), 303u);
            // Every listed file but the one holding a directive, and both reads of n.yaml.
            EXPECT_EQ(std::ranges::count_if(files.decoded, [](const auto& file) { return file != nullptr; }),
                      plain ? 301 : 0)
                << directive;
            release_load(*roots, files);
            EXPECT_TRUE(roots->empty());
            EXPECT_TRUE(files.texts.empty() && files.paths.empty() && files.decoded.empty() && files.leftovers.empty());
        }
}

TEST(DirectivesDirectoryWalk, ManyDirectoriesPastTheOpenDescriptorLimit) {
    // Only so many listed directories keep their descriptor; files of the others
    // are opened by path beneath the root, and the result is the same.
    TempTree t;
    const int directories = static_cast<int>(limits::max_open_listed_directories) + 6;
    for (int i = 0; i < directories; ++i)
        t.file("d/s" + std::to_string(1000 + i) + "/x.yaml", std::to_string(i) + "\n");
    auto ctx = context_for(t.root(), {.includes = true, .recursive = true});
    auto roots = resolve_includes_root(ctx, "!include_dir_list d\n", {});
    ASSERT_TRUE(roots) << failure_text(roots.error());
    const auto& items = roots->front().items();
    ASSERT_EQ(items.size(), static_cast<std::size_t>(directories));
    for (int i = 0; i < directories; ++i) {
        EXPECT_EQ(items[static_cast<std::size_t>(i)].text(), std::to_string(i));
        EXPECT_EQ(ctx.file_paths[static_cast<std::size_t>(i) + 1],
                  t.path("d/s" + std::to_string(1000 + i) + "/x.yaml"));
    }
}

}  // namespace
}  // namespace corvane::directives
