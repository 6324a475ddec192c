// Directory directives: which files take part and in which order, how the four
// directives combine documents, where their results sit, and how links, missing
// directories and self-inclusion end.
#include <gtest/gtest.h>

#include "directives/include_dir.hpp"
#include "directives_support.hpp"

namespace corvane::directives {
namespace {
using testing::context_for;
using testing::failure_text;
using testing::Flags;
using testing::run;
using testing::TempTree;

// Joins the stems in listing order with commas and no trailing comma, so an empty listing gives an
// empty string and stems a then b give "a,b".
std::string stems(const std::vector<IncludeDirEntry>& entries) {
    std::string out;
    for (const auto& e : entries) out += (out.empty() ? "" : ",") + e.stem;
    return out;
}

// Of these names only those ending in .yaml or .yml in exact case and not starting with a dot are
// listed: A.YAML, c.txt, noext, .hidden.yaml and a.yaml.bak never appear, and a.yml gives the stem
// a. With secrets on, one of the two secrets files drops out of the listing; with it off, both
// stay.
TEST(DirectivesDir, WhichFilesInWhichOrder) {
    TempTree t;
    for (const char* name : {"b.yaml", "a.yml", ".hidden.yaml", "c.txt", "A.YAML", "secrets.yaml", "secrets.yml",
                             "B.yaml", "a.yaml.bak", "ab.yaml", "noext"})
        t.file(std::string("d/") + name, "x");
    // A dot directory is not entered, even by the recursive listing, which adds only s from sub.
    t.file("d/.git/config.yaml", "x");
    t.file("d/sub/s.yaml", "x");
    struct Case {
        Flags flags;
        const char* expected;
    } cases[] = {
        {{.secrets = true}, "B,a,ab,b,secrets"},
        {{.secrets = false}, "B,a,ab,b,secrets,secrets"},
        {{.recursive = true}, "B,a,ab,b,secrets,secrets,s"},
    };
    for (const auto& c : cases) {
        auto ctx = context_for(t.root(), c.flags);
        auto listed = list_include_dir(ctx, t.path("d"), 0, {});
        ASSERT_TRUE(listed);
        EXPECT_EQ(stems(*listed), c.expected);
    }
    // With default flags the listing starts at B.yaml, since uppercase sorts first, and each entry
    // carries its full path besides its stem.
    auto ctx = context_for(t.root());
    auto listed = list_include_dir(ctx, t.path("d"), 0, {});
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->front().path, t.path("d/B.yaml"));
    // Names compare byte by byte: a prefix sorts first, 'Z' (0x5A) before 'a' (0x61), and the lead
    // byte 0xC3 after 'z' (0x7A) because bytes are read as unsigned.
    EXPECT_TRUE(dir_entry_name_less("a.yaml", "a.yaml.bak"));
    EXPECT_TRUE(dir_entry_name_less("Z", "a"));
    EXPECT_TRUE(dir_entry_name_less("z", "\xC3\xA9"));  // bytes compare unsigned
}

// Within one directory its files come before its subdirectories whatever the names (z.yaml before
// sub1), and each subdirectory is listed whole before the next, giving z,x,y,w; without recursion
// only z is left.
TEST(DirectivesDir, RecursiveIsDepthFirstAndEndsOnLinkLoops) {
    TempTree t;
    t.file("d/z.yaml", "z");
    t.file("d/sub1/x.yaml", "x");
    t.file("d/sub1/deep/y.yaml", "y");
    t.file("d/sub2/w.yaml", "w");
    t.link("d/sub1/deep/back", t.path("d"));  // leads back up: listed once only
    for (bool recursive : {true, false}) {
        auto ctx = context_for(t.root(), {.recursive = recursive});
        auto listed = list_include_dir(ctx, t.path("d"), 0, {});
        ASSERT_TRUE(listed);
        EXPECT_EQ(stems(*listed), recursive ? "z,x,y,w" : "z");
    }
}

// Each result collection has a zero-width span at its argument's offset in the main text:
// "!include_dir_list " is 18 bytes, hence @0:18-18, and 19, 24 and 25 for the other tags. The list
// takes every document of each file in name order (one, three, two), the empty file adding none;
// named maps each stem to its file's content, an empty file to {}; merge_list splices sequences
// and appends the scalar as one item; merge_named skips the sequence in b.yaml and keeps both x
// keys.
TEST(DirectivesDir, Combining) {
    TempTree t;
    t.file("lists/one.yaml", "a\n---\nb\n");
    t.file("lists/two.yaml", "c\n");
    t.file("lists/three.yaml", "");
    t.file("named/a.yaml", "k: v\n");
    t.file("named/empty.yaml", "");
    t.file("ml/a.yaml", "[1, 2]");
    t.file("ml/b.yaml", "3");
    t.file("ml/c.yaml", "[4]");
    t.file("mn/a.yaml", "{x: 1}");
    t.file("mn/b.yaml", "[2]");
    t.file("mn/c.yaml", "{y: 3, x: 5}");
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"!include_dir_list lists", R"([P"a"@0:0-1, P"b"@2:0-7 explicit_start, P"c"@0:0-1]@0:18-18)"},
        {"!include_dir_named named",
         R"({P"a"@0:0-0: {P"k"@0:0-1: P"v"@0:3-4 pad1}@0:0-4, P"empty"@0:0-0: {}@0:19-19}@0:19-19)"},
        {"!include_dir_merge_list ml", R"([P"1"@0:1-2, P"2"@0:4-5, P"3"@0:0-1, P"4"@0:1-2]@0:24-24)"},
        {"!include_dir_merge_named mn",
         R"({P"x"@0:1-2: P"1"@0:4-5 pad1, P"y"@0:1-2: P"3"@0:4-5 pad1, P"x"@0:7-8: P"5"@0:10-11 pad1}@0:25-25)"},
        {"!include_dir_list missing", "[]@0:18-18"},
        {"!include_dir_named lists/two.yaml", "{}@0:19-19"},
        {"!include_dir_merge_list ''", "Include: !include_dir_merge_list needs an argument in "},
    };
    for (const auto& c : cases) {
        auto ctx = context_for(t.root());
        std::string got = run(ctx, c.text);
        // Failure texts end with " in " and a temp path that differs each run, so only the part up
        // to and including " in " is compared.
        if (got.starts_with("Include:")) got = got.substr(0, got.find(" in ") + 4);
        EXPECT_EQ(got, c.expected) << c.text;
    }
}

