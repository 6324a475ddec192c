// The stream decoder: documents, directives, tags, anchors and aliases, collections,
// keys, merge keys, warnings and failures, written as tables of YAML text and the
// expected trees in a compact notation.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "common/panic.hpp"
#include "decode/decoder.hpp"
#include "decode/keys.hpp"
#include "decode/messages.hpp"
#include "resolver/timestamp.hpp"
#include "scanner/event_list.hpp"
#include "test_support.hpp"

using namespace corvane::decode;
using corvane::resolver::ResolveMode;

namespace {

using corvane::test_support::time_bound;

// Compact notation: null, true, 12, 1.5 (as debug texts show floats), 'text',
// big(digits), ts(canonical text), [a, b], {k: v}, !tag(inner).
void render(std::string& out, const YamlValue& v) {
    switch (v.kind()) {
        case ValueKind::Null:
            out += "null";
            break;
        case ValueKind::Bool:
            out += v.as_bool() ? "true" : "false";
            break;
        case ValueKind::Int:
            out += std::to_string(v.as_int());
            break;
        case ValueKind::BigInt:
            out += "big(" + std::string(v.text().view()) + ")";
            break;
        case ValueKind::Float:
            float_debug(out, v.as_float());
            break;
        case ValueKind::String:
            out += "'" + std::string(v.text().view()) + "'";
            break;
        case ValueKind::Timestamp:
            out += "ts(" + corvane::resolver::format_timestamp(v.as_timestamp()) + ")";
            break;
        case ValueKind::Sequence: {
            out += "[";
            for (std::size_t i = 0; i < v.items().size(); ++i) {
                if (i) out += ", ";
                render(out, v.items()[i]);
            }
            out += "]";
            break;
        }
        case ValueKind::Mapping: {
            out += "{";
            for (std::size_t i = 0; i < v.pairs().size(); ++i) {
                if (i) out += ", ";
                render(out, v.pairs()[i].key);
                out += ": ";
                render(out, v.pairs()[i].value);
            }
            out += "}";
            break;
        }
        case ValueKind::Shared:
            render(out, v.shared().value);
            break;
        case ValueKind::Tagged:
            out += std::string(v.tag().view()) + "(";
            render(out, v.inner());
            out += ")";
            break;
    }
}

const char* kind_name(DecodeErrorKind k) {
    switch (k) {
        case DecodeErrorKind::Parse:
            return "Parse";
        case DecodeErrorKind::DuplicateKey:
            return "DuplicateKey";
        case DecodeErrorKind::ComplexKey:
            return "ComplexKey";
        case DecodeErrorKind::Stopped:
            return "Stopped";
        case DecodeErrorKind::Refeed:
            return "Refeed";
    }
    return "?";
}

// Documents joined by " | ", then each warning as " ! warning"; a failure as
// "Kind: message @line:column" with 0-based positions as the records hold them.
std::string run(std::string_view yaml, ResolveMode mode = ResolveMode::Yaml12, DecodeFlags flags = {}) {
    auto r = decode_stream(yaml, mode, flags);
    if (!r)
        return std::string(kind_name(r.error().kind)) + ": " + r.error().message + " @" +
               std::to_string(r.error().span.line) + ":" + std::to_string(r.error().span.column);
    std::string out;
    for (std::size_t i = 0; i < r->documents.size(); ++i) {
        if (i) out += " | ";
        render(out, r->documents[i]);
    }
    for (auto& w : r->warnings) out += " ! " + w;
    return out;
}

struct Case {
    const char* name;
    const char* yaml;
    const char* expected;
    DecodeFlags flags = {};
    ResolveMode mode = ResolveMode::Yaml12;
};

void check(const Case* begin, const Case* end) {
    for (auto* c = begin; c != end; ++c) EXPECT_EQ(run(c->yaml, c->mode, c->flags), c->expected) << c->name;
}

// The same cases with anchored nodes boxed: the values (looked through) must not change.
void check_shared(const Case* begin, const Case* end) {
    for (auto* c = begin; c != end; ++c) {
        DecodeFlags flags = c->flags;
        flags.share_anchors = true;
        EXPECT_EQ(run(c->yaml, c->mode, flags), c->expected) << c->name << " (shared anchors)";
    }
}

constexpr DecodeFlags dup_error{.dup_error = true};
constexpr DecodeFlags dup_warn{.dup_warn = true};
constexpr DecodeFlags both_dups{.dup_error = true, .dup_warn = true};
constexpr DecodeFlags reject_complex{.reject_complex = true};
constexpr DecodeFlags timestamps{.timestamps = true};
constexpr DecodeFlags yaml11_warn{.yaml11_warn = true};

}  // namespace

