// The YAML emitter's layout, byte for byte: block and flow forms, indentation
// options, tags and explicit keys, the null styles, literal blocks, wrapping at a
// width, quoting under each rule set, and key order.
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "encode/emitter.hpp"
#include "encode_values.hpp"

using namespace encode_test;
using corvane::encode::emit_document;
using corvane::encode::EmitterSettings;
using corvane::encode::NullStyle;
using corvane::encode::ResolveMode;

namespace {

// One table row for run_cases: a name printed when the row fails, a builder for the value, a hook
// that adjusts the settings, and the exact text the emitter must produce.
struct LayoutCase {
    const char* name;
    // Kept as a function so the value is only built inside run_cases, once per call of c.value().
    std::function<YamlValue()> value;
    // Receives default-constructed settings and changes only the fields the row is about;
    // no_options leaves every default in place.
    std::function<void(EmitterSettings&)> options;
    const char* yaml;
};

void no_options(EmitterSettings&) {}

// numbers(3) gives the sequence [1, 2, 3]; a count of 0 or less gives an empty sequence, because
// the loop starts at 1.
YamlValue numbers(int count) {
    std::vector<YamlValue> items;
    for (int i = 1; i <= count; ++i) items.push_back(to_value(i));
    return YamlValue::make_sequence(std::move(items));
}

// Each row gets its own default EmitterSettings, so options set by one row never carry into the
// next; EXPECT_EQ reports a failing row by name and the loop goes on with the rest.
void run_cases(const std::vector<LayoutCase>& cases) {
    for (const auto& c : cases) {
        EmitterSettings s;
        c.options(s);
        // The whole document text is compared, so every space and the final line feed count.
        EXPECT_EQ(emit_document(c.value(), s).view(), c.yaml) << c.name;
    }
}

}  // namespace

