// The composer: trees with positions, styles and flags; its failures with positions;
// the nesting limit; byte-order marks; and the comment and blank-line attachment.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "roundtrip/composer.hpp"
#include "roundtrip_support.hpp"

using namespace corvane;
using namespace corvane::roundtrip;
using roundtrip::testing::check_end_positions;

namespace {

struct TreeCase {
    const char* name;
    std::string input;
    const char* want;  // layout debug text of the roots
};

void check_trees(const TreeCase* begin, const TreeCase* end, bool multi_document) {
    for (const TreeCase* c = begin; c != end; ++c) {
        auto roots = multi_document ? parse_roundtrip_all(c->input) : parse_roundtrip(c->input);
        ASSERT_TRUE(roots.has_value()) << c->name << ": " << roots.error().message;
        EXPECT_EQ(debug_text(*roots, DebugDetail::layout), c->want) << c->name;
        for (const auto& root : *roots) EXPECT_EQ(check_end_positions(c->input, root), "") << c->name;
    }
}

// Node selected by a path of child numbers: sequence item i, or mapping entry i's
// key (2i) and value (2i + 1).
const YamlNode& at(const YamlNode& root, std::initializer_list<int> path) {
    const YamlNode* n = &root;
    for (int step : path) {
        if (n->kind() == NodeKind::Sequence) {
            n = &n->items().at(step);
        } else {
            const auto& e = n->entries().at(step / 2);
            n = step % 2 ? &e.value : &e.key;
        }
    }
    return *n;
}

std::string join(const std::vector<std::string>& v) {
    std::string out;
    for (const auto& s : v) out += (out.empty() ? "" : "/") + s;
    return out;
}

// The trivia of one node: only what is set.
std::string trivia(const YamlNode& n) {
    std::string out;
    if (n.comments.blank_before) out += format(" blank{}", n.comments.blank_before);
    if (!n.head_comments().empty()) out += " head[" + join(n.head_comments()) + "]";
    if (n.inline_comment()) out += format(" inline[{}]{}", *n.inline_comment(), n.comments.inline_spaces);
    if (n.comments.value_pad) out += format(" pad{}", n.comments.value_pad);
    if (!n.foot_comments().empty()) out += " foot[" + join(n.foot_comments()) + "]";
    return out.empty() ? out : out.substr(1);
}

// "k0: v\nk1: v\n...": a block mapping of `count` entries.
std::string many_entries(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "k" + std::to_string(i) + ": v\n";
    return text;
}

std::string nested_dashes(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "- ";
    return s;
}

}  // namespace

