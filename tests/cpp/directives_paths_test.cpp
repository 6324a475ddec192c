// Path handling of the directive pass: parent, join, component-wise prefix and
// equality, lexical normal form, names, the lossy text form, and argument words.
#include <gtest/gtest.h>

#include "directives/env_var.hpp"
#include "directives/paths.hpp"

namespace corvane::directives {
namespace {

// Each case gives a path and what parent_path should return. A null parent means no parent at all,
// which is the case for "/" and "". A bare name or "." has an empty parent. Repeated and trailing
// slashes are dropped, so "a//b/" gives "a". "." and ".." are kept as plain components, so "a/.."
// gives "a" and not the directory above it.
TEST(DirectivesPaths, Parent) {
    struct Case {
        const char* path;
        const char* parent;  // nullptr: none
    } cases[] = {
        {"./<root>", "."},   {"/etc/app/config.yaml", "/etc/app"},
        {"config.yaml", ""}, {"/a", "/"},
        {"/", nullptr},      {"", nullptr},
        {".", ""},           {"a//b/", "a"},
        {"a/./b", "a"},      {"../x", ".."},
        {"a/..", "a"},
    };
    for (const auto& c : cases) {
        auto parent = parent_path(c.path);
        // parent_path returns an optional-like value: an empty one means no parent, while an
        // engaged empty string means the parent is the current directory.
        if (c.parent == nullptr) {
            EXPECT_FALSE(parent) << c.path;
        } else {
            ASSERT_TRUE(parent) << c.path;
            EXPECT_EQ(*parent, c.parent) << c.path;
        }
    }
}

// For joining, an empty base leaves the relative part unchanged. A trailing slash on the base is
// not doubled. An absolute relative part replaces the base completely.
TEST(DirectivesPaths, JoinAndNormalize) {
    struct Case {
        const char* base;
        const char* relative;
        const char* joined;
    } joins[] = {
        {".", "<root>", "./<root>"},
        {"", "x.yaml", "x.yaml"},
        {"/srv/", "x", "/srv/x"},
        {"/srv", "/etc/x", "/etc/x"},
    };
    for (const auto& c : joins) EXPECT_EQ(join_path(c.base, c.relative), c.joined) << c.base << " + " << c.relative;

    // Lexical normalisation applies ".." without touching the disk. A ".." that would climb above
    // the start is dropped, so "/../../etc" gives "/etc" and "../x.yaml" gives "x.yaml". A lone
    // "." becomes the empty string.
    struct Norm {
        const char* path;
        const char* normal;
    } norms[] = {
        {"/srv/app/../app/./x.yaml", "/srv/app/x.yaml"},
        {"../x.yaml", "x.yaml"},
        {"/../../etc", "/etc"},
        {"./a//b/", "a/b"},
        {"a/../../b", "b"},
        {".", ""},
    };
    for (const auto& c : norms) EXPECT_EQ(normalize_path_lexically(c.path), c.normal) << c.path;
}

// Matching is done per component, so "/srv/application" does not start with "/srv/app". An
// absolute path never matches a relative root, and a leading "./" keeps "./a" apart from "a", even
// though an inner "." or a doubled slash is skipped.
TEST(DirectivesPaths, ComponentWisePrefix) {
    struct Case {
        const char* path;
        const char* root;
        bool starts;
        bool within;
    } cases[] = {
        {"/srv/app/a.yaml", "/srv/app", true, true},
        {"/srv/application/a.yaml", "/srv/app", false, false},
        {"/srv/app", "/srv/app/", true, true},
        {"/srv//app/./a", "/srv/app", true, true},
        {"/srv", "/srv/app", false, false},
        {"a/b", "a", true, true},
        {"/a/b", "a", false, false},
        {"./a", "a", false, false},
        // An empty root has no component: every path starts with it, but it
        // confines nothing rather than everything.
        {"/etc/passwd", "", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(path_starts_with(c.path, c.root), c.starts) << c.path << " / " << c.root;
        EXPECT_EQ(path_within(c.path, c.root), c.within) << c.path << " / " << c.root;
    }
    // path_equal skips empty and "." components but keeps the difference between absolute and
    // relative paths.
    EXPECT_TRUE(path_equal("/a//b/", "/a/./b"));
    EXPECT_FALSE(path_equal("/a/b", "a/b"));
    EXPECT_FALSE(path_equal("/a/b/../c", "/a/c"));  // ".." is a name here, not applied
}

// The stem and extension split at the last dot. A dot that opens the name is part of the stem, so
// ".hidden" has no extension. A trailing dot gives an empty extension and is dropped from the
// stem.
TEST(DirectivesPaths, NamesStemsExtensions) {
    struct Case {
        const char* name;
        const char* stem;
        const char* extension;
    } cases[] = {
        {"a.yaml", "a", "yaml"},    {"a.yaml.bak", "a.yaml", "bak"},
        {".hidden", ".hidden", ""}, {".hidden.yaml", ".hidden", "yaml"},
        {"noext", "noext", ""},     {"x.", "x", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(file_stem(c.name), c.stem) << c.name;
        EXPECT_EQ(file_extension(c.name), c.extension) << c.name;
    }
    EXPECT_EQ(file_name("/srv/app/a.yaml"), "a.yaml");
    // The root has no final component, so its name is empty.
    EXPECT_EQ(file_name("/"), "");
}

TEST(DirectivesPaths, LossyText) {
    // Valid UTF-8 passes through unchanged. Only invalid sequences are replaced, each by the three
    // bytes of U+FFFD.
    EXPECT_EQ(path_text("/srv/caf\xC3\xA9"), "/srv/caf\xC3\xA9");
    // One replacement per maximal invalid sequence; a truncated tail is one too.
    EXPECT_EQ(path_text("/a\xFF\xFE/b"), "/a\xEF\xBF\xBD\xEF\xBF\xBD/b");
    EXPECT_EQ(path_text("x\xE2\x82"), "x\xEF\xBF\xBD");
    // The literal is split because a \x escape would otherwise swallow the hex digit "a". Here a
    // truncated sequence is followed by an ASCII byte that cannot continue it, so the "a" is kept
    // after a single replacement.
    EXPECT_EQ(path_text("\xE2\x82"
                        "a"),
              "\xEF\xBF\xBD"
              "a");
}

// split_words breaks on ASCII blanks and also on Unicode spaces such as U+00A0, U+3000 and U+2028.
// Runs of spaces collapse, and blank input gives no words. The expected words are string_views
// into the case text.
TEST(DirectivesPaths, ArgumentWords) {
    struct Case {
        const char* text;
        std::vector<std::string_view> words;
    } cases[] = {
        {"", {}},
        {" \t ", {}},
        {"HOME", {"HOME"}},
        {"GREETING hello   big   world", {"GREETING", "hello", "big", "world"}},
        {"A\xC2\xA0"
         "b\xE3\x80\x80"
         "c",
         {"A", "b", "c"}},  // no-break and ideographic spaces
        {"\xE2\x80\xA8x  ", {"x"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_words(c.text), c.words) << c.text;
}

}  // namespace
}  // namespace corvane::directives