// Under default settings, nesting is two spaces and a sequence under a key is indented below it.
// An inner sequence starts on the line after its "-". Empty collections stay as {} and [] even in
// block form. An indent of 0 behaves like 1.
TEST(Emitter, BlockLayout) {
    run_cases({
        {"mapping with sequence", [] { return map(kv("a", seq(1, 2)), kv("b", "x")); }, no_options,
         "a:\n  - 1\n  - 2\nb: x\n"},
        {"indentless", [] { return map(kv("a", seq(1, 2))); },
         [](EmitterSettings& s) { s.indentless_sequences = true; }, "a:\n- 1\n- 2\n"},
        {"indent 4 mappings", [] { return map(kv("a", map(kv("b", map(kv("c", 1)))))); },
         [](EmitterSettings& s) { s.indent = 4; }, "a:\n    b:\n        c: 1\n"},
        {"indent 4 sequence of sequences", [] { return map(kv("a", seq(seq(1, 2), seq(3)))); },
         [](EmitterSettings& s) { s.indent = 4; }, "a:\n    -\n      - 1\n      - 2\n    -\n      - 3\n"},
        {"indent 0 takes 1", [] { return map(kv("a", map(kv("b", 1)))); }, [](EmitterSettings& s) { s.indent = 0; },
         "a:\n b: 1\n"},
        {"sequence of mappings", [] { return seq(map(kv("a", 1), kv("b", 2)), map(kv("c", seq(3)))); }, no_options,
         "- a: 1\n  b: 2\n- c:\n    - 3\n"},
        {"sequence of sequences", [] { return seq(seq(1, seq(2)), 3); }, no_options, "-\n  - 1\n  -\n    - 2\n- 3\n"},
        {"empty collections stay inline", [] { return map(kv("a", map()), kv("b", seq()), kv(seq(), map())); },
         no_options, "a: {}\nb: []\n[]: {}\n"},
        {"root empty mapping", [] { return map(); }, no_options, "{}\n"},
        {"root empty sequence", [] { return seq(); }, no_options, "[]\n"},
        {"root scalar", [] { return to_value(1.5); }, no_options, "1.5\n"},
        {"collection keys are inline", [] { return map(kv(seq(1, 2), "x"), kv(map(kv("k", seq())), "w")); }, no_options,
         "[1, 2]: x\n{k: []}: w\n"},
        {"flow style everywhere", [] { return map(kv("a", seq(1, map(kv("b", 2)))), kv("c", map())); },
         [](EmitterSettings& s) { s.flow_style = true; }, "{a: [1, {b: 2}], c: {}}\n"},
        {"flow style root sequence", [] { return seq(seq(1), "x"); }, [](EmitterSettings& s) { s.flow_style = true; },
         "[[1], x]\n"},
        {"explicit start and end", [] { return map(kv("a", 1)); },
         [](EmitterSettings& s) { s.explicit_start = s.explicit_end = true; }, "---\na: 1\n...\n"},
        {"explicit start and end around a scalar", [] { return to_value("x"); },
         [](EmitterSettings& s) { s.explicit_start = s.explicit_end = true; }, "---\nx\n...\n"},
        {"scalars of every kind",
         [] {
             // The minimum is written as -9223372036854775807LL - 1 because 9223372036854775808
             // alone does not fit a signed 64-bit literal; big() carries 2^64, past any 64-bit
             // integer.
             return seq(true, false, std::int64_t{-9223372036854775807LL - 1}, big("18446744073709551616"), -0.0,
                        std::numeric_limits<double>::infinity(), 1e16);
         },
         no_options, "- true\n- false\n- -9223372036854775808\n- 18446744073709551616\n- -0.0\n- .inf\n- 1.0e+16\n"},
        // A timestamp is a string under YAML 1.2 and quoted like one; the YAML 1.1 rule
        // sets read the plain text back as the same date or time.
        {"timestamp is a quoted string under 1.2",
         [] {
             // The fraction argument 100000 comes out as six digits, ".100000", and the offset 0
             // comes out as "+00:00"; under the default rules both values are double-quoted.
             return seq(YamlValue::make_timestamp(corvane::decode::TimestampValue::date(2001, 12, 14)),
                        YamlValue::make_timestamp(
                            corvane::decode::TimestampValue::date_time(2001, 12, 14, 21, 59, 43, 100000, 0)));
         },
         no_options, "- \"2001-12-14\"\n- \"2001-12-14T21:59:43.100000+00:00\"\n"},
        {"timestamp plain under 1.1",
         [] {
             // The last argument -90 is written as the offset -01:30. A zero fraction is left out,
             // so the text ends at the seconds; under Yaml11 the text stays plain.
             return seq(YamlValue::make_timestamp(corvane::decode::TimestampValue::date(2001, 12, 14)),
                        YamlValue::make_timestamp(
                            corvane::decode::TimestampValue::date_time(2001, 12, 14, 21, 59, 43, 0, -90)));
         },
         [](EmitterSettings& s) { s.mode = ResolveMode::Yaml11; }, "- 2001-12-14\n- 2001-12-14T21:59:43-01:30\n"},
        {"timestamp plain in the compatible mode",
         [] { return map(kv(YamlValue::make_timestamp(corvane::decode::TimestampValue::date(2001, 1, 2)), "d")); },
         [](EmitterSettings& s) { s.mode = ResolveMode::Yaml11Compat, s.flow_style = true; }, "{2001-01-02: d}\n"},
    });
}

// Each style is checked three ways: block form, a lone root null, and flow form. With Blank, a
// null value leaves "a:" and "-" with nothing after them, but a null key and a root null still
// read null.
TEST(Emitter, NullStyles) {
    // The nulls sit as a mapping value, as a sequence item, as a key and inside the sequence under
    // that key, so one document covers each place.
    auto value = [] { return map(kv("a", null_v()), kv("b", seq(null_v(), 1)), kv(null_v(), seq(null_v()))); };
    struct Case {
        NullStyle style;
        const char* block;
        const char* root;
    } cases[] = {
        {NullStyle::Blank, "a:\nb:\n  -\n  - 1\nnull:\n  -\n", "null\n"},
        {NullStyle::Keyword, "a: null\nb:\n  - null\n  - 1\nnull:\n  - null\n", "null\n"},
        {NullStyle::Tilde, "a: ~\nb:\n  - ~\n  - 1\n~:\n  - ~\n", "~\n"},
    };
    for (const auto& c : cases) {
        EmitterSettings s;
        s.null_style = c.style;
        EXPECT_EQ(emit_document(value(), s).view(), c.block);
        EXPECT_EQ(emit_document(null_v(), s).view(), c.root);
        // The flow check reuses the same settings, so it runs with the style under test.
        s.flow_style = true;
        // Only Tilde changes the flow text; Blank and Keyword both expect null there.
        std::string flow =
            c.style == NullStyle::Tilde ? "{a: ~, b: [~, 1], ~: [~]}\n" : "{a: null, b: [null, 1], null: [null]}\n";
        EXPECT_EQ(emit_document(value(), s).view(), flow);
    }
}

