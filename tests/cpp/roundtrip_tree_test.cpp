// Passes over composed trees (duplicate keys, YAML 1.1 warnings, the upgrade) and the
// anchor machinery (definitions, expanded copies within their limits, detached
// copies, paths).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text.hpp"
#include "roundtrip/anchors.hpp"
#include "roundtrip/composer.hpp"
#include "roundtrip/passes.hpp"
#include "roundtrip/values.hpp"

using namespace corvane;
using namespace corvane::roundtrip;
using resolver::ResolveMode;

namespace {

// Records a non-fatal failure and returns an empty vector when parsing fails, so the rest of the
// test still runs and reports.
std::vector<YamlNode> compose(const std::string& text) {
    auto roots = parse_roundtrip(text);
    if (!roots) ADD_FAILURE() << text << ": " << roots.error().message;
    return roots ? std::move(*roots) : std::vector<YamlNode>{};
}

// Joins the debug text of each segment, giving for example "[Key(\"x\"), Index(0)]", with "[]" for
// the empty path.
std::string path_text(const Path& path) {
    std::string out;
    for (const auto& seg : path) out += (out.empty() ? "" : ", ") + debug_text(seg);
    return "[" + out + "]";
}

}  // namespace

// Keys are compared by fingerprint, so "1" and "1.0", or "true" and "1", collide under YAML 1.2,
// while "1" and "'1'" do not. Under 1.1, "yes" and "true" collide. Plain "<<" merge keys may
// repeat, and aliases compare by name. The error points at the later key with a 0-based position;
// each warning states the same place 1-based.
TEST(RoundtripPasses, DuplicateKeys) {
    struct Case {
        ResolveMode mode;
        std::string input;
        const char* error;  // nullptr: no duplicate
        // 0-based position of the repeated key: in "{~: 1, null: 2}", "null" sits at column 7, and
        // the warning calls it column 8.
        std::uint32_t line, column;
        std::vector<std::string> warnings;
    } cases[] = {
        {ResolveMode::Yaml12,
         "a: 1\nb: 2\na: 3",
         "duplicate mapping key: a",
         2,
         0,
         {"duplicate mapping key 'a' at line 3, column 1; keeping the last value"}},
        {ResolveMode::Yaml12,
         "1: x\n1.0: y",
         "duplicate mapping key: 1.0",
         1,
         0,
         {"duplicate mapping key '1.0' at line 2, column 1; keeping the last value"}},
        {ResolveMode::Yaml12,
         "true: x\n1: y",
         "duplicate mapping key: 1",
         1,
         0,
         {"duplicate mapping key '1' at line 2, column 1; keeping the last value"}},
        {ResolveMode::Yaml12, "1: x\n'1': y", nullptr, 0, 0, {}},
        {ResolveMode::Yaml12,
         "{~: 1, null: 2}",
         "duplicate mapping key: null",
         0,
         7,
         {"duplicate mapping key 'null' at line 1, column 8; keeping the last value"}},
        {ResolveMode::Yaml12, "a: &a {x: 1}\nb: &b {y: 2}\nc:\n  <<: *a\n  <<: *b", nullptr, 0, 0, {}},
        // A quoted "<<" is an ordinary key: only merge keys may repeat.
        {ResolveMode::Yaml12,
         "'<<': 1\n'<<': 2",
         "duplicate mapping key: <<",
         1,
         0,
         {"duplicate mapping key '<<' at line 2, column 1; keeping the last value"}},
        {ResolveMode::Yaml12,
         "a: &k x\n*k : 1\n*k : 2",
         "duplicate mapping key: Alias(\"k\")",
         2,
         0,
         {"duplicate mapping key 'Alias(\"k\")' at line 3, column 1; keeping the last value"}},
        // Keys Python finds equal: big integers with "+" or "_", integral floats.
        {ResolveMode::Yaml12,
         "+99999999999999999999: a\n99999999999999999999: b",
         "duplicate mapping key: 99999999999999999999",
         1,
         0,
         {"duplicate mapping key '99999999999999999999' at line 2, column 1; keeping the last value"}},
        {ResolveMode::Yaml11,
         "99_999_999_999_999_999_999: a\n99999999999999999999: b",
         "duplicate mapping key: 99999999999999999999",
         1,
         0,
         {"duplicate mapping key '99999999999999999999' at line 2, column 1; keeping the last value"}},
        {ResolveMode::Yaml12,
         "1e20: a\n100000000000000000000: b",
         "duplicate mapping key: 100000000000000000000",
         1,
         0,
         {"duplicate mapping key '100000000000000000000' at line 2, column 1; keeping the last value"}},
        // The key's subtree is checked before the value's, and both before later keys.
        {ResolveMode::Yaml12,
         "? {x: 1, x: 2}\n: {y: 1, y: 2}\nz: 1\nz: 2",
         "duplicate mapping key: x",
         0,
         9,
         {"duplicate mapping key 'x' at line 1, column 10; keeping the last value",
          "duplicate mapping key 'y' at line 2, column 10; keeping the last value",
          "duplicate mapping key 'z' at line 4, column 1; keeping the last value"}},
        {ResolveMode::Yaml11,
         "a: {yes: 1, true: 2}",
         "duplicate mapping key: true",
         0,
         12,
         {"duplicate mapping key 'true' at line 1, column 13; keeping the last value"}},
        {ResolveMode::Yaml12, "a: {yes: 1, true: 2}", nullptr, 0, 0, {}},
    };
    for (const auto& c : cases) {
        auto roots = compose(c.input);
        auto error = first_duplicate_key_error(roots, c.mode);
        if (c.error == nullptr) {
            // The streamed message is evaluated only when the expectation fails, which is when
            // error holds a value.
            EXPECT_FALSE(error.has_value()) << c.input << ": " << error->message;
        } else {
            ASSERT_TRUE(error.has_value()) << c.input;
            EXPECT_EQ(error->message, c.error) << c.input;
            EXPECT_EQ(error->span.line, c.line) << c.input;
            EXPECT_EQ(error->span.column, c.column) << c.input;
        }
        EXPECT_EQ(duplicate_key_warnings(roots, c.mode), c.warnings) << c.input;
    }

    auto seq_keys = compose("[a]: 1\n[a]: 2");
    auto error = first_duplicate_key_error(seq_keys, ResolveMode::Yaml12);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, "duplicate mapping key: " + debug_text_kind(seq_keys[0].entries()[1].key));
    EXPECT_TRUE(
        error->message.starts_with("duplicate mapping key: Sequence([YamlNode { kind: Scalar(\"a\", Plain), "
                                   "span: Span { file_id: 0, line: 1, column: 1, offset: 8 }"))
        << error->message;
}

