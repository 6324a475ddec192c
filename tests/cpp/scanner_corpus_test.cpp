// The scanner against corpora: the public YAML test suite (vendored under tests/data;
// a missing copy fails), CRLF and byte-order-mark variants of it, generated
// inputs, and large inputs that would expose a quadratic path.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "../../fuzz/scanner_properties.hpp"
#include "scanner_support.hpp"
#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using namespace corvane::scanner;

using corvane::test_support::read_file;
using corvane::test_support::suite_cases;
using corvane::test_support::SuiteCase;

// Error cases the scanner accepts: the token stream is fine, and the decoder or the
// composer rejects what it means.
const std::map<std::string, const char*> accepted_error_cases = {
    {"4JVG", "two anchors on one node: a node rule"},
    {"6S55", "scalar after a sequence at the value's indentation: trailing content"},
    {"8XDJ", "a comment line ends a plain scalar; the rest is a second scalar"},
    {"9MMA", "directive without a document: directive rules"},
    {"B63P", "directive without a document: directive rules"},
    {"BD7L", "mapping after a sequence at the same level: trailing content"},
    {"BF9H", "a comment ends a plain scalar; the rest is a second scalar"},
    {"BS4K", "a comment ends a plain scalar; the rest is a second scalar"},
    {"GT5M", "anchor between sequence entries: a node rule"},
    {"H7TQ", "extra words on %YAML: directive rules"},
    {"KS4U", "content after a flow sequence root: trailing content"},
    {"MUS6/00", "malformed %YAML directive text: directive rules"},
    {"QLJ7", "tag handle used without its %TAG in a later document: tag rules"},
    {"SF5V", "duplicate %YAML directive: directive rules"},
    {"SR86", "alias with an anchor: a node rule"},
    {"SU74", "alias with an anchor as a key: a node rule"},
    {"TD5N", "scalar after a sequence: trailing content"},
};

// Valid cases the scanner refuses on purpose. None at present.
const std::map<std::string, const char*> refused_valid_cases = {};

TEST(ScannerSuite, ValidCasesScanAndErrorCasesFail) {
    auto cases = suite_cases();
    REQUIRE_SUITE(cases);
    int valid = 0, errors = 0;
    std::set<std::string> seen_known;
    for (const auto& c : cases) {
        auto r = scan_events(read_file(c.dir / "in.yaml"));
        if (!c.error) {
            ++valid;
            if (refused_valid_cases.count(c.id)) {
                seen_known.insert(c.id);
                EXPECT_FALSE(r.has_value()) << c.id << " now scans: drop it from the list";
            } else {
                EXPECT_TRUE(r.has_value())
                    << c.id << ": " << r.error().message << " @" << r.error().span.line << ":" << r.error().span.column;
            }
        } else {
            ++errors;
            if (accepted_error_cases.count(c.id)) {
                seen_known.insert(c.id);
                EXPECT_TRUE(r.has_value()) << c.id << " is now refused by the scanner: drop it from the list";
            } else {
                EXPECT_FALSE(r.has_value()) << c.id << " should fail to scan";
            }
        }
    }
    EXPECT_EQ(seen_known.size(), accepted_error_cases.size() + refused_valid_cases.size())
        << "a listed case is missing from the suite";
    EXPECT_GT(valid, 250);
    EXPECT_GT(errors, 80);
}

// The texts of the scalars, in order, against the suite's expected events (empty
// plain values there are implicit nulls, which the scanner does not produce).
std::vector<std::string> expected_scalars(const std::string& events) {
    std::vector<std::string> out;
    std::istringstream in(events);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("=VAL ", 0) != 0) continue;
        std::size_t at = 5;
        while (at < line.size() && (line[at] == '&' || line[at] == '<')) {
            at = line[at] == '<' ? line.find('>', at) + 1 : line.find(' ', at);
            at = line.find_first_not_of(' ', at);
        }
        std::string value;
        value.push_back(line[at]);
        for (std::size_t i = at + 1; i < line.size(); ++i) {
            if (line[i] != '\\' || i + 1 == line.size()) {
                value.push_back(line[i]);
                continue;
            }
            char e = line[++i];
            value.push_back(e == 'n'   ? '\n'
                            : e == 't' ? '\t'
                            : e == 'r' ? '\r'
                            : e == 'b' ? '\b'
                            : e == '0' ? '\0'
                                       : e);
        }
        if (value == ":") continue;
        out.push_back(value);
    }
    return out;
}