// A tagged key stays inline only as a mapping's first key; a later one takes the "? key" then ":
// value" form. A tagged collection value puts the tag after the colon and starts the collection on
// the next line, indented even with indentless_sequences. With indent 4, a tagged sequence item's
// entries sit at column 2 while a tagged mapping's sit at column 4. In flow form a comma inside a
// scalar forces double quotes.
TEST(Emitter, TagsAndExplicitKeys) {
    run_cases({
        {"tagged second key is explicit", [] { return map(kv("a", 1), kv(tag("!t", "b"), 2)); }, no_options,
         "a: 1\n? !t b\n: 2\n"},
        {"tagged first key is inline", [] { return map(kv(tag("!t", "b"), 2), kv("a", 1)); }, no_options,
         "!t b: 2\na: 1\n"},
        {"explicit key in a nested mapping",
         [] { return map(kv("m", map(kv("a", 1), kv(tag("!t", "b"), map(kv("c", 2)))))); }, no_options,
         "m:\n  a: 1\n  ? !t b\n  :\n    c: 2\n"},
        {"tagged mapping value", [] { return map(kv("a", tag("!t", map(kv("b", 1))))); }, no_options,
         "a: !t\n  b: 1\n"},
        {"tagged sequence value ignores indentless", [] { return map(kv("a", tag("!t", seq(1)))); },
         [](EmitterSettings& s) { s.indentless_sequences = true; }, "a: !t\n  - 1\n"},
        {"tagged null value", [] { return map(kv("a", tag("!t", null_v()))); }, no_options, "a: !t\n"},
        {"tagged scalar value", [] { return map(kv("a", tag("!t", "x"))); }, no_options, "a: !t x\n"},
        {"tagged items", [] { return seq(tag("!t", seq(1)), tag("!u", map(kv("a", 1))), tag("!v", "x")); },
         [](EmitterSettings& s) { s.indent = 4; }, "- !t\n  - 1\n- !u\n    a: 1\n- !v x\n"},
        {"tagged root", [] { return tag("!t", map(kv("a", 1))); }, no_options, "!t\n  a: 1\n"},
        {"tagged root scalar", [] { return tag("!<tag:x>", "v"); }, no_options, "!<tag:x> v\n"},
        {"tagged in flow", [] { return seq(tag("!t", seq(1)), tag("!u", "a,b")); },
         [](EmitterSettings& s) { s.flow_style = true; }, "[!t [1], !u \"a,b\"]\n"},
    });
}