// yaml11_warnings names each plain scalar whose type changes between 1.1 and 1.2, with 1-based
// positions; the upgrade then rewrites those scalars. The layout text is line:column-end offset.
// The upgraded "15" keeps the span 2-5 of the original "017", so a rewrite leaves the source
// positions alone.
TEST(RoundtripPasses, Yaml11WarningsAndUpgrade) {
    struct Case {
        ResolveMode mode;
        const char* input;
        std::vector<std::string> warnings;
        const char* upgraded;  // layout debug text after the upgrade
    } cases[] = {
        {ResolveMode::Yaml11,
         "v: yes",
         {"YAML 1.1 syntax 'yes' resolves as bool in 1.1 but str in 1.2 at line 1, column 4"},
         R"({P"v"@0:0-1: P"true"@0:3-6 pad1}@0:0-6)"},
        {ResolveMode::Yaml11, "v: 'yes'", {}, R"({P"v"@0:0-1: S"yes"@0:3-8 pad1}@0:0-8)"},
        {ResolveMode::Yaml11,
         "- 017\n- 1_000\n- ~\n- 1e5",
         {"YAML 1.1 syntax '017' resolves as int in 1.1 but str in 1.2 at line 1, column 3",
          "YAML 1.1 syntax '1_000' resolves as int in 1.1 but str in 1.2 at line 2, column 3"},
         R"([P"15"@0:2-5 pad1, P"1000"@1:2-13 pad1, P"~"@2:2-17 pad1, P"1e5"@3:2-23 pad1]@0:0-23)"},
        {ResolveMode::Yaml11, "k: 0o17", {}, R"({P"k"@0:0-1: S"0o17"@0:3-7 pad1}@0:0-7)"},
        {ResolveMode::Yaml11Compat, "[y, 1e5]", {}, R"([P"y"@0:1-2, S"1e5"@0:4-7]@0:0-7 flow)"},
        {ResolveMode::Yaml12, "[yes, .NaN]", {}, R"([P"yes"@0:1-4, P".nan"@0:6-10]@0:0-10 flow)"},
    };
    for (const auto& c : cases) {
        auto roots = compose(c.input);
        // Warnings are taken before the upgrade, which would otherwise have rewritten the texts
        // they report.
        EXPECT_EQ(yaml11_warnings(roots, c.mode), c.warnings) << c.input;
        for (auto& root : roots) upgrade_plain_scalars(root, c.mode);
        EXPECT_EQ(debug_text(roots, DebugDetail::layout), c.upgraded) << c.input;
    }
}