TEST(DecodeStream, DocumentsAndDirectives) {
    const Case cases[] = {
        {"empty text", "", ""},
        {"comments only", "# a\n# b\n", ""},
        {"lone start", "---", "null"},
        {"empty document first", "---\n---\na: 1\n", "null | {'a': 1}"},
        {"two documents", "--- a\n--- b\n", "'a' | 'b'"},
        {"bare then explicit", "a\n---\nb\n", "'a' | 'b'"},
        {"directive after end marker", "a\n...\n%YAML 1.2\n---\nb\n", "'a' | 'b'"},
        {"duplicate %YAML", "%YAML 1.1\n%YAML 1.1\n---\na\n", "Parse: duplicate %YAML directive @1:0"},
        {"%YAML per document", "%YAML 1.1\n--- a\n...\n%YAML 1.1\n--- b\n", "'a' | 'b'"},
        {"%YAML extra word", "%YAML 1.2 extra\n---\na\n", "Parse: invalid %YAML directive @0:0"},
        {"%YAML without minor", "%YAML 1\n---\na\n", "Parse: invalid %YAML directive @0:0"},
        {"%YAML with comment", "%YAML 1.2 # note\n---\na\n", "'a'"},
        {"%YAML 2.0 changes nothing", "%YAML 2.0\n---\n0o17\n", "15"},
        {"directive without document", "%YAML 1.1\na\n",
         "Parse: directive must be followed by a document start (---) @0:0"},
        {"unknown directive ignored", "%FOO bar\n---\na\n", "'a'"},
        {"%TAG handle", "%TAG !e! tag:example.com,2000:app/\n--- !e!foo bar\n", "tag:example.com,2000:app/foo('bar')"},
        {"undefined handle", "--- !e!foo bar\n", "Parse: undefined tag handle: !e! @0:4"},
        {"handle forgotten in next document", "%TAG !e! tag:e/\n--- !e!a x\n...\n--- !e!b y\n",
         "Parse: undefined tag handle: !e! @3:4"},
        {"duplicate %TAG", "%TAG !e! a:\n%TAG !e! b:\n--- x\n",
         "Parse: duplicate %TAG directive for handle '!e!' @1:0"},
        {"%TAG for !!", "%TAG !! tag:e/\n--- !!int 5\n", "tag:e/int('5')"},
        {"%TAG for !", "%TAG ! tag:e/\n--- !x 5\n", "tag:e/x('5')"},
        {"malformed %TAG ignored", "%TAG e tag:e/\n--- a\n", "'a'"},
    };
    check(std::begin(cases), std::end(cases));
    // The scanner refuses this first with its own wording; either way it fails at the directive.
    std::string late = run("[a]\n%YAML 1.2\n---\nb\n");
    EXPECT_TRUE(late.starts_with("Parse: a directive must ")) << late;
    EXPECT_TRUE(late.ends_with("@1:0")) << late;
}

// Regression: loads() on a stream of several documents returned the first and dropped
// the rest; nothing asked the decoder for one document. The second one is refused where it starts.
TEST(DecodeStream, SingleDocument) {
    struct Row {
        const char* name;
        const char* yaml;
        const char* expected;  // a tree, or the position of the refusal
    };
    const Row rows[] = {
        {"bare", "a\n", "'a'"},
        {"end marker and comment", "a\n...\n# c\n", "'a'"},
        {"empty stream", "", ""},
        {"directives of the first", "%YAML 1.2\n%TAG !e! tag:e/\n--- !e!x a\n...\n", "tag:e/x('a')"},
        {"explicit after bare", "a\n---\nb\n", "@1:0"},
        {"bare after end marker", "a\n...\nb\n", "@2:0"},
        {"empty explicit first", "---\n---\na: 1\n", "@1:0"},
        {"empty second", "[a]\n---\n", "@1:0"},
        {"directive of the second", "--- a\n...\n%YAML 1.2\n--- b\n", "@2:0"},
    };
    const std::string refused = "Parse: " + std::string(corvane::walk::messages::second_document) + " ";
    for (const Row& r : rows) {
        std::string expected = r.expected[0] == '@' ? refused + r.expected : r.expected;
        EXPECT_EQ(run(r.yaml, ResolveMode::Yaml12, {.single_document = true}), expected) << r.name;
    }
}