TEST(RoundtripComposer, Trees) {
    const TreeCase cases[] = {
        {"anchor then alias", "a: &x 1\nb: *x", R"({P"a"@0:0-1: &x P"1"@0:6-7, P"b"@1:0-9: *x@1:3-11 pad1}@0:0-11)"},
        {"lone anchor is a null at the next event", "--- &a\n...", "&a ~@1:0-7 explicit_start"},
        // Regression: an empty explicit document made no root, so "---\n---\na: 1" read as
        // {a: 1} on the node roads and as None on the plain road; every document now gives a root.
        {"empty explicit document", "---\n...\n", "~@0:0-0 explicit_start"},
        {"directives", "%YAML 1.2\n---\na: 1", R"({P"a"@2:0-15: P"1"@2:3-18 pad1}@2:0-18 explicit_start %YAML 1.2)"},
        {"missing value has the zero span", "key:\n", R"({P"key"@0:0-3: ~@0:0-0}@0:0-3)"},
        {"empty item at its dash", "- \n- b", R"([~@0:0-0, P"b"@1:2-6 pad1]@0:0-6)"},
        {"compact nested sequence", "- - a", R"([[P"a"@0:4-5 pad1]@0:2-5 compact]@0:0-5)"},
        {"pad after dash", "-   x", R"([P"x"@0:4-5 pad3]@0:0-5)"},
        {"no pad with an anchor", "- &a x", R"([&a P"x"@0:5-6]@0:0-6)"},
        {"single-pair flow mappings", "[a: 1, : 2]",
         R"([{P"a"@0:1-2: P"1"@0:4-5 pad1}@0:1-1 flow, {~@0:7-7: P"2"@0:9-10}@0:7-7 flow]@0:0-7 flow)"},
        {"explicit pair in a flow sequence", "[? a : b, ? c]",
         R"([{P"a"@0:3-4 explicit_key: P"b"@0:7-8 pad2}@0:1-1 flow, )"
         R"({P"c"@0:12-13 explicit_key: ~@0:10-10}@0:10-10 flow]@0:0-10 flow)"},
        {"explicit key", "? [a]\n: 1", R"({[P"a"@0:3-4]@0:2-4 flow explicit_key: P"1"@1:2-9}@0:0-9)"},
        {"flow key", "[a]: 1", R"({[P"a"@0:1-2]@0:0-2 flow: P"1"@0:5-6}@0:0-6)"},
        {"block sequence as explicit key", "a: 1\n? - b",
         R"({P"a"@0:0-1: P"1"@0:3-4 pad1, [P"b"@1:4-10 pad1]@1:2-10 explicit_key: ~@0:0-0}@0:0-10)"},
        {"literal block", "key: |\n  a\n  b\n", R"({P"key"@0:0-3: L"a\nb\n"@0:5-15 pad1}@0:0-15)"},
        {"duplicate keys stay", "a: 1\na: 2", R"({P"a"@0:0-1: P"1"@0:3-4 pad1, P"a"@1:0-6: P"2"@1:3-9 pad1}@0:0-9)"},
        {"tag alone is a tagged null", "a: !t\nb: c",
         R"({P"a"@0:0-1: !t ~@1:0-6, P"b"@1:0-7: P"c"@1:3-10 pad1}@0:0-10)"},
        {"nested flow", "{a: 1, b: [x, y], c: {d: e}}",
         R"({P"a"@0:1-2: P"1"@0:4-5 pad1, P"b"@0:7-8: [P"x"@0:11-12, P"y"@0:14-15]@0:10-15 flow pad1, )"
         R"(P"c"@0:18-19: {P"d"@0:22-23: P"e"@0:25-26 pad1}@0:21-26 flow pad1}@0:0-26 flow)"},
        {"indentless sequence", "a:\n- b\n- c: d",
         R"({P"a"@0:0-1: [P"b"@1:2-6 pad1, {P"c"@2:2-10: P"d"@2:5-13 pad1}@2:2-13]@1:0-13}@0:0-13)"},
        {"quoted and multi-byte", "\"\xC3\xA9\": '\xC3\xBC'\n", "{D\"\xC3\xA9\"@0:0-4: S\"\xC3\xBC\"@0:5-10}@0:0-10"},
        {"anchors do not reach the next document", "a: &x 1\n---\nb: &x 2",
         R"({P"a"@0:0-1: &x P"1"@0:6-7}@0:0-7 | {P"b"@2:0-13: &x P"2"@2:6-19}@2:0-19 explicit_start)"},
        // An empty node ends at a comma, which belongs to the collection: the key after
        // it stays a key, and a lone anchor or tag is kept on a null.
        {"comma after empty value", "{a: , b}", R"({P"a"@0:1-2: ~@0:0-0, P"b"@0:6-7: ~@0:0-0}@0:0-7 flow)"},
        {"comma after explicit key", "{? a, b}",
         R"({P"a"@0:3-4 explicit_key: ~@0:0-0, P"b"@0:6-7: ~@0:0-0}@0:0-7 flow)"},
        {"comma after lone anchor", "[&a, b]", R"([&a ~@0:3-3, P"b"@0:5-6]@0:0-6 flow)"},
        {"comma after lone tag", "{a: !t , b}", R"({P"a"@0:1-2: !t ~@0:7-7, P"b"@0:9-10: ~@0:0-0}@0:0-10 flow)"},
        {"lone anchor in flow", "[&a]", "[&a ~@0:3-3]@0:0-3 flow"},
        {"anchored empty item", "- &a\n- b", R"([&a ~@1:0-5, P"b"@1:2-8 pad1]@0:0-8)"},
        {"byte-order mark",
         "\xEF\xBB\xBF"
         "a: 1",
         R"({P"a"@0:0-4: P"1"@0:3-7 pad1}@0:0-7 bom)"},
        {"empty document keeps its directives", "%YAML 1.2\n---\n...\n%TAG ! tag:x,2000:\n--- a",
         R"(~@1:0-10 explicit_start %YAML 1.2 | P"a"@4:4-42 explicit_start %TAG ! tag:x,2000:)"},
        {"directives after a bare document", "a\n...\n%YAML 1.2\n---\nb",
         R"(P"a"@0:0-1 | P"b"@4:0-21 explicit_start %YAML 1.2)"},
        {"crlf lines", "a: 1\r\nb: |\r\n  x\r\n",
         R"({P"a"@0:0-1: P"1"@0:3-4 pad1, P"b"@1:0-7: L"x\n"@1:3-17 pad1}@0:0-17)"},
    };
    check_trees(std::begin(cases), std::end(cases), false);

    const TreeCase multi[] = {
        {"empty explicit document is a null root", "---\n...\n", "~@0:0-0 explicit_start"},
        {"two documents", "--- a\n--- b", R"(P"a"@0:4-5 explicit_start | P"b"@1:4-11 explicit_start)"},
        {"directives stay with their document", "%YAML 1.2\n---\n...\n%TAG ! tag:x,2000:\n--- a",
         R"(~@1:0-10 explicit_start %YAML 1.2 | P"a"@4:4-42 explicit_start %TAG ! tag:x,2000:)"},
    };
    check_trees(std::begin(multi), std::end(multi), true);

    auto raw = parse_roundtrip("key: |\n  a\n  b\nz: >-\n x\n");
    ASSERT_TRUE(raw.has_value());
    EXPECT_EQ(*at((*raw)[0], {1}).raw(), "|\n  a\n  b\n");
    EXPECT_EQ(*at((*raw)[0], {3}).raw(), ">-\n x\n");
    EXPECT_FALSE(at((*raw)[0], {0}).raw().has_value());
}