// Keys past the implicit-key limit of 1024 characters were written inline, which
// every YAML reader refuses: they are explicit now, whatever their position.
TEST(Emitter, LongKeysAreExplicit) {
    // The first character is replaced by '#' in the case below, which forces quoting, since a
    // plain scalar starting with '#' would begin a comment; 1022 characters plus two quotes is
    // exactly the limit, so the key stays inline.
    std::string at_limit(1022, 'k');  // 1024 characters once quoted
    // One past the 1024-character limit even without quotes, so every case using it expects the "?
    // " form.
    std::string over(1025, 'k');
    std::string wide_at_limit;  // 1024 characters, 2048 bytes
    for (int i = 0; i < 1024; ++i) wide_at_limit += "\xc3\xa9";
    struct Case {
        const char* name;
        YamlValue value;
        std::string yaml;
        // Defaults to false, so only the flow mapping case below sets flow_style.
        bool flow = false;
    };
    std::vector<Case> cases;
    cases.push_back(
        {"quoted at the limit", map(kv(str("#" + at_limit.substr(1)), 1)), "\"#" + at_limit.substr(1) + "\": 1\n"});
    // The limit counts characters, so this plain key of 2048 bytes is still written inline.
    cases.push_back({"characters, not bytes", map(kv(str(wide_at_limit), 1)), wide_at_limit + ": 1\n"});
    cases.push_back({"root mapping", map(kv(str(over), 1), kv("b", 2)), "? " + over + "\n: 1\nb: 2\n"});
    cases.push_back({"nested mapping value", map(kv("m", map(kv("a", 1), kv(str(over), seq(1))))),
                     "m:\n  a: 1\n  ? " + over + "\n  :\n    - 1\n"});
    // The explicit key starts right after "- ", its null value leaves ":" bare under the default
    // null style, and the next key lines up under it at two spaces.
    cases.push_back({"first entry of a sequence item", seq(map(kv(str(over), null_v()), kv("b", 2))),
                     "- ? " + over + "\n  :\n  b: 2\n"});
    // A collection key containing the long string becomes explicit as well, with its flow sequence
    // after "? ".
    cases.push_back({"collection key", map(kv(seq(str(over)), 1)), "? [" + over + "]\n: 1\n"});
    // In flow form the explicit key stays on one line inside the braces, as "? key: value".
    cases.push_back({"flow mapping", map(kv("a", 1), kv(str(over), 2)), "{a: 1, ? " + over + ": 2}\n", true});
    // These values are built once, when the vector is filled; only the settings are fresh for each
    // case.
    for (auto& c : cases) {
        EmitterSettings s;
        s.flow_style = c.flow;
        EXPECT_EQ(emit_document(c.value, s).view(), c.yaml) << c.name;
    }
}

// A multi-line block value uses a literal block. Its header depends on how the text ends: "|-"
// with no final line feed, "|" with exactly one, and "|+" with more or with nothing but line
// feeds. A leading space or a carriage return, a key, or flow output switches to double quotes
// with escapes. A sequence item's block stays at two spaces even with indent 4.
TEST(Emitter, LiteralBlocks) {
    run_cases({
        {"strip", [] { return map(kv("a", "x\ny")); }, no_options, "a: |-\n  x\n  y\n"},
        {"clip", [] { return map(kv("a", "x\n")); }, no_options, "a: |\n  x\n"},
        {"keep", [] { return map(kv("a", "x\n\n")); }, no_options, "a: |+\n  x\n\n"},
        {"only a line feed", [] { return map(kv("a", "\n")); }, no_options, "a: |+\n\n"},
        {"only line feeds", [] { return map(kv("a", "\n\n\n")); }, no_options, "a: |+\n\n\n\n"},
        {"inner empty lines", [] { return map(kv("a", "x\n\n\ty\n")); }, no_options, "a: |\n  x\n\n  \ty\n"},
        {"leading empty line", [] { return map(kv("a", "\nx")); }, no_options, "a: |-\n\n  x\n"},
        {"indent 4", [] { return map(kv("a", "x\ny")); }, [](EmitterSettings& s) { s.indent = 4; },
         "a: |-\n    x\n    y\n"},
        {"root", [] { return to_value("a\nb"); }, no_options, "|-\n  a\n  b\n"},
        {"sequence item", [] { return seq("a\nb"); }, [](EmitterSettings& s) { s.indent = 4; }, "- |-\n  a\n  b\n"},
        {"leading space is quoted", [] { return map(kv("a", " x\ny")); }, no_options, "a: \" x\\ny\"\n"},
        {"carriage return is quoted", [] { return map(kv("a", "x\r\ny")); }, no_options, "a: \"x\\r\\ny\"\n"},
        {"keys never use blocks", [] { return map(kv("x\ny", 1)); }, no_options, "\"x\\ny\": 1\n"},
        {"flow never uses blocks", [] { return seq("x\ny"); }, [](EmitterSettings& s) { s.flow_style = true; },
         "[\"x\\ny\"]\n"},
    });
}

