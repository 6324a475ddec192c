// `!secret` and `!env_var`: where secrets are searched, how a secrets.yaml is read
// and checked, what a found or missing name becomes, and how variables, defaults
// and missing variables resolve. Secret values must never reach a message.
#include <gtest/gtest.h>

#include <algorithm>

#include "directives/env_var.hpp"
#include "directives/secrets.hpp"
#include "directives_support.hpp"

namespace corvane::directives {
namespace {
using testing::context_for;
using testing::failure_text;
using testing::Flags;
using testing::run;
using testing::ScopedEnv;
using testing::TempTree;

// Includes stay on beside secrets, because some cases reach a secret through an !include. env_var
// stays off.
constexpr Flags secrets_only{.includes = true, .secrets = true};

// In this tree, sub/app.yaml finds db in sub/secrets.yaml and only_top further up in the root one.
// This shows that a name missing below is looked for one directory higher. inc/secrets.yaml is
// never consulted, because no file here lies in inc.
TEST(DirectivesSecrets, SearchUpwardsToTheIncludeDirectory) {
    TempTree t;
    t.file("secrets.yaml", "db: pw1\nonly_top: t\n");
    t.file("sub/secrets.yaml", "db: pw2\n");
    t.file("sub/app.yaml", "[!secret db, !secret only_top]");
    t.file("app.yaml", "!secret db");
    t.file("inc/secrets.yaml", "db: not-this-one\n");
    struct Case {
        const char* text;
        const char* expected;
    } cases[] = {
        {"!include sub/app.yaml", R"([P"pw2"@0:9-9 pad1, P"t"@0:21-21 pad1]@0:0-29 flow)"},
        {"!include app.yaml", R"(P"pw1"@0:8-8 pad1)"},
        {"!secret db", R"(P"pw1"@0:8-8 pad1)"},
    };
    // A fresh context for each case keeps a secrets file read by one case from serving the next.
    for (const auto& c : cases) {
        auto ctx = context_for(t.root(), secrets_only);
        EXPECT_EQ(run(ctx, c.text), c.expected) << c.text;
    }
    // A main text given by a root_path outside the include directory finds nothing.
    TempTree elsewhere;
    elsewhere.file("config.yaml", "");
    // The include directory is inc, while the root_path lies in another temporary tree. So even
    // inc/secrets.yaml, which defines db, is not searched, and the failure names the root path.
    auto ctx = context_for(t.path("inc"), secrets_only);
    EXPECT_EQ(run(ctx, "!secret db", elsewhere.path("config.yaml")),
              "SecretNotFound: secret 'db' is not defined in any secrets.yaml in " + elsewhere.path("config.yaml"));
}

TEST(DirectivesSecrets, SearchStartsInTheDirectoryTheFileReallyLiesIn) {
    // The start is found once per directory for the files of a directory, and from
    // the whole path for a file that is itself a link.
    TempTree t;
    // a/ and b/ each define db differently, so the expected value shows which directory the search
    // began in.
    t.file("a/secrets.yaml", "db: from-a\n");
    t.file("b/secrets.yaml", "db: from-b\n");
    t.file("a/one.yaml", "!secret db");
    t.file("a/two.yaml", "!secret db");
    t.file("a/main.yaml", "");
    t.file("b/main.yaml", "");
    // A link to a file: the search starts beside the target (a/), not beside the link (b/).
    t.link("b/link.yaml", t.path("a/main.yaml"));
    // A link to a directory: files reached through c/ search a/'s secrets.yaml.
    t.link("c", t.path("a"));
    struct Case {
        const char* root_path;
        const char* expected;
    } cases[] = {
        {"b/main.yaml", R"(P"from-b"@0:8-8 pad1)"},
        {"b/link.yaml", R"(P"from-a"@0:8-8 pad1)"},
        {"c/main.yaml", R"(P"from-a"@0:8-8 pad1)"},
    };
    for (const auto& c : cases) {
        auto ctx = context_for(t.root(), secrets_only);
        EXPECT_EQ(run(ctx, "!secret db", t.path(c.root_path)), c.expected) << c.root_path;
    }
    auto ctx = context_for(t.root(), secrets_only);
    // a/one.yaml, a/two.yaml and c/one.yaml lie in one real directory. All three resolve to the
    // same value, including the file reached through the directory link.
    EXPECT_EQ(run(ctx, "[!include a/one.yaml, !include a/two.yaml, !include c/one.yaml]"),
              R"([P"from-a"@0:8-8 pad1, P"from-a"@0:8-8 pad1, P"from-a"@0:8-8 pad1]@0:0-62 flow)");
}

TEST(DirectivesSecrets, AFileFurtherUpIsReadOnlyWhenASearchGetsThere) {
    // Searches from one directory go on from where the last one stopped: a name
    // found below never reads the secrets.yaml above, one that is not found does.
    TempTree t;
    // The top secrets.yaml is deliberately not a mapping. Reading it would fail, so a success
    // proves it was never read.
    t.file("secrets.yaml", "- not a mapping\n");
    t.file("sub/secrets.yaml", "db: pw\n");
    t.file("sub/found.yaml", "[!secret db, !secret db]");
    t.file("sub/further.yaml", "[!secret db, !secret other]");
    auto found = context_for(t.root(), secrets_only);
    EXPECT_EQ(run(found, "!include sub/found.yaml"), R"([P"pw"@0:9-9 pad1, P"pw"@0:21-21 pad1]@0:0-23 flow)");
    // file_paths lists each file the pass read. A count of zero shows that finding both names in
    // sub/ never opened the file above.
    EXPECT_EQ(std::ranges::count(found.file_paths, t.path("secrets.yaml")), 0);
    auto further = context_for(t.root(), secrets_only);
    // Here "other" is missing from sub/secrets.yaml, so the search climbs and hits the broken
    // file. The include then fails with that file's error.
    EXPECT_EQ(run(further, "!include sub/further.yaml"),
              "Include: secrets.yaml does not contain a dictionary in " + t.path("secrets.yaml"));
}

TEST(DirectivesSecrets, FoundValueSitsAtTheDirective) {
    TempTree t;
    // The secret value carries an anchor and a nested !include. These cases check that the anchor
    // survives and that the directive is not resolved.
    t.file("secrets.yaml", "db: &d {user: u, pass: !include x.yaml}\ndb2: pw\n");
    auto ctx = context_for(t.root(), secrets_only);
    auto roots = resolve_includes_root(ctx, "a: 1\nconn: !secret db\nagain: !secret db2\n", std::nullopt);
    ASSERT_TRUE(roots) << failure_text(roots.error());
    const auto& value = roots->front().entries()[1].value;
    EXPECT_EQ(value.span.file_id, 0u);
    EXPECT_EQ(value.span.line, 1u);
    EXPECT_EQ(value.end_offset, value.span.offset);
    EXPECT_EQ(value.source(), (roundtrip::IncludeSource{"!secret", "db", std::nullopt}));
    EXPECT_EQ(value.anchor(), std::optional<std::string>("d"));
    // Below it, the secrets.yaml positions; a directive inside a secret stays a tag.
    const auto& pass = value.entries()[1].value;
    EXPECT_EQ(pass.span.file_id, 1u);
    EXPECT_EQ(pass.tag(), std::optional<std::string>("!include"));
    // The file was read once, and is registered under the path searched, not a canonical one.
    EXPECT_EQ(ctx.file_paths, (std::vector<std::string>{t.root() + "/<root>", t.path("secrets.yaml")}));
}

// Each case writes its own secrets.yaml and looks up a name. "expected" holds either the debug
// text of the result or the failure text cut before " in <path>". "warnings" is how many warnings
// the context should collect.
TEST(DirectivesSecrets, ReadingSecretsFiles) {
    struct Case {
        const char* name;
        const char* secrets;
        const char* lookup;
        std::string expected;  // result, or failure text up to " in "
        std::size_t warnings;
    } cases[] = {
        {"last definition wins", "k: 1\nk: 2\n", "!secret k", R"(P"2"@0:8-8 pad1)", 0},
        {"logger debug is quiet", "logger: debug\nk: v\n", "[!secret k, !secret k]",
         R"([P"v"@0:9-9 pad1, P"v"@0:20-20 pad1]@0:0-21 flow)", 0},
        {"logger in any case", "logger: DeBuG\nk: v\n", "!secret k", R"(P"v"@0:8-8 pad1)", 0},
        {"logger otherwise warns once", "logger: info\nk: v\n", "[!secret k, !secret k]",
         R"([P"v"@0:9-9 pad1, P"v"@0:20-20 pad1]@0:0-21 flow)", 1},
        {"logger as a list warns", "logger: [a]\n", "!secret logger",
         "SecretNotFound: secret 'logger' is not defined in any secrets.yaml", 1},
        {"a list", "- a\n", "!secret a", "Include: secrets.yaml does not contain a dictionary", 0},
        {"the word null", "null\n", "!secret a", "Include: secrets.yaml does not contain a dictionary", 0},
        {"empty", "", "!secret a", "SecretNotFound: secret 'a' is not defined in any secrets.yaml", 0},
        {"only comments", "# x\n", "!secret a", "SecretNotFound: secret 'a' is not defined in any secrets.yaml", 0},
        {"lone document start", "---\n", "!secret a", "SecretNotFound: secret 'a' is not defined in any secrets.yaml",
         0},
        {"only a tag", "!foo\n", "!secret a", "SecretNotFound: secret 'a' is not defined in any secrets.yaml", 0},
        {"secret in a value", "a:\n  b: [!secret c]\n", "!secret a",
         "Include: secrets not supported in a secrets.yaml file", 0},
        {"secret on a key is fine", "!secret a: 1\nb: 2\n", "!secret b", R"(P"2"@0:8-8 pad1)", 0},
        {"collection keys are skipped", "[x]: 1\nb: 2\n", "!secret b", R"(P"2"@0:8-8 pad1)", 0},
        {"empty name", "a: 1\n", "!secret {}", "SecretNotFound: secret '' is not defined in any secrets.yaml", 0},
        {"empty name defined", "'': e\n", "!secret ''", R"(P"e"@0:8-8)", 0},
        {"broken file", "a: [hunter2\n", "!secret a", "Include: invalid secrets.yaml: ", 0},
        // Messages that quote a piece of the text do not quote it from a secrets file.
        {"alias for a password", "a: *hunter2\n", "!secret a", "Include: invalid secrets.yaml: unknown alias: *...", 0},
        {"escape in a password", "a: \"hunter2\\q\"\n", "!secret a",
         "Include: invalid secrets.yaml: unknown escape character: '\\...'", 0},
        {"hex in a password", "a: \"\\xhunter2\"\n", "!secret a",
         "Include: invalid secrets.yaml: invalid hex digit in unicode escape: '...'", 0},
    };
    for (const auto& c : cases) {
        TempTree t;
        t.file("secrets.yaml", c.secrets);
        auto ctx = context_for(t.root(), secrets_only);
        std::string got = run(ctx, c.lookup);
        // "hunter2" appears only inside the secrets files. It must not show up in any result or
        // failure text, including parser messages, which must mask the quoted piece.
        EXPECT_EQ(got.find("hunter2"), std::string::npos) << c.name;
        // A failure ends in " in " plus either the main text's registered path or secrets.yaml's
        // path. Either path is accepted and then cut off, so the rest can be compared.
        if (got.find(" in /") != std::string::npos) {
            EXPECT_TRUE(got.ends_with(" in " + t.root() + "/<root>") || got.ends_with(" in " + t.path("secrets.yaml")))
                << c.name << ": " << got;
            got = got.substr(0, got.find(" in /"));
        }
        // After its prefix, the broken file's message is the parser's own wording. So only the
        // prefix is compared.
        if (std::string_view(c.name) == "broken file") got = got.substr(0, c.expected.size());
        EXPECT_EQ(got, c.expected) << c.name;
        EXPECT_EQ(ctx.warnings.size(), c.warnings) << c.name;
        if (c.warnings) {
            // The warning text is the same for every wrong logger value and does not quote the
            // value found.
            EXPECT_EQ(ctx.warnings[0], "secrets.yaml: 'logger: debug' expected, but a different value was found");
        }
    }
}

TEST(DirectivesSecrets, FailureRecords) {
    TempTree t, outside;
    outside.file("secrets.yaml", "db: leaked\n");
    // The top secrets.yaml is a link that leads out of the tree. It is ignored, so "db" stays
    // undefined even though the linked file defines it.
    t.link("secrets.yaml", outside.path("secrets.yaml"));  // leads out: ignored
    t.file("sub/secrets.yaml", "x: [1\n");
    t.file("sub/app.yaml", "!secret x");
    t.file("app.yaml", "k:\n  - !secret db\n");
    {
        auto ctx = context_for(t.root(), secrets_only);
        auto roots = resolve_includes_root(ctx, "\n!include app.yaml", std::nullopt);
        ASSERT_FALSE(roots);
        const auto& f = roots.error();
        EXPECT_EQ(f.kind, IncludeFailureKind::SecretNotFound);
        // The failure is reported in app.yaml, the file holding the directive, with one
        // include-stack entry for app.yaml.
        EXPECT_EQ(f.file, t.path("app.yaml"));
        EXPECT_EQ(f.position, (Span{1, 1, 12, 15}));
        EXPECT_EQ(f.include_stack, (IncludeStack{{t.path("app.yaml"), 1}}));
    }
    {
        // A broken secrets.yaml fails without position or stack, reported against itself.
        auto ctx = context_for(t.root(), secrets_only);
        // sub/secrets.yaml has an unclosed flow sequence, so looking up x fails while reading it.
        auto roots = resolve_includes_root(ctx, "!include sub/app.yaml", std::nullopt);
        ASSERT_FALSE(roots);
        const auto& f = roots.error();
        EXPECT_EQ(f.kind, IncludeFailureKind::Include);
        EXPECT_TRUE(f.message.starts_with("invalid secrets.yaml: "));
        EXPECT_EQ(f.file, t.path("sub/secrets.yaml"));
        EXPECT_FALSE(f.position);
        EXPECT_TRUE(f.include_stack.empty());
    }
    {
        // Tolerated: a null at the directive, and a record of the name.
        auto ctx = context_for(t.root(), {.includes = true, .secrets = true, .soft_secret = true});
        EXPECT_EQ(run(ctx, "[!secret db, !include app.yaml, !secret db]"),
                  R"([~@0:9-9, {P"k"@0:0-1: [~@1:12-15]@1:2-17}@0:0-17, ~@0:40-40]@0:0-42 flow)");
        // Each missing lookup gives one record of name, file and line, with no merging. So the two
        // lookups of "db" in the main text give two identical entries.
        EXPECT_EQ(ctx.missing_secrets, (std::vector<MissingName>{{"db", t.root() + "/<root>", 0},
                                                                 {"db", t.path("app.yaml"), 1},
                                                                 {"db", t.root() + "/<root>", 0}}));
    }
}

TEST(DirectivesEnvVar, Values) {
    // ScopedEnv sets or removes each variable for this test only and restores its prior state
    // afterwards.
    ScopedEnv home("CORVANE_T_HOME", "/home/u");
    ScopedEnv port("CORVANE_T_PORT", nullptr);
    ScopedEnv empty("CORVANE_T_EMPTY", "");
    ScopedEnv greeting("CORVANE_T_GREETING", nullptr);
    ScopedEnv latin("CORVANE_T_LATIN1", "caf\xE9");
    ScopedEnv eq("CORVANE_T_A", "B=C");
    struct Case {
        const char* text;
        const char* expected;
        std::size_t missing;
    } cases[] = {
        {"!env_var CORVANE_T_HOME", R"(S"/home/u"@0:9-9)", 0},
        {"!env_var CORVANE_T_PORT 8080", R"(S"8080"@0:9-9)", 0},
        {"!env_var CORVANE_T_EMPTY 8080", R"(S""@0:9-9)", 0},
        {"!env_var CORVANE_T_EMPTY", R"(S""@0:9-9)", 0},
        {"!env_var CORVANE_T_GREETING hello   big   world", R"(S"hello big world"@0:9-9)", 0},
        {"!env_var ''", R"(S""@0:9-9)", 0},
        {"!env_var '  \t'", R"(S""@0:9-9)", 0},
        {"!env_var {a: b}", R"(S""@0:9-9)", 0},
        {"!env_var CORVANE_T_PORT", "~@0:9-9", 1},
        {"!env_var CORVANE_T_LATIN1", "~@0:9-9", 1},
        // The name part must name a variable: getenv() would read "A=B" as A's tail.
        {"!env_var CORVANE_T_A=B", "~@0:9-9", 1},
    };
    for (const auto& c : cases) {
        // Includes are off here, so only !env_var is handled. soft_env turns a missing variable
        // into a recorded null.
        auto ctx = context_for(".", {.includes = false, .env_var = true, .soft_env = true});
        auto roots = resolve_includes_root(ctx, c.text, std::nullopt);
        ASSERT_TRUE(roots) << c.text;
        EXPECT_EQ(debug_text(roots->front(), roundtrip::DebugDetail::layout), c.expected) << c.text;
        EXPECT_EQ(ctx.missing_env_vars.size(), c.missing) << c.text;
    }
    auto ctx = context_for(".", {.includes = false, .env_var = true});
    // Without soft_env, the found variable's source still keeps the argument text exactly as
    // written, including the double space and the unused default word.
    auto roots = resolve_includes_root(ctx, "!env_var CORVANE_T_HOME  x", std::nullopt);
    ASSERT_TRUE(roots);
    EXPECT_EQ(roots->front().source(), (roundtrip::IncludeSource{"!env_var", "CORVANE_T_HOME  x", std::nullopt}));
}

TEST(DirectivesEnvVar, Missing) {
    ScopedEnv missing("CORVANE_T_MISSING", nullptr);
    auto ctx = context_for(".", {.includes = false, .env_var = true});
    auto roots = resolve_includes_root(ctx, "a: 1\nb: !env_var CORVANE_T_MISSING\n", std::nullopt);
    ASSERT_FALSE(roots);
    // Without soft_env, the pass fails. The main text is named "./<root>" because the include
    // directory is ".".
    EXPECT_EQ(failure_text(roots.error()), "EnvVar: environment variable CORVANE_T_MISSING is not defined in ./<root>");
    EXPECT_EQ(roots.error().position, (Span{0, 1, 12, 17}));

    ctx = context_for(".", {.includes = false, .env_var = true, .soft_env = true});
    roots = resolve_includes_root(ctx, "a: 1\nb: !env_var CORVANE_T_MISSING\n", std::nullopt);
    ASSERT_TRUE(roots);
    EXPECT_EQ(ctx.missing_env_vars, (std::vector<MissingName>{{"CORVANE_T_MISSING", "./<root>", 1}}));
    // The tolerated null keeps its directive, so a rewrite writes the directive again.
    const auto& value = roots->front().entries()[1].value;
    EXPECT_EQ(value.kind(), roundtrip::NodeKind::Null);
    EXPECT_EQ(value.source(), (roundtrip::IncludeSource{"!env_var", "CORVANE_T_MISSING", std::nullopt}));
}

}  // namespace
}  // namespace corvane::directives
