// Node preparation for schema checks: the expanded copy (aliases, limits), merge keys
// on it, and what validation reports through them (paths and positions).
#include <gtest/gtest.h>

#include <string>

#include "roundtrip/composer.hpp"
#include "schema/prepare.hpp"
#include "schema_support.hpp"

using namespace corvane;
using namespace corvane::schema;
using roundtrip::DebugDetail;
using schema::testing::check;
using schema::testing::render;

namespace {

using resolver::ResolveMode;

// Returns the first document's node as validation would see it. If prepare_document made no copy,
// the original is cloned; on any failure the test is marked failed and an empty node is returned,
// so the shape check still runs and mismatches.
YamlNode prepared(const std::string& text, ResolveMode mode = ResolveMode::Yaml12) {
    auto roots = roundtrip::parse_roundtrip(text);
    if (!roots || roots->empty()) {
        ADD_FAILURE() << "no document: " << text;
        return YamlNode();
    }
    auto copy = prepare_document(roots->front(), mode);
    if (!copy) {
        ADD_FAILURE() << "not prepared: " << copy.error().message;
        return YamlNode();
    }
    // An empty inner result means the tree needed no expansion (see
    // TreeWithoutAliasesMergesOrRepeatsIsNotCopied), so the original's clone has the shape the
    // copy would have had.
    return *copy ? std::move(**copy) : roots->front().clone();
}

// One row: shape is the debug_text shape rendering, with scalars quoted, ~ for null and anchors
// kept as &x on expanded aliases.
struct PrepareCase {
    const char* name;
    const char* document;
    const char* shape;
    ResolveMode mode = ResolveMode::Yaml12;
};

// The shapes are what the decoder and the dict conversion make of the same text.
const PrepareCase prepare_cases[] = {
    // An anchor defined twice: an alias means the definition most recently completed.
    {"latest of two anchors", "a: &x 1\nb: &x s\nc: *x\n", R"({"a": &x "1", "b": &x "s", "c": &x "s"})"},
    {"alias between two definitions", "a: &x 1\nc: *x\nb: &x 2\n", R"({"a": &x "1", "c": &x "1", "b": &x "2"})"},
    {"anchor in a key, then in its value", "? &x k\n: &x v\nc: *x\n", R"({&x "k": &x "v", "c": &x "v"})"},
    {"merge mapping, explicit replaces in place", "m:\n  <<: {a: 1, b: 2}\n  b: 3\n", R"({"m": {"a": "1", "b": "3"}})"},
    {"earlier source wins", "m:\n  <<: [{a: 1}, {a: 2, b: 2}]\n  c: 3\n", R"({"m": {"a": "1", "b": "2", "c": "3"}})"},
    {"repeated key in a source: last value", "m:\n  <<: {a: 1, a: 2}\n", R"({"m": {"a": "2"}})"},
    {"explicit keys win over later merges", "m:\n  a: 1\n  a: 2\n  <<: {a: 3, b: 4}\n",
     R"({"m": {"a": "2", "b": "4"}})"},
    {"merge through an alias", "base: &b {a: 1}\nm:\n  <<: *b\n", R"({"base": {"a": "1"}, "m": {"a": "1"}})"},
    {"quoted << is ordinary", "m:\n  '<<': {a: 1}\n", R"({"m": {"<<": {"a": "1"}}})"},
    {"scalar stays as <<", "m:\n  <<: 5\n  a: 1\n", R"({"m": {"<<": "5", "a": "1"}})"},
    {"null merges nothing", "m:\n  <<:\n  a: 1\n", R"({"m": {"a": "1"}})"},
    {"nested sequences flattened, leftovers kept", "m:\n  <<: [{a: 1}, [{b: 2}, 5], x]\n",
     R"({"m": {"a": "1", "b": "2", "<<": [["5"], "x"]}})"},
    {"merge tag on any key", "m:\n  !!merge k: {b: 1}\n", R"({"m": {"b": "1"}})"},
    {"merge sources merge first", "m:\n  <<: {<<: {a: 1}, b: 2}\n", R"({"m": {"a": "1", "b": "2"}})"},
    {"keys meet by value under 1.1", "m:\n  yes: 1\n  <<: {true: 2}\n", R"({"m": {"yes": "1"}})", ResolveMode::Yaml11},
    {"keys differ by value under 1.2", "m:\n  yes: 1\n  <<: {true: 2}\n", R"({"m": {"yes": "1", "true": "2"}})"},
    {"keys are not visited", "? {<<: {a: 1}}\n: 1\n", R"({{"<<": {"a": "1"}}: "1"})"},
    // Repeated keys: the dict keeps the first key's place and the last value.
    {"later duplicate wins", "a: x\nb: 0\na: 1\n", R"({"a": "1", "b": "0"})"},
    {"keys equal as a dict compares them", "1: a\n1.0: b\n0x1: c\n", R"({"1": "c"})"},
    {"quoted and plain text keys meet", "a: 1\n'a': 2\n", R"({"a": "2"})"},
    {"a string is not a number", "1: a\n'1': b\n", R"({"1": "a", "1": "b"})"},
    {"duplicates inside a sequence item", "- {k: 1, k: 2}\n", R"([{"k": "2"}])"},
    // The merge pass meets keys as the dict does: 1, yes and 0x1 are one key.
    {"keys meet as the dict meets them, within a source too", "m:\n  <<: {1: a, yes: b, 0x1: c}\n",
     R"({"m": {"1": "c"}})", ResolveMode::Yaml11},
};
// Empty fixture carrying PrepareCase rows; the rows arrive through INSTANTIATE_TEST_SUITE_P.
class SchemaPrepare : public ::testing::TestWithParam<PrepareCase> {};

TEST_P(SchemaPrepare, Shape) {
    const PrepareCase& c = GetParam();
    // The row's document is streamed on failure because the expected shape alone does not say
    // which input produced it.
    EXPECT_EQ(debug_text(prepared(c.document, c.mode), DebugDetail::shape), c.shape) << c.document;
}

// Same naming rule as the keyword rows: non-alphanumeric bytes become '_', so row names must stay
// unique after that mapping.
INSTANTIATE_TEST_SUITE_P(Rows, SchemaPrepare, ::testing::ValuesIn(prepare_cases), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// Trees the composer never makes (it refuses an alias before its anchor) still arrive
// from edited documents; these are built by hand.
YamlNode alias_at(const char* name, std::uint32_t line, std::uint32_t column) {
    YamlNode alias = YamlNode::alias(name);
    // Spans here are 0-based; this alias at (0, 3) is reported as 1:4 further down.
    alias.span.line = line;
    alias.span.column = column;
    return alias;
}

TEST(SchemaPrepare, AliasBeforeItsAnchorAndUnknownAlias) {
    // Anchor x is defined on the second line; the test then puts aliases to it into entries a
    // (before the anchor) and c (to an unknown name).
    auto roots = roundtrip::parse_roundtrip("a: 0\nb: &x [1]\nc: 0\n");
    ASSERT_TRUE(roots);
    auto& entries = roots->front().entries();
    entries[0].value = alias_at("x", 0, 3);
    entries[2].value = alias_at("nope", 2, 3);
    auto copy = prepare_document(roots->front(), ResolveMode::Yaml12);
    ASSERT_TRUE(copy && *copy);
    // The early alias still expands to the anchored [1], and the unknown alias becomes null.
    EXPECT_EQ(debug_text(**copy, DebugDetail::shape), R"({"a": ["1"], "b": ["1"], "c": ~})");
    EXPECT_EQ((*copy)->entries()[2].value.span.line, 2u);

    auto schema = schema::testing::schema_value("{properties: {a: {type: object}, c: {type: string}}}");
    // a is reported at 1:4 from the alias span, and c as a null at 3:4; both come from the copy
    // prepared inside validate_first_document.
    EXPECT_EQ(render(validate_first_document(*roots, schema.value(), ResolveMode::Yaml12)),
              "$.a 1:4 expected type object, found array\n$.c 3:4 expected type string, found null");
}

// A document the check cannot read whole must fail the check: the nodes past a bound
// used to become nulls, which pass every constraint while the load returns the values.
TEST(SchemaPrepare, BoundsAreErrorsNotNulls) {
    // A sequence anchored a whose only item is an alias of a, so expansion never ends and must
    // stop at the alias-hop bound.
    std::vector<YamlNode> items;
    items.push_back(YamlNode::alias("a"));
    YamlNode self = YamlNode::sequence(std::move(items));
    self.set_anchor("a");
    auto deep = prepare_document(self, ResolveMode::Yaml12);
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().message,
              format("aliases nest more than {} deep, more than the schema check reads", max_alias_hops));

    // defs: {b: &b 11}, anchors each holding ten aliases of the previous, then bad: *b.
    std::string text = "defs: {b: &b 11}\na0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
    // a0 holds ten scalars and each level holds ten aliases of the one below, so a6 alone expands
    // to 10^7 scalars.
    for (int level = 1; level <= 6; ++level) {
        text += format("a{}: &a{} [", level, level);
        for (int i = 0; i < 10; ++i) text += format("{}*a{}", i ? ", " : "", level - 1);
        text += "]\n";
    }
    // bad refers to 11, which breaks maximum 10. It comes after the expansion, so the test shows a
    // failed preparation still reports a violation instead of silently skipping bad.
    text += "bad: *b\n";
    auto roots = roundtrip::parse_roundtrip(text);
    ASSERT_TRUE(roots);
    auto bomb = prepare_document(roots->front(), ResolveMode::Yaml12);
    ASSERT_FALSE(bomb);
    EXPECT_EQ(bomb.error().message,
              format("aliases expand to more than {} nodes, more than the schema check reads", copy_node_budget));
    auto schema = schema::testing::schema_value("{properties: {bad: {maximum: 10}}}");
    auto violations = validate_first_document(*roots, schema.value(), ResolveMode::Yaml12);
    ASSERT_EQ(violations.size(), 1u);
    // The violation sits at the root path $, not at $.bad: when preparation fails, the document as
    // a whole fails.
    EXPECT_EQ(violations[0].path, "$");
}

TEST(SchemaPrepare, TreeWithoutAliasesMergesOrRepeatsIsNotCopied) {
    // The text has no aliases and no merge keys, and '1' and 1 are different keys (string vs int),
    // so nothing calls for a copy.
    auto roots = roundtrip::parse_roundtrip("a: [1, {b: 2, c: 3}]\n'1': x\n1: y\n");
    ASSERT_TRUE(roots);
    auto copy = prepare_document(roots->front(), ResolveMode::Yaml12);
    ASSERT_TRUE(copy);
    EXPECT_FALSE(*copy);
}

TEST(SchemaPrepare, NodeValues) {
    auto roots = roundtrip::parse_roundtrip(
        "[~, yes, 0x10, 123456789012345678901234567890, 1.5, '1', !!str 2, !!int '3', <<, 2001-12-14]");
    ASSERT_TRUE(roots);
    const auto& items = roots->front().items();
    std::string out12, out11;
    for (const auto& item : items) {
        // Each item converts under both rule sets; the 1.2 results are checked in full, the 1.1
        // results only for their first two values.
        out12 += decode::yaml_value_debug(node_scalar_to_value(item, ResolveMode::Yaml12)) + " ";
        out11 += decode::yaml_value_debug(node_scalar_to_value(item, ResolveMode::Yaml11)) + " ";
    }
    // Under 1.2, yes stays text, 0x10 is 16, and the 30-digit integer becomes BigInt. Tags beat
    // quoting: !!str 2 is a string and !!int '3' is 3. << and the date stay strings.
    EXPECT_EQ(out12,
              "Null String(\"yes\") Int(16) BigInt(\"123456789012345678901234567890\") Float(1.5) String(\"1\") "
              "String(\"2\") Int(3) String(\"<<\") String(\"2001-12-14\") ");
    EXPECT_EQ(out11.substr(0, 15), "Null Bool(true)");
    // node_to_value_guarded converts a whole collection; only the leading kind is checked.
    EXPECT_EQ(decode::yaml_value_debug(node_to_value_guarded(roots->front(), ResolveMode::Yaml12)).substr(0, 9),
              "Sequence(");
    // node_scalar_to_value on a sequence still reports Sequence, and on a lone alias with no
    // anchor in scope it gives Null.
    EXPECT_EQ(node_scalar_to_value(roots->front(), ResolveMode::Yaml12).kind(), decode::ValueKind::Sequence);
    EXPECT_EQ(node_scalar_to_value(YamlNode::alias("a"), ResolveMode::Yaml12).kind(), decode::ValueKind::Null);
    // The compatible rule set reads y as text, as the load in that mode returns it.
    auto y = roundtrip::parse_roundtrip("y");
    ASSERT_TRUE(y);
    EXPECT_EQ(decode::yaml_value_debug(node_scalar_to_value(y->front(), ResolveMode::Yaml11)), "Bool(true)");
    EXPECT_EQ(decode::yaml_value_debug(node_scalar_to_value(y->front(), ResolveMode::Yaml11Compat)), "String(\"y\")");
}

// One report row: check runs with default settings, and expected joins the rendered violations as
// in the keyword rows.
struct ReportCase {
    const char* name;
    const char* document;
    const char* schema;
    const char* expected;
};

// Rows about where violations point: an alias reports at its own position, nodes reached through
// an alias report where the anchor defined them, and merged keys count as present, with the
// explicit b: 3 satisfying const 3.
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

// Empty fixture carrying ReportCase rows.
class SchemaReport : public ::testing::TestWithParam<ReportCase> {};

TEST_P(SchemaReport, Violations) {
    const ReportCase& c = GetParam();
    // The document is streamed on failure; the schema is not.
    EXPECT_EQ(render(check(c.document, c.schema)), c.expected) << c.document;
}

// Same naming rule as the other suites.
INSTANTIATE_TEST_SUITE_P(Rows, SchemaReport, ::testing::ValuesIn(report_cases), [](const auto& info) {
    std::string name;
    for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

TEST(SchemaReport, FormatAndCallerTreeUntouched) {
    // m holds a merge key and n is an alias of m, so validation needs an expanded copy; the
    // caller's tree must not change.
    auto roots = roundtrip::parse_roundtrip("m: &x {<<: {a: 1}}\nn: *x\n");
    ASSERT_TRUE(roots);
    std::string before = debug_text(roots->front(), DebugDetail::shape);
    auto value = schema::testing::schema_value("{required: [z]}");
    auto violations = validate_first_document(*roots, value.value(), ResolveMode::Yaml12);
    ASSERT_EQ(violations.size(), 1u);
    // violation_report puts the message first, then the path and the 1-based line and column in
    // words.
    EXPECT_EQ(violation_report(violations[0]),
              "schema validation failed: missing required property 'z' at $ (line 1, column 1)");
    // The shape is compared before and after to show the merge and alias expansion happened only
    // in the internal copy.
    EXPECT_EQ(debug_text(roots->front(), DebugDetail::shape), before);
    // An empty list of roots yields no violations rather than an error.
    EXPECT_TRUE(validate_first_document({}, value.value(), ResolveMode::Yaml12).empty());
}

}  // namespace