// Definitions are looked up in two ways. By name, the last "&x" wins (entry 4). For a given alias,
// the definition before it wins (entry 1 for "c"). The table's copy of y keeps the x it saw when y
// was written. anchor_path instead reports the first definition in document order.
TEST(RoundtripAnchors, AliasesMeanTheMostRecentDefinition) {
    auto roots = compose("a: &x 1\nb: &x 2\nc: *x\nd: &y [*x]\ne: &x 3\nf: *y");
    const YamlNode& root = roots[0];
    const YamlNode& alias_c = root.entries()[2].value;
    AnchorDefinitions defs;
    collect_anchor_nodes(root, defs);
    EXPECT_EQ(defs.find("x"), &root.entries()[4].value);  // the most recent definition, by name
    EXPECT_EQ(defs.resolve(alias_c), &root.entries()[1].value);

    AnchorTable table = build_anchor_table(roots);
    EXPECT_EQ(debug_text(*table.find("x"), DebugDetail::shape), R"(&x "3")");
    EXPECT_EQ(debug_text(*table.find_for(alias_c), DebugDetail::shape), R"(&x "2")");
    // Inside a copy, an alias means what it meant where it was written.
    EXPECT_EQ(debug_text(*table.find_for(root.entries()[5].value), DebugDetail::shape), R"([&x "2"])");
    EXPECT_EQ(path_text(*alias_target_path(root, alias_c)), "[Key(\"b\")]");
    EXPECT_EQ(path_text(*anchor_path(root, "x")), "[Key(\"a\")]");
}

TEST(RoundtripAnchors, ChainStopsAfterOneHundredAliases) {
    std::string text = "a0: &a0 [x]\n";
    for (int i = 1; i <= 101; ++i) text += format("a{}: &a{} [*a{}]\n", i, i, i - 1);
    auto roots = compose(text);
    AnchorTable table = build_anchor_table(roots);
    // Follows first items down through nested sequences and reports the depth reached and the
    // leaf's shape.
    auto depth_to_leaf = [](const YamlNode* n) {
        std::string tail;
        int depth = 0;
        while (n->kind() == NodeKind::Sequence) {
            n = &n->items()[0];
            ++depth;
        }
        return format("{}:{}", depth, debug_text(*n, DebugDetail::shape));
    };
    EXPECT_EQ(depth_to_leaf(table.find("a100")), R"(101:"x")");  // complete
    const YamlNode* cut = table.find("a101");
    // 101 sequences, then the null that stands where a0's sequence would be.
    EXPECT_EQ(depth_to_leaf(cut), "101:~");
    const YamlNode* leaf = cut;
    while (leaf->kind() == NodeKind::Sequence) leaf = &leaf->items()[0];
    EXPECT_EQ(leaf->span.line, 0u);  // a0's definition
    EXPECT_EQ(leaf->span.column, 8u);
}