TEST(RoundtripComposer, LongScalarsEndWhereACountSays) {
    // Scalars of many lines, or one long line, are measured a block at a time when
    // no CR is among their lines; the ends must agree with a count either way.
    std::string lines, accents;
    for (int i = 0; i < 40; ++i) lines += "  line " + std::to_string(i) + " of some text\n";
    for (int i = 0; i < 30; ++i) accents += "  d\xC3\xA9j\xC3\xA0 vu \xE2\x82\xAC " + std::to_string(i) + "\n";
    const std::string wide(70, 'w');
    auto with_breaks = [](std::string text, const char* line_break) {
        std::string out;
        for (char c : text) out += c == '\n' ? std::string(line_break) : std::string(1, c);
        return out;
    };
    const std::string bodies[] = {
        "a: |\n" + lines + "b: 1\n",
        "a: >-\n" + accents + "b: |+\n" + lines + "\n\n",
        "- " + wide + "\n  " + wide + " \xC3\xA9\n- '" + wide + "\n  " + wide + "'\n",
        "k: \"" + wide + "\xE2\x82\xAC" + wide + "\"\n",
        "top: |\n" + accents,  // the last line ends the text
    };
    for (const char* line_break : {"\n", "\r\n", "\r"}) {
        for (const std::string& body : bodies) {
            const std::string text = with_breaks(body, line_break);
            auto roots = parse_roundtrip(text);
            ASSERT_TRUE(roots.has_value()) << roots.error().message;
            for (const auto& root : *roots) EXPECT_EQ(check_end_positions(text, root), "") << text;
        }
    }
}