TEST(DecodeStream, TagsAnchorsAndAliases) {
    const Case cases[] = {
        {"str tag", "!!str 5", "'5'"},
        {"int tag", "!!int 5", "5"},
        {"custom tag", "!foo 5", "!foo('5')"},
        {"lone !", "! 5", "!('5')"},
        {"unknown standard tag dropped", "!!foo 5", "'5'"},
        {"verbatim standard tag means the standard type", "!<tag:yaml.org,2002:int> 5", "5"},
        {"verbatim unknown standard tag stays custom", "!<tag:yaml.org,2002:x> 5", "!<tag:yaml.org,2002:x>('5')"},
        {"two anchors", "&a &b x", "Parse: a node cannot have two anchors @0:3"},
        {"later tag wins", "!a !b x", "!b('x')"},
        {"alias copies", "- &a x\n- *a\n", "['x', 'x']"},
        {"alias of collection", "a: &x {b: [1, 2]}\nc: *x\n", "{'a': {'b': [1, 2]}, 'c': {'b': [1, 2]}}"},
        {"alias keeps custom tag", "- &a !t x\n- *a\n", "[!t('x'), !t('x')]"},
        {"alias before anchor", "- *a\n- &a x\n", "Parse: unknown alias: *a @0:2"},
        {"alias inside own anchor", "&a [*a]",
         "Parse: recursive alias: *a refers to the node that contains it, which is not complete yet @0:4"},
        {"alias with anchor", "- &a x\n- &b *a\n", "Parse: an alias node cannot have an anchor or tag @1:5"},
        {"redefined anchor", "- &a 1\n- *a\n- &a 2\n- *a\n", "[1, 1, 2, 2]"},
        {"anchors end with the document", "--- &a x\n--- *a\n", "Parse: unknown alias: *a @1:4"},
        {"lone !!null value", "a: !!null\n", "{'a': null}"},
        {"lone !!str value", "a: !!str\n", "{'a': ''}"},
        {"lone !!int value", "a: !!int\n", "{'a': ''}"},
        {"lone !!bool value", "[!!bool , x]", "['', 'x']"},
        {"lone custom tag", "a: !t\nb: c\n", "{'a': !t(''), 'b': 'c'}"},
        {"tagged entry sequence", "a: !t\n- x\n", "{'a': !t(['x'])}"},
        // An anchor on an empty node stands for a null recorded under it.
        {"anchored empty entry", "- &a\n- b\n- *a\n", "[null, 'b', null]"},
        {"anchored empty flow item", "[&a]", "[null]"},
        {"anchored empty item before comma", "[&a, b, *a]", "[null, 'b', null]"},
        {"anchored empty value", "a: &x\nb: *x\n", "{'a': null, 'b': null}"},
        {"anchor at end of stream", "--- &a", "null"},
    };
    check(std::begin(cases), std::end(cases));
    check_shared(std::begin(cases), std::end(cases));
}

TEST(DecodeStream, ScalarsAndModes) {
    const Case cases[] = {
        {"core schema", "[~, true, 0x1F, 0o17, 1.5, .inf, yes, 012]", "[null, true, 31, 15, 1.5, inf, 'yes', '012']"},
        {"yaml 1.1",
         "[~, yes, 0x1F, 0o17, 012, 1_000, 1:30, y]",
         "[null, true, 31, '0o17', 10, 1000, 90, true]",
         {},
         ResolveMode::Yaml11},
        {"compat", "[y, _1, 1e5, 1.0e+5]", "['y', '_1', '1e5', 100000.0]", {}, ResolveMode::Yaml11Compat},
        {"quoted stays string", "['1', \"true\", |\n  2\n]", "Parse: x", {}},
        // Regression: UBSan stopped on "!!null >" (memcmp given an empty view's null pointer
        // while the empty text was compared against the null words).
        {"null tag on an empty folded scalar", "!!null >", "null"},
        {"null tag on an empty literal, 1.1", "!!null |", "null", {}, ResolveMode::Yaml11},
        {"big decimal kept as written", "+99999999999999999999", "big(+99999999999999999999)"},
        {"big hex converted", "0x10000000000000000", "big(18446744073709551616)"},
        {"big octal converted under 1.1",
         "-0_2000000000000000000000",
         "big(-18446744073709551616)",
         {},
         ResolveMode::Yaml11},
        {"timestamps off", "2001-12-14", "'2001-12-14'"},
        {"timestamps on", "[2001-12-14, '2001-12-14', !!str 2001-12-14, 2001-12-14 21:59:43.10 -5]",
         "[ts(2001-12-14), '2001-12-14', '2001-12-14', ts(2001-12-14T21:59:43.100000-05:00)]", timestamps},
        {"version warning", "a: 1\nb: 2\nc:   yes\n",
         "{'a': 1, 'b': 2, 'c': true} ! YAML 1.1 syntax 'yes' resolves as bool in 1.1 but str in 1.2 at line 3, "
         "column 6",
         yaml11_warn, ResolveMode::Yaml11},
        {"no warning under 1.2", "c: yes\n", "{'c': 'yes'}", yaml11_warn},
        {"compat warns only where it differs", "[y, Yes, 1e5, 012]",
         "['y', true, '1e5', 10] ! YAML 1.1 syntax 'Yes' resolves as bool in 1.1 but str in 1.2 at line 1, column 5 "
         "! YAML 1.1 syntax '012' resolves as int in 1.1 but str in 1.2 at line 1, column 15",
         yaml11_warn, ResolveMode::Yaml11Compat},
    };
    // The quoted case above is replaced by a well-formed one: a flow sequence cannot hold a block scalar.
    Case fixed[std::size(cases)];
    for (std::size_t i = 0; i < std::size(cases); ++i) fixed[i] = cases[i];
    fixed[3] = {"quoted stays string", "- '1'\n- \"true\"\n- |\n  2\n", "['1', 'true', '2\n']"};
    check(std::begin(fixed), std::end(fixed));
}

