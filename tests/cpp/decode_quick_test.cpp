// The quick block reader: where it reads a text, the tree is the full decoder's, and
// so is its compact tree read back as a value tree; where it is unsure, both readings
// give up; and root entries it handed to a feed before giving up are neither handed
// again nor kept twice by the full road.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "decode/decoder.hpp"
#include "decode/quick_read.hpp"
#include "decode/quick_read_core.hpp"
#include "test_support.hpp"

using namespace corvane::decode;
using corvane::resolver::ResolveMode;

namespace {

constexpr ResolveMode all_modes[] = {ResolveMode::Yaml12, ResolveMode::Yaml11, ResolveMode::Yaml11Compat};

DecodeFlags full_road() {
    DecodeFlags flags;
    flags.full_road = true;
    return flags;
}

// The full decoder's one document, as a debug text; a failure or another number of
// documents shows as such.
std::string full_text(std::string_view text, ResolveMode mode) {
    auto out = decode_stream(text, mode, full_road());
    if (!out) return "failed: " + out.error().message;
    if (out->documents.size() != 1) return std::to_string(out->documents.size()) + " documents";
    return yaml_value_debug(out->documents.front());
}

// The compact reading as a debug text; empty where it gave up. The walk from the
// root takes every entry of both arrays: none is left over, none is read twice.
std::string compact_text(std::string_view text, ResolveMode mode) {
    CompactRead read = quick_read_compact(text, mode);
    if (!read.document) return {};
    CompactCursor at(read.nodes());
    std::string out = yaml_value_debug(compact_to_value(*read.document, at));
    if (at.pair != read.pairs.data() + read.pairs.size() || at.item != read.items.data() + read.items.size())
        return "entries left over";
    return out;
}

TEST(DecodeQuick, SuiteTextsReadQuicklyMatchTheFullDecoder) {
    const auto cases = corvane::test_support::suite_cases();
    REQUIRE_SUITE(cases);
    int taken = 0;
    for (const auto& c : cases) {
        const std::string text = corvane::test_support::read_file(c.dir / "in.yaml");
        for (ResolveMode mode : all_modes) {
            QuickRead quick = quick_read(text, mode);
            if (!quick.document) continue;
            ++taken;
            EXPECT_FALSE(c.error) << c.id << " is an error case";
            EXPECT_EQ(yaml_value_debug(*quick.document), full_text(text, mode)) << c.id;
            EXPECT_EQ(compact_text(text, mode), full_text(text, mode)) << c.id;
        }
    }
    // The suite is mostly about the rarer corners; its plain block cases must still be taken.
    EXPECT_GT(taken, 60);
}

TEST(DecodeQuick, CommonShapesAreReadAsTheFullDecoderReadsThem) {
    const char* texts[] = {
        "a: 1\nb: two words\nc: -3.5\nd: true\ne: null\nf: ~\ng:\nh: 0x1F\n",
        "# leading comment\n---\nserver:   # trailing comment\n  host: example.com\n  port: 8080\n\n"
        "  paths:\n  - /a\n  - /b # not part of it\n  empty: []\n  nothing: {}\nlast: x#y\n",
        "- - a\n  - b\n- - - c\n-\n- k: v\n  k2:\n    deep: 1\n- k:\n  - in\n  - in2\n-\n  x: 1\n",
        "'quoted key': \"double value\"\n\"k\": 'single # not a comment'\nurl: http://x.org:80/p\n",
        "  indented: root\n  other: 2\n",
        "key:\n- seq at key indent\n- more\nnext: 1\n",
        "a: 12345678901234567890123\nb: 1e5\nc: .inf\nd: 0o17\ne: 'yes'\nf: yes\ng: on\nh: 1_000\n",
        "a: 1\na: 2\n",
        "k: 'back\\slash'\n",
        "-\n-\n- \n",
        "a:\n\n\n  b: 1\n",
        "ports: [80, 443]\nnames: ['a', \"b c\" , -1, x#y,  z  ]\nseq:\n- [a]\n- - [.5, null]\n",
        "x: ---\n-z: a\n",
        "a: |\n  line one\n\n  line two\n    indented\nb: |-\n  stripped\nc: |+\n  kept\n\n\nd: 1\n",
        "- |\n  item\n- x\n- key: | # comment\n\n    t\tab\n  other: 1\n",
        "a: |\n  text\n # less indented comment\nb: |\n   deeper first\n",
        "\xd0\xba\xd0\xbb\xd1\x8e\xd1\x87: caf\xc3\xa9 # \xe2\x82\xac\n'q': \"\xf0\x9f\x98\x80\"\n",
        // JSON text, minified and indented, with JSON's escapes.
        "{\"a\":1,\"b\":[true,false,null,-2.5e3,0],\"c\":{\"d\":\"x\"},\"e\":[],\"f\":{}}",
        "[\n  {\n    \"id\": 1,\n    \"tags\": [\n      \"a\",\n      \"b\"\n    ]\n  },\n  [[[]]]\n]\n",
        "{\"q\": \"say \\\"hi\\\" \\\\ \\/ \\b\\f\\n\\r\\t\", \"u\": \"\\u00e9\\u4E2D\\ud83d\\ude00\"}",
        "{\"\xc3\xa9\xf0\x9f\x98\x80\": \"caf\xc3\xa9\", \"k\" : 1 , \"k\": 2}",
        "---\n[1, 2.0, -3, 1e5, 12345678901234567890123]\n\n",
    };
    for (const char* text : texts) {
        for (ResolveMode mode : all_modes) {
            QuickRead quick = quick_read(text, mode);
            ASSERT_TRUE(quick.document.has_value()) << text;
            EXPECT_EQ(yaml_value_debug(*quick.document), full_text(text, mode)) << text;
            EXPECT_EQ(compact_text(text, mode), full_text(text, mode)) << text;
        }
    }
}

// Each plain word settled inline (the null and bool words and their near misses,
// numbers of the common shapes and the ones next to them) as a key, as values on
// a mapping's first and later lines, and as items on a sequence's first and later
// lines: the kind and value the full decoder gives, under every rule set.
TEST(DecodeQuick, PlainWordsAreSettledAsTheFullDecoderSettlesThem) {
    const std::string_view words =
        "~ ~x null Null NULL nULL nul nulls true True TRUE tRUE truth false False FALSE falsy n t f "
        "0 -0 +0 007 12 -12 +12 123456789012345678 1234567890123456789 1.5 -1.50 +0.25 1. .5 1e3 0x1F 0o17 "
        "1_000 .inf -.inf .nan 0.1 3.14159265358979323846 9007199254740993.5 12345678.12345678 -x +x 1-2 1.2.3 "
        "word";
    const std::string tail = "tail: " + std::string(70, 'x') + "\n";
    for (std::size_t at = 0; at < words.size();) {
        const std::size_t end = std::min(words.find(' ', at), words.size());
        const std::string w(words.substr(at, end - at));
        at = end + 1;
        const std::string text = w + ": key\nk: " + w + "\nj: " + w + "\nl:\n- " + w + "\n- " + w + "\n" + tail;
        for (ResolveMode mode : all_modes) {
            QuickRead quick = quick_read(text, mode);
            ASSERT_TRUE(quick.document.has_value()) << text;
            EXPECT_EQ(yaml_value_debug(*quick.document), full_text(text, mode)) << text;
            EXPECT_EQ(compact_text(text, mode), full_text(text, mode)) << text;
        }
    }
}

TEST(DecodeQuick, GivesUpOnWhatItLeavesToTheFullRoad) {
    const char* texts[] = {
        "",                     // no document
        "# only a comment\n",   //
        "plain scalar\n",       // a scalar root
        "a: b\n  continued\n",  // multi-line plain scalar
        "- a\n  b\n",           //
        "a:\tb\n",              // tabs
        "a: &x 1\nb: *x\n",     // anchors and aliases
        "a: !tag 1\n",          // tags
        "a: >\n  text\n",       // folded scalars
        "a: |2\n  text\n",      // block scalars with an indentation indicator,
        "a: |\nb: 1\n",         // no text,
        "a: |\n  text",         // no final line break,
        "a: |\n   \n  text\n",  // leading spaces past the indent,
        "a: |\n  text\n   \n",  // a line of spaces past the indent
        "a: |x\n  text\n",
        "a: |\n\ttext\n",
        "a: [1, [2]]\n",  // flow content beyond a one-line sequence of scalars
        "a: {b: 1}\n",
        "a: [a: b]\n",
        "a: [a,]\n",
        "a: [,]\n",
        "a: [a #c]\n",
        "a: [a,\n  b]\n",
        "[a, b]: x\n",
        "- [a]: x\n",
        "a: 'it''s'\n",         // quote escapes
        "a: \"\\n\"\n",         //
        "a: 'two\n  lines'\n",  //
        "a: 1\n---\nb: 2\n",    // a second document
        "a: 1\n...\n",          // a document end
        "--- a: 1\n",           // content on the marker line
        "<<: {a: 1}\n",         // merge keys
        "a: 1\n<<: x\n",        //
        "a: 1\n b: 2\n",        // bad indentation
        "a:\n  b: 1\n c: 2\n",  //
        "- a\nb: 1\n",          // a key where an entry belongs
        "a: 1\n- b\n",          //
        "a: b: c\n",            // a value that is a key
        "a: - b\n",             // a sequence on its key's line
        "? a\n: b\n",           // explicit keys
        "a: caf\xc3\n",         // malformed UTF-8
        "a: \xc2\x85\n",        // C1 characters, byte-order marks, line separators
        "a: x\xef\xbb\xbf\n",
        "a: x\xe2\x80\xa8y\n",
        "a: 1\r\nb: 2\r\n",  // carriage returns
        "a: x\x01\n",        // controls
        "\xef\xbb\xbf"
        "a: 1\n",                  // a byte-order mark
        "%YAML 1.2\n---\na: 1\n",  // directives
        "a: 1 #c\n#\xff\n",        // comments are checked too
        "'a'b: 1\n",               // text after a quoted scalar
        "a: 'b'#c\n",              //
        "[1, 2] # c\n",            // JSON text with what JSON does not have: comments,
        "{\"a\": 1}: x\n",         // a key after it,
        "[1,\t2]\n",               // tabs,
        "{\"a\":\r\n1}\n",         // carriage returns,
        "[1, 2,]\n",               // a trailing comma,
        "{a: 1}\n",                // plain keys and words,
        "[yes, 1.2.3]\n",          //
        "[\"\\x41\"]\n",           // YAML's own escapes,
        "[\"\\ud83d\"]\n",         // a lone surrogate,
        "[\"a\nb\"]\n",            // a line break inside a string,
        "{\"a\": 1\n",             // an unclosed collection,
        "[1] [2]\n",               // a second node
    };
    for (const char* text : texts) {
        for (ResolveMode mode : all_modes) {
            EXPECT_FALSE(quick_read(text, mode).document.has_value()) << text;
            EXPECT_FALSE(quick_read_compact(text, mode).document.has_value()) << text;
        }
    }
}

// Whole lines are read from masks of up to 64 bytes, taken only with sixteen bytes or
// more of text from the line on; every case here is followed by a long last entry so
// that its lines are read that way, and each is read as the full decoder reads it or,
// where it says so, left to the full road.
TEST(DecodeQuick, LinesReadWholeAgreeWithTheFullDecoder) {
    struct Case {
        const char* text;
        bool taken;
    };
    const Case cases[] = {
        {"a: b\n", true},
        {"key with spaces: value with spaces   \n", true},  // spaces after the value
        {"key   : v\n", true},                              // and before the colon
        {"a:b: c\n", true},                                 // a colon inside a key
        {"url: http://x.org:80/p\n", true},                 // and inside a value
        {"k: -1\nj: -x\n-k: v\nl: x-\n", true},
        {"k: it's\nj: say \"hi\"\n", true},  // quotes inside plain text
        {"k: a#b\nj: a #b\nl: v # c\n", true},
        {"k:\n  n: 1\nj:   \n  m: 2\nl:\n", true},  // values on the lines below, or none
        {"k: 1\nh: 0x1F\nn: null\nt: ~\n1: one\ntrue: t\nnull: n\n", true},
        {"k: caf\xc3\xa9\nj: [a, b]\nl: {}\nm: 'q'\n'q': v\np: |\n  lit\n", true},
        {"k:\n- a\n- b b  \n- k: v\n  k2: v2\n- j:\n    n: 1\n- -1\n- - a\n- a:b\n- http://x\n", true},
        {"long: "
         "0123456789012345678901234567890123456789012345678901234567890123456789\n",
         true},
        {"a: b: c\n", false},  // a value that is a key
        {"a: b:\n", false},
        {"a:\tb\n", false},  // tabs
        {"a: b\t\n", false},
        // The bytes a line's masks stop at: controls, DEL, and bytes from 0x80 (which
        // the general pieces pass where they begin a printable character).
        {"k: a\x7f"
         "b\n",
         false},
        {"k: a\x01"
         "b\n",
         false},
        {"k: a\xc2\x85"
         "b\n",
         false},
        {"k: \xff\n", false},
        {"k: \xc2\xa0x\n\xc3\xa9: a~\n", true},
        {"k: ?x\n", false},  // a scalar starting with an indicator
        {"k: v\n- a\n", false},
        {"k: v\nplain\n", false},  // a scalar where a key belongs
        {"- a: b: c\n", false},
        {"- a\nk: v\n", false},
    };
    const std::string tail(70, 'x');
    for (const Case& c : cases) {
        const std::string_view head(c.text);
        const bool sequence = head.starts_with("- ");
        const std::string text = std::string(head) + (sequence ? "- " : "tail: ") + tail + "\n";
        for (ResolveMode mode : all_modes) {
            QuickRead quick = quick_read(text, mode);
            CompactRead compact = quick_read_compact(text, mode);
            EXPECT_EQ(quick.document.has_value(), c.taken) << text;
            EXPECT_EQ(compact.document.has_value(), c.taken) << text;
            if (!c.taken) continue;
            EXPECT_EQ(yaml_value_debug(*quick.document), full_text(text, mode)) << text;
            EXPECT_EQ(compact_text(text, mode), full_text(text, mode)) << text;
        }
    }
    // The break, the colon and the value at every place of the four blocks, indented
    // or not, as an entry or as an item's first entry.
    for (std::size_t key = 1; key <= 40; ++key) {
        for (std::size_t value : {0, 1, 12, 13, 14, 15, 16, 17, 28, 45, 61, 62, 63, 70}) {
            const std::string entry = std::string(key, 'k') + ":" + (value ? " " + std::string(value, 'v') : "");
            for (const std::string& text :
                 {"root: 1\n" + entry + "\n" + "tail: " + tail + "\n", "root:\n  " + entry + "\n  tail: " + tail + "\n",
                  "- " + entry + "\n  tail: " + tail + "\n- " + tail + "\n"}) {
                CompactRead compact = quick_read_compact(text, ResolveMode::Yaml12);
                ASSERT_TRUE(compact.document.has_value()) << text;
                EXPECT_EQ(compact_text(text, ResolveMode::Yaml12), full_text(text, ResolveMode::Yaml12)) << text;
            }
        }
    }
}

TEST(DecodeQuick, DeepNestingIsLeftToTheFullDecoder) {
    std::string deep;
    for (int i = 0; i < 1200; ++i) deep += std::string(static_cast<std::size_t>(i), ' ') + "k:\n";
    EXPECT_FALSE(quick_read(deep, ResolveMode::Yaml12).document.has_value());
    EXPECT_FALSE(quick_read_compact(deep, ResolveMode::Yaml12).document.has_value());
    EXPECT_FALSE(decode_stream(deep, ResolveMode::Yaml12, DecodeFlags{}).has_value());
}

// Collects what it is handed, as a caller building the root on the way does.
struct Collector final : RootFeed {
    std::vector<std::string> entries;
    bool take_pairs(std::span<const YamlPair> pairs) override {
        for (const YamlPair& p : pairs) entries.push_back(yaml_value_debug(p.key) + ": " + yaml_value_debug(p.value));
        return true;
    }
    bool take_items(std::span<const YamlValue> items) override {
        for (const YamlValue& v : items) entries.push_back(yaml_value_debug(v));
        return true;
    }
    // What was handed over followed by what the root kept.
    std::vector<std::string> with_rest(const YamlValue& root) {
        std::vector<std::string> all = entries;
        if (root.is(ValueKind::Mapping))
            for (const YamlPair& p : root.pairs())
                all.push_back(yaml_value_debug(p.key) + ": " + yaml_value_debug(p.value));
        if (root.is(ValueKind::Sequence))
            for (const YamlValue& v : root.items()) all.push_back(yaml_value_debug(v));
        return all;
    }
};

std::vector<std::string> entries_of(const YamlValue& root) { return Collector().with_rest(root); }

TEST(DecodeQuick, RootEntriesHandedOverBeforeGivingUpAreNotHandedAgain) {
    // Enough root entries for several batches, then something only the full road
    // reads, at several places (the two roads cut their batches at different entries).
    auto entries = [](int from, int to, bool sequence) {
        std::string out;
        for (int i = from; i < to; ++i)
            out += sequence ? "- a: " + std::to_string(i) + "\n- " + std::to_string(i) + "\n"
                            : "k" + std::to_string(i) + ":\n  v: " + std::to_string(i) + "\n";
        return out;
    };
    std::vector<std::string> texts = {entries(0, 10000, false), entries(0, 10000, true)};
    for (int at : {1, 4000, 4200, 4500, 7000, 9900}) {
        texts.push_back(entries(0, at, false) + "anchored: &a [1]\nalias: *a\n" + entries(at, 10000, false));
        texts.push_back(entries(0, at, false) + "flow: {a: 1}\n" + entries(at, 10000, false));
        texts.push_back(entries(0, at, true) + "- &a 1\n- *a\n" + entries(at, 10000, true));
    }
    // Wide entries with the anchor placed (for today's batch sizes) so that the
    // decoder's last batch before it ends before the quick reader's did: the tree it
    // keeps then starts with entries the feed already holds.
    std::string wide;
    for (int i = 0; i < 3000; ++i) {
        if (i == 950) wide += "anchored: &a [1]\nalias: *a\n";
        wide += "k" + std::to_string(i) + ":\n";
        for (int j = 0; j < 8; ++j) wide += "  p" + std::to_string(j) + ": " + std::to_string(i) + "\n";
    }
    texts.push_back(wide);
    for (const std::string& text : texts) {
        auto full = decode_stream(text, ResolveMode::Yaml12, full_road());
        ASSERT_TRUE(full.has_value());
        Collector collector;
        auto fed = decode_stream(text, ResolveMode::Yaml12, DecodeFlags{}, 0, &collector);
        ASSERT_TRUE(fed.has_value()) << fed.error().message;
        // Read quickly to the end, a large root still goes in batches.
        if (text == texts.front()) {
            EXPECT_GT(collector.entries.size(), 1000u);
        }
        EXPECT_EQ(collector.with_rest(fed->documents.front()), entries_of(full->documents.front()));
    }
    // The quick reader hands over in batches and reports how many entries went.
    Collector collector;
    QuickRead quick = quick_read(texts.front() + "tail: *nowhere\n", ResolveMode::Yaml12, &collector, nullptr, 64);
    EXPECT_FALSE(quick.document.has_value());
    EXPECT_GT(quick.fed, 0u);
    EXPECT_EQ(quick.fed, collector.entries.size());
}

// The compact reading's feed: root entries as debug texts, read back while their
// collections are still in the arrays.
struct CompactCollector final : CompactFeed {
    std::vector<std::string> entries;
    std::size_t largest = 0;  // entries in the largest batch
    bool take(const CompactNodes& nodes, std::size_t count, bool mapping) override {
        largest = std::max(largest, count);
        CompactCursor at(nodes);
        for (std::size_t i = 0; i < count; ++i) {
            if (mapping) {
                const CompactPair& p = *at.pair++;
                std::string key = yaml_value_debug(compact_to_value(p.key, at));
                entries.push_back(key + ": " + yaml_value_debug(compact_to_value(p.value, at)));
            } else {
                entries.push_back(yaml_value_debug(compact_to_value(*at.item++, at)));
            }
        }
        // The entries and all they hold fill the arrays.
        EXPECT_EQ(at.pair, nodes.pairs.data() + nodes.pairs.size());
        EXPECT_EQ(at.item, nodes.items.data() + nodes.items.size());
        return true;
    }
};

TEST(DecodeQuick, CompactBatchesAndTheRestHoldTheWholeRoot) {
    auto entries = [](bool sequence) {
        std::string out;
        for (int i = 0; i < 3000; ++i)
            out += sequence ? "- a: " + std::to_string(i) + "\n  b: [x, " + std::to_string(i) + "]\n"
                            : "k" + std::to_string(i) + ":\n  v: " + std::to_string(i) + "\n  w: []\n";
        return out;
    };
    // The same data as JSON text, whose root is cut into batches between its members.
    auto json = [](bool sequence) {
        std::string out = sequence ? "[" : "{";
        for (int i = 0; i < 3000; ++i) {
            const std::string n = std::to_string(i);
            out += (i == 0 ? "" : ",\n ") + (sequence ? "{\"a\": " + n + ", \"b\": [\"x\", " + n + "]}"
                                                      : "\"k" + n + "\": {\"v\": " + n + ", \"w\": []}");
        }
        return out + (sequence ? "]" : "}");
    };
    for (const std::string& text : {entries(false), entries(true), json(false), json(true)}) {
        auto full = decode_stream(text, ResolveMode::Yaml12, full_road());
        ASSERT_TRUE(full.has_value());
        CompactCollector collector;
        CompactRead read = quick_read_compact(text, ResolveMode::Yaml12, &collector, 256);
        ASSERT_TRUE(read.document.has_value());
        EXPECT_GT(read.fed, 0u);
        EXPECT_EQ(read.fed, collector.entries.size());
        std::vector<std::string> all = collector.entries;
        for (const std::string& rest : entries_of(compact_to_value(*read.document, read.nodes()))) all.push_back(rest);
        EXPECT_EQ(all, entries_of(full->documents.front()));
    }
    // Given up after some batches: what went is reported, and nothing is kept.
    CompactCollector collector;
    CompactRead read = quick_read_compact(entries(false) + "tail: *nowhere\n", ResolveMode::Yaml12, &collector, 256);
    EXPECT_FALSE(read.document.has_value());
    EXPECT_GT(read.fed, 0u);
    EXPECT_EQ(read.fed, collector.entries.size());
}

TEST(DecodeQuick, RootMergeKeyAfterQuickBatchesAsksForAFreshDecode) {
    std::string text;
    for (int i = 0; i < 10000; ++i) text += "k" + std::to_string(i) + ":\n  v: " + std::to_string(i) + "\n";
    text += "base: &b {z: 1}\n<<: *b\n";
    Collector collector;
    auto fed = decode_stream(text, ResolveMode::Yaml12, DecodeFlags{}, 0, &collector);
    ASSERT_FALSE(fed.has_value());
    EXPECT_EQ(fed.error().kind, DecodeErrorKind::Refeed);
    auto again = decode_stream(text, ResolveMode::Yaml12, DecodeFlags{});
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(entries_of(again->documents.front()).size(), 10002u);
}

// A JSON text's members are read a collection at a time, in one loop that leaves it at
// a nested collection and comes back after it. Its edges: every way a member ends,
// white space of every usual shape between all tokens, strings whose closing quote,
// escape or wide character falls on each side of a sixteen-byte block, and the text
// ending right after each. Both readings must agree with the full decoder where they
// take a text, and give up on what they leave to it.
TEST(DecodeQuick, JsonTextAgreesWithTheFullDecoderAtItsEdges) {
    struct Case {
        std::string text;
        bool taken;
    };
    std::vector<Case> cases;
    // '~' marks where white space may go.
    const char* shapes[] = {
        "~{~\"a\"~:~1~,~\"b\"~:~[~]~,~\"c\"~:~{~}~,~\"d\"~:~[~true~,~false~,~null~,~\"x\"~,~[~[~]~,~{~}~]~,~"
        "{~\"e\"~:~-0.5e-3~}~]~,~\"f\"~:~\"g\"~}~",
        "~[~{~\"k\"~:~\"v\"~,~\"k\"~:~{~\"k\"~:~[~1~]~}~}~,~[~\"a\"~]~,~\"s\"~,~0~,~-0~,~1E+5~,~1e5~,~"
        "12345678901234567890123~,~[~]~]~",
        "~[~[~[~-1~]~]~,~[~{~}~]~]~",
        "~{~}~",
        "~[~\"\"~]~",
    };
    // Runs of white space are read sixteen bytes at a time: some end in a block's last
    // byte or past it, or hold breaks on both sides of a block's edge.
    const std::string spaces[] = {"",
                                  " ",
                                  "  ",
                                  "\n",
                                  "\n  ",
                                  " \n\n         ",
                                  "\n" + std::string(15, ' '),
                                  "\n" + std::string(16, ' '),
                                  std::string(14, ' ') + "\n\n" + std::string(17, ' ') + "\n",
                                  "\n\n" + std::string(40, ' ') + "\n" + std::string(3, ' ')};
    for (const char* shape : shapes) {
        for (const std::string& space : spaces) {
            std::string text;
            for (const char* c = shape; *c != '\0'; ++c) text += *c == '~' ? space : std::string(1, *c);
            cases.push_back({text, true});
        }
    }
    // Strings of every length across two blocks, alone or with an escape or a character
    // from 0x80 at each place, as a key and as an item, the text ending at the bracket
    // or past it.
    for (std::size_t length = 0; length <= 40; ++length) {
        for (const char* inside : {"", "\\n", "\\u00e9", "\\\"", "\xc3\xa9", "\xf0\x9f\x98\x80"}) {
            for (std::size_t at = 0; at <= length; at += *inside == '\0' ? length + 1 : 1) {
                const std::string s = std::string(at, 'a') + inside + std::string(length - at, 'b');
                for (const char* end : {"", "\n", " "}) {
                    cases.push_back({"[\"" + s + "\"]" + end, true});
                    cases.push_back({"{\"" + s + "\":\"" + s + "\"}" + end, true});
                }
                cases.push_back({"[\"" + s, false});  // the text ends inside it
                cases.push_back({"[\"" + s + "\"", false});
            }
        }
        // A control character, a tab or an escape JSON does not have is the full road's.
        for (const char* inside : {"\x01", "\t", "\\x41", "\\ud83d"})
            cases.push_back({"[\"" + std::string(length, 'a') + inside + "\"]", false});
    }
    // Numbers of every length across two blocks, ending at each byte that may end them.
    for (std::size_t length = 1; length <= 40; ++length) {
        const std::string digits(length, '7');
        for (const char* end : {"]", " ]", "\n]", ",0]"}) {
            for (const std::string& number : {digits, "-" + digits, "0." + digits, digits + "e-5", "-1.5E+" + digits})
                cases.push_back({"[" + number + end, true});
        }
        cases.push_back({"[" + digits, false});
        cases.push_back({"[" + digits + ":1]", false});
        cases.push_back({"[" + digits + "/]", false});
    }
    // Words ending every way, and members that end wrongly.
    const Case words[] = {
        {"[1]", true},
        {"[1 ]", true},
        {"[1\n]", true},
        {"[1.2.3]", true},
        {"[-1,-0.0]", true},
        {"[true,null]", true},
        {"{\"a\":1}\n\n", true},
        {"[1", false},
        {"[1,", false},
        {"[-]", false},
        {"[tru]", false},
        {"[nulls]", false},
        {"[1:2]", false},
        {"[1 2]", false},
        {"[1]]", false},
        {"[1}", false},
        {"{\"a\":1]", false},
        {"{\"a\":1}}", false},
        {"[1]x", false},
        {"[1] :", false},
        {"[,1]", false},
        {"[1,]", false},
        {"[1,,2]", false},
        {"{\"a\":1,}", false},
        {"{,}", false},
        {"{\"a\"}", false},
        {"{\"a\":}", false},
        {"{\"a\" 1}", false},
        {"{\"a\":1 \"b\":2}", false},
        {"[\"a\":1]", false},
        {"[\"a\" \"b\"]", false},
        {"{1:2}", false},
        {"[1,#c\n2]", false},
        {"[1 #c\n]", false},
        {"[\t1]", false},
        {"[1,\r\n2]", false},
        {"{\"a\":\t1}", false},
        {"[[1],[2]", false},
        {"[{\"a\":[1}]]", false},
    };
    cases.insert(cases.end(), std::begin(words), std::end(words));
    for (const Case& c : cases) {
        // Read from a block of the text's own size, so that a read past its end is
        // one the sanitizer sees (a string's terminator would hide it).
        const std::vector<char> exact(c.text.begin(), c.text.end());
        const std::string_view text(exact.data(), exact.size());
        for (ResolveMode mode : all_modes) {
            EXPECT_EQ(quick_read(text, mode).document.has_value(), c.taken) << c.text;
            EXPECT_EQ(quick_read_compact(text, mode).document.has_value(), c.taken) << c.text;
            if (c.taken) {
                EXPECT_EQ(compact_text(text, mode), full_text(text, mode)) << c.text;
                QuickRead quick = quick_read(text, mode);
                if (quick.document) EXPECT_EQ(yaml_value_debug(*quick.document), full_text(text, mode)) << c.text;
            }
        }
    }
}

// The bytes of a JSON word are skipped sixteen at a time: each byte value, at each
// place in a block, must stop the skip exactly where the byte table stops.
TEST(DecodeQuick, JsonWordBlocksStopWhereTheTableStops) {
    for (int b = 0; b < 256; ++b) {
        for (std::size_t at = 0; at < 16; ++at) {
            std::string block(32, '5');
            block[at] = static_cast<char>(b);
            const std::size_t stop = corvane::decode::quick::skip_json_word(block.data(), 0, block.size());
            const bool word = corvane::decode::quick::json_word_chars[static_cast<unsigned char>(b)];
            EXPECT_EQ(stop, word ? block.size() : at) << "byte " << b << " at " << at;
        }
    }
}

// The entries of one mapping on consecutive simple lines are read in one loop that
// hands every other line back to the general road at its start: each text here puts
// such a line right after a run of siblings, at several indents (eight and more
// spaces are looked at a word at a time), and both readings must agree with the full
// decoder or give up with it. Lines are read whole only with sixteen bytes of text
// from them on, so a long last entry follows each text that ends its lines.
TEST(DecodeQuick, SiblingEntriesAgreeWithTheFullDecoderWhereverTheRunEnds) {
    struct Case {
        const char* body;  // lines of one mapping, each but blank and comment lines indented alike
        bool taken;
    };
    const Case cases[] = {
        {"a: 1\nb: two\nc: null\nd: -3.5\ne: true\n", true},
        {"a: 1\nb:\n  c: 2\nd: 3\n", true},    // a "key:" whose value comes below
        {"a: 1\nb:\n- x\n- y\nc: 3\n", true},  // a sequence at its key's indent
        // Such a sequence, read as a run of its own inside the run of keys, and the
        // lines that end it or hand it to the general road.
        {"a: 1\nb:\n- x\n- k: v\n- y\nc: 3\n", true},
        {"a: 1\nb:\n- k: v\n  j: w\n- x\nc: 3\n", true},
        {"a: 1\nb:\n- x\n# c\n- y\n\n- z\nc: 3\n", true},
        {"a: 1\nb:\n- x\nc:\n- 1: y\n- -2\nd: e\n", true},  // keys that look like numbers
        {"a: 1\nb:\n- x # c\n- x#y\n- a b: c\n- 'q'\nc: 3\n", true},
        {"a: 1\nb:\n- \n-   y\n- - z\nc:\n- []\nd: 3\n", true},
        {"a: 1\nb:\n- x\n- y", true},
        {"a: 1\nb:\n- x\n- y\n   ", true},
        {"a: 1\nb:\n- x\n - y\n", false},  // an item's text going on below it
        {"a: 1\nb:\n- x\n  c: 3\n", false},
        {"a: 1\nb:\n- x\t\nc: 3\n", false},
        {"a: 1\r\nb:\r\n- x\r\n- y\r\n", false},
        {"a: 1\n\nb: 2\n# comment\nc: 3\n", true},             // blank and comment lines
        {"a: 1\nb: 'q'\nc: [x, y]\nd: |\n  t\ne: 5\n", true},  // lines of other shapes
        {"a: 1\nb: x # c\nc: caf\xc3\xa9\n", true},
        {"a: 1\nb: []\nc: {}\nd: \"q\" # c\n'e': 5\n\"f\": 6\ng: 7\n", true},
        {"a: 1\nb: # c\n  c: 2\nd: 'x'\ne: 3\n", true},
        {"a: 1\nb: 'x': y\n", false},
        {"a: 1\nb: [x]: y\n", false},
        {"a: 1\n[b]: 2\n", false},
        {"a: 1\nb: 'q'\t\nc: 3\n", false},
        {"a: 1\nb: 2", true},            // no final line break
        {"a: 1\nb: 2\n   ", true},       // spaces at the end
        {"a: 1\n- b\n", false},          // an item where an entry belongs
        {"a: 1\nb: 2\n c: 3\n", false},  // one space too many
        {"a: 1\nplain\n", false},        // a scalar where a key belongs
        {"a: 1\nb: c: d\n", false},      //
        {"a: 1\n<<: {z: 1}\n", false},   // a merge key
        {"a: 1\nb:\tc\n", false},
        // Items of one sequence on "- value" lines, and the lines that end their run.
        {"- a\n- 1\n- -2\n- null\n- two words\n", true},
        {"- a\n- k: v\n  j: w\n- b\n", true},
        {"- a\n- - b\n  - c\n- d\n", true},
        {"- a\n-\n- c\n-   spaced\n", true},
        {"- a\n- 'q'\n- [x]\n- b # c\n- |\n  t\n- e\n", true},
        {"- a\n- b\n\n# c\n- d\n", true},
        // Mappings as items, one after another as a list of records goes, and the
        // lines that end a record's run.
        {"- a: 1\n  b: 2\n- a: 3\n  b:\n  - x\n- a: 5\n", true},
        {"- a: 1\n- b\n- c: 2\n- - d\n-\n- e: 3 # x\n- 1: f\n", true},
        {"- a: 1\n  b: 2\n- 'c': 3\n- d:\n    e: 4\n", true},
        {"- a: 1\n  b: 2\n - c: 3\n", false},
        {"- a: 1\n  b: 2\n-  c: 3\n  d: 4\n", false},
        {"- a: 1\n- b: c: d\n", false},
        {"- a\n - b\n", false},
        {"- a\n- b: c: d\n", false},
        {"- a\nk: v\n", false},  //
    };
    auto indented = [](std::string_view body, std::size_t indent) {
        std::string out;
        const std::string pad(indent, ' ');
        for (std::size_t at = 0; at < body.size();) {
            std::size_t end = body.find('\n', at);
            end = end == std::string_view::npos ? body.size() : end + 1;
            const std::string_view line = body.substr(at, end - at);
            if (line != "\n" && !line.starts_with("#")) out += pad;
            out += line;
            at = end;
        }
        return out;
    };
    const std::string tail = "tail: " + std::string(70, 'x') + "\n";
    for (const Case& c : cases) {
        for (std::size_t indent : {0, 2, 7, 8, 9, 16, 17}) {
            const std::string body = indented(c.body, indent);
            // At indent 0 the lines are the root's; deeper, the value of a root key.
            std::string text = indent == 0 ? body : "root:\n" + body;
            // A root sequence ends with a long item, anything else with a long entry.
            if (text.ends_with('\n')) text += text.starts_with("- ") ? "- " + tail.substr(6) : tail;
            for (ResolveMode mode : all_modes) {
                EXPECT_EQ(quick_read(text, mode).document.has_value(), c.taken) << text;
                EXPECT_EQ(quick_read_compact(text, mode).document.has_value(), c.taken) << text;
                if (c.taken) {
                    EXPECT_EQ(compact_text(text, mode), full_text(text, mode)) << text;
                }
            }
        }
    }
    // After a run at the root, document markers are the general road's.
    for (const char* marker : {"---\nc: 3\n", "...\n", "--- c: 3\n", "... c: 3\n"}) {
        const std::string text = "a: 1\nb: 2\n" + std::string(marker) + tail;
        EXPECT_FALSE(quick_read_compact(text, ResolveMode::Yaml12).document.has_value()) << text;
    }
    // A long run of root entries still goes in batches, cut between lines of the run.
    std::string flat;
    for (int i = 0; i < 2000; ++i) flat += "k" + std::to_string(i) + ": " + std::to_string(i) + "\n";
    auto full = decode_stream(flat, ResolveMode::Yaml12, full_road());
    ASSERT_TRUE(full.has_value());
    CompactCollector collector;
    CompactRead read = quick_read_compact(flat, ResolveMode::Yaml12, &collector, 64);
    ASSERT_TRUE(read.document.has_value());
    EXPECT_GT(collector.entries.size(), 1000u);
    EXPECT_LE(collector.largest, 64u);  // two nodes an entry: about half the batch size
    std::vector<std::string> all = collector.entries;
    for (const std::string& rest : entries_of(compact_to_value(*read.document, read.nodes()))) all.push_back(rest);
    EXPECT_EQ(all, entries_of(full->documents.front()));
}

}  // namespace
