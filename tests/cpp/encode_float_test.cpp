// Float text: the layout table, and shortest round-trip digits over many random
// doubles checked against an independent oracle (the first printf precision whose
// text reads back exactly) and against std::to_chars, whose digits, the nearest of
// the shortest, the text has always carried; and int text.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "common/out_buffer.hpp"
#include "encode/float_text.hpp"
#include "encode/int_text.hpp"

using corvane::OutBuffer;
using corvane::encode::format_float;
using corvane::encode::write_json_float;

TEST(FloatText, Layout) {
    struct Case {
        double x;
        const char* text;
    } cases[] = {
        {1.0, "1.0"},
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {100.0, "100.0"},
        {0.5, "0.5"},
        {-2.5, "-2.5"},
        {0.0001, "0.0001"},
        {0.00012, "0.00012"},
        {0.00001, "1.0e-05"},
        {1.5e-5, "1.5e-05"},
        {1e15, "1000000000000000.0"},
        {1234567890123456.0, "1234567890123456.0"},
        {1e16, "1.0e+16"},
        {-1e16, "-1.0e+16"},
        {1.5e300, "1.5e+300"},
        {1e100, "1.0e+100"},
        {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
        {std::numeric_limits<double>::denorm_min(), "5.0e-324"},
        {std::numeric_limits<double>::min(), "2.2250738585072014e-308"},
        {-std::numeric_limits<double>::min(), "-2.2250738585072014e-308"},
        {0.1 + 0.2, "0.30000000000000004"},
        {123456.789, "123456.789"},
        {9007199254740993.0, "9007199254740992.0"},
        // Decimals of up to three places below 2^32 are written from their
        // thousandths; at and past 2^32, or with more places, by the search.
        {0.001, "0.001"},
        {0.0005, "0.0005"},
        {-925.009, "-925.009"},
        {7.25, "7.25"},
        {0.05, "0.05"},
        {12.0, "12.0"},
        {4294967295.999, "4294967295.999"},
        {4294967296.5, "4294967296.5"},
        {4294967296.0, "4294967296.0"},
        {0.1 + 0.7, "0.7999999999999999"},
        {std::numeric_limits<double>::infinity(), ".inf"},
        {-std::numeric_limits<double>::infinity(), "-.inf"},
        {std::numeric_limits<double>::quiet_NaN(), ".nan"},
        {-std::numeric_limits<double>::quiet_NaN(), ".nan"},
        {std::bit_cast<double>(std::uint64_t{0x7FF0000000000001}), ".nan"},  // signalling payload
    };
    for (const auto& c : cases) EXPECT_EQ(format_float(c.x), c.text) << c.text;
}

TEST(FloatText, JsonMapsNonFiniteToNull) {
    struct Case {
        double x;
        const char* text;
    } cases[] = {
        {std::numeric_limits<double>::infinity(), "null"},
        {-std::numeric_limits<double>::infinity(), "null"},
        {std::numeric_limits<double>::quiet_NaN(), "null"},
        {1e16, "1.0e+16"},
        {-0.0, "-0.0"},
        {2.5, "2.5"},
    };
    for (const auto& c : cases) {
        OutBuffer out;
        write_json_float(out, c.x);
        EXPECT_EQ(out.view(), c.text);
    }
}

namespace {
// Shortest digits and decimal exponent by the printf oracle.
void oracle(double x, std::string& digits, int& exp) {
    char buf[64];
    for (int prec = 0; prec < 17; ++prec) {
        std::snprintf(buf, sizeof buf, "%.*e", prec, x);
        if (std::strtod(buf, nullptr) == x) break;
    }
    digits.clear();
    char* e = std::strchr(buf, 'e');
    for (char* q = buf; q < e; ++q)
        if (*q >= '0' && *q <= '9') digits.push_back(*q);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    exp = std::atoi(e + 1);
}

// The shortest digits std::to_chars gives, and the decimal exponent of the first.
void library_digits(double x, std::string& digits, int& exp) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
    *r.ptr = 0;
    digits.clear();
    char* e = std::strchr(buf, 'e');
    for (char* q = buf; q < e; ++q)
        if (*q != '.') digits.push_back(*q);
    exp = std::atoi(e + 1);
}

// Takes our text apart again: sign-less digits without leading/trailing zeros and
// the decimal exponent of the first digit; also checks the notation rule.
void take_apart(const std::string& text, std::string& digits, int& exp, bool& scientific) {
    std::string s = text[0] == '-' ? text.substr(1) : text;
    auto e = s.find('e');
    scientific = e != std::string::npos;
    std::string mant = scientific ? s.substr(0, e) : s;
    int shift = scientific ? std::atoi(s.c_str() + e + 1) : 0;
    auto dot = mant.find('.');
    std::string all = mant.substr(0, dot) + mant.substr(dot + 1);
    std::size_t lead = all.find_first_not_of('0');
    exp = static_cast<int>(dot) - 1 - static_cast<int>(lead) + shift;
    digits = all.substr(lead);
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
}
}  // namespace