TEST(ScannerSuite, ScalarTextsMatchTheSuite) {
    auto cases = suite_cases();
    REQUIRE_SUITE(cases);
    static constexpr char marks[] = {':', '\'', '"', '|', '>'};
    int compared = 0;
    for (const auto& c : cases) {
        if (c.error || !fs::exists(c.dir / "test.event")) continue;
        const std::string input = read_file(c.dir / "in.yaml");  // the events hold views into it
        auto r = scan_events(input);
        ASSERT_TRUE(r.has_value()) << c.id;
        std::vector<std::string> got;
        for (const auto& e : r->events)
            if (e.kind == EventKind::Scalar) got.push_back(marks[static_cast<int>(e.style())] + std::string(e.text()));
        EXPECT_EQ(got, expected_scalars(read_file(c.dir / "test.event"))) << c.id;
        ++compared;
    }
    EXPECT_GT(compared, 250);
}

std::string with_crlf(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\n' && (i == 0 || s[i - 1] != '\r')) out.push_back('\r');
        out.push_back(s[i]);
    }
    return out;
}

void expect_properties(const std::string& input, const std::string& label) {
    for (bool keep : {false, true}) {
        auto r = scan_events(input, ScanOptions{.keep_comments = keep, .file_id = keep ? 5u : 0u});
        std::string what = scanner_properties::check(input, r, keep ? 5u : 0u);
        EXPECT_EQ(what, "") << label << " input: " << scanner_test::escape(input);
    }
}

TEST(ScannerProperties, SuiteInputsWithCrlfAndByteOrderMark) {
    auto cases = suite_cases();
    REQUIRE_SUITE(cases);
    for (const auto& c : cases) {
        std::string text = read_file(c.dir / "in.yaml");
        expect_properties(text, c.id);
        expect_properties(with_crlf(text), c.id + " (CRLF)");
        expect_properties("\xEF\xBB\xBF" + text, c.id + " (BOM)");
    }
}

TEST(ScannerProperties, CrlfAndByteOrderMarkChangeNothingButPositions) {
    auto cases = suite_cases();
    REQUIRE_SUITE(cases);
    for (const auto& c : cases) {
        std::string text = read_file(c.dir / "in.yaml");
        if (text.find('\r') != std::string::npos) continue;
        const std::string bom_text = "\xEF\xBB\xBF" + text, crlf_text = with_crlf(text);
        auto lf = scan_events(text);
        auto bom = scan_events(bom_text);
        ASSERT_EQ(lf.has_value(), bom.has_value()) << c.id;
        if (!lf) continue;
        EXPECT_EQ(scanner_test::render(*lf), scanner_test::render(*bom)) << c.id;
        auto crlf = scan_events(crlf_text);
        if (crlf) {
            EXPECT_EQ(scanner_test::render(*crlf), scanner_test::render(*lf)) << c.id;
        }
    }
}

// Random texts made of YAML's building blocks, so that most of them get deep into
// the scanner before they fail (or do not fail).
std::string generated_input(std::mt19937& rng) {
    static const char* const pieces[] = {
        "a",    "key", "é",   "😀",        ": ",           ":",   "- ",  "-",    "? ",   "?",    "\n",
        "\r\n", "\r",  "  ",  " ",        "\t",           "[",   "]",   "{",    "}",    ", ",   ",",
        "'q'",  "'",   "''",  "\"",       "\"d\"",        "\\",  "\\n", "\\x4", "|",    "|-",   ">+",
        "|2",   "#c",  " #c", "&a",       "*a",           "!t",  "!!s", "!<u>", "---",  "...",  "%YAML 1.2",
        "@",    "`",   "%",   "\xC2\x85", "\xEF\xBB\xBF", "x:y", "a b", "0",    "    ", "\n  ", "\n- ",
        ":\n",
    };
    std::uniform_int_distribution<int> length(1, 40);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    std::string out;
    for (int n = length(rng); n > 0; --n) out += pieces[pick(rng)];
    return out;
}