// The copy budget caps expansion at a million nodes. l1 must still expand fully into ten lists of
// ten "x", while the deepest anchor shows a "~" where copying stopped.
TEST(RoundtripAnchors, BudgetsBoundHostileDocuments) {
    // Nine levels of ten aliases each would expand to 10^9 nodes.
    std::string bomb = "l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
    for (int i = 1; i <= 9; ++i) {
        bomb += format("l{}: &l{} [", i, i);
        for (int j = 0; j < 10; ++j) bomb += format("{}*l{}", j ? ", " : "", i - 1);
        bomb += "]\n";
    }
    auto roots = compose(bomb);
    AnchorTable table = build_anchor_table(roots);
    EXPECT_LE(table.nodes_copied(), 1'000'000u);
    std::string l0 = "[", l1 = "[";
    for (int j = 0; j < 10; ++j) l0 += j ? R"(, "x")" : R"("x")";
    for (int j = 0; j < 10; ++j) l1 += (j ? ", " : "") + l0 + "]";
    EXPECT_EQ(debug_text(*table.find("l1"), DebugDetail::shape), l1 + "]");
    EXPECT_NE(debug_text(*table.find("l9"), DebugDetail::shape).find('~'), std::string::npos);  // cut short

    // Ten thousand aliases of one large anchor: the table copies the anchor once.
    std::string many = "big: &b [";
    for (int i = 0; i < 100'000; ++i) many += i ? ", 1" : "1";
    many += "]\nuse:\n";
    for (int i = 0; i < 10'000; ++i) many += format("  ? *b\n  : {}\n", i);
    auto big = compose(many);
    AnchorTable shared = build_anchor_table(big);
    // 100,000 items plus their sequence: the anchor is copied once however many aliases use it,
    // and each alias gets the same pointer.
    EXPECT_EQ(shared.nodes_copied(), 100'001u);
    const auto& uses = big[0].entries()[1].value.entries();
    ASSERT_EQ(uses.size(), 10'000u);
    EXPECT_EQ(shared.find_for(uses.back().key), shared.find("b"));

    // An alias that names nothing (possible after edits) becomes a null where it stood.
    auto edited = compose("a: &x [1, 2]");
    edited[0].entries()[0].value.items().push_back(YamlNode::alias("gone"));
    edited[0].entries()[0].value.items().back().span = Span{0, 4, 2, 40};
    AnchorTable t = build_anchor_table(edited);
    EXPECT_EQ(debug_text(*t.find("x"), DebugDetail::shape), R"(["1", "2", ~])");
    EXPECT_EQ(t.find("x")->items()[2].span.line, 4u);
}

// A detached copy drops the anchor and keeps comments, and its end offset collapses to its start
// (19-19). Copying an alias yields the defined node at the definition's position, and an alias
// with no definition yields a null that keeps the alias's comments.
TEST(RoundtripAnchors, DetachedCopies) {
    auto roots = compose("a: &a [1, 2]\nb: &s x  # note\nc: *a\n");
    const YamlNode& root = roots[0];
    AnchorDefinitions defs;
    collect_anchor_nodes(root, defs);
    // One budget is shared by the three copies below.
    CopyBudget budget{1'000'000};
    YamlNode s = detach_copy_guarded(root.entries()[1].value, defs, 0, budget);
    EXPECT_EQ(debug_text(s, DebugDetail::layout), R"(P"x"@1:6-19)");  // no anchor, comments kept, ends at its start
    EXPECT_EQ(s.inline_comment().value_or(""), "note");
    YamlNode a = detach_copy_guarded(root.entries()[2].value, defs, 0, budget);
    EXPECT_EQ(debug_text(a, DebugDetail::layout), R"([P"1"@0:7-7, P"2"@0:10-10]@0:6-6 flow)");  // where a was defined
    YamlNode dangling = YamlNode::alias("nowhere");
    dangling.set_inline_comment("kept");
    YamlNode d = detach_copy_guarded(dangling, defs, 0, budget);
    EXPECT_EQ(d.kind(), NodeKind::Null);
    EXPECT_EQ(d.inline_comment().value_or(""), "kept");
}

// anchor_path reports the first definition. An anchor on a key node gives a KeyNode segment. An
// anchor inside a collection key is not reached by any path function, though collect_anchor_nodes
// still records it. collect_anchor_paths lists every definition in document order, duplicates
// included.
TEST(RoundtripAnchors, Paths) {
    struct Case {
        const char* input;
        const char* name;
        const char* anchor_path;  // nullptr: not found
        const char* anchors;      // collect_anchor_paths from the root
        const char* aliases;      // collect_alias_paths for `name`
    } cases[] = {
        {"k: &a v", "a", "[Key(\"k\")]", "a=[Key(\"k\")]", ""},
        {"&a k: v", "a", "[KeyNode(\"k\")]", "a=[KeyNode(\"k\")]", ""},
        {"- &a 1\n- &a 2\n- *a", "a", "[Index(0)]", "a=[Index(0)] a=[Index(1)]", "[Index(2)]"},
        {"{&k a: 1}: v", "k", nullptr, "", ""},
        {"x: {y: [&q 1, *q]}", "q", "[Key(\"x\"), Key(\"y\"), Index(0)]", "q=[Key(\"x\"), Key(\"y\"), Index(0)]",
         "[Key(\"x\"), Key(\"y\"), Index(1)]"},
    };
    for (const auto& c : cases) {
        auto roots = compose(c.input);
        auto found = anchor_path(roots[0], c.name);
        EXPECT_EQ(found ? path_text(*found) : std::string("none"), c.anchor_path ? c.anchor_path : "none") << c.input;
        std::vector<std::pair<std::string, Path>> anchors;
        collect_anchor_paths(roots[0], {}, anchors);
        std::string got;
        for (const auto& [n, p] : anchors) got += (got.empty() ? "" : " ") + n + "=" + path_text(p);
        EXPECT_EQ(got, c.anchors) << c.input;
        std::vector<Path> aliases;
        collect_alias_paths(roots[0], c.name, {}, aliases);
        got.clear();
        for (const auto& p : aliases) got += (got.empty() ? "" : " ") + path_text(p);
        EXPECT_EQ(got, c.aliases) << c.input;
    }
    AnchorDefinitions defs;
    auto key_anchor = compose("{&k a: 1}: v");
    collect_anchor_nodes(key_anchor[0], defs);
    EXPECT_NE(defs.find("k"), nullptr);  // the definitions map still sees it
}

// "<<" counts as a merge key when plain, or when tagged merge either through the "!!" handle or in
// verbatim form. A quoted "<<" is not a merge key, and neither is a "<<" tagged "!str".
// node_is_collection follows aliases through the table, and an alias the table does not know is
// not a collection.
TEST(RoundtripValues, MergeKeysAndCollections) {
    auto roots = compose(
        "a: &m {k: 1}\nb: &s x\n<<: *m\n'<<': 1\n!!merge x: 2\n!<tag:yaml.org,2002:merge> [y]: 3\n"
        "!str <<: 4\nc: *m\nd: *s\n");
    const auto& e = roots[0].entries();
    struct Case {
        std::size_t entry;
        bool merge;
    } keys[] = {{0, false}, {2, true}, {3, false}, {4, true}, {5, true}, {6, false}};  // 5: the verbatim form
    for (const auto& k : keys) EXPECT_EQ(is_merge_key(e[k.entry].key), k.merge) << k.entry;
    AnchorTable table = build_anchor_table(roots);
    EXPECT_TRUE(node_is_collection(e[7].value, table));
    EXPECT_FALSE(node_is_collection(e[8].value, table));
    EXPECT_TRUE(node_is_collection(e[0].value, table));
    EXPECT_FALSE(node_is_collection(YamlNode::alias("unknown"), table));
    EXPECT_EQ(follow_alias(e[7].value, table), table.find("m"));
}

// The merge rule on expanded node trees (the schema check's copies) gives what the
// decoder's merge pass gives on the same text.
TEST(RoundtripValues, MergeKeysOnExpandedTrees) {
    // Explicit keys beat merged ones, and merged keys take the merge key's place in the order.
    // Earlier merge sources win over later ones. A null merge value is ignored. Non-mapping merge
    // values are gathered under a "<<" key unless a quoted "<<" already holds one. Keys equal by
    // value, such as 1, 1.0 and true, count as one. Nested mappings are merged as well.
    struct Case {
        const char* input;
        const char* expected;
    } cases[] = {
        {"{<<: {a: 1, b: 2}, b: 3}", R"({"a": "1", "b": "3"})"},
        {"{b: 3, <<: {a: 1, b: 2}}", R"({"b": "3", "a": "1"})"},
        {"{<<: [{k: 1}, {k: 2, j: 3}]}", R"({"k": "1", "j": "3"})"},
        {"{<<: {k: 1}, <<: {k: 2}}", R"({"k": "1"})"},
        {"{a: 1, <<: {z: 0}, a: 2}", R"({"a": "2", "z": "0"})"},
        {"{<<: ~, a: 1}", R"({"a": "1"})"},
        {"{<<: [{k: 1}, 5, [6, 7]], <<: 8}", R"({"k": "1", "<<": ["5", ["6", "7"], "8"]})"},
        {"{'<<': 1, <<: 5}", R"({"<<": "1"})"},
        {"{<<: 5, '<<': 1, <<: 6}", R"({"<<": "1"})"},
        {"{1: i, <<: {1.0: f, true: t}}", R"({"1": "i"})"},
        {"{<<: {a: 1, a: 2}}", R"({"a": "2"})"},
        {"{x: {<<: {a: 1}, b: 2}}", R"({"x": {"a": "1", "b": "2"}})"},
    };
    for (const auto& c : cases) {
        auto roots = compose(c.input);
        ASSERT_EQ(roots.size(), 1u) << c.input;
        // Merges in place; only the shape, meaning keys, values and order, is compared afterwards.
        apply_merge_keys(roots[0], ResolveMode::Yaml12);
        EXPECT_EQ(debug_text(roots[0], DebugDetail::shape), c.expected) << c.input;
    }
}