TEST(DecodeStream, CollectionsAndKeys) {
    const Case cases[] = {
        {"duplicates kept", "a: 1\na: 2\n", "{'a': 1, 'a': 2}"},
        {"duplicate warning", "a: 1\na: 2\n",
         "{'a': 1, 'a': 2} ! duplicate mapping key 'a' at line 2, column 1; keeping the last value", dup_warn},
        {"duplicate error", "a: 1\na: 2\n", "DuplicateKey: duplicate mapping key: a @1:0", dup_error},
        {"warning names other keys by debug text", "1: a\n1.0: b\n",
         "{1: 'a', 1.0: 'b'} ! duplicate mapping key 'Float(1.0)' at line 2, column 1; keeping the last value",
         dup_warn},
        {"error wins over warning", "a: 1\na: 2\n", "DuplicateKey: duplicate mapping key: a @1:0", both_dups},
        {"int and float keys meet", "{1: a, 1.0: b}", "DuplicateKey: duplicate mapping key: Float(1.0) @0:7",
         dup_error},
        {"bool and int keys meet", "{true: a, 1: b}", "DuplicateKey: duplicate mapping key: Int(1) @0:10", dup_error},
        {"quoted key is a string", "{1: a, '1': b}", "{1: 'a', '1': 'b'}", dup_error},
        {"zero and negative zero meet", "{0: a, -0.0: b}", "DuplicateKey: duplicate mapping key: Float(-0.0) @0:7",
         dup_error},
        // One number written two ways is one Python key.
        {"big ints with and without sign", "+99999999999999999999: a\n99999999999999999999: b\n",
         "DuplicateKey: duplicate mapping key: BigInt(\"99999999999999999999\") @1:0", dup_error},
        {"big ints with underscores", "9_999_999_999_999_999_999: a\n9999999999999999999_: b\n",
         "DuplicateKey: duplicate mapping key: BigInt(\"9999999999999999999_\") @1:0", dup_error, ResolveMode::Yaml11},
        {"sequence keys", "? [a]\n: 1\n? [a]\n: 2\n",
         "DuplicateKey: duplicate mapping key: Sequence([String(\"a\")]) @2:0", dup_error},
        {"merge keys never duplicate", "a: &a {x: 1}\nb: &b {y: 2}\nc: {<<: *a, <<: *b}\n",
         "{'a': {'x': 1}, 'b': {'y': 2}, 'c': {'x': 1, 'y': 2}}", dup_error},
        {"check after value: value failure first", "a: 1\na: *nope\n", "Parse: unknown alias: *nope @1:3", dup_error},
        {"complex key allowed", "? [a, b]\n: 1\n", "{['a', 'b']: 1}"},
        {"complex key refused", "? [a, b]\n: 1\n", "ComplexKey: complex mapping key (a sequence used as a key) @0:0",
         reject_complex},
        {"mapping key refused", "{? {a: b} : c}", "ComplexKey: complex mapping key (a mapping used as a key) @0:1",
         reject_complex},
        {"tagged collection key passes", "? !t [a]\n: 1\n", "{!t(['a']): 1}", reject_complex},
        {"complex key in flow pair refused", "[[a]: b]",
         "ComplexKey: complex mapping key (a sequence used as a key) @0:1", reject_complex},
        {"entry at mapping column", "a: 1\n- b\n", "Parse: a block collection cannot be a mapping key @1:0"},
        {"explicit block key", "? - a\n: 1\n", "{['a']: 1}"},
        {"missing colon", "a: 1\nb\n", "Parse: x"},
        {"flow key without value", "{a, b: c}", "{'a': null, 'b': 'c'}"},
        {"pair in flow sequence", "[a: b, c]", "[{'a': 'b'}, 'c']"},
        {"empty key in flow sequence", "[: b]", "[{null: 'b'}]"},
        {"explicit pair in flow sequence", "[? a : b, ? c]", "[{'a': 'b'}, {'c': null}]"},
        {"empty first entry", "-\n- b\n", "[null, 'b']"},
        {"entry sequence as value", "key:\n- a\n-\nother: c\n", "{'key': ['a', null], 'other': 'c'}"},
        {"nested block", "a:\n  b:\n  - 1\n  - {c: d}\n", "{'a': {'b': [1, {'c': 'd'}]}}"},
        // A comma ends an empty value; the next key stays a key.
        {"comma after empty value", "{a: , b}", "{'a': null, 'b': null}"},
        {"comma after explicit key", "{? a, b}", "{'a': null, 'b': null}"},
        {"explicit key then pair", "{? a, c: d}", "{'a': null, 'c': 'd'}"},
        {"comma after lone tag", "{a: !!str , b: c}", "{'a': '', 'b': 'c'}"},
        {"comma after lone anchor", "[&a, b]", "[null, 'b']"},
        {"trailing comma", "[a, b, ]", "['a', 'b']"},
        {"empty flow collections", "[[], {}]", "[[], {}]"},
    };
    // Spans of failures that need the scanner's exact positions are checked below.
    for (auto& c : cases) {
        std::string got = run(c.yaml, c.mode, c.flags);
        if (std::string_view(c.expected) == "Parse: x")
            EXPECT_TRUE(got.starts_with("Parse: ")) << c.name << ": " << got;
        else
            EXPECT_EQ(got, c.expected) << c.name;
    }
    EXPECT_EQ(run("a: 1\nb\n"), "Parse: expected ':' after mapping key @1:0");
    EXPECT_EQ(run("a: 1\n&x b\n"), "Parse: expected ':' after mapping key @1:0");
    // Failures in an included text carry its file id.
    auto included = decode_stream("a: [", ResolveMode::Yaml12, DecodeFlags{}, 7);
    ASSERT_FALSE(included);
    EXPECT_EQ(included.error().span.file_id, 7u);
}

