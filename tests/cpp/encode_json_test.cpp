// The JSON writer: compact and indented layout, YAML-only values mapped onto JSON,
// member names from scalar keys, sorting by key text, string escapes, and the
// collection-key failure.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "encode/json_string.hpp"
#include "encode/json_writer.hpp"
#include "encode_values.hpp"

using namespace encode_test;
using namespace corvane::encode;

namespace {
std::string json(const YamlValue& v, std::uint64_t indent = 0, bool sort = false) {
    JsonSettings s;
    s.indent = indent;
    s.sort_keys = sort;
    auto r = to_json_text(v, s);
    return r ? r->str() : "error: " + r.error();
}
constexpr double inf = std::numeric_limits<double>::infinity();
// A byte or character and what a JSON string holds for it.
struct Escaped {
    std::string raw;
    std::string escaped;
};
}  // namespace

TEST(JsonWriter, Layout) {
    struct Case {
        const char* name;
        YamlValue value;
        std::uint64_t indent;
        bool sort;
        const char* text;
    };
    Case cases[] = {
        {"compact", map(kv("a", seq(1, 2))), 0, false, "{\"a\":[1,2]}"},
        {"indent 2", map(kv("a", seq(1, 2))), 2, false, "{\n  \"a\": [\n    1,\n    2\n  ]\n}"},
        {"indent 4", map(kv("a", seq(1, 2))), 4, false, "{\n    \"a\": [\n        1,\n        2\n    ]\n}"},
        {"empty stay inline", map(kv("a", seq()), kv("b", map())), 2, false, "{\n  \"a\": [],\n  \"b\": {}\n}"},
        {"root empty", seq(), 4, false, "[]"},
        {"scalars", seq(null_v(), true, false, -5, big("-123456789012345678901234567890"), 1.5, 1e16, -0.0), 0, false,
         "[null,true,false,-5,-123456789012345678901234567890,1.5,1.0e+16,-0.0]"},
        {"non-finite floats", seq(inf, -inf, std::nan("")), 0, false, "[null,null,null]"},
        {"tags dropped", tag("!t", seq(tag("!u", map(kv(tag("!k", "a"), tag("!v", 1)))))), 2, false,
         "[\n  {\n    \"a\": 1\n  }\n]"},
        {"timestamps as strings",
         seq(YamlValue::make_timestamp(corvane::decode::TimestampValue::date_time(2001, 12, 14, 21, 59, 43, 0, -300))),
         0, false, "[\"2001-12-14T21:59:43-05:00\"]"},
        {"scalar keys", map(kv(1, 0), kv(true, 0), kv(null_v(), 0), kv(1.5, 0), kv(inf, 0), kv(big("+12_3"), 0)), 0,
         false, "{\"1\":0,\"true\":0,\"null\":0,\"1.5\":0,\"null\":0,\"+12_3\":0}"},
        {"timestamp key", map(kv(YamlValue::make_timestamp(corvane::decode::TimestampValue::date(2002, 1, 2)), 0)), 0,
         false, "{\"2002-01-02\":0}"},
        {"sorted by text", map(kv("a", 0), kv("B", 0), kv(9, 0), kv(10, 0), kv("ab", 0)), 0, true,
         "{\"10\":0,\"9\":0,\"B\":0,\"a\":0,\"ab\":0}"},
        {"sorted duplicates keep order", map(kv("b", 1), kv("a", 2), kv("b", 3)), 0, true, "{\"a\":2,\"b\":1,\"b\":3}"},
        {"stored order without sorting", map(kv("b", 1), kv("a", 2)), 0, false, "{\"b\":1,\"a\":2}"},
        {"string escapes",
         seq(str(std::string("\"\\/\b\t\n\f\r\x01\x1f\x7f\0", 12)), "\xe2\x80\xa8\xe2\x80\xa9\xe2\x82\xac"), 0, false,
         "[\"\\\"\\\\/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\\u0000\",\"\\u2028\\u2029\xe2\x82\xac\"]"},
        {"sequence key fails", map(kv("a", 1), kv(seq(1, 2), 3)), 0, false,
         "error: a collection cannot be a JSON object key"},
        {"tagged mapping key fails", seq(map(kv(tag("!t", map()), 3))), 2, false,
         "error: a collection cannot be a JSON object key"},
    };
    for (auto& c : cases) EXPECT_EQ(json(c.value, c.indent, c.sort), c.text) << c.name;
}

TEST(JsonWriter, EscapesAtEveryPositionOfShortAndLongText) {
    // Long runs are scanned in blocks and texts of four to sixteen bytes in two
    // overlapping pieces: a byte that needs escaping must be found wherever it
    // falls, at the edge of a block or piece or in the tail behind the last one,
    // and text that needs none must come out whole.
    const Escaped stops[] = {{"\"", "\\\""},
                             {"\\", "\\\\"},
                             {"\n", "\\n"},
                             {std::string(1, '\0'), "\\u0000"},
                             {"\x1f", "\\u001f"},
                             // The neighbours of the quote and of the last control.
                             {"\x1e", "\\u001e"},
                             {"\x02", "\\u0002"},
                             {" ", " "},
                             {"!", "!"},
                             {"#", "#"},
                             {"\xe2\x80\xa8", "\\u2028"},
                             {"\xe2\x82\xac", "\xe2\x82\xac"},
                             {"c", "c"}};
    for (const auto& stop : stops) {
        for (std::size_t fill : {0, 1, 2, 3, 4, 6, 7, 8, 9, 12, 14, 15, 16, 17, 40, 1023, 1024, 1025, 2100}) {
            for (std::size_t at = 0; at <= fill; ++at) {
                // Long texts are escaped a stretch at a time: stops near their
                // start, the edge between the first two stretches, and their end.
                if (at > 40 && (at < 1000 || at > 1060) && at + 40 < fill) continue;
                std::string text = std::string(at, 'a') + stop.raw + std::string(fill - at, 'b') + "\x7f";
                corvane::OutBuffer out;
                write_json_string(out, text);
                EXPECT_EQ(out.view(),
                          "\"" + std::string(at, 'a') + stop.escaped + std::string(fill - at, 'b') + "\x7f\"")
                    << stop.escaped << " at " << at << " of " << fill;
            }
        }
    }
}

