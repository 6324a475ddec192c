// Node records: the structural debug text at each detail, moves and explicit copies,
// and the walk and release of trees far deeper than any call stack could hold.
#include <gtest/gtest.h>
#include <pthread.h>

#include <string>

#include "roundtrip/node.hpp"

using namespace corvane;
using namespace corvane::roundtrip;

namespace {

const char* const blank_rest =
    "span: Span { file_id: 0, line: 0, column: 0, offset: 0 }, end_offset: 0, end_line: 0, end_column: 0, "
    "anchor: None, tag: None, comments: Comments { blank_before: 0, head: [], inline: None, inline_spaces: 0, "
    "value_pad: 0, compact: false, raw: None, foot: [], modified: false }, style: Block, source: None, "
    "explicit_start: false, directives: [], leading_bom: false, synthetic: false, explicit_key: false }";

// Runs fn on a thread whose stack is far too small for a recursive walk of the trees
// the tests build.
template <class F>
void on_small_stack(F fn) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t thread;
    auto trampoline = [](void* p) -> void* {
        (*static_cast<F*>(p))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, trampoline, &fn), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

}  // namespace

TEST(RoundtripNode, DebugTextOfKindsAndRecords) {
    struct Case {
        std::string got;
        std::string want;
    } cases[] = {
        {debug_text_kind(YamlNode()), "Null"},
        {debug_text_kind(YamlNode::alias("x")), "Alias(\"x\")"},
        {debug_text_kind(YamlNode::scalar("say \"hi\"\n\t\\ \x01\xC2\x9F\xE2\x80\xA8 \xC3\xA9", ScalarStyle::Literal)),
         "Scalar(\"say \\\"hi\\\"\\n\\t\\\\ \\u{1}\\u{9f}\\u{2028} \xC3\xA9\", Literal)"},
        {debug_text(Span{0, 0, 1, 1}), "Span { file_id: 0, line: 0, column: 1, offset: 1 }"},
        {debug_text(YamlNode()), std::string("YamlNode { kind: Null, ") + blank_rest},
        {debug_text_kind(YamlNode::sequence({})), "Sequence([])"},
        {debug_text(PathSegment::make_index(3)) + debug_text(PathSegment::make_key_node("k")),
         "Index(3)KeyNode(\"k\")"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.got, c.want);

    std::vector<YamlNode> items;
    items.push_back(YamlNode());
    EXPECT_EQ(debug_text_kind(YamlNode::sequence(std::move(items))),
              std::string("Sequence([YamlNode { kind: Null, ") + blank_rest + "])");

    std::vector<MappingEntry> entries;
    entries.push_back({YamlNode::scalar("a", ScalarStyle::Plain), YamlNode::alias("b")});
    YamlNode m = YamlNode::mapping(std::move(entries), CollectionStyle::Flow);
    m.set_anchor("x");
    m.set_tag("!t");
    m.head_comments_mut().push_back("h");
    m.set_source(IncludeSource{"!include", "f.yaml", 2});
    m.set_directives({"YAML 1.2"});
    std::string text = debug_text(m);
    for (const char* part : {"kind: Mapping([(YamlNode { kind: Scalar(\"a\", Plain), ",
                             "(\"b\"), span:", "anchor: Some(\"x\"), tag: Some(\"!t\")", "head: [\"h\"]", "style: Flow",
                             "source: Some(IncludeSource { tag: \"!include\", target: \"f.yaml\", target_file_id: "
                             "Some(2) })",
                             "directives: [\"YAML 1.2\"]"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part << "\n in " << text;
    }
}

// The compact forms tests compare trees with: what a reader sees, then how it is laid out.
TEST(RoundtripNode, ShapeAndLayoutDebugTexts) {
    std::vector<MappingEntry> entries;
    entries.push_back({YamlNode::scalar("a", ScalarStyle::Plain), YamlNode::alias("b")});
    YamlNode tagged = YamlNode::scalar("null", ScalarStyle::Plain);
    tagged.set_tag("!!str");
    entries.push_back({YamlNode::scalar("Null", ScalarStyle::Plain), std::move(tagged)});
    std::vector<YamlNode> items;
    items.push_back(YamlNode());
    items.push_back(YamlNode::scalar("~", ScalarStyle::SingleQuoted));
    items.push_back(YamlNode::scalar("x\n", ScalarStyle::Literal));
    entries.push_back({YamlNode::scalar("", ScalarStyle::Plain), YamlNode::sequence(std::move(items))});
    YamlNode m = YamlNode::mapping(std::move(entries), CollectionStyle::Flow);
    m.set_anchor("x");
    m.set_tag("!t");
    m.span = Span{0, 1, 2, 9};
    m.end_offset = 30;
    m.comments.value_pad = 1;
    m.comments.compact = true;
    m.explicit_key = true;
    m.explicit_start = true;
    m.leading_bom = true;
    m.set_directives({"YAML 1.2"});
    m.head_comments_mut().push_back("left out of both");
    // Plain null words read as empty nodes unless another tag says otherwise.
    EXPECT_EQ(debug_text(m, DebugDetail::shape), R"(&x !t {"a": *b, ~: !!str "null", ~: [~, "~", "x\n"]})");
    EXPECT_EQ(debug_text(m, DebugDetail::layout), R"(&x !t {P"a"@0:0-0: *b@0:0-0, P"Null"@0:0-0: !!str P"null"@0:0-0, )"
                                                  R"(P""@0:0-0: [~@0:0-0, S"~"@0:0-0, L"x\n"@0:0-0]@0:0-0}@1:2-30 )"
                                                  R"(flow pad1 compact explicit_key explicit_start bom %YAML 1.2)");

    std::vector<YamlNode> roots;
    roots.push_back(YamlNode::alias("a"));
    roots.push_back(YamlNode());
    EXPECT_EQ(debug_text(roots, DebugDetail::shape), "*a | ~");
}

TEST(RoundtripNode, MovesLeaveBlankAndCloneIsDeep) {
    std::vector<MappingEntry> entries;
    entries.push_back({YamlNode::scalar("a", ScalarStyle::Plain), YamlNode::scalar("1", ScalarStyle::Plain)});
    entries.push_back({YamlNode::scalar("a", ScalarStyle::Plain), YamlNode::scalar("2", ScalarStyle::Plain)});
    YamlNode m = YamlNode::mapping(std::move(entries));
    m.set_anchor("x");
    m.comments.blank_before = 3;
    YamlNode copy = m.clone();
    EXPECT_EQ(debug_text(copy), debug_text(m));
    copy.entries()[0].value.set_scalar("changed", ScalarStyle::DoubleQuoted);
    EXPECT_EQ(m.entries()[0].value.text(), "1");  // the copy shares nothing

    YamlNode moved = std::move(m);
    EXPECT_EQ(m.kind(), NodeKind::Null);    // NOLINT(bugprone-use-after-move): a moved-from node is blank
    ASSERT_EQ(moved.entries().size(), 2u);  // duplicate keys stay separate pairs
    EXPECT_EQ(moved.entries()[1].key.text(), "a");
    EXPECT_EQ(moved.entries()[1].value.text(), "2");
    EXPECT_EQ(*moved.anchor(), "x");
}

// Texts are kept in place up to a length and in a block of their own past it; every
// length must read back byte for byte through moves, copies and replacement, the
// replacement taken from the node's own text included.
TEST(RoundtripNode, TextsOfEveryLengthSurviveMovesCopiesAndReplacement) {
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"one byte", "a"},
        {"longest kept in place", "abcdefghi"},
        {"shortest in a block", "abcdefghij"},
        {"inner zero bytes", std::string("a\0b\0c\0d\0e\0f\0g", 13)},
        {"longest with its length on the node", std::string(0x7FFE, 'y')},
        {"shortest with its length in its block", std::string(0x7FFF, 'z')},
        {"multi-byte characters", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"long", std::string(100000, 'x') + "end"},
    };
    EXPECT_EQ(YamlNode::scalar(std::string_view(), ScalarStyle::Plain).text(), "");  // a view with no data
    for (const auto& c : cases) {
        for (NodeKind kind : {NodeKind::Scalar, NodeKind::Alias}) {
            YamlNode node = kind == NodeKind::Scalar ? YamlNode::scalar(c.text, ScalarStyle::SingleQuoted)
                                                     : YamlNode::alias(c.text);
            EXPECT_EQ(node.text(), c.text) << c.name;
            YamlNode moved = std::move(node);
            EXPECT_EQ(moved.text(), c.text) << c.name;
            EXPECT_EQ(moved.kind(), kind) << c.name;
            EXPECT_EQ(node.text(), "") << c.name;  // NOLINT(bugprone-use-after-move): a moved-from node is blank
            YamlNode copy = moved.clone();
            moved = YamlNode::scalar("other", ScalarStyle::Plain);  // the copy owns its own bytes
            EXPECT_EQ(copy.text(), c.text) << c.name;
        }
        // Replacing a scalar's text with a piece of itself, and with other lengths.
        YamlNode node = YamlNode::scalar(c.text, ScalarStyle::Plain);
        node.set_scalar(node.text().substr(node.text().size() / 2), ScalarStyle::DoubleQuoted);
        EXPECT_EQ(node.text(), c.text.substr(c.text.size() / 2)) << c.name;
        EXPECT_EQ(node.scalar_style(), ScalarStyle::DoubleQuoted) << c.name;
        for (const auto& other : cases) {
            node.set_scalar(other.text, ScalarStyle::Plain);
            EXPECT_EQ(node.text(), other.text) << c.name << " then " << other.name;
        }
    }
}