TEST(DecodeStream, MergeKeys) {
    const Case cases[] = {
        {"merge then override", "base: &b {a: 1, b: 2}\nx: {<<: *b, b: 3}\n",
         "{'base': {'a': 1, 'b': 2}, 'x': {'a': 1, 'b': 3}}"},
        {"explicit key keeps place", "base: &b {a: 1, b: 2}\nx: {b: 3, <<: *b}\n",
         "{'base': {'a': 1, 'b': 2}, 'x': {'b': 3, 'a': 1}}"},
        {"list of sources: earlier wins", "p: &p {k: 1}\nq: &q {k: 2, j: 3}\nx: {<<: [*p, *q]}\n",
         "{'p': {'k': 1}, 'q': {'k': 2, 'j': 3}, 'x': {'k': 1, 'j': 3}}"},
        {"two merge keys: earlier wins", "p: &p {k: 1}\nq: &q {k: 2}\nx: {<<: *p, <<: *q}\n",
         "{'p': {'k': 1}, 'q': {'k': 2}, 'x': {'k': 1}}"},
        {"duplicates collapse with merge", "p: &p {z: 0}\nx: {a: 1, <<: *p, a: 2}\n",
         "{'p': {'z': 0}, 'x': {'a': 2, 'z': 0}}"},
        {"duplicates kept without merge", "x: {a: 1, a: 2}\ny: <<\n", "{'x': {'a': 1, 'a': 2}, 'y': '<<'}"},
        {"null source", "x: {<<: ~, a: 1}\n", "{'x': {'a': 1}}"},
        {"scalar source is left over", "x: {<<: 5}\n", "{'x': {'<<': 5}}"},
        {"mixed list", "p: &p {k: 1}\nx: {<<: [*p, 5, 6]}\n", "{'p': {'k': 1}, 'x': {'k': 1, '<<': [5, 6]}}"},
        {"leftovers gather", "x: {<<: 5, <<: 6}\n", "{'x': {'<<': [5, 6]}}"},
        {"quoted key first", "x: {'<<': 1, <<: 5}\n", "{'x': {'<<': 1}}"},
        {"quoted key after", "x: {<<: 5, '<<': 1}\n", "{'x': {'<<': 1}}"},
        {"not a key", "a: <<\nb: [<<]\n", "{'a': '<<', 'b': ['<<']}"},
        {"inside a complex key", "? {<<: x}\n: 1\n", "{{'<<': 'x'}: 1}"},
        // Regression: a merged 1.0 joined a mapping holding 1 here, so the dict took the merged
        // value over the explicit one (the annotated road kept it); keys meet as a dict meets them.
        {"an explicit 1 keeps a merged 1.0 out", "p: &p {1.0: f, true: t}\nx: {1: i, <<: *p}\n",
         "{'p': {1.0: 'f', true: 't'}, 'x': {1: 'i'}}"},
        {"nested sources merge first", "a: &a {k: 1}\nb: &b {<<: *a, j: 2}\nc: {<<: *b}\n",
         "{'a': {'k': 1}, 'b': {'k': 1, 'j': 2}, 'c': {'k': 1, 'j': 2}}"},
        {"merge tag under 1.1", "x: {!!merge m: {k: 1}}\n", "{'x': {'k': 1}}", {}, ResolveMode::Yaml11},
        // Regression: "!!merge <<" was merged under 1.1 and on the node roads but kept as a key
        // under 1.2; the 1.2 rules gave the merge tag no meaning.
        {"merge tag under 1.2", "x: {!!merge m: {k: 1}}\n", "{'x': {'k': 1}}"},
        {"merge tag on <<", "!!merge <<: {k: 1}\nj: 2\n", "{'k': 1, 'j': 2}"},
        {"merge tag on an empty key", "!!merge : {k: 1}\n", "{'k': 1}"},
        {"merge tag under another %TAG", "%TAG !! tag:e/\n--- {!!merge <<: {k: 1}}\n", "{tag:e/merge('<<'): {'k': 1}}"},
        {"across documents", "--- {<<: {a: 1}}\n--- {b: <<}\n", "{'a': 1} | {'b': '<<'}"},
    };
    check(std::begin(cases), std::end(cases));
    check_shared(std::begin(cases), std::end(cases));
}

