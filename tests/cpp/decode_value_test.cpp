// The value tree: equality, node counts, deep release and copy, shared text, and the
// exact debug texts that messages quote.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "decode/value.hpp"

using namespace corvane::decode;

namespace {

// Wraps the caller's characters without copying, so the viewed text must outlive the returned
// value; a clone still points at the same bytes.
YamlValue str(std::string_view s) { return YamlValue::make_string(Text::borrowed(s)); }
// The value holds its own copy of the text, and clones share that buffer instead of copying it
// again.
YamlValue owned(std::string s) { return YamlValue::make_string(Text::owned(std::move(s))); }
// Each int becomes an Int item, kept in the order given.
YamlValue seq(std::initializer_list<int> ints) {
    std::vector<YamlValue> items;
    for (int i : ints) items.push_back(YamlValue::make_int(i));
    return YamlValue::make_sequence(std::move(items));
}
// A one-pair mapping whose key may be any value, not just a string.
YamlValue map1(YamlValue k, YamlValue v) {
    std::vector<YamlPair> pairs;
    pairs.push_back({std::move(k), std::move(v)});
    return YamlValue::make_mapping(std::move(pairs));
}
// Pairs keep argument order, which matters because mapping equality compares pair by pair.
YamlValue map2(YamlValue k1, YamlValue v1, YamlValue k2, YamlValue v2) {
    std::vector<YamlPair> pairs;
    pairs.push_back({std::move(k1), std::move(v1)});
    pairs.push_back({std::move(k2), std::move(v2)});
    return YamlValue::make_mapping(std::move(pairs));
}

}  // namespace

// value_eq is strict about kind: NaN never equals itself, Int 1 differs from Float 1.0 and Bool
// true differs from Int 1, yet 0.0 equals -0.0 as IEEE comparison gives; borrowed and owned texts
// compare by content.
TEST(DecodeValue, EqualityKeepsVariantsAndOrderApart) {
    double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(value_eq(YamlValue::make_float(nan), YamlValue::make_float(nan)));
    EXPECT_FALSE(value_eq(YamlValue::make_int(1), YamlValue::make_float(1.0)));
    EXPECT_FALSE(value_eq(YamlValue::make_bool(true), YamlValue::make_int(1)));
    EXPECT_TRUE(value_eq(YamlValue::make_float(0.0), YamlValue::make_float(-0.0)));
    EXPECT_TRUE(value_eq(str("a"), owned("a")));
    // One number written two ways is one value.
    EXPECT_TRUE(value_eq(YamlValue::make_big_int(Text::borrowed("+99_999_999_999_999_999_999")),
                         YamlValue::make_big_int(Text::borrowed("99999999999999999999"))));
    // A '+' and underscores are looked through, but a '-' makes a different number.
    EXPECT_FALSE(value_eq(YamlValue::make_big_int(Text::borrowed("-99999999999999999999")),
                          YamlValue::make_big_int(Text::borrowed("99999999999999999999"))));
    // Mappings compare in order rather than as dictionaries, so the same two pairs swapped are
    // unequal.
    EXPECT_FALSE(value_eq(map2(str("a"), YamlValue(), str("b"), YamlValue()),
                          map2(str("b"), YamlValue(), str("a"), YamlValue())));
    EXPECT_TRUE(
        value_eq(map2(str("a"), seq({1}), str("b"), YamlValue()), map2(str("a"), seq({1}), str("b"), YamlValue())));
    // A missing offset (nullopt) and an offset of 0 minutes are different timestamps, though the
    // clock reading is the same.
    auto no_zone = TimestampValue::date_time(2001, 1, 1, 0, 0, 0, 0, std::nullopt);
    auto utc = TimestampValue::date_time(2001, 1, 1, 0, 0, 0, 0, 0);
    EXPECT_FALSE(value_eq(YamlValue::make_timestamp(no_zone), YamlValue::make_timestamp(utc)));
    // The tag is part of the value, so equal inner strings under different tags differ.
    EXPECT_FALSE(value_eq(YamlValue::make_tagged(Text::borrowed("!a"), str("x")),
                          YamlValue::make_tagged(Text::borrowed("!b"), str("x"))));
}

// Every value is a node, containers and keys included.
TEST(DecodeValue, CountNodes) {
    // An empty mapping still counts itself, giving 1.
    EXPECT_EQ(count_nodes(YamlValue::make_mapping()), 1u);
    std::vector<YamlValue> items;
    items.push_back(YamlValue::make_int(1));
    items.push_back(seq({2}));
    // Outer sequence, Int 1, inner sequence, Int 2: 4 nodes.
    EXPECT_EQ(count_nodes(YamlValue::make_sequence(std::move(items))), 4u);
    // The tag wrapper counts as a node of its own: tag, sequence, Int gives 3.
    EXPECT_EQ(count_nodes(YamlValue::make_tagged(Text::borrowed("!t"), seq({1}))), 3u);
    // Mapping, key "a", sequence, two Ints: 5, so keys count like values.
    EXPECT_EQ(count_nodes_guarded(map1(str("a"), seq({1, 2}))), 5u);
}

