// The round-trip writer on small documents: what an unedited tree writes, and how
// edited values, nulls, block scalars, aliases and directive nodes come out. Every
// output must also read back as the edited trees.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "roundtrip/composer.hpp"
#include "roundtrip/writer.hpp"

using namespace corvane;
using namespace corvane::roundtrip;

namespace {

using Edit = std::function<void(std::vector<YamlNode>&)>;

// The node at a "/"-separated path of keys and item numbers from the first root.
YamlNode& at(std::vector<YamlNode>& roots, std::string_view path) {
    // Walks the path one step at a time from the first root, so an empty path returns that root
    // itself, which the root cases rely on with set_text(""). Sequence steps are item numbers; any
    // other node is searched by key text.
    YamlNode* node = &roots.front();
    while (!path.empty()) {
        auto slash = path.find('/');
        std::string_view step = path.substr(0, slash);
        // With no slash left, the whole rest is the step and the path becomes empty. For example,
        // "a/1" gives step "a" with rest "1", then step "1" with an empty rest.
        path = slash == std::string_view::npos ? std::string_view{} : path.substr(slash + 1);
        if (node->kind() == NodeKind::Sequence) {
            // std::stoul throws on a step that is not a number, and items().at throws on an item
            // number past the end, so a bad path fails loudly instead of editing some other node.
            node = &node->items().at(std::stoul(std::string(step)));
            continue;
        }
        YamlNode* next = nullptr;
        // The loop does not stop at the first match, so with duplicate keys the last one wins.
        for (auto& e : node->entries())
            if (e.key.text() == step) next = &e.value;
        // A missing key throws rather than returning a dangling reference, which ends the test
        // with the step named.
        if (!next) throw std::runtime_error("no step " + std::string(step));
        node = next;
    }
    return *node;
}

// The path, text and style are captured by copy, so the Edit can be stored in a Case and run after
// the arguments are gone. Only the text and style change; the node's other properties stay.
Edit set_text(std::string path, std::string text, ScalarStyle style = ScalarStyle::Plain) {
    return [=](std::vector<YamlNode>& roots) {
        YamlNode& n = at(roots, path);
        n.set_scalar(text, style);
        // Every edit helper sets this flag on the node it changes; the cases show the writer then
        // lays that node out again while copying what is unflagged.
        n.comments.modified = true;
    };
}

// Replaces the whole node, so any anchor or tag it had is dropped. The null keeps the old span so
// it stands where the value stood.
Edit assign_null(std::string path) {
    return [=](std::vector<YamlNode>& roots) {
        YamlNode& n = at(roots, path);
        n = YamlNode::null_at(n.span);
        // Marking the null as synthetic is what lets NullsByStyle show it in the chosen style ("a:
        // null", "a:" or "a: ~"), while nulls that came from the source keep their written form.
        n.synthetic = true;
        n.comments.modified = true;
    };
}

// make is called each time the edit runs, so every run gets a fresh node.
Edit assign(std::string path, std::function<YamlNode()> make) {
    return [=](std::vector<YamlNode>& roots) {
        YamlNode& n = at(roots, path);
        n = make();
        n.comments.modified = true;
    };
}

// Turns the node into a directive node written as "!include part.yaml". Such a node does not read
// back as its content, so EditedValues checks only the text for these cases.
Edit include_at(std::string path) {
    return [=](std::vector<YamlNode>& roots) {
        YamlNode& n = at(roots, path);
        n.set_source(IncludeSource{"!include", "part.yaml", 1});
        n.comments.modified = true;
    };
}

// Any edit at all, so the whole stream is written anew.
Edit touch() {
    // Only the first root is flagged; a case that must flag another document, such as the comment
    // between documents, uses its own lambda.
    return [](std::vector<YamlNode>& roots) { roots.front().comments.modified = true; };
}

struct Case {
    const char* name;
    std::string input;
    Edit edit;
    std::string expected;
    // Cases that do not name a null style write nulls as the keyword.
    NullStyle null_style = NullStyle::Keyword;
};

// `anew`: the trees are written without their source text, as the writer lays
// them out itself; otherwise the edits are written into the source.
void run(const Case& c, bool reads_back = true, bool anew = false) {
    SCOPED_TRACE(c.name);
    auto roots = parse_roundtrip(c.input);
    // ASSERT inside this void helper leaves only this run, so later cases in the same loop still
    // run.
    ASSERT_TRUE(roots) << roots.error().message;
    c.edit(*roots);
    // Passing std::nullopt as the source makes the writer lay out the trees on its own; with the
    // input passed, unedited parts are copied from it.
    const std::string out = anew ? render_document_text(*roots, std::nullopt, false, c.null_style)
                                 : render_document_text(*roots, c.input, false, c.null_style);
    EXPECT_EQ(out, c.expected);
    if (!reads_back) return;
    auto again = parse_roundtrip(out);
    ASSERT_TRUE(again) << again.error().message;
    // The trees are compared by shape, so different layout is allowed but the structure must read
    // back the same.
    EXPECT_EQ(debug_text(*roots, DebugDetail::shape), debug_text(*again, DebugDetail::shape));
}

TEST(RoundtripWriterLayout, UneditedLayoutIsKept) {
    const Case cases[] = {
        {"comments and blank lines", "# head\na: 1\n\nb: 2   # two\n# foot\n", touch(),
         "# head\na: 1\n\nb: 2   # two\n# foot\n"},
        {"directives and explicit start", "%YAML 1.2\n%TAG !e! tag:example.com:\n---\na: 1\n", touch(),
         "%YAML 1.2\n%TAG !e! tag:example.com:\n---\na: 1\n"},
        {"explicit key", "? a\n: value\n", touch(), "? a\n: value\n"},
        {"indented list under a key", "key:\n  - a\n  - b\n", touch(), "key:\n  - a\n  - b\n"},
        {"indentless list under a key", "key:\n- a\n- b\n", touch(), "key:\n- a\n- b\n"},
        {"compact nested items", "- - a\n  - b\n- - c\n", touch(), "- - a\n  - b\n- - c\n"},
        {"mapping in a sequence item", "- a: 1\n  b: 2\n-   c\n", touch(), "- a: 1\n  b: 2\n-   c\n"},
        {"anchors and aliases", "a: &x 1\nb: *x\nc: &m\n  k: v\nd: *m\n", touch(),
         "a: &x 1\nb: *x\nc: &m\n  k: v\nd: *m\n"},
        {"source nulls stay empty", "a:\nb:\n- \n-\n", touch(), "a:\nb:\n-\n-\n"},
        {"literal copied with its own indentation", "a: |2\n    x\n   y\nb: >-\n      folded\n", touch(),
         "a: |2\n    x\n   y\nb: >-\n      folded\n"},
        {"literal under a key that moves right is rewritten", "a:\n b: |\n  x\n", touch(), "a:\n  b: |\n    x\n"},
        {"literal whose digit no longer fits is rewritten", "a:\n b: |1\n   x\n", touch(), "a:\n  b: |2\n     x\n"},
        {"literal whose digit still fits is copied", "a:\n  b: |1\n    x\n", touch(), "a:\n  b: |1\n    x\n"},
        {"comment between a key and its scalar value", "key:    # note\n  value\n", touch(),
         "key:\n  # note\n  value\n"},
        {"quoted styles", "a: 'it''s'\nb: \"tab\\there\"\n", touch(), "a: 'it''s'\nb: \"tab\\there\"\n"},
        {"flow collections", "a: [1, {b: c}, []]\nd: {}\n", touch(), "a: [1, {b: c}, []]\nd: {}\n"},
        {"tagged root collection", "--- !!map\na: 1\n", touch(), "---\n!!map\na: 1\n"},
        {"mapping item with a tag starts below the dash", "- !!map\n  a: 1\n", touch(), "- !!map\n  a: 1\n"},
        {"alias as a key", "- &k a\n- {*k : 1}\n", touch(), "- &k a\n- {*k : 1}\n"},
        {"tagged empty value keeps its tag alone", "a: !!str\nb: 1\n", touch(), "a: !!str\nb: 1\n"},
        {"comment between documents after a root literal at column 0", "--- |\nx\n...\n# after\n--- b\n",
         [](std::vector<YamlNode>& roots) { roots.back().comments.modified = true; }, "---\n|\nx\n---\n# after\nb\n"},
        {"tagged empty key keeps the space before its colon", "!!str : a\n", touch(), "!!str : a\n"},
        {"tagged empty item and flow entry keep their tags alone", "- !!str\n- [!!str , a]\n", touch(),
         "- !!str\n- [!!str , a]\n"},
        {"unedited text is the source", "a:   [ 1 ,2 ]   # c\n", [](std::vector<YamlNode>&) {},
         "a:   [ 1 ,2 ]   # c\n"},
    };
    // Only the last case is written into its source, to show that an unedited tree is copied
    // verbatim, spacing and all. The rest are written anew, which is why "a:\n b: |\n  x\n" comes
    // out with two-space indents.
    for (const auto& c : cases) run(c, true, std::string_view(c.name) != "unedited text is the source");
}

TEST(RoundtripWriterLayout, EditedValues) {
    const Case cases[] = {
        {"plain text with \": \" is quoted", "a: 1\n", set_text("a", "x: y"), "a: \"x: y\"\n"},
        {"plain text ending in \":\" is quoted", "a: 1\n", set_text("a", "x:"), "a: \"x:\"\n"},
        {"comma inside a flow sequence is quoted", "a: [1, 2]\n", set_text("a/1", "c,d"), "a: [1, \"c,d\"]\n"},
        {"comma in block context stays plain", "- 1\n", set_text("0", "c,d"), "- c,d\n"},
        {"plain text a reader would cut at a comment", "a: 1\n", set_text("a", "x #y"), "a: \"x #y\"\n"},
        {"plain text with a line feed", "a: 1\n", set_text("a", "x\ny"), "a: \"x\\ny\"\n"},
        {"plain text that looks like an indicator", "a: 1\n", set_text("a", "- x"), "a: \"- x\"\n"},
        {"plain text that looks like a document marker", "- 1\n- 2\n",
         [](std::vector<YamlNode>& r) {
             // Both edits run in order on the same trees before anything is written.
             set_text("0", "---\tx")(r);
             set_text("1", "...")(r);
         },
         "- \"---\\tx\"\n- \"...\"\n"},
        {"single-quoted text with a line feed", "a: 'q'\n", set_text("a", "x\ny", ScalarStyle::SingleQuoted),
         "a: \"x\\ny\"\n"},
        {"literal keeps its header and the column its lines had", "a: |4\n    x\n",
         set_text("a", "new\n", ScalarStyle::Literal), "a: |4\n    new\n"},
        {"literal without final line feed", "a: 1\n", set_text("a", "x\ny", ScalarStyle::Literal), "a: |-\n  x\n  y\n"},
        {"literal with two final line feeds", "a: 1\n", set_text("a", "x\n\n", ScalarStyle::Literal),
         "a: |+\n  x\n\nb: 2\n"},
        {"literal in a sequence item", "- 1\n", set_text("0", "x\n", ScalarStyle::Literal), "- |\n    x\n"},
        {"literal root", "1\n", set_text("", "x\n", ScalarStyle::Literal), "|\n  x\n"},
        {"kept line feeds are not followed by the next entry's blank lines", "a: 1\n\n\nb: 2\n",
         set_text("a", "x\n\n", ScalarStyle::Literal), "a: |+\n  x\n\nb: 2\n"},
        {"literal made of line feeds only", "a: 1\n", set_text("a", "\n", ScalarStyle::Literal), "a: |+\n\n"},
        {"literal starting with blanks", "a: 1\n", set_text("a", "  x\ny\n", ScalarStyle::Literal),
         "a: |2\n    x\n  y\n"},
        {"folded lines stay apart", "a: 1\n", set_text("a", "x\ny\n\nz\n", ScalarStyle::Folded),
         "a: >\n  x\n\n  y\n\n\n  z\n"},
        {"folded line next to a more indented one", "a: 1\n", set_text("a", "x\n  y\n", ScalarStyle::Folded),
         "a: >\n  x\n    y\n"},
        {"empty collections", "a: 1\nb: 2\n",
         [](std::vector<YamlNode>& r) {
             assign("a", [] { return YamlNode::sequence({}); })(r);
             assign("b", [] { return YamlNode::mapping({}); })(r);
         },
         "a: []\nb: {}\n"},
        {"program-built list under a key is indentless", "a: 1\n",
         assign("a",
                [] {
                    std::vector<YamlNode> items;
                    items.push_back(YamlNode::scalar("x", ScalarStyle::Plain));
                    items.push_back(YamlNode::scalar("y", ScalarStyle::Plain));
                    return YamlNode::sequence(std::move(items));
                }),
         "a:\n- x\n- y\n"},
        {"literal with an inline comment keeps it on its header", "a: 1   # note\n",
         set_text("a", "x\n", ScalarStyle::Literal), "a: |   # note\n  x\n"},
        {"literal item starting with a blank counts its digit from the dash", "k:\n  - 1\n",
         set_text("k/0", " x\n", ScalarStyle::Literal), "k:\n  - |4\n       x\n"},
        {"root literal starting with a blank", "1\n", set_text("", "\tx\n", ScalarStyle::Literal), "|2\n  \tx\n"},
        {"literal inside a flow collection is quoted", "a: [1]\n", set_text("a/0", "x\n", ScalarStyle::Literal),
         "a: [\"x\\n\"]\n"},
        {"include node as value", "a: 1\nb: 2\n", include_at("a"), "a: !include part.yaml\nb: 2\n"},
        {"include node as item", "- 1\n- 2\n", include_at("1"), "- 1\n- !include part.yaml\n"},
        {"include node as root", "a: 1\n", include_at(""), "!include part.yaml\n"},
    };
    for (const auto& c : cases) {
        // Block-scalar chomping with a following entry: give that case its own input.
        if (std::string_view(c.name) == "literal with two final line feeds") {
            // The listed input "a: 1\n" has no b entry, so the expected "a: |+\n  x\n\nb: 2\n"
            // only holds for this input.
            run({c.name, "a: 1\nb: 2\n", c.edit, c.expected});
            continue;
        }
        // A directive node does not read back as its content; check the text only.
        run(c, !std::string_view(c.name).starts_with("include node"));
    }
}

// Symptom: a kept literal that ended the text without a line feed read back with one
// more line feed. Cause: its source text was copied and a line feed written after it.
TEST(RoundtripWriterLayout, BlockScalarAtTheEndOfTheTextIsWrittenAnew) {
    // The keep-chomped literal "t" ends the text without a line feed, so its content is "t" alone.
    auto roots = parse_roundtrip("a: 1\n---\n|+\n  t");
    ASSERT_TRUE(roots);
    roots->front().comments.modified = true;
    // Written anew, the content is given a strip header "|-" and the text still ends with a line
    // feed, so it reads back as "t" without one.
    const std::string out = render_document_text(*roots, std::nullopt, false, NullStyle::Keyword);
    EXPECT_EQ(out, "a: 1\n---\n|-\n  t\n");
}

// Symptom: a comment after a root literal whose lines stand at column 0 was read back
// as more of the literal. Cause: nothing closed the scalar before the comment line.
TEST(RoundtripWriterLayout, RootLiteralAtColumnZeroIsClosedBeforeItsFootComment) {
    // The document is emitted straight into a RoundTripWriter, not through render_document_text.
    // The expected output shows the "..." marker closing the column-0 literal before the comment
    // line.
    auto roots = parse_roundtrip("--- |\nx\n...\n# Empty\n");
    ASSERT_TRUE(roots);
    ASSERT_EQ(roots->size(), 1u);
    RoundTripWriter writer;
    emit_document(writer, roots->front());
    EXPECT_EQ(writer.out.str(), "---\n|\nx\n...\n# Empty\n");
    auto again = parse_roundtrip(writer.out.view());
    ASSERT_TRUE(again);
    EXPECT_EQ(debug_text(*roots, DebugDetail::shape), debug_text(*again, DebugDetail::shape));

    // Without any line the scalar's indentation is open too.
    roots = parse_roundtrip("--- >\n...\n# after\n");
    ASSERT_TRUE(roots);
    RoundTripWriter empty;
    emit_document(empty, roots->front());
    EXPECT_EQ(empty.out.str(), "---\n>\n...\n# after\n");
}

// Symptom: a folded value whose lines hold only spaces read back as another text once
// its parent moved to another column ("-\n a: >2\n    \n": " \n" became "").
// Cause: such a scalar was copied as if it had no lines to place; with an indentation
// digit, spaces past the content's indentation are text, so where they stand counts.
TEST(RoundtripWriterLayout, BlockScalarOfSpaceOnlyLinesFollowsItsParent) {
    // Worked case one: under "-" at column 0 the key a is at column 1, so with digit 2 the content
    // starts at column 3, and the four-space line holds the text " ". Under "- a:" the key moves
    // to column 2, content starts at 4, so five spaces keep that text. Case two: a at column 4
    // with digit 1 puts content at column 5, so five spaces are an empty line. At column 2 they
    // would become text, so the scalar is written with no lines as ">-".
    const Case cases[] = {
        {"spaces past the indentation are text", "-\n a: >2\n    \n", touch(), "- a: >2\n     \n"},
        {"empty lines that would become text", "-   a: >1\n     \n", touch(), "- a: >-\n"},
        {"empty lines that stay empty are copied", "- a: >1\n   \n", touch(), "- a: >1\n   \n"},
        {"without a digit every such line is empty", "-   a: >\n        \n", touch(), "- a: >\n        \n"},
    };
    // Every case is written anew, since copying is what moved the spaces.
    for (const auto& c : cases) run(c, true, true);
}

TEST(RoundtripWriterLayout, NullsByStyle) {
    struct Row {
        const char* name;
        std::string input;
        Edit edit;
        std::string keyword, blank, tilde;
    } rows[] = {
        {"assigned mapping value", "a: 1\nb: 2\n", assign_null("a"), "a: null\nb: 2\n", "a:\nb: 2\n", "a: ~\nb: 2\n"},
        {"assigned sequence item", "- 1\n- 2\n", assign_null("0"), "- null\n- 2\n", "-\n- 2\n", "- ~\n- 2\n"},
        {"assigned flow item", "a: [1]\n", assign_null("a/0"), "a: [null]\n", "a: [null]\n", "a: [~]\n"},
        {"source null value", "a:\nb: 1\n", touch(), "a:\nb: 1\n", "a:\nb: 1\n", "a:\nb: 1\n"},
        {"source null item", "-\n- 1\n", touch(), "-\n- 1\n", "-\n- 1\n", "-\n- 1\n"},
        {"source null with an anchor", "a: &n\nb: *n\n", touch(), "a: &n null\nb: *n\n", "a: &n null\nb: *n\n",
         "a: &n null\nb: *n\n"},
    };
    for (const auto& r : rows) {
        // Source nulls are shown as the writer lays them out when written anew.
        const bool anew = std::string_view(r.name).starts_with("source");
        run({r.name, r.input, r.edit, r.keyword, NullStyle::Keyword}, true, anew);
        run({r.name, r.input, r.edit, r.blank, NullStyle::Blank}, true, anew);
        run({r.name, r.input, r.edit, r.tilde, NullStyle::Tilde}, true, anew);
    }
}

TEST(RoundtripWriterLayout, StreamsAndUpgradedHeads) {
    struct Row {
        const char* name;
        std::string input;
        bool edited;
        std::string expected;
    } rows[] = {
        {"documents joined by ---", "a: 1\n---\nb: 2\n", true, "a: 1\n---\nb: 2\n"},
        {"document with directives after another", "a: 1\n...\n%YAML 1.2\n---\nb: 2\n", true,
         "a: 1\n...\n%YAML 1.2\n---\nb: 2\n"},
        {"byte-order mark first",
         "\xEF\xBB\xBF"
         "a: 1\n",
         true,
         "\xEF\xBB\xBF"
         "a: 1\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        auto roots = parse_roundtrip(r.input);
        ASSERT_TRUE(roots);
        // Only the last document is flagged; the earlier documents, the markers and the byte-order
        // mark must still come back as in the source.
        if (r.edited) roots->back().comments.modified = true;
        EXPECT_EQ(render_document_text(*roots, r.input, false, NullStyle::Keyword), r.expected);
    }

    struct Upgrade {
        const char* name;
        std::string input;
        std::string expected;
    } upgrades[] = {
        {"plain document", "a: 1\n", "%YAML 1.2\n---\na: 1\n"},
        {"old version line replaced", "%YAML 1.1\n---\na: 1\n", "%YAML 1.2\n---\na: 1\n"},
        {"other directives kept", "%YAML 1.1\n%TAG !e! tag:e:\n--- a\n", "%YAML 1.2\n%TAG !e! tag:e:\n--- a\n"},
        {"byte-order mark stays first",
         "\xEF\xBB\xBF"
         "a: 1\n",
         "\xEF\xBB\xBF%YAML 1.2\n---\na: 1\n"},
        {"empty text", "", "%YAML 1.2\n---\n"},
        {"comment above the start marker", "# c\n---\na: 1\n", "%YAML 1.2\n# c\n---\na: 1\n"},
        {"comment above directives", "# c\n%YAML 1.1\n---\na: 1\n", "%YAML 1.2\n# c\n---\na: 1\n"},
        {"comment above content", "# c\na: 1\n", "%YAML 1.2\n---\n# c\na: 1\n"},
        {"marker glued to text is content", "---x: 1\n", "%YAML 1.2\n---\n---x: 1\n"},
    };
    for (const auto& u : upgrades) {
        SCOPED_TRACE(u.name);
        auto roots = parse_roundtrip(u.input);
        ASSERT_TRUE(roots);
        // Passing true asks for a "%YAML 1.2" head. An existing version line is replaced in place,
        // and a comment above the content goes below a new "---". A line starting "---x" is
        // content, not a marker, so a marker is still added.
        EXPECT_EQ(render_document_text(*roots, u.input, true, NullStyle::Keyword), u.expected);
    }
}

}  // namespace

// An included file written back after an edit keeps its own layout, its later
// documents and its trailing comments.
TEST(RoundtripWriterLayout, IncludedFileTextKeepsAllButTheEdit) {
    const std::string file = "# included\nk: 1   # c\nlist: [a, b]\n---\nsecond: doc\n# trailing\n";
    // The same 3 is passed when reading, in the IncludeSource and when writing the bytes back, so
    // the three calls agree on it.
    auto roots = parse_roundtrip_include(file, 3);
    ASSERT_TRUE(roots);
    YamlNode& root = roots->front();
    root.set_source(IncludeSource{"!include", "inc.yaml", 3});
    set_text("k", "2")(*roots);
    auto text = emit_document_bytes_into(root, file, 3);
    ASSERT_TRUE(text);
    // Only the edited value changes; its spacing and "# c" comment, the second document and the
    // trailing comment are all kept.
    EXPECT_EQ(*text, "# included\nk: 2   # c\nlist: [a, b]\n---\nsecond: doc\n# trailing\n");
    // A root that no longer fits the text is refused, for the caller to write anew.
    YamlNode other = YamlNode::scalar("x", ScalarStyle::Plain);
    other.comments.modified = true;
    // A lone flagged scalar has no place in this text, so the call gives back nothing and leaves
    // the caller to write the file anew.
    EXPECT_FALSE(emit_document_bytes_into(other, file, 3));
}

// An alias whose anchor is gone would be written as text that does not read; the
// document layer refuses such edits, and the writer refuses such trees on its own.
TEST(RoundtripWriterLayout, AliasWithoutItsAnchorIsRefusedNotWritten) {
    const std::string text = "a: &x 1\nb: *x\n";
    auto roots = parse_roundtrip(text);
    ASSERT_TRUE(roots);
    YamlNode& anchored = (*roots)[0].entries()[0].value;
    // Dropping the anchor from a's value leaves b's "*x" pointing at nothing.
    anchored.set_anchor(std::nullopt);
    anchored.comments.modified = true;
    // render_document_checked reports the dangling alias as an error message, not text.
    auto written = render_document_checked(*roots, text, false, NullStyle::Keyword);
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().find("alias '*x' has no anchor"), std::string::npos) << written.error();
    // alias_without_anchor finds the same problem on the trees alone and returns the anchor name
    // without the asterisk.
    EXPECT_EQ(alias_without_anchor(*roots), std::optional<std::string>("x"));
}