TEST(DecodeStream, SharedAnchorsReferToOneBox) {
    const char* yaml = "a: &x [1, {k: &s v}]\nb: *x\nc: *s\nd: {<<: {m: *x}}\nx: &x [2]\ne: *x\n? *x\n: key\n";
    auto r = decode_stream(yaml, ResolveMode::Yaml11, DecodeFlags{.share_anchors = true});
    ASSERT_TRUE(r) << r.error().message;
    const auto& pairs = r->documents[0].pairs();
    auto box = [&](std::size_t i) -> const SharedValue* {
        return pairs[i].value.is(ValueKind::Shared) ? &pairs[i].value.shared() : nullptr;
    };
    ASSERT_NE(box(0), nullptr);
    EXPECT_EQ(box(0), box(1));
    EXPECT_EQ(&pairs[3].value.pairs()[0].value.shared(), box(0));  // merged in, still the same node
    EXPECT_EQ(box(0)->refs, 3u);                                   // the anchor table let go at the end of the document
    ASSERT_NE(box(4), nullptr);
    EXPECT_NE(box(4), box(0));  // a redefinition is a new node
    EXPECT_EQ(box(4), box(5));
    EXPECT_TRUE(pairs[6].key.is(ValueKind::Sequence));  // keys are values of their own
    // Expanding copies through the boxes and leaves them untouched.
    YamlValue copy = r->documents[0].expanded();
    EXPECT_TRUE(value_eq(copy, r->documents[0]));
    EXPECT_TRUE(copy.pairs()[1].value.is(ValueKind::Sequence));
    EXPECT_TRUE(copy.pairs()[2].value.is(ValueKind::String));
    EXPECT_EQ(box(0)->refs, 3u);
}

namespace {

// Renders what a feed is handed, one entry a line, and can refuse.
struct RecordingFeed final : RootFeed {
    std::string entries;
    std::size_t batches = 0;
    bool refuse = false;
    bool take_pairs(std::span<const YamlPair> pairs) override {
        for (const YamlPair& p : pairs) add_pair(entries, p);
        return take();
    }
    bool take_items(std::span<const YamlValue> items) override {
        for (const YamlValue& v : items) add_item(entries, v);
        return take();
    }
    bool take() {
        ++batches;
        return !refuse;
    }
    static void add_pair(std::string& out, const YamlPair& p) {
        render(out, p.key);
        out += " = ";
        render(out, p.value);
        out += "\n";
    }
    static void add_item(std::string& out, const YamlValue& v) {
        render(out, v);
        out += "\n";
    }
};

// The root's entries a line each: those handed to the feed first, then those the tree kept.
std::string root_entries(const RecordingFeed& feed, const YamlValue& root) {
    std::string out = feed.entries;
    if (root.is(ValueKind::Mapping))
        for (const YamlPair& p : root.pairs()) RecordingFeed::add_pair(out, p);
    else
        for (const YamlValue& v : root.items()) RecordingFeed::add_item(out, v);
    return out;
}

// A root of `n` small entries (mapping or sequence), with `middle` after the first
// half and `tail` at the end: several batches' worth from a few hundred entries on.
std::string many_entries(std::size_t n, bool mapping, const std::string& middle = "", const std::string& tail = "") {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        if (i == n / 2) out += middle;
        out += mapping ? "k" + std::to_string(i) + ": [" + std::to_string(i) + ", x]\n"
                       : "- {v: " + std::to_string(i) + "}\n";
    }
    return out + tail;
}

std::string built_texts(std::size_t n, const std::string& tail) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += "\"k\\t" + std::to_string(i) + "\": |\n  line " + std::to_string(i) + "\n  and more text\n";
    return out + tail;
}

std::string flow_entries(std::size_t n) {
    std::string out = "{";
    for (std::size_t i = 0; i < n; ++i) out += (i ? ", k" : "k") + std::to_string(i) + ": " + std::to_string(i);
    return out + "}";
}

}  // namespace

// A feed must see exactly what the tree would have held, in order, and only what
// nothing later refers to: an anchor or a merge key keeps the rest in the tree. Both
// roads feed: the decoder's, and the quick reader's with the decoder taking over
// where it gives up (10,000 entries make batches on either).
TEST(DecodeStream, RootFeedGetsWhatTheTreeWouldHold) {
    struct Case {
        const char* name;
        std::string yaml;
        bool all_fed;  // nothing left in the tree
    };
    const Case cases[] = {
        {"mapping", many_entries(10000, true), true},
        {"sequence", many_entries(10000, false), true},
        {"flow mapping", flow_entries(10000), true},
        {"anchor keeps the rest", many_entries(10000, true, "a: &a {x: 1}\n", "z: *a\n"), false},
        {"merge keeps the rest", many_entries(10000, true, "m: {<<: {x: 1}, y: 2}\n"), false},
        {"duplicate keys stay in order", many_entries(10000, true, "k0: again\n", "k1: last\n"), true},
        // Tag boxes and converted digits own heap storage: later batches are released
        // node by node (a leak or a double release shows under the sanitizers).
        {"values owning storage", many_entries(10000, true, "h: !t [0x1FFFFFFFFFFFFFFFFFFF, !u x]\n"), true},
        // Texts the scanner builds (escapes, block scalars) are freed batch by batch:
        // a text freed too early shows under the sanitizers, or as a changed entry.
        {"built texts", built_texts(10000, ""), true},
        {"built texts, anchor late", built_texts(10000, "late: &l \"x\\ty\"\nz: *l\n"), false},
    };
    for (const bool full : {true, false})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (full ? ", decoder" : ", quick reader first"));
            const DecodeFlags flags{.node_region = true, .full_road = full};
            auto whole = decode_stream(c.yaml, ResolveMode::Yaml12, flags);
            RecordingFeed feed;
            auto fed = decode_stream(c.yaml, ResolveMode::Yaml12, flags, 0, &feed);
            ASSERT_TRUE(whole) << whole.error().message;
            ASSERT_TRUE(fed) << fed.error().message;
            RecordingFeed none;
            EXPECT_EQ(root_entries(feed, fed->documents[0]), root_entries(none, whole->documents[0]));
            EXPECT_GE(feed.batches, 2u);
            const YamlValue& rest = fed->documents[0];
            EXPECT_EQ((rest.is(ValueKind::Mapping) ? rest.pairs().size() : rest.items().size()) == 0, c.all_fed);
        }
}