TEST(JsonWriter, TwoStopsAtEveryPairOfPositions) {
    // A block with one stop is written whole and then patched, one with more goes
    // stop by stop: two stops in one block, in neighbouring blocks, a character
    // of three bytes split across blocks, and stops near the end that the block
    // loop leaves to the tail must all come out in order.
    const Escaped stops[] = {{"\n", "\\n"},
                             {"\"", "\\\""},
                             {"\x01", "\\u0001"},
                             {"\xe2\x80\xa9", "\\u2029"},
                             {"\xe2\x82\xac", "\xe2\x82\xac"}};
    for (std::size_t fill : {70, 130}) {
        for (const auto& first : stops) {
            for (const auto& second : stops) {
                for (std::size_t at = 0; at < fill; ++at) {
                    for (std::size_t gap = 0; at + gap < fill; ++gap) {
                        const std::string before(at, 'a');
                        const std::string between(gap, 'b');
                        const std::string after(fill - at - gap, 'c');
                        corvane::OutBuffer out;
                        write_json_string(out, before + first.raw + between + second.raw + after);
                        ASSERT_EQ(out.view(), "\"" + before + first.escaped + between + second.escaped + after + "\"")
                            << first.escaped << " at " << at << ", " << second.escaped << " " << gap << " later";
                    }
                }
            }
        }
    }
}

TEST(JsonWriter, TextOfNothingButEscapes) {
    // Every byte grows sixfold: the room set aside for a stretch must hold it.
    for (std::size_t n : {1, 15, 16, 17, 31, 32, 33, 1023, 1024, 1025, 10000}) {
        std::string text(n, '\x01');
        corvane::OutBuffer out;
        write_json_string(out, text);
        std::string want = "\"";
        for (std::size_t i = 0; i < n; ++i) want += "\\u0001";
        EXPECT_EQ(out.view(), want + "\"") << n;
    }
}

TEST(JsonWriter, TextsOfNoneToThreeBytes) {
    // Read as their first, middle and last byte: each must be tested and kept.
    const struct {
        std::string raw;
        const char* literal;
    } cases[] = {
        {"", "\"\""},           {"a", "\"a\""},        {"\"", "\"\\\"\""},           {"ab", "\"ab\""},
        {"a\n", "\"a\\n\""},    {"\\b", "\"\\\\b\""},  {"abc", "\"abc\""},           {"a\x01z", "\"a\\u0001z\""},
        {"ab\"", "\"ab\\\"\""}, {"\tbc", "\"\\tbc\""}, {"\xc3\xa9", "\"\xc3\xa9\""}, {"\xe2\x80\xa8", "\"\\u2028\""},
    };
    for (const auto& c : cases) {
        corvane::OutBuffer out;
        write_json_string(out, c.raw);
        EXPECT_EQ(out.view(), c.literal) << c.literal;
    }
}

TEST(JsonWriter, ShortTextReadWithinItsPage) {
    // Thirty-two bytes are read whatever the length: the stops past the text must
    // not count, bytes past ASCII are looked at again (kept, or escaped on the
    // long road), and text that ends near a page end must be read with no byte
    // past it (the next page is unreadable here). Empty text still starts on a
    // byte of its page.
    const struct {
        std::string raw;
        bool kept;
    } inserts[] = {{"", true}, {"\n", false}, {"\"", false}, {"\xc3\xa9", true}, {"\xe2\x80\xa8", false}};
    const long page = 4096;
    void* map = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(map, MAP_FAILED);
    ASSERT_EQ(mprotect(static_cast<char*>(map) + page, page, PROT_NONE), 0);
    char* const storage = static_cast<char*>(map);
    std::memset(storage, '"', page);
    for (const auto& insert : inserts) {
        for (std::size_t length = 0; length + insert.raw.size() <= 33; ++length) {
            for (std::size_t at = 0; at <= length; ++at) {
                std::string text;
                for (std::size_t i = 0; i < length; ++i) text += static_cast<char>('a' + i % 26);
                text.insert(at, insert.raw);
                const std::size_t n = text.size();
                for (std::size_t offset : {std::size_t{0}, std::size_t{7}, page - 40 - n, page - 32 - n,
                                           page - std::max<std::size_t>(n, 1)}) {
                    char* place = storage + offset;
                    std::memcpy(place, text.data(), n);
                    char written[40];
                    char* end = put_short_json_string_in_page(written, std::string_view(place, n));
                    if (!insert.kept || n > 32) {
                        EXPECT_EQ(end, nullptr) << text << " at offset " << offset;
                    } else {
                        ASSERT_NE(end, nullptr) << text << " at offset " << offset;
                        EXPECT_EQ(std::string(written, end), "\"" + text + "\"") << offset;
                    }
                    std::memset(place, '"', n);
                }
            }
        }
    }
    munmap(map, 2 * page);
}