// Lines are copied in steps of thirty-two and sixteen bytes that stop at a line
// feed: lines just under, at and over one and more steps, empty lines between
// them, indentation wider than a step, and output written into room that is
// exactly the text's size, that starts at one byte, or that is already partly used.
TEST(Emitter, LiteralLinesAcrossCopySteps) {
    // Each list gives the line lengths of one text, with 0 meaning an empty line; {31, 32, 33},
    // for example, puts lines just under, at and over one 32-byte step.
    const std::vector<std::vector<std::size_t>> shapes = {
        {15}, {16}, {17}, {31, 32, 33}, {0, 16, 0, 0, 1}, {48, 15, 64}, {1, 2, 3, 100}, {47, 49, 63, 65, 0, 31},
    };
    struct Room {
        const char* name;
        std::size_t capacity;  // 0: exactly the text's size
        std::size_t used;      // bytes already in the buffer
    };
    // "exact" writes through use_external into storage of exactly the document's size. "one byte"
    // starts an owned buffer of capacity 1. "partly used" starts at 40 with 27 bytes of '#'
    // already written, leaving 13.
    const Room rooms[] = {{"exact", 0, 0}, {"one byte", 1, 0}, {"partly used", 40, 27}};
    for (const auto& lengths : shapes) {
        std::string text;
        for (std::size_t i = 0; i < lengths.size(); ++i) {
            // Line i cycles through the alphabet starting at letter i, so a copy taken from the
            // wrong place shows as wrong letters. Every shape ends with a non-empty line, so the
            // text ends in exactly one line feed and the header is always "|".
            for (std::size_t j = 0; j < lengths[i]; ++j) text.push_back(static_cast<char>('a' + (i + j) % 26));
            text.push_back('\n');
        }
        // Depth 9 puts the text at indentation 18, wider than a 16-byte step.
        for (std::size_t depth : {1, 9}) {
            // `depth` nested keys put the text at indentation 2 * depth.
            YamlValue value = str(text);
            std::string head;
            // d counts down from depth-1 to 0, and each pass wraps the value once more; line
            // depth-1-d of head gets 2*(depth-1-d) spaces. Only the innermost key, d == 0, gets "
            // |"; depth 2 gives "k:\n  k: |\n".
            for (std::size_t d = depth; d-- > 0;) {
                value = map(kv("k", std::move(value)));
                head += std::string(2 * (depth - 1 - d), ' ') + "k:";
                head += d == 0 ? " |\n" : "\n";
            }
            std::string yaml = head;
            std::size_t start = 0;
            for (std::size_t length : lengths) {
                // Empty lines get no indentation, only their line feed; start then skips the line
                // and its line feed to reach the next line's first byte.
                if (length != 0) yaml += std::string(2 * depth, ' ') + text.substr(start, length);
                yaml += '\n';
                start += length + 1;
            }
            for (const Room& room : rooms) {
                // Sized to the expected document alone; only the exact room uses it, and that room
                // has no prefix.
                std::string storage(yaml.size(), '\0');
                corvane::OutBuffer out;
                if (room.capacity == 0) {
                    out.use_external(storage.data(), storage.size());
                } else {
                    out = corvane::OutBuffer(room.capacity);
                }
                std::string prefix(room.used, '#');
                // The filler goes in first, so the document must follow it instead of starting at
                // the buffer's beginning.
                out.append_inline(prefix);
                // This overload writes into the caller's buffer after whatever it already holds,
                // instead of returning a new buffer.
                emit_document(value, EmitterSettings{}, out);
                EXPECT_EQ(out.view(), prefix + yaml) << room.name << " depth " << depth << " text " << text;
                // Room sized to the text is never outgrown.
                EXPECT_EQ(out.external(), room.capacity == 0) << room.name << " text " << text;
                // Every document ends with a line feed, so the buffer's column is back at 0.
                EXPECT_EQ(out.column(), 0u);
            }
        }
    }
}