TEST(DecodeStream, RootFeedRefusalsAndRoots) {
    for (const bool full : {true, false}) {
        SCOPED_TRACE(full ? "decoder" : "quick reader first");
        const DecodeFlags flags{.full_road = full};
        // A merge key of the root after entries went would lose to keys it should beat.
        RecordingFeed feed;
        auto late_merge =
            decode_stream(many_entries(10000, true, "", "<<: {k0: merged}\n"), ResolveMode::Yaml12, flags, 0, &feed);
        ASSERT_FALSE(late_merge);
        EXPECT_EQ(late_merge.error().kind, DecodeErrorKind::Refeed);
        // A refusal stops the decode at once.
        RecordingFeed refusing;
        refusing.refuse = true;
        auto stopped = decode_stream(many_entries(10000, true), ResolveMode::Yaml12, flags, 0, &refusing);
        ASSERT_FALSE(stopped);
        EXPECT_EQ(stopped.error().kind, DecodeErrorKind::Stopped);
        EXPECT_EQ(refusing.batches, 1u);
        // Roots that are never fed: tagged, anchored, small, and every document after the first.
        for (const std::string& yaml : {"--- !!map\n" + many_entries(10000, true), "&r\n" + many_entries(10000, true),
                                        many_entries(10, true), "--- 1\n--- \n" + many_entries(10000, true)}) {
            RecordingFeed untouched;
            auto r = decode_stream(yaml, ResolveMode::Yaml12, flags, 0, &untouched);
            ASSERT_TRUE(r) << r.error().message;
            EXPECT_EQ(untouched.batches, 0u) << yaml.substr(0, 20);
        }
    }
}

TEST(DecodeLimits, NestingDepth) {
    auto nested = [](int levels, const char* inner) {
        return std::string(levels, '[') + inner + std::string(levels, ']');
    };
    // Regression: "[a: [a: ...]]" 1,998 levels deep loaded and then could not be written;
    // the mapping a flow pair makes was not counted as a level.
    auto pairs = [](int levels) {
        std::string text;
        for (int i = 0; i < levels; ++i) text += "[a: ";
        return text + "x" + std::string(levels, ']');
    };
    EXPECT_FALSE(run(pairs(499)).starts_with("Parse"));
    EXPECT_EQ(run(pairs(500)), "Parse: maximum nesting depth (1000) exceeded @0:1997");
    EXPECT_EQ(run("[? " + std::string(999, '[') + std::string(999, ']') + "]").substr(0, 44),
              "Parse: maximum nesting depth (1000) exceeded");
    EXPECT_FALSE(run(nested(999, "x")).starts_with("Parse"));
    EXPECT_TRUE(run(nested(1000, "x")).starts_with("Parse: maximum nesting depth (1000) exceeded"))
        << run(nested(1000, "x")).substr(0, 80);
    EXPECT_FALSE(run(nested(1000, "")).starts_with("Parse"));
    // Block nesting: the scanner does not bound it, the decoder does.
    std::string block;
    for (int i = 0; i < 1000; ++i) block += std::string(i, ' ') + "-\n";
    block += std::string(1000, ' ') + "x\n";
    EXPECT_EQ(run(block).substr(0, 44), "Parse: maximum nesting depth (1000) exceeded");
}

TEST(DecodeLimits, AliasBudgetIsExactAndSpansDocuments) {
    // 9990 aliases of a 1000-item list (1001 nodes each) and 10 of a scalar charge
    // exactly 10,000,000 nodes, which is still allowed.
    std::string exact = "a: &a [";
    for (int i = 0; i < 1000; ++i) exact += i ? ",0" : "0";
    exact += "]\ns: &s x\nb: [";
    for (int i = 0; i < 9990; ++i) exact += "*a,";
    for (int i = 0; i < 10; ++i) exact += "*s,";
    exact += "]\n";
    auto ok = decode_stream(exact, ResolveMode::Yaml12, DecodeFlags{});
    ASSERT_TRUE(ok) << ok.error().message;
    EXPECT_EQ(count_nodes(ok->documents[0].pairs()[2].value), 1u + 9990u * 1001u + 10u);
    ok->documents.clear();
    // One more aliased node, in a later document, is one too many: the budget is per stream.
    auto bad = decode_stream(exact + "---\nt: &t y\nu: *t\n", ResolveMode::Yaml12, DecodeFlags{});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, "document expands to too many nodes (possible alias bomb)");
    EXPECT_EQ(bad.error().span.line, 5u);
    EXPECT_EQ(bad.error().span.column, 3u);
}