TEST(RoundtripComposer, Failures) {
    struct Case {
        std::string input;
        const char* message;
        std::uint32_t line, column;
    } cases[] = {
        {"a: *x\nb: &x 1", "unknown alias: *x", 0, 3},
        {"a: &x [*x]", "recursive alias: *x refers to the node that contains it, which is not complete yet", 0, 7},
        {"a: &x 1\n---\nb: *x", "unknown alias: *x", 2, 3},
        {"&a &b x", "a node cannot have two anchors", 0, 3},
        {"a: &x 1\nb: &y *x", "an alias node cannot have an anchor or tag", 1, 6},
        {"a: &x 1\nb: !t *x", "an alias node cannot have an anchor or tag", 1, 6},
        {"a: 1\nb", "expected ':' after mapping key", 1, 0},
        {"? a\n: b\n- c", "a block collection cannot be a mapping key", 2, 0},
        {"a: 1\n- b: c", "a block collection cannot be a mapping key", 1, 0},
        {nested_dashes(1000) + "a", "maximum nesting depth (1000) exceeded", 0, 2000},
        // Refused by the plain road; the composer once took the rest for a second document.
        {"- a\n-b c\n- d", "trailing content after document", 1, 0},
        // A text the scanner refuses is reported for that, even where the composer
        // found a fault earlier, and when the fault lies beyond the events at hand.
        {"a: *x\nb: 'v'#y", "a comment must be preceded by whitespace", 1, 6},
        {"a: *x\n" + many_entries(3000) + "z: 'v'#y", "a comment must be preceded by whitespace", 3001, 6},
    };
    for (const auto& c : cases) {
        auto r = parse_roundtrip(c.input);
        ASSERT_FALSE(r.has_value()) << c.input;
        EXPECT_EQ(r.error().message, c.message) << c.input;
        EXPECT_EQ(r.error().span.line, c.line) << c.input;
        EXPECT_EQ(r.error().span.column, c.column) << c.input;
    }
    // Scanner failures come back unchanged.
    auto scan = parse_roundtrip("key: 'v'#x");
    ASSERT_FALSE(scan.has_value());
    EXPECT_EQ(scan.error().message, "a comment must be preceded by whitespace");
}

TEST(RoundtripComposer, NestingLimitCountsEveryLevel) {
    // A root is level 1 and a scalar leaf a level of its own: 999 sequences and a
    // scalar make 1000 levels.
    for (int levels : {1000, 1001}) {
        std::string block = nested_dashes(levels - 1) + "a";
        std::string flow = std::string(levels - 1, '[') + "a" + std::string(levels - 1, ']');
        for (const std::string& text : {block, flow}) {
            auto r = parse_roundtrip(text);
            EXPECT_EQ(r.has_value(), levels == 1000) << levels;
            if (!r) {
                EXPECT_EQ(r.error().message, "maximum nesting depth (1000) exceeded");
            }
        }
    }
}

TEST(RoundtripComposer, ByteOrderMark) {
    auto main_text = parse_roundtrip("\xEF\xBB\xBFx: 1\n--- y");
    ASSERT_TRUE(main_text.has_value());
    ASSERT_EQ(main_text->size(), 2u);
    EXPECT_TRUE((*main_text)[0].leading_bom);
    EXPECT_FALSE((*main_text)[1].leading_bom);
    EXPECT_EQ((*main_text)[0].span.offset, 3u);
    EXPECT_EQ((*main_text)[0].span.column, 0u);

    auto included = parse_roundtrip_include("\xEF\xBB\xBFx: 1\n", 7);
    ASSERT_TRUE(included.has_value());
    EXPECT_TRUE((*included)[0].leading_bom);
    EXPECT_EQ(at((*included)[0], {1}).span.file_id, 7u);
    EXPECT_FALSE(parse_roundtrip("x")->front().leading_bom);
}

