// Paths into node trees, comment targets, anchor-name and alias-placement checks,
// and the alias bookkeeping that guards deletions.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "roundtrip/composer.hpp"
#include "roundtrip/document.hpp"

namespace corvane::roundtrip {
namespace {

// Parses the text into one root per document. A parse failure is recorded as a test failure that
// names the text, and an empty list is returned so the test can go on.
std::vector<YamlNode> compose(std::string_view text) {
    auto roots = parse_roundtrip(text);
    EXPECT_TRUE(roots.has_value()) << text;
    return roots ? std::move(*roots) : std::vector<YamlNode>{};
}

// These are short builders for path steps. `k` matches a mapping key by text and reaches its
// value, `kn` reaches the matching key node itself, and `i` picks a sequence item by position.
PathSegment k(std::string t) { return PathSegment::make_key(std::move(t)); }
PathSegment kn(std::string t) { return PathSegment::make_key_node(std::move(t)); }
PathSegment i(std::size_t n) { return PathSegment::make_index(n); }

struct PathCase {
    const char* name;
    const char* text;
    Path path;
    const char* expected;  // shape debug text of the node reached; nullptr: none
};

// Keys match on text alone, so plain `1` and quoted `'1'` are the same key, and the later entry
// wins. A step of the wrong kind, a step past the end, or a step below a scalar yields no node. An
// alias is not followed, so a step below `*x` fails.
TEST(DocumentPaths, ResolveFindsTheLastEntryByText) {
    const PathCase cases[] = {
        {"empty path is the root", "a: 1", {}, R"({"a": "1"})"},
        {"key", "a: 1\nb: 2", {k("b")}, R"("2")"},
        {"last duplicate wins", "a: 1\na: 2", {k("a")}, R"("2")"},
        {"text alone matters", "1: x\n'1': y", {k("1")}, R"("y")"},
        {"key node", "a: 1", {kn("a")}, R"("a")"},
        {"index", "- a\n- b", {i(1)}, R"("b")"},
        {"index past the end", "- a", {i(1)}, nullptr},
        {"index on mapping", "a: 1", {i(0)}, nullptr},
        {"key on sequence", "- a", {k("0")}, nullptr},
        {"step below a scalar", "a: 1", {k("a"), k("b")}, nullptr},
        {"aliases are not followed", "a: &x {b: 1}\nc: *x", {k("c"), k("b")}, nullptr},
        {"nested", "a: {b: [x, y]}", {k("a"), k("b"), i(1)}, R"("y")"},
    };
    // Each case parses its own text and resolves from root 0.
    for (const auto& c : cases) {
        auto roots = compose(c.text);
        const YamlNode* found = resolve_path(std::span<const YamlNode>(roots), 0, c.path);
        if (c.expected == nullptr) {
            EXPECT_EQ(found, nullptr) << c.name;
        } else {
            // ASSERT ends the whole test here, so the null is never dereferenced by `debug_text`.
            ASSERT_NE(found, nullptr) << c.name;
            EXPECT_EQ(debug_text(*found, DebugDetail::shape), c.expected) << c.name;
        }
    }
}

// With no roots, even the empty path, which would otherwise mean the root, finds nothing.
TEST(DocumentPaths, NoRootsResolveNothing) {
    std::vector<YamlNode> none;
    EXPECT_EQ(resolve_path(std::span<const YamlNode>(none), 0, {}), nullptr);
}

TEST(DocumentPaths, LaterDocumentsAreReachedByTheirRootIndex) {
    auto roots = compose("a: 1\n---\na: 2\n");
    ASSERT_EQ(roots.size(), 2u);
    // The result is dereferenced directly, so this line relies on the second document holding `a`.
    EXPECT_EQ(resolve_path(std::span<const YamlNode>(roots), 1, {k("a")})->text(), "2");
    // Root indices count documents: two roots take 0 and 1, so index 2 reaches nothing.
    EXPECT_EQ(resolve_path(std::span<const YamlNode>(roots), 2, {}), nullptr);
}

// Comments above the first key attach to the mapping itself, while those above a later key attach
// to that key node. The empty path gives the root, a missing key gives null, and `kn("b")` lands
// on the same key node as `k("b")`.
TEST(DocumentPaths, CommentTargetOfTheFirstKeyIsTheMapping) {
    auto roots = compose("# top\na: 1\n# mid\nb: 2\n");
    std::span<YamlNode> all(roots);
    EXPECT_EQ(comment_target(all, 0, {k("a")}), &roots[0]);
    EXPECT_EQ(comment_target(all, 0, {k("b")}), &roots[0].entries()[1].key);
    EXPECT_EQ(comment_target(all, 0, {}), &roots[0]);
    EXPECT_EQ(comment_target(all, 0, {k("zz")}), nullptr);
    EXPECT_EQ(comment_target(all, 0, {kn("b")}), &roots[0].entries()[1].key);
}

// Every line break ends a piece, so text with a trailing break has a final empty piece, and empty
// text is one empty line. CRLF and a lone CR each count as one break, so "a\rb\r" gives "a", "b",
// "".
TEST(DocumentEdits, SplitCommentLinesKeepsEveryPiece) {
    struct {
        const char* text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {""}},         {"a", {"a"}},           {"a\n\nb", {"a", "", "b"}},
        {"a\n", {"a", ""}}, {"a\r\nb", {"a", "b"}}, {"a\rb\r", {"a", "b", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_comment_lines(c.text), c.lines) << c.text;
}

TEST(DocumentEdits, AnchorNames) {
    struct {
        std::string name;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {"x", nullptr},
        {"a-b.c", nullptr},
        {"", "anchor name cannot be empty"},
        {"a,b", "invalid anchor name \"a,b\": cannot contain whitespace, line breaks, or flow indicators (found ',')"},
        {"a b", "invalid anchor name \"a b\": cannot contain whitespace, line breaks, or flow indicators (found ' ')"},
        {std::string("a\0b", 3),
         "invalid anchor name \"a\\0b\": cannot contain whitespace, line breaks, or flow indicators (found '\\0')"},
        {"\"x\x01{",
         "invalid anchor name \"\\\"x\\u{1}{\": cannot contain whitespace, line breaks, or flow indicators (found "
         "'{')"},
    };
    for (const auto& c : cases) {
        auto error = anchor_name_error(c.name);
        if (c.error == nullptr) {
            EXPECT_FALSE(error.has_value()) << c.name;
        } else {
            // `value_or` shows an accepted name as "<accepted>" instead of comparing an empty
            // optional.
            EXPECT_EQ(error.value_or("<accepted>"), c.error);
        }
    }
}

// The alias placed at the path must come after the anchor in document order and must not sit
// inside the anchored node. An anchor on the entry's own key is also rejected as not defined
// before. A name with no anchor in the document gets its own message.
TEST(DocumentEdits, AliasPlacement) {
    struct {
        const char* name;
        const char* text;
        Path path;
        const char* error;
    } cases[] = {
        {"earlier sibling", "a: &x 1\nb: 2", {k("b")}, nullptr},
        {"earlier uncle", "a: &x 1\nb: {c: 2}", {k("b"), k("c")}, nullptr},
        {"own node",
         "a: &x 1\nb: 2",
         {k("a")},
         "anchor '&x' contains the alias that would reference it, which is a cycle"},
        {"ancestor",
         "a: &x {c: 1}",
         {k("a"), k("c")},
         "anchor '&x' contains the alias that would reference it, which is a cycle"},
        {"later sibling", "a: 2\nb: &x 1", {k("a")}, "anchor '&x' must be defined before the alias that references it"},
        {"descendant", "a: {c: &x 1}", {k("a")}, "anchor '&x' must be defined before the alias that references it"},
        {"own key", "&x k: v", {k("k")}, "anchor '&x' must be defined before the alias that references it"},
        {"sequence order", "- &x 1\n- 2", {i(1)}, nullptr},
        {"undefined", "a: 1", {k("a")}, "no anchor '&x' is defined in this document"},
    };
    for (const auto& c : cases) {
        auto roots = compose(c.text);
        // `roots[0]` relies on each case text parsing to at least one document.
        auto error = alias_placement_error(roots[0], c.path, "x");
        if (c.error == nullptr) {
            EXPECT_FALSE(error.has_value()) << c.name << ": " << error.value_or("");
        } else {
            EXPECT_EQ(error.value_or("<accepted>"), c.error) << c.name;
        }
    }
}

TEST(DocumentEdits, DanglingAliases) {
    auto roots = compose("a: &x 1\nb: *x\nc: &y [*x]\n");
    // Names are collected once each, so the two `*x` count as one. `&y` is an anchor, not an
    // alias.
    EXPECT_EQ(alias_names(roots).size(), 1u);
    EXPECT_TRUE(dangling_alias_names(roots).empty());
    // Removing entry `a` removes the only `&x`, which leaves both `*x` without an anchor.
    roots[0].entries().erase(roots[0].entries().begin());
    EXPECT_EQ(dangling_alias_names(roots), (std::set<std::string, std::less<>>{"x"}));
}

TEST(DocumentEdits, StrandedAliasesOfAPreviewedEdit) {
    // Deleting `a` from `a: &x 1, b: *x, c: &x 2` was allowed (x is still defined), and
    // the saved text failed with "unknown alias": the check ignored the order.
    auto roots = compose("a: &x 1\nb: *x\nc: &x 2\nd: {k: &y 3}\ne: *y\n");
    // The previews hold pointers into `roots`, so the tree must stay unchanged while the cases
    // run.
    const auto& e = roots[0].entries();
    // This is a replacement with no anchor. Putting it in place of a node drops every anchor
    // inside that node.
    YamlNode five = YamlNode::scalar("5", ScalarStyle::Plain);
    struct Case {
        const char* name;
        EditPreview preview;
        std::optional<std::string> stranded;
    } cases[] = {
        {"delete the first definition", {{&e[0].key, &e[0].value}, nullptr, nullptr, nullptr, {}}, "x"},
        {"delete the later definition", {{&e[2].key, &e[2].value}, nullptr, nullptr, nullptr, {}}, std::nullopt},
        {"delete the alias", {{&e[1].value}, nullptr, nullptr, nullptr, {}}, std::nullopt},
        {"replace the mapping holding &y", {{}, &e[3].value, &five, nullptr, {}}, "y"},
        {"replace a node without anchors", {{}, &e[4].value, &five, nullptr, {}}, std::nullopt},
        {"rename &x", {{}, nullptr, nullptr, &e[0].value, "z"}, "x"},
        {"keep the name", {{}, nullptr, nullptr, &e[0].value, "x"}, std::nullopt},
        {"anchor an unrelated node", {{}, nullptr, nullptr, &e[4].value, "w"}, std::nullopt},
    };
    // The result names the alias that would lose its anchor. Deleting `a` strands `x`, because `b:
    // *x` comes before the later `&x` in `c`. Deleting `c` strands nothing, since `b` still has
    // the earlier `&x`. Renaming `&x` to `z` strands `x`, and replacing `d` drops `&y`, which `e`
    // uses.
    for (const auto& c : cases) EXPECT_EQ(stranded_alias(roots, c.preview), c.stranded) << c.name;
}

TEST(DocumentEdits, CarriedOverTagsNameTheNewValue) {
    // An `!!int` node given '0x1F' became 31, a `!!str` node given False 'false': the
    // tag stayed whatever the new value was.
    struct Case {
        const char* tag;
        // Captureless lambdas convert to this function pointer, and each call builds a fresh node.
        YamlNode (*fresh)();
        bool kept;
    } cases[] = {
        {"!!int", [] { return YamlNode::scalar("5", ScalarStyle::Plain); }, true},
        {"!!int", [] { return YamlNode::scalar("0x1F", ScalarStyle::DoubleQuoted); }, false},
        {"tag:yaml.org,2002:str", [] { return YamlNode::scalar("x", ScalarStyle::Plain); }, true},
        {"!!str", [] { return YamlNode::scalar("false", ScalarStyle::Plain); }, false},
        {"!!str", [] { return YamlNode{}; }, false},
        {"!!null", [] { return YamlNode{}; }, true},
        {"!!map", [] { return YamlNode::mapping({}); }, true},
        {"!!seq", [] { return YamlNode::mapping({}); }, false},
        {"!custom", [] { return YamlNode::scalar("text", ScalarStyle::Plain); }, true},
        {"!custom", [] { return YamlNode::scalar("1", ScalarStyle::Plain); }, false},
        {"!custom", [] { return YamlNode::sequence({}); }, true},
    };
    for (const auto& c : cases) {
        // Under YAML 1.2 a tag is kept only when the new value reads as that type. Plain `5` fits
        // `!!int`, but the quoted `0x1F` does not. Plain `false` does not fit `!!str`. A null node
        // fits `!!null` but not `!!str`. The long `tag:yaml.org,2002:str` is treated like `!!str`.
        EXPECT_EQ(tag_fits_value(c.tag, c.fresh(), resolver::ResolveMode::Yaml12), c.kept) << c.tag;
    }
}

TEST(DocumentEdits, ReplacementKeepsTriviaAndMarksTheNode) {
    auto roots = compose("# head\na: &x !t 1 # inline\n");
    YamlNode& value = roots[0].entries()[0].value;
    // The new content takes over, while the anchor, the tag, the inline comment and the position
    // stay with the node.
    replace_keeping_trivia(value, YamlNode::scalar("two", ScalarStyle::Plain), resolver::ResolveMode::Yaml12);
    EXPECT_EQ(value.text(), "two");
    EXPECT_EQ(value.anchor(), std::optional<std::string>("x"));
    EXPECT_EQ(value.tag(), std::optional<std::string>("!t"));
    EXPECT_EQ(value.inline_comment(), std::optional<std::string>("inline"));
    // The node is flagged as modified.
    EXPECT_TRUE(value.comments.modified);
    EXPECT_EQ(value.span.line, 0u);

    // An alias cannot carry an anchor or a tag, so both are dropped. The inline comment stays.
    turn_into_alias(value, "y");
    EXPECT_EQ(value.kind(), NodeKind::Alias);
    EXPECT_EQ(value.text(), "y");
    EXPECT_FALSE(value.anchor().has_value());
    EXPECT_FALSE(value.tag().has_value());  // `!t *y` would not read
    EXPECT_EQ(value.inline_comment(), std::optional<std::string>("inline"));
}

}  // namespace
}  // namespace corvane::roundtrip
