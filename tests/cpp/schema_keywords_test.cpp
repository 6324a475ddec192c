// Schema keywords: each row checks one document against one schema (written as YAML
// flow text) and lists every violation in report order as "path line:column message".
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "common/limits.hpp"
#include "schema/keywords.hpp"
#include "schema/messages.hpp"
#include "schema/pattern.hpp"
#include "schema_support.hpp"

using namespace corvane;
using namespace corvane::schema;
using schema::testing::check;
using schema::testing::render;

namespace {

// One table row. The name becomes the gtest suffix, and mode defaults to Yaml12, so only rows
// about resolution rules set it.
struct KeywordCase {
    const char* name;
    const char* document;
    const char* schema;
    const char* expected;  // violations joined by "\n"; empty when the document conforms
    // Scalar resolution for both the document and the check, so the same text can change type by
    // mode. For example, "yes" is a boolean under Yaml11 but a string under Yaml12, and "y" stays
    // text under Yaml11Compat.
    resolver::ResolveMode mode = resolver::ResolveMode::Yaml12;
};

const KeywordCase keyword_cases[] = {
    // Schema forms.
    {"true accepts all", "a: 1", "true", ""},
    {"empty mapping accepts all", "[1, x]", "{}", ""},
    {"number schema accepts all", "a: 1", "5", ""},
    {"string schema accepts all", "a: 1", "'x'", ""},
    {"false rejects the root", "a: 1", "false", "$ 1:1 value is not allowed (schema is false)"},
    {"false below properties", "a: 1\nb: 2", "{properties: {b: false}}",
     "$.b 2:4 value is not allowed (schema is false)"},

    // "$ref".
    {"ref to root recurses", "a:\n  a:\n    a: 1\n", "{type: object, properties: {a: {$ref: '#'}}}",
     "$.a.a.a 3:8 expected type object, found integer"},
    {"ref ignores siblings", "x", "{$ref: '#/definitions/s', type: integer, definitions: {s: {type: string}}}", ""},
    {"ref of another type is ignored", "x", "{$ref: 5, type: integer}", "$ 1:1 expected type integer, found string"},
    {"ref escapes", "p: x\nq: y\nr: 1\n",
     "{definitions: {'a/b': {type: integer}, 'm~n': {type: integer}, '~1': {type: string}},"
     " properties: {p: {$ref: '#/definitions/a~1b'}, q: {$ref: '#/definitions/m~0n'}, r: {$ref: '#/definitions/~01'}}}",
     "$.p 1:4 expected type integer, found string\n$.q 2:4 expected type integer, found string\n"
     "$.r 3:4 expected type string, found integer"},
    {"ref list indexes", "a: x\nb: y\nc: 1\nd: 1\ne: 1\n",
     "{definitions: [{type: string}, {type: integer}], properties: {a: {$ref: '#/definitions/+1'},"
     " b: {$ref: '#/definitions/01'}, c: {$ref: '#/definitions/-1'}, d: {$ref: 'definitions/1'},"
     " e: {$ref: '#/definitions/2'}}}",
     "$.a 1:4 expected type integer, found string\n$.b 2:4 expected type integer, found string\n"
     "$.c 3:4 unresolvable schema $ref '#/definitions/-1'\n$.d 4:4 unresolvable schema $ref 'definitions/1'\n"
     "$.e 5:4 unresolvable schema $ref '#/definitions/2'"},
    {"ref with empty segment names the empty key", "1", "{'': {type: string}, $ref: '#/'}",
     "$ 1:1 expected type string, found integer"},
    {"ref through a scalar is unresolvable", "1", "{a: 5, $ref: '#/a/b'}", "$ 1:1 unresolvable schema $ref '#/a/b'"},
    {"ref cycle without descent", "1", "{$ref: '#/definitions/a', definitions: {a: {$ref: '#/definitions/a'}}}",
     "$ 1:1 schema $ref '#/definitions/a' refers back to itself without reaching a value"},
    {"ref cycle through allOf", "1",
     "{$ref: '#/definitions/a', definitions: {a: {allOf: [{$ref: '#/definitions/b'}]}, b: {$ref: '#/definitions/a'}}}",
     "$ 1:1 schema $ref '#/definitions/a' refers back to itself without reaching a value"},
    {"same ref twice at one node is no cycle", "x",
     "{allOf: [{$ref: '#/definitions/s'}, {$ref: '#/definitions/s'}], definitions: {s: {type: integer}}}",
     "$ 1:1 expected type integer, found string\n$ 1:1 expected type integer, found string"},
    {"ref depth restarts at each child", "a:\n  a: x\n",
     "{properties: {a: {$ref: '#/definitions/n'}},"
     " definitions: {n: {$ref: '#/definitions/m'}, m: {properties: {a: {$ref: '#/definitions/n'}}, type: object}}}",
     "$.a.a 2:6 expected type object, found string"},

    // "type".
    {"integer accepts integral numbers", "[3, 3.0, 3.5, 123456789012345678901234567890]", "{items: {type: integer}}",
     "$[2] 1:10 expected type integer, found number"},
    {"number rejects quoted digits", "'3'", "{type: number}", "$ 1:1 expected type number, found string"},
    {"yes is a boolean under 1.1", "yes", "{type: boolean}", "", resolver::ResolveMode::Yaml11},
    {"y is text in the compatible mode", "y", "{type: string}", "", resolver::ResolveMode::Yaml11Compat},
    {"1e5 is text in the compatible mode", "[1e5, -_1]", "{items: {type: string}}", "",
     resolver::ResolveMode::Yaml11Compat},
    {"yes is a string under 1.2", "yes", "{type: boolean}", "$ 1:1 expected type boolean, found string"},
    {"type list", "5", "{type: [string, 'null', 3]}", "$ 1:1 expected type string | null, found integer"},
    {"type list without names", "a", "{type: [1, 2]}", "$ 1:1 expected type , found string"},
    {"empty type list", "a", "{type: []}", "$ 1:1 expected type , found string"},
    {"unknown type name", "x", "{type: Integer}", ""},
    {"aliases and empty values are null", "a:\nb: ~", "{additionalProperties: {type: 'null'}}", ""},
    {"collections", "a: [1]\nb: {c: 1}", "{properties: {a: {type: object}, b: {type: array}}}",
     "$.a 1:4 expected type object, found array\n$.b 2:4 expected type array, found object"},

    // "enum" and "const".
    {"enum 1 accepts 1.0", "1.0", "{enum: [1]}", ""},
    {"enum true rejects 1", "1", "{enum: [true]}", "$ 1:1 value is not one of the allowed enum values"},
    {"empty enum", "1", "{enum: []}", "$ 1:1 value is not one of the allowed enum values"},
    {"enum of collections", "[1, {a: x}]", "{enum: [[1, {a: x}]]}", ""},
    {"const ignores mapping order", "{b: 2, a: 1}", "{const: {a: 1, b: 2}}", ""},
    {"const sequence", "[1, 2]", "{const: [1, 3]}", "$ 1:1 value does not equal the required const"},
    {"const null", "~", "{const: null}", ""},

    // Numbers.
    {"minimum", "5", "{minimum: 10}", "$ 1:1 value 5 is less than minimum 10"},
    {"maximum", "1.5", "{maximum: 1}", "$ 1:1 value 1.5 is greater than maximum 1"},
    {"exclusive bounds", "3", "{exclusiveMinimum: 3, exclusiveMaximum: 3}",
     "$ 1:1 value 3 is not greater than 3\n$ 1:1 value 3 is not less than 3"},
    {"bounds only on numbers", "x", "{minimum: 10}", ""},
    {"bound that is not a number", "5", "{minimum: x}", ""},
    {"multipleOf of decimal fractions", "0.3", "{multipleOf: 0.1}", ""},
    {"multipleOf fails", "10", "{multipleOf: 3}", "$ 1:1 value 10 is not a multiple of 3"},
    {"multipleOf zero and negative ignored", "[10, 10]", "{items: [{multipleOf: 0}, {multipleOf: -2}]}", ""},
    {"multipleOf of big integers is exact", "100000000000000000000001", "{multipleOf: 2}",
     "$ 1:1 value 100000000000000000000001 is not a multiple of 2"},
    // The former tolerance grew with the divisor and accepted these; 10**41 + 1 was read
    // as a double and passed multipleOf 3.
    {"multipleOf quotient below one", "[12345, 1, 1e-7]",
     "{items: [{multipleOf: 1e20}, {multipleOf: 1e17}, {multipleOf: 1e9}]}",
     "$[0] 1:2 value 12345 is not a multiple of 100000000000000000000\n"
     "$[1] 1:9 value 1 is not a multiple of 100000000000000000\n"
     "$[2] 1:12 value 1e-7 is not a multiple of 1000000000"},
    {"multipleOf without overflow", "[1e308, 1e308]", "{items: [{multipleOf: 0.5}, {multipleOf: 0.123456789}]}",
     "$[1] 1:9 value 1e308 is not a multiple of 0.123456789"},
    {"multipleOf beyond 128 bits",
     "[100000000000000000000000000000000000000001, 200000000000000000000000000000000000000002]",
     "{items: [{multipleOf: 3}, {multipleOf: 100000000000000000000000000000000000000001}]}",
     "$[0] 1:2 value 100000000000000000000000000000000000000001 is not a multiple of 3"},
    {"multipleOf of integral floats is exact", "[1e20, 12.0]", "{items: {multipleOf: 3}}",
     "$[0] 1:2 value 1e20 is not a multiple of 3"},
    {"bounds beyond doubles are exact", "100000000000000000000000000000000000000001",
     "{maximum: 100000000000000000000000000000000000000000, minimum: 1e40}",
     "$ 1:1 value 100000000000000000000000000000000000000001 is greater than maximum "
     "100000000000000000000000000000000000000000"},
    {"big integer multiple", "100000000000000000000000", "{multipleOf: 4}", ""},
    {"NaN never fails", ".nan", "{minimum: 0, maximum: 0, multipleOf: 2}", ""},
    {"numbers as written", "[1e21, 0x1F]", "{items: {maximum: 1.5}}",
     "$[0] 1:2 value 1e21 is greater than maximum 1.5\n$[1] 1:8 value 0x1F is greater than maximum 1.5"},
    {"infinities", "-.inf", "{minimum: 0}", "$ 1:1 value -.inf is less than minimum 0"},

    // Strings.
    {"length counts code points", "\xc3\xa9\xc3\xa0", "{minLength: 2, maxLength: 1}",
     "$ 1:1 string is longer than maxLength 1"},
    {"fractional length ignored", "a", "{minLength: 2.5}", ""},
    {"integral float length", "a", "{minLength: 2.0}", "$ 1:1 string is shorter than minLength 2"},
    {"negative length", "''", "{minLength: -1, maxLength: -1}", "$ 1:1 string is longer than maxLength -1"},
    {"invalid pattern per string", "[a, b, c]", "{items: {pattern: '[a'}}",
     "$[0] 1:2 schema has an invalid regex pattern /[a/\n$[1] 1:5 schema has an invalid regex pattern /[a/\n"
     "$[2] 1:8 schema has an invalid regex pattern /[a/"},
    {"pattern searches anywhere", "[xaby, ab]", "{items: {pattern: 'ab'}}", ""},
    {"anchored pattern", "[xaby, ab]", "{items: {pattern: '^ab$'}}", "$[0] 1:2 string does not match pattern /^ab$/"},
    {"pattern only on strings", "5", "{pattern: x}", ""},

    // Mappings.
    {"required at the root", "a: 1", "{required: [b, 5, a]}", "$ 1:1 missing required property 'b'"},
    {"additionalProperties false", "a: 1\nb: 2", "{properties: {a: {}}, additionalProperties: false}",
     "$.b 2:4 additional property 'b' is not allowed"},
    {"patternProperties cover members", "a: 1\nx1: 2",
     "{properties: {a: {}}, patternProperties: {'^x': {type: string}}, additionalProperties: false}",
     "$.x1 2:5 expected type string, found integer"},
    {"every matching pattern applies", "ab: 5", "{patternProperties: {a: {type: string}, b: {minimum: 6}}}",
     "$.ab 1:5 expected type string, found integer\n$.ab 1:5 value 5 is less than minimum 6"},
    {"invalid patternProperties reported at the mapping", "{}", "{patternProperties: {'(': {}, ok: {}, '[': {}}}",
     "$ 1:1 schema has an invalid regex pattern /(/\n$ 1:1 schema has an invalid regex pattern /[/"},
    {"additionalProperties schema", "a: 1\nb: x", "{properties: {a: {}}, additionalProperties: {type: integer}}",
     "$.b 2:4 expected type integer, found string"},
    {"property counts", "a: 1\nb: 2", "{minProperties: 3, maxProperties: 1}",
     "$ 1:1 object has fewer than minProperties 3\n$ 1:1 object has more than maxProperties 1"},
    {"propertyNames are strings", "ab: 1\n1: 2", "{propertyNames: {type: string, maxLength: 1}}",
     "$.ab 1:1 string is longer than maxLength 1"},
    {"dependencies list", "a: 1\nb: 2", "{dependencies: {a: [b, c], d: [e]}}",
     "$ 1:1 property 'a' requires 'c' to also be present"},
    {"dependencies schema", "a: 1", "{dependencies: {a: {required: [z]}, b: false}}",
     "$ 1:1 missing required property 'z'"},
    {"keys with dots and brackets", "'a.b': {'c[0]': x}",
     "{properties: {'a.b': {properties: {'c[0]': {type: integer}}}}}",
     "$.a.b.c[0] 1:17 expected type integer, found string"},
    // Collection keys were no members: additionalProperties false let them through
    // while the load returns them as tuple keys.
    {"collection keys are additional", "name: ok\n? [evil]\n: 1\n",
     "{properties: {name: {}}, additionalProperties: false}",
     "$.[evil] 3:3 additional property '[evil]' is not allowed"},
    {"collection key names by their text", "? [a, b]\n: 1\n? {k: v}\n: 2\n", "{propertyNames: {maxLength: 4}}",
     "$.[a, b] 1:3 string is longer than maxLength 4\n$.{k: v} 3:3 string is longer than maxLength 4"},
    {"collection keys count", "a: 1\n? [b]\n: 2\n", "{maxProperties: 1}", "$ 1:1 object has more than maxProperties 1"},
    {"collection keys meet no property", "? [a]\n: 1\n", "{properties: {'[a]': false}, required: ['[a]']}",
     "$ 1:1 missing required property '[a]'"},
    // Empty values were reported at line 1, column 1 (tagged ones past the text).
    {"empty value after the colon", "x: 1\na:\n", "{properties: {a: {type: string}}}",
     "$.a 2:3 expected type string, found null"},
    {"empty value in flow", "{x: 1, a: }", "{properties: {a: {type: string}}}",
     "$.a 1:11 expected type string, found null"},
    {"explicit key without a value", "x: 1\n? k\n", "{properties: {k: {type: string}}}",
     "$.k 2:4 expected type string, found null"},
    {"tagged empty value", "a: !!null\nb: 1\n", "{properties: {a: {type: string}}}",
     "$.a 1:4 expected type string, found null"},
    {"empty value under additionalProperties", "a:\n", "{additionalProperties: false}",
     "$.a 1:3 additional property 'a' is not allowed"},

    // Sequences.
    {"additionalItems false", "[1, 2, 3, 4]", "{items: [{}, {}], additionalItems: false}",
     "$[2] 1:8 array has more items than the 2 allowed\n$[3] 1:11 array has more items than the 2 allowed"},
    {"additionalItems schema", "[1, 2]", "{items: [{}], additionalItems: {type: string}}",
     "$[1] 1:5 expected type string, found integer"},
    {"item counts", "[1, 2]", "{minItems: 3, maxItems: 1}",
     "$ 1:1 array has fewer than minItems 3\n$ 1:1 array has more than maxItems 1"},
    {"uniqueItems numbers", "[1, 1.0]", "{uniqueItems: true}", "$ 1:1 array items are not unique"},
    {"uniqueItems mappings in any order", "[{a: 1, b: 2}, {b: 2, a: 1.0}]", "{uniqueItems: true}",
     "$ 1:1 array items are not unique"},
    {"uniqueItems distinct", "[{a: 1}, {a: 2}, [1], [1, 1], x, '1', true]", "{uniqueItems: true}", ""},
    {"uniqueItems empty", "[]", "{uniqueItems: true}", ""},
    {"uniqueItems NaN equals nothing", "[.nan, .nan, [.nan], [.nan]]", "{uniqueItems: true}", ""},
    {"uniqueItems mappings of one size", "[{a: 1, b: 2}, {a: 1, b: 3}, {a: 2, c: 2}]", "{uniqueItems: true}", ""},
    {"uniqueItems large equal mappings",
     "[{a: 1, b: 2, c: 3, d: 4, e: 5, f: 6, g: 7, h: 8, i: 9},"
     " {i: 9, h: 8, g: 7, f: 6, e: 5, d: 4, c: 3, b: 2, a: 1.0}]",
     "{uniqueItems: true}", "$ 1:1 array items are not unique"},
    {"contains on empty", "[]", "{contains: {}}", "$ 1:1 no array item matches the 'contains' schema"},
    {"contains finds one", "[a, 1]", "{contains: {type: integer}}", ""},

    // Combinations.
    {"allOf appends every branch", "5", "{allOf: [{type: string}, {minimum: 10}]}",
     "$ 1:1 expected type string, found integer\n$ 1:1 value 5 is less than minimum 10"},
    {"anyOf one passes", "1", "{anyOf: [{type: string}, {type: integer}]}", ""},
    {"anyOf empty", "1", "{anyOf: []}", "$ 1:1 value does not match any of the anyOf schemas"},
    {"oneOf two pass", "1", "{oneOf: [{type: integer}, {type: number}]}",
     "$ 1:1 value matches 2 of the oneOf schemas (exactly one required)"},
    {"oneOf empty", "1", "{oneOf: []}", "$ 1:1 value matches 0 of the oneOf schemas (exactly one required)"},
    {"not true", "1", "{not: true}", "$ 1:1 value must not match the 'not' schema"},
    {"not false", "1", "{not: false}", ""},

    // Order: every group in turn at one node.
    {"type before required", "a: 1", "{required: [b], type: array}",
     "$ 1:1 expected type array, found object\n$ 1:1 missing required property 'b'"},
    {"children before combinations", "a: x", "{not: {}, properties: {a: {type: integer}}}",
     "$.a 1:4 expected type integer, found string\n$ 1:1 value must not match the 'not' schema"},
};

// Empty fixture that only carries the KeywordCase parameter; the rows arrive through
// INSTANTIATE_TEST_SUITE_P under the Rows prefix.
class SchemaKeywords : public ::testing::TestWithParam<KeywordCase> {};

// Full comparison: path, position and message of every violation, in order, joined as the expected
// column is.
TEST_P(SchemaKeywords, Violations) {
    const KeywordCase& c = GetParam();
    // On a mismatch, the document and schema texts are streamed after the diff so the failing row
    // can be identified without its name.
    EXPECT_EQ(render(check(c.document, c.schema, c.mode)), c.expected) << c.document << "\nschema: " << c.schema;
}

// The name generator keeps ASCII letters and digits and maps every other byte to '_', so "ref to
// root recurses" becomes ref_to_root_recurses. gtest needs these names unique, so two rows
// differing only in punctuation or spacing would collide.
INSTANTIATE_TEST_SUITE_P(Rows, SchemaKeywords, ::testing::ValuesIn(keyword_cases), [](const auto& info) {
    std::string name;
    // The cast to unsigned char keeps std::isalnum defined for bytes above 0x7F; a negative char
    // argument would be undefined behaviour.
    for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// The plain road checks the decoded value rather than the composed nodes: both walks
// must reach the same verdict with the same paths.
TEST_P(SchemaKeywords, DecodedValueAgrees) {
    // The same row checked a second way: the document is decoded into plain values with default
    // flags and the row's mode, and the schema is applied to those values rather than to composed
    // nodes.
    const KeywordCase& c = GetParam();
    auto decoded = decode::decode_stream(c.document, c.mode, decode::DecodeFlags{});
    // A row whose document fails to decode or yields no documents stops here, before any
    // comparison.
    ASSERT_TRUE(decoded && !decoded->documents.empty()) << c.document;
    // The schema text is parsed into a value; value() assumes the parse succeeded, which every
    // row's schema must allow.
    auto schema = schema::testing::schema_value(c.schema);
    std::string paths;
    // Only paths are joined, one per line, so the two walks must agree on count and order, not on
    // messages or positions. For example, "exclusive bounds" gives "$\n$\n" on both sides.
    for (const auto& v : validate_decoded_document(decoded->documents.front(), schema.value(), c.mode))
        paths += v.path + "\n";
    std::string expected;
    // The reference side is the composed-node walk that Violations renders in full.
    for (const auto& v : check(c.document, c.schema, c.mode)) expected += v.path + "\n";
    EXPECT_EQ(paths, expected) << c.document << "\nschema: " << c.schema;
}

// The module asks for the first violation only; the walk then stops there.
TEST_P(SchemaKeywords, FirstOnlyIsTheFirst) {
    // Runs the composed-node validator directly with the first-only flag, then compares it with
    // the full run of the same row.
    const KeywordCase& c = GetParam();
    // Composes every document of the text; only the first root is validated, matching what check
    // reports.
    auto roots = roundtrip::parse_roundtrip(c.document);
    ASSERT_TRUE(roots && !roots->empty());
    auto schema = schema::testing::schema_value(c.schema);
    // The source text goes alongside the root as a one-element array; the final true asks for the
    // first violation only.
    std::string_view texts[] = {c.document};
    auto first = validate_document(roots->front(), schema.value(), c.mode, texts, true);
    auto all = check(c.document, c.schema, c.mode);
    // A conforming row must give zero violations in first-only mode, and any failing row exactly
    // one, never more.
    ASSERT_EQ(first.size(), all.empty() ? 0u : 1u) << c.document;
    if (!all.empty()) {
        // The comparison goes through render, so the single violation must match the full run's
        // first violation in path, position and message, not just in count.
        EXPECT_EQ(render(first), render({all.front()}));
    }
}

// A document-wide count of 100,000 references rejected large valid documents
// (item 100,000 of a list failed); only the nesting at one node is bounded now.
TEST(SchemaKeywords, ReferencesAreBoundedPerNodeNotPerDocument) {
    // The items schema enters r0, and r0 through r126 each point one step further. Every item
    // therefore follows 128 references before reaching r127's integer check, which is exactly the
    // per-node bound.
    std::string schema = "{items: {$ref: '#/d/r0'}, d: {";
    for (int i = 0; i < 127; ++i) schema += format("r{}: {$ref: '#/d/r{}'}, ", i, i + 1);
    schema += "r127: {type: integer}}}";
    std::string document = "[";
    // 1000 integers followed by x give 1001 items. That is about 128,000 reference hops in the
    // whole walk, yet only the string at index 1000 may be reported.
    for (int i = 0; i < 1000; ++i) document += i ? ", 1" : "1";
    document += ", x]";
    auto violations = check(document, schema);
    ASSERT_EQ(violations.size(), 1u);
    EXPECT_EQ(violations.front().path, "$[1000]");
    EXPECT_EQ(violations.front().message, "expected type integer, found string");
    // One hop more than the bound at one node fails.
    std::string chain = "{$ref: '#/d/r0', d: {";
    // The chain now runs r0 through r127 with r128 as the target. From the root that is 129
    // references at one node, so the walk must stop with the nesting message instead of checking
    // the integer.
    for (int i = 0; i < 128; ++i) chain += format("r{}: {$ref: '#/d/r{}'}, ", i, i + 1);
    chain += "r128: {type: integer}}}";
    // The document "1" has no children, so every hop counts against the root node alone.
    auto too_deep = check("1", chain);
    ASSERT_EQ(too_deep.size(), 1u);
    EXPECT_EQ(too_deep.front().message, "schema $ref nesting too deep (cyclic reference?)");
}

// Symptom: a schema whose definitions each reach the next twice took time doubling per
// level, whatever the document. Cause: nothing bounded the work of the whole walk.
// Now it stops at a budget that grows with the document, on both kinds of tree.
TEST(SchemaKeywords, FanOutStopsAtTheWorkBudget) {
    // One fan-out scenario: a keyword that applies two subschemas at the same node, and a document
    // on which those subschemas actually apply.
    struct Case {
        const char* name;
        const char* step;  // one level, "{}" where the next level's reference goes
        const char* document;
        // The node count the budget is computed from: "5" is 1, "[1, 2]" is 3 (the sequence and
        // two items), "a: b" is 3 and "{a: 1, b: 2}" is 5, so keys count as nodes.
        std::uint64_t document_size;
    };
    const Case cases[] = {
        {"allOf", "{allOf: [{}, {}]}", "5", 1},
        {"oneOf", "{oneOf: [{}, {}]}", "[1, 2]", 3},
        {"not", "{not: {}, allOf: [{}]}", "a: b", 3},
        {"dependencies", "{dependencies: {a: {}, b: {}}}", "{a: 1, b: 2}", 5},
    };
    for (const Case& c : cases) {
        std::string schema = "{$ref: '#/d/r0', d: {";
        // Builds r0 through r49; each level holds two references to the next. For allOf, r0 is
        // {allOf: [{$ref: '#/d/r1'}, {$ref: '#/d/r1'}]}, so reaching r50 everywhere would take
        // 2^50 visits.
        for (int i = 0; i < 50; ++i) {
            std::string next = format("{$ref: '#/d/r{}'}", i + 1);
            std::string level = c.step;
            // Each search restarts at the front. Because next contains no "{}", each pass fills
            // one slot and the loop ends once every slot of the step is filled.
            for (std::size_t at; (at = level.find("{}")) != std::string::npos;) level.replace(at, 2, next);
            schema += format("r{}: {}, ", i, level);
        }
        schema += "r50: {type: integer}}}";
        // The expected message carries the budget itself, base plus size times the per-node
        // allowance; for "5" that is schema_work_base + schema_work_per_node.
        std::string expected =
            format(messages::work_budget, limits::schema_work_base + c.document_size * limits::schema_work_per_node);
        auto violations = check(c.document, schema);
        ASSERT_EQ(violations.size(), 1u) << c.name;
        EXPECT_EQ(violations.front().message, expected) << c.name;
        // A budget stop must come back marked with over_bound, not only as a message.
        EXPECT_TRUE(violations.front().over_bound) << c.name;

        // The decoded-value walk must stop at the same budget with the same text, so both walks
        // count work identically for these documents.
        auto decoded = decode::decode_stream(c.document, resolver::ResolveMode::Yaml12, decode::DecodeFlags{});
        ASSERT_TRUE(decoded && !decoded->documents.empty());
        auto value = schema::testing::schema_value(schema);
        auto found =
            validate_decoded_document(decoded->documents.front(), value.value(), resolver::ResolveMode::Yaml12);
        ASSERT_EQ(found.size(), 1u) << c.name;
        EXPECT_EQ(found.front().message, expected) << c.name;
    }
}

// Checks that recursion through data and schema together reaches a depth of 900 without exhausting
// the stack.
TEST(SchemaKeywords, DeepDataAndDeepSchemas) {
    // Far deeper than the default stack allows without the recursion guard.
    std::string document(900, '[');
    document += std::string(900, ']');
    // Each level re-enters the root schema through $ref '#' for its single item. References
    // restart per child node, so 900 levels never meet the per-node reference bound.
    std::string schema = "{type: array, items: {$ref: '#'}}";
    EXPECT_EQ(render(check(document, schema)), "");
    // Every array but the innermost holds one item, so minItems 1 fails only at the innermost
    // empty array, giving exactly one violation from the bottom of the walk.
    std::string nested = "{minItems: 1, items: {$ref: '#'}}";
    auto violations = check(document, nested);
    ASSERT_EQ(violations.size(), 1u);
    EXPECT_EQ(violations[0].message, "array has fewer than minItems 1");
}

TEST(SchemaHelpers, NumberText) {
    // A double and the exact text schema_number_text must print for it: plain positional digits
    // with no exponent, a kept sign on -0, and NaN and inf spelled out.
    struct Row {
        double value;
        const char* text;
    };
    const Row rows[] = {{5.0, "5"},
                        {0.1, "0.1"},
                        {-0.5, "-0.5"},
                        {1e21, "1000000000000000000000"},
                        {1e-7, "0.0000001"},
                        {1e100, "1"},
                        {-1.25e-3, "-0.00125"},
                        {123.456, "123.456"},
                        {0.0, "0"},
                        {-0.0, "-0"},
                        {std::nan(""), "NaN"},
                        {std::numeric_limits<double>::infinity(), "inf"},
                        {-std::numeric_limits<double>::infinity(), "-inf"}};
    for (const Row& r : rows) {
        // 1e100 is not exactly 10^100 as a double, yet the expected text is 1 followed by 100
        // zeros. The output uses the shortest digits that read back as the same double, padded
        // with zeros, not the binary value's full expansion. This row's text column is not
        // compared.
        if (r.value == 1e100) {
            EXPECT_EQ(schema_number_text(r.value), "1" + std::string(100, '0'));
        } else {
            EXPECT_EQ(schema_number_text(r.value), r.text);
        }
    }
    // The smallest subnormal still fits.
    EXPECT_EQ(schema_number_text(5e-324).size(), 2u + 323u + 1u);
}

TEST(SchemaHelpers, ExactNumbers) {
    using decode::Text;
    using decode::YamlValue;
    // Number builders: big keeps the integer as source text, num makes a double, and integer makes
    // a 64-bit int; the helpers below mix these kinds.
    auto big = [](const char* text) { return YamlValue::make_big_int(Text::borrowed(text)); };
    auto num = [](double d) { return YamlValue::make_float(d); };
    auto integer = [](std::int64_t i) { return YamlValue::make_int(i); };
    // Big-integer text accepts a leading plus and digit-group underscores, so "+1_000" equals the
    // int 1000.
    EXPECT_EQ(compare_numbers(big("+1_000"), integer(1000)), 0);
    // 1e20 is exactly 10^20 as a double, but 10^20 + 1 is not representable. A 1 here shows the
    // comparison is exact rather than a conversion of both sides to double.
    EXPECT_EQ(compare_numbers(big("100000000000000000001"), num(1e20)), 1);
    EXPECT_EQ(compare_numbers(num(1e20), big("100000000000000000001")), -1);
    // 2^53 + 1 as an int64 would round to 2^53 as a double and compare equal; exact comparison
    // ranks it above.
    EXPECT_EQ(compare_numbers(integer(9007199254740993), num(9007199254740992.0)), 1);
    // Any finite big integer, however negative, compares above negative infinity.
    EXPECT_EQ(compare_numbers(big("-10000000000000000000000"), num(-std::numeric_limits<double>::infinity())), 1);
    // NaN against a number, and a boolean against an int, give a result that tests false instead
    // of an ordering.
    EXPECT_FALSE(compare_numbers(num(std::nan("")), integer(1)));
    EXPECT_FALSE(compare_numbers(YamlValue::make_bool(true), integer(1)));

    // This is 2^128, one past the unsigned 128-bit range, and still divisible by 1024. The next
    // line's 2^128 + 1 is odd.
    EXPECT_TRUE(is_multiple_of(big("340282366920938463463374607431768211456"), integer(1024)));
    EXPECT_FALSE(is_multiple_of(big("340282366920938463463374607431768211457"), integer(2)));
    // As decimals, 0.0075 is 75 times 0.0001, so it counts as a multiple despite binary rounding;
    // 0.00751 gives 75.1 and fails.
    EXPECT_TRUE(is_multiple_of(num(0.0075), num(0.0001)));
    EXPECT_FALSE(is_multiple_of(num(0.00751), num(0.0001)));
    EXPECT_TRUE(is_multiple_of(num(4.5), num(1.5)));
    // Infinity is never a multiple, even of 1, while zero is a multiple of anything, even 1e300.
    EXPECT_FALSE(is_multiple_of(num(std::numeric_limits<double>::infinity()), integer(1)));
    EXPECT_TRUE(is_multiple_of(integer(0), num(1e300)));
    // INT64_MIN divided by -1 overflows int64 in plain integer division; the check must still
    // answer true.
    EXPECT_TRUE(is_multiple_of(integer(std::numeric_limits<std::int64_t>::min()), integer(-1)));

    EXPECT_EQ(schema_number(big("+1_0")), 10.0);
    // 400 nines exceed the double range and convert to infinity rather than failing.
    EXPECT_EQ(schema_number(big(std::string(400, '9').c_str())), std::numeric_limits<double>::infinity());
    EXPECT_FALSE(schema_number(YamlValue::make_bool(true)));
    // Only numeric kinds convert: a boolean and the string "1" give no number.
    EXPECT_FALSE(schema_number(YamlValue::make_string(Text::borrowed("1"))));
    // Values print as canonical decimal text: underscores and plus sign dropped, and 1e20 written
    // out in full.
    EXPECT_EQ(schema_value_text(big("+1_000")), "1000");
    EXPECT_EQ(schema_value_text(num(1e20)), "100000000000000000000");
}

// uniqueItems hashed every mapping by its size alone and every NaN alike, so lists of
// same-sized mappings or of NaNs compared every pair.
TEST(SchemaHelpers, EqualityHashSeparatesContent) {
    using decode::Text;
    using decode::YamlPair;
    using decode::YamlValue;
    // Builds {a: a, b: b} with int values; every mapping built here has two entries, so only
    // content can separate their hashes.
    auto mapping = [](std::int64_t a, std::int64_t b) {
        std::vector<YamlPair> pairs;
        pairs.push_back({YamlValue::make_string(Text::borrowed("a")), YamlValue::make_int(a)});
        pairs.push_back({YamlValue::make_string(Text::borrowed("b")), YamlValue::make_int(b)});
        return YamlValue::make_mapping(std::move(pairs));
    };
    std::unordered_set<std::uint64_t> hashes;
    // The hash comes back as an optional-like value and is dereferenced. All 1000 distinct
    // same-size mappings must give 1000 distinct hashes.
    for (std::int64_t i = 0; i < 1000; ++i) hashes.insert(*schema_equality_hash(mapping(i, i + 1)));
    EXPECT_EQ(hashes.size(), 1000u);
    // Consistent with equality: order and Int/Float do not matter.
    std::vector<YamlPair> swapped;
    // The same mapping with keys in the other order and 2.0 as a float must hash like mapping(1,
    // 2), because has_equal_items relies on equal values sharing a hash.
    swapped.push_back({YamlValue::make_string(Text::borrowed("b")), YamlValue::make_float(2.0)});
    swapped.push_back({YamlValue::make_string(Text::borrowed("a")), YamlValue::make_int(1)});
    EXPECT_EQ(schema_equality_hash(YamlValue::make_mapping(std::move(swapped))), schema_equality_hash(mapping(1, 2)));
    // NaN gets no hash at all, since it equals nothing, including another NaN.
    EXPECT_FALSE(schema_equality_hash(YamlValue::make_float(std::nan(""))));

    std::vector<YamlValue> items;
    // mapping(i, i) for 1000 values of i are pairwise different; appending a second mapping(500,
    // 500) must then be found equal to its twin.
    for (std::int64_t i = 0; i < 1000; ++i) items.push_back(mapping(i, i));
    EXPECT_FALSE(has_equal_items(items));
    items.push_back(mapping(500, 500));
    EXPECT_TRUE(has_equal_items(items));
}

TEST(SchemaHelpers, PatternCompileMessage) {
    // A failed compile carries the same text a pattern keyword reports, "/a(/" included, so
    // callers can pass it on unchanged.
    auto bad = compile_schema_pattern("a(");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "schema has an invalid regex pattern /a(/");
    auto good = compile_schema_pattern("\\d+");
    ASSERT_TRUE(good);
    // search matches anywhere in the subject, so "ab12" matches \d+ without anchors.
    EXPECT_TRUE(good->search("ab12"));
    EXPECT_FALSE(good->search("ab"));
}

}  // namespace
