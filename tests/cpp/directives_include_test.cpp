// `!include` and the rules every directive shares: argument, depth and file limits,
// base directory, confinement (canonical, lexical, links), cycles, the file table
// and the text form of failures. Each test builds its own tree in a temp directory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/text.hpp"
#include "directives/files.hpp"
#include "directives/includes.hpp"
#include "directives_support.hpp"

namespace corvane::directives {
namespace {
using testing::context_for;
using testing::failure_text;
using testing::Flags;
using testing::run;
using testing::TempTree;

// The included mapping keeps offsets of its own file and has file id 1, records tag, argument and
// file id as its source, and loses the !include tag. finish_include_context returns paths and
// texts indexed by file id, the main text registered as the include directory plus "/<root>".
TEST(DirectivesInclude, ReplacesNodeWithFirstDocument) {
    TempTree t;
    t.file("sub.yaml", "a: 1\n");
    auto ctx = context_for(t.root());
    auto roots = resolve_includes_root(ctx, "key: !include sub.yaml\n", std::nullopt);
    ASSERT_TRUE(roots) << failure_text(roots.error());
    const auto& value = roots->front().entries()[0].value;
    EXPECT_EQ(debug_text(value, roundtrip::DebugDetail::layout), R"({P"a"@0:0-1: P"1"@0:3-4 pad1}@0:0-4)");
    EXPECT_EQ(value.span.file_id, 1u);
    EXPECT_EQ(value.source(), (roundtrip::IncludeSource{"!include", "sub.yaml", 1}));
    EXPECT_FALSE(value.tag());
    auto table = finish_include_context(ctx);
    EXPECT_EQ(table.paths, (std::vector<std::string>{t.root() + "/<root>", t.path("sub.yaml")}));
    EXPECT_EQ(table.texts, (std::vector<std::string>{"key: !include sub.yaml\n", "a: 1\n"}));
}

// Each case runs in a fresh context. Empty, blank and non-scalar arguments all count as missing; a
// path ending outside the root is refused whether it climbs with "..", even through sub that does
// not exist, is absolute, or goes through a link. The dangling link is reported against the main
// text, while failed reads name the target path and carry the OS error text.
TEST(DirectivesInclude, Failures) {
    TempTree t, outside;
    outside.file("secret.yaml", "x: 1\n");
    t.file("bad.yaml", "a: [1\n");
    t.file("latin1.yaml", "a: caf\xE9\n");
    t.dir("folder");
    t.link("out.yaml", outside.path("secret.yaml"));
    t.link("dangling.yaml", t.path("nothing-here.yaml"));
    // A FIFO gives a path that exists but is not a regular file.
    ASSERT_EQ(::mkfifo(t.path("pipe.yaml").c_str(), 0600), 0);
    std::string main = t.root() + "/<root>";
    // Built with an explicit length of 8, since a C string would end at the NUL; the double-quoted
    // \0 escape puts that byte into the argument.
    const std::string nul_name("a\0b.yaml", 8);
    struct Case {
        std::string text;
        std::string expected;
    } cases[] = {
        {"!include ''", "Include: !include needs an argument in " + main},
        {"!include '  '", "Include: !include needs an argument in " + main},
        {"!include {a: 1}", "Include: !include needs an argument in " + main},
        {"!include ../x.yaml", "Confinement: '../x.yaml' resolves outside the configured include directory in " + main},
        {"!include " + outside.path("secret.yaml"), "Confinement: '" + outside.path("secret.yaml") +
                                                        "' resolves outside the configured include directory in " +
                                                        main},
        {"!include out.yaml", "Confinement: 'out.yaml' resolves outside the configured include directory in " + main},
        {"!include sub/../../x.yaml",
         "Confinement: 'sub/../../x.yaml' resolves outside the configured include directory in " + main},
        {"!include missing.yaml",
         "NotFound: cannot read included file 'missing.yaml': No such file or directory (os error 2) in " +
             t.path("missing.yaml")},
        {"!include dangling.yaml", "NotFound: cannot read included file 'dangling.yaml': not found in " + main},
        {"!include latin1.yaml",
         "NotFound: cannot read included file 'latin1.yaml': stream did not contain valid UTF-8 in " +
             t.path("latin1.yaml")},
        {"!include folder",
         "NotFound: cannot read included file 'folder': Is a directory (os error 21) in " + t.path("folder")},
        {"!include pipe.yaml",
         "NotFound: cannot read included file 'pipe.yaml': not a regular file in " + t.path("pipe.yaml")},
        {"!include \"a\\0b.yaml\"", "NotFound: cannot read included file '" + nul_name +
                                        "': file name contained an unexpected NUL byte in " + t.path(nul_name)},
    };
    for (const auto& c : cases) {
        auto ctx = context_for(t.root());
        EXPECT_EQ(run(ctx, c.text), c.expected) << c.text;
    }
    // A parse failure carries the composer's position in the included file.
    auto ctx = context_for(t.root());
    // The position points into bad.yaml as file 1, and the stack stays empty because bad.yaml is
    // included straight from the main text and fails before any directive of its own is walked.
    auto roots = resolve_includes_root(ctx, "- x\n- !include bad.yaml\n", std::nullopt);
    ASSERT_FALSE(roots);
    EXPECT_EQ(roots.error().kind, IncludeFailureKind::Parse);
    EXPECT_EQ(roots.error().file, t.path("bad.yaml"));
    ASSERT_TRUE(roots.error().position);
    EXPECT_EQ(roots.error().position->file_id, 1u);
    EXPECT_EQ(roots.error().include_stack, (IncludeStack{}));
}

TEST(DirectivesInclude, ConfinedReadRefusesWhatLiesOutside) {
    // What the read itself checks, whatever was decided before it: a final link is
    // not followed, and a file whose real location is outside the root is refused.
    TempTree t, outside;
    outside.file("x.yaml", "x: 1\n");
    t.link("link.yaml", outside.path("x.yaml"));
    // The refusal surfaces as the OS error for too many link levels, which is error 40 on Linux.
    auto via_link = read_confined_text(t.path("link.yaml"), t.root());
    ASSERT_FALSE(via_link);
    EXPECT_EQ(via_link.error().text, "Too many levels of symbolic links (os error 40)");
    auto direct = read_confined_text(outside.path("x.yaml"), t.root());
    ASSERT_FALSE(direct);
    EXPECT_TRUE(direct.error().outside());
    // Listing a directory applies the same outside check as reading a file.
    auto listing = list_confined_directory(outside.root(), t.root());
    ASSERT_FALSE(listing);
    EXPECT_TRUE(listing.error().outside());
    // The same file reads when the root is its own directory, so the refusals above come from the
    // root alone.
    EXPECT_EQ(*read_confined_text(outside.path("x.yaml"), outside.root()), "x: 1\n");
}

TEST(DirectivesInclude, CycleAndChainMessage) {
    TempTree t;
    t.file("a.yaml", "k: !include b.yaml\n");
    t.file("b.yaml", "- 1\n- !include a.yaml\n");
    auto ctx = context_for(t.root());
    auto roots = resolve_includes_root(ctx, "\n\nroot: !include a.yaml\n", std::nullopt);
    ASSERT_FALSE(roots);
    const auto& f = roots.error();
    EXPECT_EQ(f.kind, IncludeFailureKind::Circular);
    EXPECT_EQ(f.file, t.path("a.yaml"));
    EXPECT_FALSE(f.position);
    EXPECT_EQ(f.include_stack, (IncludeStack{{t.path("a.yaml"), 2}, {t.path("b.yaml"), 0}}));
    EXPECT_EQ(include_chain_message(f), "circular include detected: 'a.yaml' in " + t.path("a.yaml") +
                                            "\n  included from " + t.path("a.yaml") + ", line 3" +
                                            "\n  included from " + t.path("b.yaml") + ", line 1");
}

TEST(DirectivesInclude, DepthLimit) {
    // A chain of 50 nested includes below the main text works; a directive inside
    // the 50th included file fails.
    for (bool one_more : {false, true}) {
        // With one_more false, f50 holds "end", so the table has the main text plus 50 files, 51
        // in all. With it true, f50's own directive goes one level too far: the failure names f50
        // and the stack holds all 50 files.
        TempTree t;
        for (int i = 1; i <= 50; ++i)
            t.file(format("f{}.yaml", i), i < 50 || one_more ? format("!include f{}.yaml", i + 1) : "end");
        t.file("f51.yaml", "too deep");
        auto ctx = context_for(t.root());
        auto roots = resolve_includes_root(ctx, "!include f1.yaml", std::nullopt);
        if (!one_more) {
            ASSERT_TRUE(roots) << failure_text(roots.error());
            EXPECT_EQ(roots->front().text(), "end");
            EXPECT_EQ(ctx.file_paths.size(), 51u);
        } else {
            ASSERT_FALSE(roots);
            EXPECT_EQ(roots.error().kind, IncludeFailureKind::Depth);
            EXPECT_EQ(roots.error().message, "include chain exceeds the maximum depth of 50");
            EXPECT_EQ(roots.error().file, t.path("f50.yaml"));
            EXPECT_EQ(roots.error().include_stack.size(), 50u);
        }
    }
}

TEST(DirectivesInclude, DeepTreesAlongALongChain) {
    // 49 files, each nesting its include 900 sequences deep: the walk recurses far
    // past any thread stack and must move to fresh segments on the way.
    TempTree t;
    // Each file is the next file's include wrapped in 900 open and 900 close brackets, and each
    // include is replaced by that file's tree, so walking first items down from the root passes 49
    // × 900 = 44100 sequences before reaching "end".
    auto nested = [](const std::string& inner) { return std::string(900, '[') + inner + std::string(900, ']'); };
    for (int i = 1; i <= 49; ++i)
        t.file(format("f{}.yaml", i), nested(i < 49 ? format("!include f{}.yaml", i + 1) : "end"));
    auto ctx = context_for(t.root());
    auto roots = resolve_includes_root(ctx, "!include f1.yaml", std::nullopt);
    ASSERT_TRUE(roots) << failure_text(roots.error());
    const roundtrip::YamlNode* node = &roots->front();
    std::size_t depth = 0;
    while (node->kind() == roundtrip::NodeKind::Sequence) {
        node = &node->items().front();
        ++depth;
    }
    EXPECT_EQ(depth, 49u * 900u);
    EXPECT_EQ(node->text(), "end");
}

TEST(DirectivesInclude, FileCountLimit) {
    TempTree t;
    t.file("a.yaml", "1");
    auto ctx = context_for(t.root());
    // Starting at 9998, a.yaml brings the count to 9999 and missing.yaml to 10000, still within
    // the maximum, so the failure is the plain NotFound.
    ctx.files_loaded = 9'998;  // as if a fan-out had read that many already
    auto roots = resolve_includes_root(ctx, "[!include a.yaml, !include missing.yaml]", std::nullopt);
    ASSERT_FALSE(roots);
    EXPECT_EQ(failure_text(roots.error()),
              "NotFound: cannot read included file 'missing.yaml': No such file or directory (os error 2) in " +
                  t.path("missing.yaml"));
    EXPECT_EQ(ctx.files_loaded, 10'000u);  // a failed read counts too
    ctx = context_for(t.root());
    // Starting at 9999, the first a.yaml reaches 10000 and the second makes 10001, over the
    // maximum, so the Depth failure names a.yaml; the count is raised before the limit is checked.
    ctx.files_loaded = 9'999;
    roots = resolve_includes_root(ctx, "[!include a.yaml, !include a.yaml]", std::nullopt);
    ASSERT_FALSE(roots);
    EXPECT_EQ(failure_text(roots.error()),
              "Depth: include expansion exceeded the maximum of 10000 files (a fan-out of nested includes) in " +
                  t.path("a.yaml"));
    EXPECT_EQ(ctx.files_loaded, 10'001u);
}

TEST(DirectivesInclude, WhatTheWalkLeavesAlone) {
    TempTree t;
    t.file("two.yaml", "first\n---\n!include missing.yaml\n");
    t.file("empty.yaml", "# only a comment\n");
    t.file("x.yaml", "x");
    struct Case {
        const char* text;
        Flags flags;
        const char* expected;
    } cases[] = {
        // Only the first document of an included file counts, unwalked documents never fail.
        {"!include two.yaml", {}, R"(P"first"@0:0-5)"},
        // An empty file gives an empty mapping at the directive.
        {"- a\n- !include empty.yaml", {}, R"([P"a"@0:2-3 pad1, {}@1:11-15]@0:0-25)"},
        // Tags that are not directives, directive tags on keys, and switched-off directives stay.
        {"!Include x.yaml", {}, R"(!Include P"x.yaml"@0:9-15)"},
        {"{!include x.yaml: v}", {}, R"({!include P"x.yaml"@0:10-16: P"v"@0:18-19 pad1}@0:0-19 flow)"},
        {"!include x.yaml", {.includes = false, .secrets = true}, R"(!include P"x.yaml"@0:9-15)"},
        // The directive's anchor names what replaced it, so an alias of it has its value.
        {"a: &n !include x.yaml", {}, R"({P"a"@0:0-1: &n P"x"@0:0-1}@0:0-21)"},
    };
    for (const auto& c : cases) {
        auto ctx = context_for(t.root(), c.flags);
        EXPECT_EQ(run(ctx, c.text), c.expected) << c.text;
    }
    // An empty file's replacement mapping still records the directive as its source, with file id
    // 1.
    auto ctx = context_for(t.root());
    auto roots = resolve_includes_root(ctx, "- !include empty.yaml", std::nullopt);
    ASSERT_TRUE(roots);
    EXPECT_EQ(roots->front().items()[0].source(), (roundtrip::IncludeSource{"!include", "empty.yaml", 1}));
}

TEST(DirectivesInclude, DocumentsAndFileTable) {
    TempTree t;
    t.file("x.yaml", "x");
    auto ctx = context_for(t.root());
    // Directives in every document of the main text are replaced, and each read of x.yaml gets its
    // own file id, so the item in the second document comes from file 2.
    auto roots = resolve_includes_root(ctx, "a: !include x.yaml\n---\n- !include x.yaml\n---\nc\n", std::nullopt);
    ASSERT_TRUE(roots);
    EXPECT_EQ(debug_text(*roots, roundtrip::DebugDetail::layout),
              R"({P"a"@0:0-1: P"x"@0:0-1}@0:0-18 | [P"x"@0:0-1]@2:0-40 explicit_start | P"c"@4:0-46 explicit_start)");
    // The same file read twice is entered twice.
    EXPECT_EQ(ctx.file_paths, (std::vector<std::string>{t.root() + "/<root>", t.path("x.yaml"), t.path("x.yaml")}));
    EXPECT_EQ(roots->at(1).items()[0].span.file_id, 2u);

    ctx = context_for(t.root());
    // A directive failing in the third document fails the whole text, though the first two are
    // fine.
    roots = resolve_includes_root(ctx, "ok\n---\nfine\n---\n!include nope.yaml\n", std::nullopt);
    ASSERT_FALSE(roots);
    EXPECT_EQ(roots.error().kind, IncludeFailureKind::NotFound);

    ctx = context_for(t.root());
    // Empty text gives no documents, yet the main text is still registered as file 0.
    roots = resolve_includes_root(ctx, "", std::nullopt);
    ASSERT_TRUE(roots);
    EXPECT_TRUE(roots->empty());
    EXPECT_EQ(ctx.file_paths.size(), 1u);

    ctx = context_for(t.root());
    // A parse failure of the main text names it by its registered path.
    roots = resolve_includes_root(ctx, "a: [1", std::nullopt);
    ASSERT_FALSE(roots);
    EXPECT_EQ(roots.error().kind, IncludeFailureKind::Parse);
    EXPECT_EQ(roots.error().file, t.root() + "/<root>");
}

TEST(DirectivesInclude, BaseDirectoryAndRootPath) {
    TempTree t;
    t.file("app/config.yaml", "");
    t.file("app/part.yaml", "from app");
    t.file("part.yaml", "from top");
    t.file("app/sub/inner.yaml", "!include ../part.yaml");
    {
        // Relative includes of the main text follow root_path; confinement follows include_dir.
        auto ctx = context_for(t.root());
        // The main text is registered under the given root_path, so part.yaml resolves next to
        // app/config.yaml.
        EXPECT_EQ(run(ctx, "!include part.yaml", t.path("app/config.yaml")), R"(P"from app"@0:0-8)");
        EXPECT_EQ(ctx.file_paths[0], t.path("app/config.yaml"));
        ctx = context_for(t.path("app"));
        // With app as the include directory, ../part.yaml from app/config.yaml leaves it and is
        // refused, the failure naming the main text by its root_path.
        EXPECT_EQ(run(ctx, "!include ../part.yaml", t.path("app/config.yaml")),
                  "Confinement: '../part.yaml' resolves outside the configured include directory in " +
                      t.path("app/config.yaml"));
        // ".." that stays inside the directory is fine, from any included file.
        ctx = context_for(t.root());
        // inner.yaml's ../part.yaml resolves against app/sub, giving app/part.yaml.
        EXPECT_EQ(run(ctx, "!include app/sub/inner.yaml"), R"(P"from app"@0:0-8)");
    }
    {
        // The default include directory and a bare root_path both mean the working directory.
        testing::ScopedCwd cwd(t.path("app"));
        auto ctx = context_for(".");
        EXPECT_EQ(run(ctx, "!include part.yaml"), R"(P"from app"@0:0-8)");
        // The "." include directory becomes the absolute working directory in ctx.root, while the
        // registered path of the main text keeps the "." form.
        EXPECT_EQ(ctx.file_paths[0], "./<root>");
        EXPECT_EQ(ctx.root, t.path("app"));
        ctx = context_for(t.root());
        // The relative root_path config.yaml starts from the working directory, app, so part.yaml
        // is the one there.
        EXPECT_EQ(run(ctx, "!include part.yaml", "config.yaml"), R"(P"from app"@0:0-8)");
        // A relative include directory that does not exist keeps its lexical form,
        // which no canonical path starts with.
        ctx = context_for("./nowhere/../nowhere");
        // The ".." step is folded away lexically, leaving "nowhere", while the registered path
        // keeps the argument as given.
        EXPECT_EQ(ctx.root, "nowhere");
        EXPECT_EQ(run(ctx, "!include part.yaml"),
                  "Confinement: 'part.yaml' resolves outside the configured include directory in "
                  "./nowhere/../nowhere/<root>");
    }
    {
        // An empty include directory confines to nothing.
        auto ctx = context_for("");
        EXPECT_EQ(ctx.root, "");
        // Only the prefix is compared, since the rest holds the temp path.
        EXPECT_EQ(run(ctx, "!include " + t.path("part.yaml")).substr(0, 12), "Confinement:");
    }
}

TEST(DirectivesInclude, SourceFilePathAndFinish) {
    auto ctx = context_for("/srv/app");
    // register_source_file hands out ids in call order from 0.
    EXPECT_EQ(register_source_file(ctx, "/srv/app/<root>", "t0"), 0u);
    EXPECT_EQ(register_source_file(ctx, "/srv/app/a.yaml", "t1"), 1u);
    EXPECT_EQ(source_file_path(ctx, 1), "/srv/app/a.yaml");
    // An id with no entry, 7 here, falls back to the include directory.
    EXPECT_EQ(source_file_path(ctx, 7), "/srv/app");
    ctx.warnings.push_back("w");
    // finish_include_context hands back the texts and leaves the file paths and warnings empty.
    auto table = finish_include_context(ctx);
    EXPECT_EQ(table.texts, (std::vector<std::string>{"t0", "t1"}));
    EXPECT_TRUE(ctx.file_paths.empty());
    EXPECT_TRUE(ctx.warnings.empty());
}

TEST(DirectivesInclude, ChainMessageWithInvalidBytes) {
    IncludeFailure f{std::nullopt, "boom", "/srv/\xFF.yaml", {{"/srv/a.yaml", 6}}, IncludeFailureKind::Include};
    EXPECT_EQ(include_chain_message(f), "boom in /srv/\xEF\xBF\xBD.yaml\n  included from /srv/a.yaml, line 7");
}

}  // namespace
}  // namespace corvane::directives