TEST(RoundtripNode, DeepTreesPrintAndReleaseOnSmallStack) {
    on_small_stack([] {
        for (bool as_mapping : {false, true}) {
            YamlNode tree = YamlNode::scalar("leaf", ScalarStyle::Plain);
            for (int i = 0; i < 100000; ++i) {
                if (as_mapping) {
                    std::vector<MappingEntry> e;
                    e.push_back({YamlNode::scalar("k", ScalarStyle::Plain), std::move(tree)});
                    tree = YamlNode::mapping(std::move(e));
                } else {
                    std::vector<YamlNode> items;
                    items.push_back(std::move(tree));
                    tree = YamlNode::sequence(std::move(items));
                }
            }
            // The debug text walks under the recursion guard as well.
            std::string brackets = as_mapping ? R"({"k": )" : "[";
            std::string closing = as_mapping ? "}" : "]";
            std::string want;
            for (int i = 0; i < 100000; ++i) want += brackets;
            want += R"("leaf")";
            for (int i = 0; i < 100000; ++i) want += closing;
            EXPECT_EQ(debug_text(tree, DebugDetail::shape), want);
            if (as_mapping) {
                drop_yaml_node_iterative(std::move(tree));
                EXPECT_EQ(tree.kind(), NodeKind::Null);
            }
            // the sequence is released by its destructor
        }
    });
}
