// Node preparation for schema checks: the expanded copy (aliases, limits), merge keys
// on it, and what validation reports through them (paths and positions).
#include <gtest/gtest.h>

#include <string>

#include "roundtrip/composer.hpp"
#include "schema/prepare.hpp"
#include "schema_support.hpp"

using namespace corvane;
using namespace corvane::schema;
using roundtrip::NodeKind;
using schema::testing::check;
using schema::testing::render;

namespace {

// Kinds and texts only: scalars as text (tag in front), ~ for empty, [..], {k: v}.
std::string shape(const YamlNode& n) {
    std::string tag = n.tag() ? *n.tag() + " " : "";
    switch (n.kind()) {
        case NodeKind::Scalar:
            return tag + std::string(n.text());
        case NodeKind::Alias:
            return "*" + std::string(n.text());
        case NodeKind::Null:
            return "~";
        case NodeKind::Sequence: {
            std::string out = "[";
            for (std::size_t i = 0; i < n.items().size(); ++i) out += (i ? ", " : "") + shape(n.items()[i]);
            return out + "]";
        }
        case NodeKind::Mapping: {
            std::string out = "{";
            for (std::size_t i = 0; i < n.entries().size(); ++i)
                out += (i ? ", " : "") + shape(n.entries()[i].key) + ": " + shape(n.entries()[i].value);
            return out + "}";
        }
    }
    return "?";
}

YamlNode prepared(const std::string& text, bool yaml11 = false) {
    auto roots = roundtrip::parse_roundtrip(text);
    if (!roots || roots->empty()) {
        ADD_FAILURE() << "no document: " << text;
        return YamlNode();
    }
    AnchorIndex index = collect_anchors(roots->front());
    std::uint64_t budget = copy_node_budget;
    YamlNode copy = expand_aliases_guarded(roots->front(), index, 0, budget);
    apply_merge_keys_node(copy, yaml11);
    return copy;
}

struct PrepareCase {
    const char* name;
    const char* document;
    const char* shape;
    bool yaml11 = false;
};

const PrepareCase prepare_cases[] = {
    {"first of two anchors", "a: &x 1\nb: &x 2\nc: *x\n", "{a: 1, b: 2, c: 1}"},
    {"anchor in a key comes first", "? &x k\n: &x v\nc: *x\n", "{k: v, c: k}"},
    {"merge mapping, explicit wins", "m:\n  <<: {a: 1, b: 2}\n  b: 3\n", "{m: {b: 3, a: 1}}"},
    {"earlier source wins", "m:\n  <<: [{a: 1}, {a: 2, b: 2}]\n  c: 3\n", "{m: {c: 3, a: 1, b: 2}}"},
    {"first key in a source wins", "m:\n  <<: {a: 1, a: 2}\n", "{m: {a: 1}}"},
    {"ordinary duplicates kept", "m:\n  a: 1\n  a: 2\n  <<: {a: 3, b: 4}\n", "{m: {a: 1, a: 2, b: 4}}"},
    {"merge through an alias", "base: &b {a: 1}\nm:\n  <<: *b\n", "{base: {a: 1}, m: {a: 1}}"},
    {"quoted << is ordinary", "m:\n  '<<': {a: 1}\n", "{m: {<<: {a: 1}}}"},
    {"scalar stays as <<", "m:\n  <<: 5\n  a: 1\n", "{m: {a: 1, <<: 5}}"},
    {"null merges nothing", "m:\n  <<:\n  a: 1\n", "{m: {a: 1}}"},
    {"nested sequences flattened, leftovers kept", "m:\n  <<: [{a: 1}, [{b: 2}, 5], x]\n",
     "{m: {a: 1, b: 2, <<: [[5], x]}}"},
    {"merge tag on any key", "m:\n  !!merge k: {b: 1}\n", "{m: {b: 1}}"},
    {"merge tag kept on the leftover key", "m:\n  !!merge k: 5\n", "{m: {!!merge <<: 5}}"},
    {"merge sources merge first", "m:\n  <<: {<<: {a: 1}, b: 2}\n", "{m: {b: 2, a: 1}}"},
    {"keys meet by value under 1.1", "m:\n  yes: 1\n  <<: {true: 2}\n", "{m: {yes: 1}}", true},
    {"keys differ by value under 1.2", "m:\n  yes: 1\n  <<: {true: 2}\n", "{m: {yes: 1, true: 2}}"},
    {"keys are not visited", "? {<<: {a: 1}}\n: 1\n", "{{<<: {a: 1}}: 1}"},
};

class SchemaPrepare : public ::testing::TestWithParam<PrepareCase> {};

TEST_P(SchemaPrepare, Shape) {
    const PrepareCase& c = GetParam();
    EXPECT_EQ(shape(prepared(c.document, c.yaml11)), c.shape) << c.document;
}

INSTANTIATE_TEST_SUITE_P(Rows, SchemaPrepare, ::testing::ValuesIn(prepare_cases), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// Trees the composer never makes (it refuses an alias before its anchor) still arrive
// from edited documents; these are built by hand.
YamlNode alias_at(const char* name, std::uint32_t line, std::uint32_t column) {
    YamlNode alias = YamlNode::alias(name);
    alias.span.line = line;
    alias.span.column = column;
    return alias;
}

TEST(SchemaPrepare, AliasBeforeItsAnchorAndUnknownAlias) {
    auto roots = roundtrip::parse_roundtrip("a: 0\nb: &x [1]\nc: 0\n");
    ASSERT_TRUE(roots);
    auto& entries = roots->front().entries();
    entries[0].value = alias_at("x", 0, 3);
    entries[2].value = alias_at("nope", 2, 3);
    AnchorIndex index = collect_anchors(roots->front());
    std::uint64_t budget = copy_node_budget;
    YamlNode copy = expand_aliases_guarded(roots->front(), index, 0, budget);
    EXPECT_EQ(shape(copy), "{a: [1], b: [1], c: ~}");
    EXPECT_EQ(copy.entries()[2].value.span.line, 2u);

    auto schema = schema::testing::schema_value("{properties: {a: {type: object}, c: {type: string}}}");
    EXPECT_EQ(render(validate_first_document(*roots, schema.value(), false)),
              "$.a 1:4 expected type object, found array\n$.c 3:4 expected type string, found null");
}

TEST(SchemaPrepare, SelfContainingAnchorEndsInNull) {
    std::vector<YamlNode> items;
    items.push_back(YamlNode::alias("a"));
    YamlNode root = YamlNode::sequence(std::move(items));
    root.set_anchor("a");
    AnchorIndex index = collect_anchors(root);
    std::uint64_t budget = copy_node_budget;
    YamlNode copy = expand_aliases_guarded(root, index, 0, budget);
    int sequences = 0;
    const YamlNode* at = &copy;
    while (at->kind() == NodeKind::Sequence) {
        ++sequences;
        ASSERT_EQ(at->items().size(), 1u);
        at = &at->items()[0];
    }
    // The root plus one level per hop up to the limit.
    EXPECT_EQ(sequences, 101);
    EXPECT_EQ(at->kind(), NodeKind::Null);
}

TEST(SchemaPrepare, AliasBombStaysWithinTheBudget) {
    std::string text = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    for (char c = 'b'; c <= 'j'; ++c) {
        text += format("{}: &{} [", c, c);
        for (int i = 0; i < 10; ++i) text += format("{}*{}", i ? ", " : "", static_cast<char>(c - 1));
        text += "]\n";
    }
    YamlNode copy = prepared(text);
    std::uint64_t real = 0, empty = 0;
    std::vector<const YamlNode*> work{&copy};
    while (!work.empty()) {
        const YamlNode* n = work.back();
        work.pop_back();
        (n->kind() == NodeKind::Null ? empty : real) += 1;
        if (n->kind() == NodeKind::Sequence)
            for (const auto& item : n->items()) work.push_back(&item);
        if (n->kind() == NodeKind::Mapping)
            for (const auto& e : n->entries()) work.push_back(&e.key), work.push_back(&e.value);
    }
    // Alias nodes take a unit each without appearing in the copy; the document's own
    // hundred-odd nodes take none.
    EXPECT_LE(real, copy_node_budget + 200);
    EXPECT_GT(real, copy_node_budget / 2);
    EXPECT_GT(empty, 0u);
}

TEST(SchemaPrepare, BudgetChargesOnlyAliasExpansion) {
    // Only what aliases add is bounded: a document larger than the budget is copied
    // whole, and an alias expands only as far as the budget still reaches.
    auto roots = roundtrip::parse_roundtrip("[1, 2, &a [3, 4], 5, *a, *a]");
    ASSERT_TRUE(roots);
    AnchorIndex index = collect_anchors(roots->front());
    std::uint64_t budget = 3;
    YamlNode copy = expand_aliases_guarded(roots->front(), index, 0, budget);
    EXPECT_EQ(shape(copy), "[1, 2, [3, 4], 5, [3, 4], ~]");
    EXPECT_EQ(budget, 0u);
}

TEST(SchemaPrepare, NodeValues) {
    auto roots = roundtrip::parse_roundtrip(
        "[~, yes, 0x10, 123456789012345678901234567890, 1.5, '1', !!str 2, !!int '3', <<, 2001-12-14]");
    ASSERT_TRUE(roots);
    const auto& items = roots->front().items();
    std::string out12, out11;
    for (const auto& item : items) {
        out12 += decode::yaml_value_debug(node_scalar_to_value(item, false)) + " ";
        out11 += decode::yaml_value_debug(node_scalar_to_value(item, true)) + " ";
    }
    EXPECT_EQ(out12,
              "Null String(\"yes\") Int(16) BigInt(\"123456789012345678901234567890\") Float(1.5) String(\"1\") "
              "String(\"2\") Int(3) String(\"<<\") String(\"2001-12-14\") ");
    EXPECT_EQ(out11.substr(0, 15), "Null Bool(true)");
    EXPECT_EQ(decode::yaml_value_debug(node_to_value_guarded(roots->front(), false)).substr(0, 9), "Sequence(");
    EXPECT_EQ(node_scalar_to_value(roots->front(), false).kind(), decode::ValueKind::Sequence);
    EXPECT_EQ(node_scalar_to_value(YamlNode::alias("a"), false).kind(), decode::ValueKind::Null);
}

struct ReportCase {
    const char* name;
    const char* document;
    const char* schema;
    const char* expected;
};

const ReportCase report_cases[] = {
    {"missing required at the root", "a: 1\n", "{required: [name]}", "$ 1:1 missing required property 'name'"},
    {"third server's port", "servers:\n  - port: 1\n  - port: 2\n  - host: h\n    port: x\n",
     "{properties: {servers: {items: {properties: {port: {type: integer}}}}}}",
     "$.servers[2].port 5:11 expected type integer, found string"},
    {"alias reports its own position", "a: &x 5\nb: *x\n", "{properties: {b: {type: string}}}",
     "$.b 2:4 expected type string, found integer"},
    {"inside an alias the anchored nodes report", "base: &b {port: x}\nuse: *b\n",
     "{properties: {use: {properties: {port: {type: integer}}}}}",
     "$.use.port 1:17 expected type integer, found string"},
    {"merged keys count", "base: &b {a: 1, b: 2}\nm:\n  <<: *b\n  b: 3\n",
     "{properties: {m: {required: [a, b], properties: {a: {type: string}, b: {const: 3}}}}}",
     "$.m.a 1:14 expected type string, found integer"},
    {"quoted << is a property", "m:\n  '<<': {a: 1}\n", "{properties: {m: {required: ['<<', a]}}}",
     "$.m 2:3 missing required property 'a'"},
    {"later documents are not checked", "a: 1\n---\nb: 2\n", "{required: [a]}", ""},
};

class SchemaReport : public ::testing::TestWithParam<ReportCase> {};

TEST_P(SchemaReport, Violations) {
    const ReportCase& c = GetParam();
    EXPECT_EQ(render(check(c.document, c.schema)), c.expected) << c.document;
}

INSTANTIATE_TEST_SUITE_P(Rows, SchemaReport, ::testing::ValuesIn(report_cases), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

TEST(SchemaReport, FormatAndCallerTreeUntouched) {
    auto roots = roundtrip::parse_roundtrip("m: &x {<<: {a: 1}}\nn: *x\n");
    ASSERT_TRUE(roots);
    std::string before = shape(roots->front());
    auto value = schema::testing::schema_value("{required: [z]}");
    auto violations = validate_first_document(*roots, value.value(), false);
    ASSERT_EQ(violations.size(), 1u);
    EXPECT_EQ(violation_report(violations[0]),
              "schema validation failed: missing required property 'z' at $ (line 1, column 1)");
    EXPECT_EQ(shape(roots->front()), before);
    EXPECT_TRUE(validate_first_document({}, value.value(), false).empty());
}

}  // namespace