TEST(FloatText, RandomDoublesAreShortestAndRoundTrip) {
    std::mt19937_64 rng(20261214);
    for (int i = 0; i < 200000; ++i) {
        // Half uniformly random bit patterns, half values near powers of ten so
        // that the notation boundaries are crossed often.
        double x;
        if (i % 2 == 0) {
            x = std::bit_cast<double>(rng());
        } else {
            int p = static_cast<int>(rng() % 40) - 20;
            x = std::ldexp(static_cast<double>(rng() >> 11), -53) * std::pow(10.0, p);
        }
        if (!std::isfinite(x) || x == 0) continue;
        std::string text = format_float(x);
        double back = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), back);
        ASSERT_EQ(r.ptr, text.data() + text.size()) << text;
        ASSERT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(x)) << text;
        ASSERT_NE(text.find('.'), std::string::npos) << text;

        std::string want_digits, got_digits;
        int want_exp = 0, got_exp = 0;
        bool scientific = false;
        oracle(x, want_digits, want_exp);
        take_apart(text, got_digits, got_exp, scientific);
        ASSERT_EQ(got_digits.size(), want_digits.size()) << text;
        ASSERT_EQ(got_exp, want_exp) << text;
        ASSERT_EQ(scientific, got_exp < -4 || got_exp > 15) << text;
        library_digits(x, want_digits, want_exp);
        ASSERT_EQ(got_digits, want_digits) << text;
        ASSERT_EQ(got_exp, want_exp) << text;
    }
}

// Where the digit search is most delicate: powers of two (whose interval is
// narrower below than above), their neighbours, subnormals, whole numbers near
// 2^53, the values with few digits that data is made of and their neighbours.
TEST(FloatText, BoundaryDoublesMatchTheLibraryDigits) {
    std::vector<double> values;
    for (int e = -1074; e <= 1023; ++e) {
        const double p = std::ldexp(1.0, e);
        values.insert(values.end(), {p, std::nextafter(p, 0.0), std::nextafter(p, HUGE_VAL)});
    }
    for (std::uint64_t bits = 1; bits < 2000; ++bits) values.push_back(std::bit_cast<double>(bits));
    for (double w = 9007199254740000.0; w < 9007199254742000.0; w = std::nextafter(w, HUGE_VAL)) values.push_back(w);
    for (int i = 1; i < 200000; ++i) values.push_back(i / 1000.0);
    // Thousandths on both sides of 2^32 and their neighbours.
    for (std::int64_t m = -100000; m < 100000; ++m) {
        const double x = static_cast<double>((std::int64_t{1} << 32) * 1000 + m) / 1000.0;
        values.insert(values.end(), {x, std::nextafter(x, 0.0), std::nextafter(x, HUGE_VAL)});
    }
    // Decimals of one to seventeen digits with up to twenty-two after the point,
    // and the doubles next to them, whose digits run to the double's precision:
    // both sides of the quick road for short decimals. Dyadic values a / 2^j put
    // x * 10^k at exactly half a step, between two candidates.
    std::mt19937_64 rng(20261216);
    for (int i = 0; i < 300000; ++i) {
        const int digits = 1 + static_cast<int>(rng() % 17);
        const std::uint64_t m = rng() % corvane::encode::int_text_detail::powers_of_ten[digits];
        const double x = static_cast<double>(m) / std::pow(10.0, static_cast<double>(rng() % 23));
        values.insert(values.end(), {x, std::nextafter(x, 0.0), std::nextafter(x, HUGE_VAL)});
        values.push_back(std::ldexp(static_cast<double>((rng() >> (rng() % 64)) | 1), -static_cast<int>(rng() % 80)));
    }
    for (double x : values) {
        if (!std::isfinite(x) || x == 0) continue;
        std::string text = format_float(x);
        std::string want_digits, got_digits;
        int want_exp = 0, got_exp = 0;
        bool scientific = false;
        library_digits(x, want_digits, want_exp);
        take_apart(text, got_digits, got_exp, scientific);
        ASSERT_EQ(got_digits, want_digits) << text;
        ASSERT_EQ(got_exp, want_exp) << text;
    }
}

// Int text, written eight digits at a time: every digit count and both ends of
// the 64-bit range, against std::to_chars.
TEST(IntText, EveryDigitCountAndTheRangeEnds) {
    std::vector<std::int64_t> values = {0, std::numeric_limits<std::int64_t>::min(),
                                        std::numeric_limits<std::int64_t>::max()};
    std::int64_t p = 1;
    for (int digits = 1; digits <= 19; ++digits) {
        for (std::int64_t v : {p - 1, p, p + 1, 7 * p, -p, -(p - 1), -(p + 1)}) values.push_back(v);
        if (digits < 19) p *= 10;
    }
    std::mt19937_64 rng(7);
    for (int i = 0; i < 20000; ++i) values.push_back(static_cast<std::int64_t>(rng() >> (rng() % 64)));
    for (std::int64_t v : values) {
        char want[32];
        auto r = std::to_chars(want, want + sizeof want, v);
        OutBuffer out;
        corvane::encode::append_int(out, v);
        ASSERT_EQ(out.view(), std::string_view(want, static_cast<std::size_t>(r.ptr - want)));
    }
}
