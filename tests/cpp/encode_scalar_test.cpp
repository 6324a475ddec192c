// Scalar writing: which texts need quotes under each rule set, the escapes of
// double-quoted text, single quotes, flow indicators and the literal-block choice.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

#include "common/out_buffer.hpp"
#include "encode/emitter.hpp"
#include "encode/scalar_writer.hpp"
#include "encode_values.hpp"
#include "resolver/resolve.hpp"
#include "resolver/timestamp.hpp"

using namespace encode_test;
using namespace corvane::encode;
using corvane::OutBuffer;

TEST(ScalarWriter, PlainNeedsQuotesByMode) {
    // Expected answer under YAML 1.2, YAML 1.1 and the compatible 1.1 mode.
    struct Case {
        std::string text;
        bool y12, y11, compat;
    } cases[] = {
        {"", true, true, true},
        {"plain", false, false, false},
        {"two words", false, false, false},
        // Reserved words in every mode; y and n wherever a YAML 1.1 reader other than
        // PyYAML may read the output (the 1.1 rule set reads them as booleans).
        {"yes", true, true, true},
        {"No", true, true, true},
        {"on", true, true, true},
        {"OFF", true, true, true},
        {"null", true, true, true},
        {"~", true, true, true},
        {"true", true, true, true},
        {"FALSE", true, true, true},
        {".nan", true, true, true},
        {"-.inf", true, true, true},
        {"+.INF", true, true, true},
        {"<<", true, true, true},
        {"...", true, true, true},
        {"y", true, true, false},
        {"N", true, true, false},
        {"yES", false, false, false},
        {"nULL", false, false, false},
        {"none", false, false, false},
        // Numbers of any rule set, ours or another reader's.
        {"12", true, true, true},
        {"-3", true, true, true},
        {"+7", true, true, true},
        {"1.5", true, true, true},
        {".5", true, true, true},
        {"1e3", true, true, true},
        {"0x1F", true, true, true},
        {"0o17", true, true, true},
        {"0b101", true, true, true},
        {"1_000", true, true, true},
        {"0777", true, true, true},
        {"012", true, true, true},
        {"99999999999999999999999", true, true, true},
        {"_1000", true, true, true},
        {"_x", false, false, false},
        {"12:30", true, true, true},
        {"1:30.5", true, true, true},
        {"10:20:30", true, true, true},
        // Integers of the YAML 1.2 core schema that our 1.2 rules keep as text.
        {"08901", true, true, true},
        {"09", true, true, true},
        {"0O17", true, true, true},
        {"-0o17", true, true, true},
        // Texts that match PyYAML's or ruamel's number patterns but make their
        // conversion raise.
        {"0x_", true, true, true},
        {"0b_", true, true, true},
        {"0o_", true, true, true},
        {"._", true, true, true},
        {"+_", true, true, true},
        {"+._e+1", true, true, true},
        {"1_e5", true, true, true},
        {"1__", true, true, true},
        {"__", false, false, false},
        {"0x", false, false, false},
        {"1:234", false, false, false},
        {"1_foo", false, false, false},
        {"1:60", false, false, false},
        {".", false, false, false},
        {"+", false, false, false},
        {"1.2.3", false, false, false},
        {"+inf", false, false, false},
        {"nan", false, false, false},
        {"1e", false, false, false},
        // Timestamps in every mode (YAML 1.1 readers take them for dates even in YAML
        // 1.2 output), including what our timestamp reader accepts and dates that do
        // not exist but match the readers' pattern.
        {"2001-12-14", true, true, true},
        {"2001-12-14 21:59:43.10 -5", true, true, true},
        {"2001-12-14t21:59:43z", true, true, true},
        {"2001-12-14T21:59:43Z", true, true, true},
        {"2001-12-14T21:59:43+05:30", true, true, true},
        {"2024-11-32", true, true, true},
        {"2024-13-01T25:61:61", true, true, true},
        {"2001-1-2", false, false, false},
        {"2001-12-14x", false, false, false},
        // Indicators and blanks.
        {"a: b", true, true, true},
        {"a #b", true, true, true},
        {"a:", true, true, true},
        {"-x", true, true, true},
        {"[x", true, true, true},
        {" a", true, true, true},
        {"a ", true, true, true},
        {"a\t", true, true, true},
        {"a:b", false, false, false},
        {"a#b", false, false, false},
        {"x-", false, false, false},
        {"a,b", false, false, false},
        {"?x", true, true, true},
        {"!x", true, true, true},
        {"&x", true, true, true},
        {"*x", true, true, true},
        {"%x", true, true, true},
        {"@x", true, true, true},
        {"`x", true, true, true},
        {"|x", true, true, true},
        {">x", true, true, true},
        {"'x", true, true, true},
        {"\"x", true, true, true},
        {"#x", true, true, true},
        {"{x", true, true, true},
        {"}x", true, true, true},
        {"]x", true, true, true},
        {",x", true, true, true},
        {":x", true, true, true},
        {"<x", false, false, false},
        {"=", true, true, true},
        {"==", false, false, false},
        {"~x", false, false, false},
        {"... x", true, true, true},
        {"...x", false, false, false},
        {"---", true, true, true},
        // Characters that plain text cannot carry.
        {"a\nb", true, true, true},
        {"a\tb", true, true, true},
        {"a\rb", true, true, true},
        {std::string("a\0b", 3), true, true, true},
        {"a\x7f", true, true, true},
        {"a\xc2\x80", true, true, true},
        {"a\xc2\x85"
         "b",
         true, true, true},
        {"a\xef\xbf\xbe", true, true, true},
        {"a\xef\xbf\xbf", true, true, true},
        {"\xef\xbb\xbf"
         "a",
         true, true, true},
        {"a\xef\xbb\xbf", false, false, false},
        {"a\xe2\x80\xa8"
         "b",
         true, true, true},
        {"\xe2\x80\xa9", true, true, true},
        {"a\xe2\x80\x94"
         "b",
         false, false, false},
        {"caf\xc3\xa9", false, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(plain_needs_quotes(c.text, ResolveMode::Yaml12), c.y12) << "1.2: " << c.text;
        EXPECT_EQ(plain_needs_quotes(c.text, ResolveMode::Yaml11), c.y11) << "1.1: " << c.text;
        EXPECT_EQ(plain_needs_quotes(c.text, ResolveMode::Yaml11Compat), c.compat) << "compat: " << c.text;
    }
}

TEST(ScalarWriter, TimestampShapes) {
    struct Case {
        const char* text;
        bool shape;
    } cases[] = {
        {"2001-12-14", true},
        {"2001-12-14 21:59:43.10 -5", true},
        {"2001-12-14T21:59:43Z", true},
        {"2001-1-5T1:02:03", true},
        {"2001-12-14\t \t21:59:43", true},
        {"2001-12-14T21:59:43.", true},
        {"2001-12-14T21:59:43 ", true},
        {"2001-12-14T21:59:43+05:30", true},
        {"2001-12-14T21:59:43-5", true},
        {"2001-1-2", false},
        {"2001-12-14T21:59:43z", false},
        {"2001-12-14T21:59", false},
        {"2001-12-14T21:59:43+0530", false},
        {"2001-12-14x21:59:43", false},
        {"200-12-14", false},
    };
    for (const auto& c : cases) EXPECT_EQ(looks_like_timestamp(c.text), c.shape) << c.text;
}

TEST(ScalarWriter, DoubleQuotedEscapes) {
    struct Case {
        std::string text;
        const char* escaped;
    } cases[] = {
        {"plain", "plain"},
        {std::string("a\0b", 3), "a\\0b"},
        {"\t\n\r\"\\", "\\t\\n\\r\\\"\\\\"},
        {"\x1b\x01\x1f\x7f", "\\x1b\\x01\\x1f\\x7f"},
        {"\xc2\x80\xc2\x9f", "\\x80\\x9f"},
        {"\xc2\x85\xc2\xa0", "\\N\xc2\xa0"},
        {"a\xe2\x80\xa8-\xe2\x80\xa9\xe2\x80\x94", "a\\L-\\P\xe2\x80\x94"},
        {"\xef\xbf\xbe\xef\xbf\xbf", "\\ufffe\\uffff"},
        {"\xef\xbb\xbf\xf0\x9f\x98\x80", "\xef\xbb\xbf\xf0\x9f\x98\x80"},
        {"/'", "/'"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(escape_double_quoted(c.text), c.escaped);
        OutBuffer out;
        write_double_quoted(out, c.text);
        EXPECT_EQ(out.view(), "\"" + std::string(c.escaped) + "\"");
    }
    OutBuffer out;
    write_single_quoted(out, "it's 'x'");
    EXPECT_EQ(out.view(), "'it''s ''x'''");
}

TEST(ScalarWriter, StringStyleInContext) {
    struct Case {
        const char* name;
        std::string text;
        bool flow;           // inside a flow sequence
        bool single_quotes;  // prefer single quotes
        const char* yaml;
    } cases[] = {
        {"plain", "abc", false, false, "- abc\n"},
        {"empty double", "", false, false, "- \"\"\n"},
        {"empty single", "", false, true, "- ''\n"},
        {"comma plain in block", "a,b", false, false, "- a,b\n"},
        {"comma quoted in flow", "a,b", true, false, "[\"a,b\"]\n"},
        {"bracket quoted in flow", "a]", true, true, "['a]']\n"},
        {"question mark quoted in flow", "a?b", true, false, "[\"a?b\"]\n"},
        {"question mark plain in block", "a?b", false, false, "- a?b\n"},
        {"single quotes", "a: b", false, true, "- 'a: b'\n"},
        {"quote forces double", "it's: x", false, true, "- \"it's: x\"\n"},
        {"tab forces double", "a\tb", false, true, "- \"a\\tb\"\n"},
        {"C1 forces double", "\xc2\x9f", false, true, "- \"\\x9f\"\n"},
        {"NEL forces double", ": \xc2\x85", false, true, "- \": \\N\"\n"},
        {"line separator forces double", "\xe2\x80\xa8-", false, true, "- \"\\L-\"\n"},
        {"date quoted in 1.2", "2024-01-15", false, false, "- \"2024-01-15\"\n"},
        {"number quoted", "123", true, false, "[\"123\"]\n"},
    };
    for (const auto& c : cases) {
        EmitterSettings s;
        s.flow_style = c.flow;
        s.prefer_double_quotes = !c.single_quotes;
        EXPECT_EQ(emit_document(seq(str(c.text)), s).view(), c.yaml) << c.name;
    }
}

TEST(ScalarWriter, PrefersLiteralBlock) {
    struct Case {
        std::string text;
        bool literal;
    } cases[] = {
        {"a\nb", true},
        {"a\n", true},
        {"\n", true},
        {"\n\n", true},
        {"a\n\tb", true},
        {"a\xc2\x85\nb", false},
        {"a\n\xe2\x80\xa9", false},
        {"a\n\xe2\x80\x94", true},
        {"ab", false},
        {" a\nb", false},
        {"\ta\nb", false},
        {"\n a", false},
        {"a\r\nb", false},
        {"a\nb\x1b", false},
        {"a\n\xc2\x80", false},
        {"a\n\xef\xbf\xbf", false},
        {"a\n \n", true},
    };
    for (const auto& c : cases) EXPECT_EQ(prefers_literal_block(c.text), c.literal) << c.text;

    // Long texts are tested thirty-two or sixteen bytes at a time: a character
    // that rules the block out counts wherever it falls, inside a block or in the
    // tail after it, and the test goes on after a character that is allowed.
    const std::string line = "lorem ipsum dolor sit amet\nconsectetur adipiscing elit\n";
    for (const std::string& lines : {line, line + line + line}) {
        for (std::size_t at = 1; at < lines.size(); ++at) {
            for (std::string_view bad : {"\x7f", "\x1b", "\r", "\xc2\x85", "\xe2\x80\xa8", "\xef\xbf\xbe"}) {
                std::string text = lines;
                text.insert(at, bad);
                EXPECT_FALSE(prefers_literal_block(text)) << at;
                // After a character that is allowed, in the next block or further on.
                text = lines;
                text.insert(at, bad);
                text.insert(at > 20 ? at - 20 : 0, "\xc3\xa9");
                EXPECT_FALSE(prefers_literal_block(text)) << at;
            }
            std::string text = lines;
            text.insert(at, "\xc3\xa9\t");
            EXPECT_TRUE(prefers_literal_block(text)) << at;
        }
    }
}

// Whatever our own rule sets read as a number or a timestamp is quoted in every
// mode, including texts built from letters outside the number alphabet, so a
// reader that learns a new form cannot slip past the byte-class gate unnoticed.
TEST(ScalarWriter, QuotesEverythingOurReadersTakeForNumbersOrDates) {
    constexpr std::string_view alphabet = "0123456789_.:+-eExXoObBinfatyNIFATYzZ \tgq";
    std::mt19937_64 rng(2026);
    int numbers = 0;
    for (int round = 0; round < 200000; ++round) {
        std::string text;
        for (std::size_t n = 1 + rng() % 10; n > 0; --n) text += alphabet[rng() % alphabet.size()];
        if (round % 4 == 0) text.insert(0, std::to_string(rng() % 3000));  // more shapes that start with digits
        bool number = false;
        for (auto mode : {ResolveMode::Yaml12, ResolveMode::Yaml11, ResolveMode::Yaml11Compat}) {
            auto kind =
                corvane::resolver::resolve_scalar(mode, text, corvane::resolver::plain_style, std::nullopt).kind;
            using corvane::resolver::ResolvedKind;
            number |= kind == ResolvedKind::Int || kind == ResolvedKind::BigInt || kind == ResolvedKind::Float;
        }
        number |= corvane::resolver::parse_timestamp(text).has_value();
        if (!number) continue;
        ++numbers;
        for (auto mode : {ResolveMode::Yaml12, ResolveMode::Yaml11, ResolveMode::Yaml11Compat})
            ASSERT_TRUE(plain_needs_quotes(text, mode)) << static_cast<int>(mode) << ": " << text;
    }
    EXPECT_GT(numbers, 1000);
}