TEST(RoundtripComposer, LongOneLineFlowDocumentComposesInLinearTime) {
    // Columns come from offsets inside each scalar; counting from the line start for
    // every node would take minutes here.
    std::string text = "[";
    while (text.size() < 10'000'000) text += "abcdefgh, ";
    text += "end]";
    auto roots = parse_roundtrip(text);
    ASSERT_TRUE(roots.has_value());
    const auto& items = roots->front().items();
    ASSERT_GT(items.size(), 900'000u);
    EXPECT_EQ(items.back().end_column, text.size() - 1);
    EXPECT_EQ(roots->front().end_column, text.size() - 1);
}

TEST(RoundtripTrivia, CommentsAndBlankLines) {
    struct Case {
        const char* input;
        std::initializer_list<int> path;  // root 0; see `at`
        const char* want;
    } cases[] = {
        {"# top\na: 1  # right\n\n\nb: 2\n# end\n", {}, "head[top] foot[end]"},
        {"# top\na: 1  # right\n\n\nb: 2\n# end\n", {1}, "inline[right]2 pad1"},
        {"# top\na: 1  # right\n\n\nb: 2\n# end\n", {2}, "blank2"},
        {"a: 'x'  # c", {1}, "inline[c]4 pad1"},
        {"a:\n  b: 1\n  # tail\n", {1}, "foot[tail]"},
        {"a:\n  b: 1\n# tail\n", {}, "foot[tail]"},
        {"a:\n  b: 1\n  # between\nc: 2", {2}, "head[between]"},
        {"x  # c", {}, "inline[c]2"},
        {"x: 1\na:   # note\nb: 1", {3}, ""},
        {"x: 1\na:   # note\nb: 1", {4}, "head[note]"},
        {"a:   # note\nb: 1", {1}, "inline[note]5"},
        {"key: [a, b]  # c", {1}, "pad1"},
        {"key: [a, b]  # c", {1, 0}, "inline[c]6"},
        {"- x  # c", {0}, "inline[c]2 pad1"},
        {"a: 1\n  \n \r\n\t\nb: 2", {2}, "blank3"},
        {"#  two spaces\n- a\n\n# h1\n#h2\n- b\n", {}, "head[ two spaces]"},
        {"#  two spaces\n- a\n\n# h1\n#h2\n- b\n", {1}, "blank1 head[h1/h2] pad1"},
        {"k: |\n  lit\n\n  more\n# after\nz: 1", {2}, "head[after]"},
        {"? a  # on key\n: b", {1}, "head[on key]"},  // keys take no inline comment
        {"- [a]\n- b\n  # deep\n", {}, "foot[deep]"},
    };
    for (const auto& c : cases) {
        auto roots = parse_roundtrip(c.input);
        ASSERT_TRUE(roots.has_value()) << c.input;
        EXPECT_EQ(trivia(at(roots->front(), c.path)), c.want) << c.input;
    }
    // Runs past what a count's two bytes hold are kept as the largest, never wrapped
    // round to a small count.
    const struct {
        const char* name;
        std::string input;
        std::initializer_list<int> path;
        const char* want;
    } long_runs[] = {
        {"blank lines", "a: 1\n" + std::string(70000, '\n') + "b: 2", {2}, "blank65535"},
        {"spaces after a dash", "-" + std::string(70001, ' ') + "x", {0}, "pad65535"},
        {"spaces before a comment", "x" + std::string(70000, ' ') + "# c", {}, "inline[c]65535"},
    };
    for (const auto& c : long_runs) {
        auto roots = parse_roundtrip(c.input);
        ASSERT_TRUE(roots.has_value()) << c.name;
        EXPECT_EQ(trivia(at(roots->front(), c.path)), c.want) << c.name;
    }
    auto only_comments = parse_roundtrip("# a\n# b\n");
    ASSERT_TRUE(only_comments.has_value());
    EXPECT_TRUE(only_comments->empty());
}