TEST(DirectivesDir, PositionsSourcesAndStack) {
    TempTree t;
    t.file("named/a.yaml", "k: v\n");
    t.file("named/b.yaml", "- !include ../nope.yaml\n");
    t.file("inc/a.yaml", "1");
    auto ctx = context_for(t.root());
    auto roots = resolve_includes_root(ctx, "\nx: !include_dir_named inc\n", std::nullopt);
    ASSERT_TRUE(roots);
    const auto& named = roots->front().entries()[0].value;
    EXPECT_EQ(named.source(), (roundtrip::IncludeSource{"!include_dir_named", "inc", std::nullopt}));
    EXPECT_EQ(named.span.line, 1u);
    EXPECT_EQ(named.end_offset, named.span.offset);
    // The stem key stands at the start of its own file.
    EXPECT_EQ(named.entries()[0].key.span, (Span{1, 0, 0, 0}));
    EXPECT_EQ(ctx.file_paths.at(1), t.path("inc/a.yaml"));

    // A failure inside a listed file has that file on the include stack.
    ctx = context_for(t.root());
    // named/b.yaml includes ../nope.yaml relative to its own directory, which lands inside the
    // root, so the failure is NotFound, not Confinement. The stack entry pairs b.yaml with 1, the
    // zero-based line of the directive in the main text that brought it in.
    roots = resolve_includes_root(ctx, "a: b\nx: !include_dir_list named\n", std::nullopt);
    ASSERT_FALSE(roots);
    EXPECT_EQ(roots.error().kind, IncludeFailureKind::NotFound);
    EXPECT_EQ(roots.error().include_stack, (IncludeStack{{t.path("named/b.yaml"), 1}}));
}

// Any listed entry that resolves outside the root fails the whole listing with Confinement, and a
// dangling link fails it with NotFound, both reported against the main text.
TEST(DirectivesDir, LinksAndSelfInclusion) {
    TempTree t, outside;
    outside.file("o.yaml", "o");
    outside.file("od/p.yaml", "p");
    t.file("d1/a.yaml", "a");
    t.link("d1/z.yaml", outside.path("o.yaml"));
    t.file("d2/a.yaml", "a");
    t.link("d2/gone.yaml", t.path("d2/nothing"));
    t.link("d3/sub", outside.path("od"));
    t.file("d3/a.yaml", "a");
    t.file("self/me.yaml", "!include_dir_list .");
    struct Case {
        std::string text;
        Flags flags;
        std::string expected;
    } cases[] = {
        {"!include_dir_list d1",
         {},
         "Confinement: '" + t.path("d1/z.yaml") + "' resolves outside the configured include directory in " + t.root() +
             "/<root>"},
        {"!include_dir_list d2",
         {},
         "NotFound: cannot read included file '" + t.path("d2/gone.yaml") + "': not found in " + t.root() + "/<root>"},
        // A linked subdirectory is skipped without recursion and checked with it.
        {"!include_dir_list d3", {}, R"([P"a"@0:0-1]@0:18-18)"},
        {"!include_dir_list d3",
         {.recursive = true},
         "Confinement: '" + t.path("d3/sub") + "' resolves outside the configured include directory in " + t.root() +
             "/<root>"},
        {"!include_dir_list " + outside.root(),
         {},
         "Confinement: '" + outside.root() + "' resolves outside the configured include directory in " + t.root() +
             "/<root>"},
    };
    for (const auto& c : cases) {
        auto ctx = context_for(t.root(), c.flags);
        EXPECT_EQ(run(ctx, c.text), c.expected) << c.text;
    }
    // A file that lists its own directory recurses until the stack limit stops it.
    auto ctx = context_for(t.root());
    // me.yaml lists its own directory, which again holds me.yaml, so each level includes it once
    // more until a Depth failure whose stack has 50 entries.
    auto roots = resolve_includes_root(ctx, "!include_dir_list self", std::nullopt);
    ASSERT_FALSE(roots);
    EXPECT_EQ(roots.error().kind, IncludeFailureKind::Depth);
    EXPECT_EQ(roots.error().include_stack.size(), 50u);
}

}  // namespace
}  // namespace corvane::directives