TEST(ScannerProperties, GeneratedInputs) {
    std::mt19937 rng(20261214);
    int scanned = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string input = generated_input(rng);
        expect_properties(input, "generated #" + std::to_string(i));
        scanned += scan_events(input).has_value();
    }
    // Both outcomes must be well represented for the check to mean something.
    EXPECT_GT(scanned, 1000);
    EXPECT_LT(scanned, 19000);
}

// Inputs that a quadratic path would turn into minutes; each is also checked for
// its result so the test cannot pass by doing nothing.
TEST(ScannerLarge, NoQuadraticPaths) {
    const std::size_t n = 200000;
    struct Case {
        const char* name;
        std::string input;
        std::size_t min_events;
    };
    std::vector<Case> cases;
    cases.push_back({"one long plain line", "k: " + std::string(2 * n, 'x') + " y", 7});
    {
        std::string s = "k: '";
        for (std::size_t i = 0; i < n; ++i) s += "''";
        s += "'";
        cases.push_back({"doubled quotes on one line", s, 7});
    }
    {
        std::string s = "\"";
        for (std::size_t i = 0; i < n; ++i) s += "\\t";
        s += "\"";
        cases.push_back({"escapes on one line", s, 3});
    }
    {
        // Keys end within 1024 characters: many keys just short of that, each inserted
        // before its own first event.
        std::string line = "[";
        for (int i = 0; i < 330; ++i) line += "a, ";
        line += "b]: v\n";
        std::string s;
        for (int i = 0; i < 700; ++i) s += line;
        cases.push_back({"long flow keys inserted before at the ':'", s, 2 * n});
    }
    {
        std::string s;
        for (std::size_t i = 0; i < n / 4; ++i) s += "&a" + std::to_string(i) + " k" + std::to_string(i) + ": *b\n";
        cases.push_back({"many saved keys", s, n});
    }
    {
        std::string one = std::string(1000, '[') + std::string(1000, ']') + "\n---\n";
        std::string s;
        for (int i = 0; i < 200; ++i) s += one;
        cases.push_back({"deep flow nesting to the limit, many times", s, 400000});
    }
    {
        std::string s = "k: |\n";
        for (std::size_t i = 0; i < n / 10; ++i) s += "  " + std::string(50, 'z') + "\n";
        cases.push_back({"block scalar of many lines", s, 7});
    }
    {
        std::string s;
        for (std::size_t i = 0; i < n / 5; ++i) {
            std::size_t depth = i % 40;
            s += std::string(depth, ' ') + (depth == 39 ? "k: v\n" : "k:\n");
        }
        cases.push_back({"indentation up and down", s, n / 5});
    }
    {
        std::string s = "a";
        for (std::size_t i = 0; i < n; ++i) s += "\n b";
        cases.push_back({"plain scalar of many lines", s, 3});
    }
    {
        std::string s = "k: " + std::string(n, ' ') + "#" + std::string(n, ' ') + "\n" + std::string(n, ' ') + "v";
        cases.push_back({"long runs of spaces", s, 5});
    }
    for (const auto& c : cases) {
        auto r = scan_events(c.input);
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message;
        EXPECT_GE(r->events.size(), c.min_events) << c.name;
    }
    // Block levels count with flow ones, and the level past the limit is refused at its
    // indicator, before the rest of the line is read (a line of ten million "- ").
    auto repeat = [](std::string_view piece, std::size_t times) {
        std::string s;
        s.reserve(piece.size() * times);
        for (std::size_t i = 0; i < times; ++i) s += piece;
        return s;
    };
    std::string keys;
    for (std::size_t i = 0; i <= 1000; ++i) keys += std::string(i, ' ') + "k:\n";
    struct Deep {
        const char* name;
        std::string input;
        std::uint32_t line, column;
    };
    const Deep deep[] = {
        {"entries on one line", repeat("- ", 10'000'000), 0, 2000},
        {"keys, one per line", keys, 1000, 1000},
        {"explicit keys on one line", repeat("? ", 1001), 0, 2000},
        {"flow inside block", repeat("- ", 500) + std::string(501, '['), 0, 1500},
    };
    for (const auto& d : deep) {
        auto r = scan_events(d.input);
        ASSERT_FALSE(r.has_value()) << d.name;
        EXPECT_EQ(r.error().message, "maximum nesting depth (1000) exceeded") << d.name;
        EXPECT_EQ(r.error().span.line, d.line) << d.name;
        EXPECT_EQ(r.error().span.column, d.column) << d.name;
    }
    auto at_limit = scan_events(repeat("- ", 999) + "[]");
    EXPECT_TRUE(at_limit.has_value()) << at_limit.error().message;

    auto too_deep = scan_events(std::string(1001, '['));
    ASSERT_FALSE(too_deep.has_value());
    EXPECT_EQ(too_deep.error().message, "maximum nesting depth (1000) exceeded");
    EXPECT_EQ(too_deep.error().span.column, 1000u);
}