TEST(DecodeLimits, ClassicAliasBombFailsQuickly) {
    std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    for (char c = 'b'; c <= 'j'; ++c) {
        bomb += std::string(1, c) + ": &" + c + " [";
        for (int i = 0; i < 10; ++i) bomb += std::string(i ? ", *" : "*") + char(c - 1);
        bomb += "]\n";
    }
    auto start = std::chrono::steady_clock::now();
    auto r = decode_stream(bomb, ResolveMode::Yaml12, DecodeFlags{});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "document expands to too many nodes (possible alias bomb)");
    EXPECT_LT(std::chrono::steady_clock::now() - start, time_bound(20));
}

TEST(DecodeLimits, AliasesShareTextInsteadOfCopyingIt) {
    // A 1 MB scalar repeated by 100,000 aliases: 100 GB if copied, one buffer if shared.
    std::string yaml = "a: &a \"" + std::string(1 << 20, 'x') + "\\n\"\nb: [";
    for (int i = 0; i < 100'000; ++i) yaml += "*a,";
    yaml += "]\n";
    auto r = decode_stream(yaml, ResolveMode::Yaml12, DecodeFlags{});
    ASSERT_TRUE(r) << r.error().message;
    const auto& items = r->documents[0].pairs()[1].value.items();
    ASSERT_EQ(items.size(), 100'000u);
    const char* shared = r->documents[0].pairs()[0].value.text().data();
    for (auto& item : items) ASSERT_EQ(item.text().data(), shared);
    // The escaped text is owned by the output, which outlives the event list.
    EXPECT_TRUE(r->text_storage);
    EXPECT_EQ(items.back().text().view().back(), '\n');
}

TEST(DecodeLimits, NestedAnchorsDoNotCopyTheirContent) {
    // 999 nested anchors around a large list: anchoring must not copy the list each time.
    std::string yaml;
    for (int i = 0; i < 998; ++i) yaml += "&a" + std::to_string(i) + " [";
    yaml += "[";
    for (int i = 0; i < 200'000; ++i) yaml += i ? ",1" : "1";
    yaml += "]";
    yaml += std::string(998, ']');
    auto start = std::chrono::steady_clock::now();
    auto r = decode_stream(yaml, ResolveMode::Yaml12, DecodeFlags{});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_LT(std::chrono::steady_clock::now() - start, time_bound(5));
    EXPECT_EQ(count_nodes(r->documents[0]), 998u + 1u + 200'000u);
}

TEST(DecodeLimits, HugeHexLiteralIsFast) {
    std::string yaml = "0x" + std::string(1 << 20, '7');
    auto start = std::chrono::steady_clock::now();
    auto r = decode_stream(yaml, ResolveMode::Yaml12, DecodeFlags{});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->documents[0].kind(), ValueKind::BigInt);
    EXPECT_LT(std::chrono::steady_clock::now() - start, time_bound(5));
}

TEST(DecodeInternals, CustomTagsAndTakeScalar) {
    struct {
        const char* tag;
        bool custom;
    } tags[] = {{"!", true},
                {"", true},
                {"!!int", false},
                {"tag:yaml.org,2002:str", false},
                {"!foo", true},
                {"x", true},
                {"!<tag:yaml.org,2002:int>", true},
                {"tag:example.com:x", true}};
    for (auto& t : tags) EXPECT_EQ(is_custom_tag(t.tag), t.custom) << t.tag;

    auto events = corvane::scanner::scan_events("a");
    ASSERT_TRUE(events);
    std::size_t scalar = 0;
    while (events->events[scalar].kind != corvane::scanner::EventKind::Scalar) ++scalar;
    EXPECT_EQ(take_scalar(events->events, scalar), "a");
    EXPECT_EQ(events->events[scalar].text(), "");
    try {
        take_scalar(events->events, 0);
        ADD_FAILURE() << "take_scalar accepted a StreamStart event";
    } catch (const corvane::InternalError& e) {
        EXPECT_EQ(std::string(e.what()), "take_scalar: expected a Scalar event, found StreamStart");
    }
}

TEST(DecodeInternals, KeyTexts) {
    auto canon = [](const YamlValue& v) {
        std::string out;
        key_canonical_text(out, v);
        return out;
    };
    EXPECT_EQ(canon(YamlValue::make_string(Text::borrowed("<<"))), "5:2:<<");
    EXPECT_NE(canon(YamlValue::make_float(0.0)), canon(YamlValue::make_float(-0.0)));
    EXPECT_NE(canon(YamlValue::make_int(1)), canon(YamlValue::make_float(1.0)));
    EXPECT_EQ(key_fingerprint_text(YamlValue::make_bool(true)), key_fingerprint_text(YamlValue::make_float(1.0)));
    EXPECT_EQ(key_fingerprint_text(YamlValue::make_float(1e18)), "n:1000000000000000000");
    EXPECT_EQ(key_fingerprint_text(YamlValue::make_float(0.5)), "f:4602678819172646912");
    EXPECT_EQ(key_fingerprint_text(YamlValue::make_string(Text::borrowed("ab"))), "s:2:ab");
    EXPECT_EQ(canon(YamlValue::make_big_int(Text::borrowed("+1_0"))),
              canon(YamlValue::make_big_int(Text::borrowed("10"))));
}