// A flow collection breaks after the item that reaches the width, and the next line starts one
// indent step deeper, two spaces by default. Plain text without spaces never breaks, and neither
// do keys. Double-quoted text folds at single spaces, and each continuation line starts at the
// column of the opening quote. A text containing an apostrophe is double-quoted even when
// prefer_double_quotes is false.
TEST(Emitter, WidthWrapping) {
    // In the first row the item 7 ends at column 20, reaching the width, so the line breaks after
    // its comma and the next line starts two spaces in; at width 1 every item breaks.
    run_cases({
        {"flow sequence breaks after the item reaching the width", [] { return numbers(20); },
         [](EmitterSettings& s) { s.width = 20, s.flow_style = true; },
         "[1, 2, 3, 4, 5, 6, 7,\n  8, 9, 10, 11, 12, 13,\n  14, 15, 16, 17, 18,\n  19, 20]\n"},
        {"continuation adds the indent", [] { return map(kv("key", numbers(12))); },
         [](EmitterSettings& s) { s.width = 20, s.flow_style = true, s.indent = 4; },
         "{key: [1, 2, 3, 4, 5,\n    6, 7, 8, 9, 10, 11,\n    12]}\n"},
        {"nested flow collections", [] { return map(kv("m", map(kv("key", numbers(9))))); },
         [](EmitterSettings& s) { s.width = 20, s.flow_style = true; }, "{m: {key: [1, 2, 3, 4,\n  5, 6, 7, 8, 9]}}\n"},
        {"no break inside a key", [] { return map(kv(numbers(12), 1)); }, [](EmitterSettings& s) { s.width = 20; },
         "[1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12]: 1\n"},
        {"long plain text without fold point stays", [] { return map(kv("key", "abcdefghijklmnopqrstuvwxyz")); },
         [](EmitterSettings& s) { s.width = 20; }, "key: abcdefghijklmnopqrstuvwxyz\n"},
        {"one character past the width stays plain", [] { return map(kv("keykeykeykeykeykey", "x")); },
         [](EmitterSettings& s) { s.width = 20; }, "keykeykeykeykeykey: x\n"},
        {"words fold in double quotes", [] { return map(kv("key", "the quick brown fox jumps over the lazy dog")); },
         [](EmitterSettings& s) { s.width = 20; },
         "key: \"the quick\n     brown fox jumps\n     over the lazy\n     dog\"\n"},
        {"two spaces are never a break", [] { return map(kv("k", "aaaa  bbbb  cccc  dddd  eeee")); },
         [](EmitterSettings& s) { s.width = 10; }, "k: aaaa  bbbb  cccc  dddd  eeee\n"},
        {"two spaces are never a break when quoted", [] { return map(kv("k", "aaaa  bbbb cccc  dddd: eeee")); },
         [](EmitterSettings& s) { s.width = 10; }, "k: \"aaaa  bbbb\n   cccc  dddd:\n   eeee\"\n"},
        {"single quotes fold too", [] { return map(kv("k", "it's a long text here")); },
         [](EmitterSettings& s) { s.width = 12, s.prefer_double_quotes = false; },
         "k: \"it's a\n   long text\n   here\"\n"},
        {"single-quoted fold", [] { return map(kv("k", "a long text here")); },
         [](EmitterSettings& s) { s.width = 12, s.prefer_double_quotes = false; }, "k: 'a long\n   text here'\n"},
        {"root quoted text continues at column 1", [] { return to_value("aaaa bbbb cccc dddd"); },
         [](EmitterSettings& s) { s.width = 10; }, "\"aaaa bbbb\n cccc dddd\"\n"},
        {"keys never fold", [] { return map(kv("aaaa bbbb cccc dddd", 1)); }, [](EmitterSettings& s) { s.width = 10; },
         "aaaa bbbb cccc dddd: 1\n"},
        // Keys of flow mappings were folded over lines, which PyYAML and ruamel refuse.
        {"flow mapping keys never fold", [] { return map(kv("aaaa bbbb, cccc dddd", "xyz")); },
         [](EmitterSettings& s) { s.width = 10, s.flow_style = true; }, "{\"aaaa bbbb, cccc dddd\": xyz}\n"},
        {"flow mapping collection keys never wrap", [] { return map(kv(numbers(8), 1), kv("b", 2)); },
         [](EmitterSettings& s) { s.width = 10, s.flow_style = true; }, "{[1, 2, 3, 4, 5, 6, 7, 8]: 1,\n  b: 2}\n"},
        {"width 1", [] { return seq("a b", seq(1, 2)); }, [](EmitterSettings& s) { s.width = 1, s.flow_style = true; },
         "[\"a\n b\",\n  [1,\n    2]]\n"},
    });
}