// An implicit key ends with its ':' within 1024 characters (counted as characters, not
// bytes), in block context and in flow sequence pairs; a flow mapping's keys (JSON's
// among them) are not bounded. A pending key is given up past the bound, so a long line
// holds back no events.
TEST(ScannerLarge, ImplicitKeysAreBounded) {
    const std::string long_key = "[" + std::string(1021, 'x') + ", y]";  // 1026 characters
    const std::string key_at_bound = "[" + std::string(1018, 'x') + ", y]";
    const std::string wide_key = "[" + [] {
        std::string s;
        for (int i = 0; i < 600; ++i) s += "\xC3\xA9";  // 600 characters, 1200 bytes
        return s;
    }() + "]";
    const std::string message = "an implicit mapping key must end with ':' within 1024 characters";
    struct Case {
        const char* name;
        std::string input;
        bool refused;
        std::uint32_t line, column;
    };
    const Case cases[] = {
        {"flow key past the bound", long_key + ": v", true, 0, 0},
        {"flow key at the bound", key_at_bound + ": v", false, 0, 0},
        {"multi-byte characters count once", wide_key + ": v", false, 0, 0},
        {"plain key past the bound", std::string(1025, 'k') + ": v", true, 0, 0},
        {"plain key at the bound", std::string(1024, 'k') + ": v", false, 0, 0},
        {"quoted key past the bound", "'" + std::string(1023, 'k') + "': v", true, 0, 0},
        {"long key where only a key may stand", "a: 1\n" + long_key, true, 1, 0},
        {"long key under a property", "&x " + long_key + ": v", true, 0, 0},
        {"flow sequence pair", "[" + std::string(1025, 'k') + ": v]", true, 0, 1},
        {"flow mapping key is not bounded", "{\"" + std::string(5000, 'k') + "\": v}", false, 0, 0},
        {"long flow value is not a key", long_key + " # c\n", false, 0, 0},
    };
    for (const auto& c : cases) {
        auto r = scan_events(c.input);
        if (!c.refused) {
            EXPECT_TRUE(r.has_value()) << c.name << ": " << r.error().message;
            continue;
        }
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().message, message) << c.name;
        EXPECT_EQ(r.error().span.line, c.line) << c.name;
        EXPECT_EQ(r.error().span.column, c.column) << c.name;
    }
}

// A flow collection on one line is handed over as it is scanned: the window of a
// stream over a long line of JSON stays as small as over the same items a line each.
TEST(EventStream, LongLineHoldsBackNoEvents) {
    std::string one_line = "[", many_lines = "[\n";
    for (int i = 0; i < 200000; ++i) {
        one_line += "1,";
        many_lines += "1,\n";
    }
    one_line += "1]";
    many_lines += "1]\n";
    for (const std::string& text : {one_line, many_lines}) {
        EventStream stream(text);
        std::size_t widest = 0;
        while (stream.advance(stream.settled_end())) widest = std::max(widest, stream.window().size());
        ASSERT_FALSE(stream.error().has_value()) << stream.error()->message;
        EXPECT_LE(widest, 4 * EventStream::default_window);
    }
}

}  // namespace