// Each pass wraps the previous value in a new one-item sequence, giving a million sequences around
// Int 7.
TEST(DecodeValue, DeepTreesCopyAndReleaseWithoutRecursion) {
    YamlValue v = YamlValue::make_int(7);
    for (int i = 0; i < 1'000'000; ++i) {
        std::vector<YamlValue> items;
        items.push_back(std::move(v));
        v = YamlValue::make_sequence(std::move(items));
    }
    YamlValue copy = v.clone();
    EXPECT_TRUE(value_eq(v, copy));
    // A million sequences plus the innermost Int.
    EXPECT_EQ(count_nodes(copy), 1'000'001u);
    drop_yaml_value_iterative(std::move(copy));
    // Moving a child out over its own parent must not free the child first.
    YamlValue deep = map1(str("k"), std::move(v));
    deep = std::move(deep.pairs()[0].value);
    // What remains is the million-deep sequence that was the mapping's value.
    EXPECT_EQ(deep.kind(), ValueKind::Sequence);
}

TEST(DecodeValue, CopiesShareOwnedTextAndKeepBorrowedText) {
    std::string input = "borrowed";
    // The key borrows input; the value owns a 1 MiB (1048576-byte) buffer.
    YamlValue tree = map1(YamlValue::make_string(Text::borrowed(input)), owned(std::string(1 << 20, 'x')));
    YamlValue copy = tree.clone();
    EXPECT_EQ(copy.pairs()[0].key.text().data(), input.data());
    EXPECT_TRUE(copy.pairs()[0].key.text().is_borrowed());
    // The clone reuses the owned buffer rather than copying it.
    EXPECT_EQ(copy.pairs()[0].value.text().data(), tree.pairs()[0].value.text().data());
    // Releasing the original must leave the shared buffer alive for the copy.
    tree = YamlValue();
    EXPECT_EQ(copy.pairs()[0].value.text().size(), 1u << 20);
}

TEST(DecodeValue, DebugTexts) {
    std::vector<YamlPair> pairs;
    pairs.push_back({str("a"), YamlValue::make_sequence()});
    std::vector<YamlValue> items;
    items.push_back(YamlValue::make_bool(true));
    items.push_back(YamlValue());
    // The written '+' survives in the debug text even though equality ignores it.
    items.push_back(YamlValue::make_big_int(Text::borrowed("+99999999999999999999")));
    pairs.push_back({YamlValue::make_int(-12), YamlValue::make_sequence(std::move(items))});
    struct Case {
        YamlValue value;
        const char* text;
    } cases[] = {
        {YamlValue::make_float(1e16), "Float(1e16)"},
        {YamlValue::make_float(1e-5), "Float(1e-5)"},
        {YamlValue::make_float(2.5e-5), "Float(2.5e-5)"},
        {YamlValue::make_float(0.0001), "Float(0.0001)"},
        {YamlValue::make_float(100.0), "Float(100.0)"},
        {YamlValue::make_float(-0.0), "Float(-0.0)"},
        {YamlValue::make_float(123456.789), "Float(123456.789)"},
        {YamlValue::make_float(1e300), "Float(1e300)"},
        {YamlValue::make_float(-std::numeric_limits<double>::infinity()), "Float(-inf)"},
        {YamlValue::make_float(std::numeric_limits<double>::quiet_NaN()), "Float(NaN)"},
        {str("say \"hi\"\n\t\\ 'x'"), "String(\"say \\\"hi\\\"\\n\\t\\\\ 'x'\")"},
        {str(std::string_view("\0\r\x01", 3)), "String(\"\\0\\r\\u{1}\")"},
        {str("e\xCC\x81 \xE2\x80\xA8 \xC3\xA9"), "String(\"e\\u{301} \\u{2028} \xC3\xA9\")"},
        {YamlValue::make_mapping(std::move(pairs)),
         "Mapping([(String(\"a\"), Sequence([])), (Int(-12), Sequence([Bool(true), Null, "
         "BigInt(\"+99999999999999999999\")]))])"},
        {YamlValue::make_tagged(Text::borrowed("!foo"), str("5")), "Tagged(\"!foo\", String(\"5\"))"},
        {YamlValue::make_timestamp(TimestampValue::date_time(2001, 12, 14, 21, 59, 43, 100000, -300)),
         "Timestamp(DateTime { year: 2001, month: 12, day: 14, hour: 21, minute: 59, second: 43, microsecond: "
         "100000, offset_minutes: Some(-300) })"},
        {YamlValue::make_timestamp(TimestampValue::date_time(2001, 1, 2, 3, 4, 5, 0, std::nullopt)),
         "Timestamp(DateTime { year: 2001, month: 1, day: 2, hour: 3, minute: 4, second: 5, microsecond: 0, "
         "offset_minutes: None })"},
        {YamlValue::make_timestamp(TimestampValue::date(2002, 12, 14)),
         "Timestamp(Date { year: 2002, month: 12, day: 14 })"},
    };
    // Each expected text is matched exactly, since messages quote these forms.
    for (auto& c : cases) EXPECT_EQ(yaml_value_debug(c.value), c.text);
}

// Underscores and a leading '+' are dropped, but a '-' is kept, as the "-123" case shows.
TEST(DecodeValue, BigIntDigitsIgnoreSignAndUnderscores) {
    EXPECT_EQ(big_int_digits("+99_999_999_999_999_999_999"), "99999999999999999999");
    EXPECT_EQ(big_int_digits("-123"), "-123");
}
