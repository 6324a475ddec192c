// Scalar verdicts under the three rule sets, the tags that force a type, big-integer
// text, the 1.1-versus-1.2 difference, and timestamps.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "resolver/resolve.hpp"
#include "resolver/settle.hpp"
#include "resolver/tags.hpp"
#include "resolver/timestamp.hpp"
#include "test_support.hpp"

using namespace corvane::resolver;

namespace {

using corvane::test_support::time_bound;

// Short aliases keep the case tables below on one line each.
constexpr auto Plain = ScalarStyle::Plain;
constexpr auto Single = ScalarStyle::SingleQuoted;
constexpr auto Double = ScalarStyle::DoubleQuoted;
constexpr auto Literal = ScalarStyle::Literal;
constexpr auto Folded = ScalarStyle::Folded;

// Verdicts written compactly: "null", "true", "false", "int:N", "big", "float:X", "str", "merge".
std::string verdict(const ResolvedScalar& r) {
    // Each kind maps to a short string so that the tables can compare verdicts as text. Under this
    // scheme a big integer keeps no digits.
    switch (r.kind) {
        case ResolvedKind::Null:
            return "null";
        case ResolvedKind::Bool:
            return r.boolean ? "true" : "false";
        case ResolvedKind::Int:
            return "int:" + std::to_string(r.integer);
        case ResolvedKind::BigInt:
            return "big";
        case ResolvedKind::Float: {
            // NaN and infinity are handled before snprintf, so their text is fixed rather than
            // left to the C library's spelling.
            if (std::isnan(r.floating)) return "float:nan";
            if (std::isinf(r.floating)) return r.floating > 0 ? "float:inf" : "float:-inf";
            char buf[64];
            // Seventeen significant digits are enough to tell any two doubles apart, so 7.24 shows
            // as float:7.2400000000000002 and a one-ulp difference changes the verdict.
            std::snprintf(buf, sizeof buf, "float:%.17g", r.floating);
            return buf;
        }
        case ResolvedKind::Str:
            return "str";
        case ResolvedKind::Merge:
            return "merge";
    }
    // Reached only when kind holds a value outside the enumerators listed above.
    return "?";
}

struct PlainCase {
    const char* text;
    // Expected verdicts in the compact form produced by verdict().
    const char* yaml12;
    const char* yaml11;
    const char* compat;  // nullptr: same as yaml11
};

// Worked readings under YAML 1.1: "0777" is octal 7*64+7*8+7 = 511, and "190:20:30" is base 60,
// 190*3600+20*60+30 = 685230. "1:60" stays a string because each later base-60 part must be below
// 60. YAML 1.2 rejects underscores, base 60, leading-zero octal and 0b, while it accepts 0o. The
// compatible column differs from 1.1 only where noted: for example one-letter booleans, an
// upper-case 0X, and an exponent with no dot are strings there.
const PlainCase plain_cases[] = {
    {"", "null", "null", nullptr},
    {"~", "null", "null", nullptr},
    {"null", "null", "null", nullptr},
    {"Null", "null", "null", nullptr},
    {"NULL", "null", "null", nullptr},
    {"nULL", "str", "str", nullptr},
    {"none", "str", "str", nullptr},
    {"true", "true", "true", nullptr},
    {"True", "true", "true", nullptr},
    {"TRUE", "true", "true", nullptr},
    {"TRUe", "str", "str", nullptr},
    {"FALSE", "false", "false", nullptr},
    {"yes", "str", "true", nullptr},
    {"On", "str", "true", nullptr},
    {"OFF", "str", "false", nullptr},
    {"yES", "str", "str", nullptr},
    {"y", "str", "true", "str"},
    {"Y", "str", "true", "str"},
    {"n", "str", "false", "str"},
    {"N", "str", "false", "str"},
    {"0", "int:0", "int:0", nullptr},
    {"+0", "int:0", "int:0", nullptr},
    {"-0", "int:0", "int:0", nullptr},
    {"12", "int:12", "int:12", nullptr},
    {"012", "str", "int:10", nullptr},
    {"00", "str", "int:0", nullptr},
    {"0777", "str", "int:511", nullptr},
    {"09", "str", "str", nullptr},
    {"0x1F", "int:31", "int:31", nullptr},
    {"0X1f", "int:31", "int:31", "str"},
    {"0o17", "int:15", "str", nullptr},
    {"0x", "str", "str", nullptr},
    {"0o", "str", "str", nullptr},
    {"0x-1", "str", "str", nullptr},
    {"1_000", "str", "int:1000", nullptr},
    {"_1000", "str", "int:1000", "str"},
    {"-_5", "str", "int:-5", "str"},
    {"0x_FF", "str", "int:255", nullptr},
    {"0b101", "str", "int:5", nullptr},
    {"+", "str", "str", nullptr},
    {"-", "str", "str", nullptr},
    {"190:20:30", "str", "int:685230", nullptr},
    {"-1:30", "str", "int:-90", nullptr},
    {"1:60", "str", "str", nullptr},
    {"0:30", "str", "str", nullptr},
    {"1::", "str", "str", nullptr},
    {"9223372036854775807", "int:9223372036854775807", "int:9223372036854775807", nullptr},
    {"9223372036854775808", "big", "big", nullptr},
    {"-9223372036854775808", "big", "big", nullptr},
    {"0x10000000000000000", "big", "big", nullptr},
    {"123456789012345678901234567890", "big", "big", nullptr},
    {"1_000_000_000_000_000_000_000", "str", "big", nullptr},
    {"1.5", "float:1.5", "float:1.5", nullptr},
    {".5", "float:0.5", "float:0.5", nullptr},
    {"5.", "float:5", "float:5", nullptr},
    {"1_000.5", "str", "float:1000.5", nullptr},
    {"1e3", "float:1000", "float:1000", "str"},
    {"1E3", "float:1000", "float:1000", "str"},
    {"1e5", "float:100000", "float:100000", "str"},
    {"1.0e5", "float:100000", "float:100000", "str"},
    {"1.0e+5", "float:100000", "float:100000", nullptr},
    {"-2.5e-3", "float:-0.0025000000000000001", "float:-0.0025000000000000001", nullptr},
    {"1e400", "float:inf", "float:inf", "str"},
    {"-1.0e+400", "float:-inf", "float:-inf", nullptr},
    {"1.0e-400", "float:0", "float:0", nullptr},
    {"1:30.5", "str", "float:90.5", nullptr},
    {"-1:30.5", "str", "float:-90.5", nullptr},
    {"1:60.5", "str", "str", nullptr},
    {".inf", "float:inf", "float:inf", nullptr},
    {"-.Inf", "float:-inf", "float:-inf", nullptr},
    {"+.INF", "float:inf", "float:inf", nullptr},
    {".NaN", "float:nan", "float:nan", nullptr},
    {"-.nan", "str", "str", nullptr},
    {"inf", "str", "str", nullptr},
    {"nan", "str", "str", nullptr},
    {".infinity", "str", "str", nullptr},
    {"+inf", "str", "str", nullptr},
    {"1.2.3", "str", "str", nullptr},
    {"1e", "str", "str", nullptr},
    {"e3", "str", "str", nullptr},
    {"0x1p3", "str", "str", nullptr},
    {"<<", "merge", "merge", nullptr},
    {"abc", "str", "str", nullptr},
    // Where PyYAML's patterns and YAML 1.1 part: the compatible mode reads as PyYAML.
    {"-.5", "float:-0.5", "float:-0.5", "str"},
    {"+.5", "float:0.5", "float:0.5", "str"},
    {"._5", "str", "float:0.5", "str"},
    {"0B101", "str", "int:5", "str"},
    {"0_x1F", "str", "int:31", "str"},
    {"+0_b1", "str", "int:1", "str"},
    {"1.0e+1_0", "str", "float:10000000000", "str"},
    {"1:3_0", "str", "int:90", "str"},
    {"1_0:30", "str", "int:630", nullptr},
    {"1:030.5", "str", "float:90.5", "str"},
    {"1:30.5e+1", "str", "float:365", "str"},
    {"0:30.5", "str", "float:30.5", nullptr},
    {"1:30.", "str", "float:90", nullptr},
    {"1.e+5", "float:100000", "float:100000", nullptr},
    {"1_.5_", "str", "float:1.5", nullptr},
    {"0b_", "str", "str", nullptr},
    {"0x_", "str", "str", nullptr},
    {"0_", "str", "int:0", nullptr},
    {"1:0:0:0:0:0:0:0:0:0:0:0", "str", "str", "big"},
    // PyYAML adds the pieces from the last one up; Horner's rule is 1 ulp off here.
    {"68:50:48.301754", "str", "float:247848.30175399999", "float:247848.30175400001"},
};

}  // namespace

// Each text is resolved under all three modes. A null compat entry means the compatible mode must
// agree with YAML 1.1.
TEST(ResolverPlain, VerdictsUnderEveryMode) {
    for (auto& c : plain_cases) {
        // SCOPED_TRACE attaches the text to every failure inside this iteration, so the mode that
        // failed can be read from the line and the text from the trace.
        SCOPED_TRACE(std::string("text: «") + c.text + "»");
        EXPECT_EQ(verdict(resolve_scalar(ResolveMode::Yaml12, c.text, Plain, std::nullopt)), c.yaml12);
        EXPECT_EQ(verdict(resolve_scalar(ResolveMode::Yaml11, c.text, Plain, std::nullopt)), c.yaml11);
        EXPECT_EQ(verdict(resolve_scalar(ResolveMode::Yaml11Compat, c.text, Plain, std::nullopt)),
                  c.compat ? c.compat : c.yaml11);
    }
}

// The inline settling of plain scalars under YAML 1.2: the verdict where one look
// settles it, and nothing where the full rules must read on.
TEST(ResolverPlain, InlineSettlingLeavesOnlyTheRareShapesToTheFullRules) {
    struct Case {
        const char* text;
        // nullptr means settle_yaml12_plain must return nothing, leaving the text to the full
        // rules.
        const char* verdict;  // nullptr: left to the full rules
    };
    // Up to eighteen digits always fit a signed 64-bit integer, because 10^18-1 is below 2^63,
    // which is about 9.22e18. That is why "123456789012345678" settles and a nineteen-digit text
    // does not. Exponents, leading zeros, hex, a leading dot, special floats and "<<" are also
    // left to the full rules.
    const Case cases[] = {
        {"", "null"},
        {"~", "null"},
        {"~x", "str"},
        {"null", "null"},
        {"Null", "null"},
        {"NULL", "null"},
        {"nULL", "str"},
        {"nul", "str"},
        {"nulls", "str"},
        {"name", "str"},
        {"N", "str"},
        {"true", "true"},
        {"True", "true"},
        {"TRUE", "true"},
        {"tRUE", "str"},
        {"t", "str"},
        {"false", "false"},
        {"False", "false"},
        {"FALSE", "false"},
        {"falsey", "str"},
        {"F", "str"},
        {"alpha", "str"},
        {"host name", "str"},
        {"yes", "str"},
        {"0", "int:0"},
        {"-0", "int:0"},
        {"+12", "int:12"},
        {"603421", "int:603421"},
        {"-872767", "int:-872767"},
        {"123456789012345678", "int:123456789012345678"},
        {"-925.009", "float:-925.00900000000001"},
        {"7.24", "float:7.2400000000000002"},
        {"1234567890123456789", nullptr},  // past eighteen digits
        {"012", nullptr},
        {"1e5", nullptr},
        {"0x1F", nullptr},
        {".5", nullptr},
        {".inf", nullptr},
        {"-.inf", nullptr},
        {"<<", nullptr},
        {"<a", nullptr},
        {"-", nullptr},
        {"+x", nullptr},
        {"1.2.3", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("text: «") + c.text + "»");
        const auto settled = settle_yaml12_plain(c.text);
        if (c.verdict == nullptr) {
            EXPECT_FALSE(settled.has_value());
            continue;
        }
        // ASSERT stops this case before a nullopt is dereferenced.
        ASSERT_TRUE(settled.has_value());
        EXPECT_EQ(verdict(*settled), c.verdict);
        // The settled verdict must also match resolve_scalar, so the shortcut cannot drift from
        // the full rules.
        EXPECT_EQ(verdict(resolve_scalar(ResolveMode::Yaml12, c.text, Plain, std::nullopt)), c.verdict);
    }
}

// Without a tag, quoted and block scalars stay strings in every mode, whatever their text. The
// three loops cover 4 styles x 3 modes x 8 texts, which is 96 checks.
TEST(ResolverPlain, OtherStylesAreStringsInEveryMode) {
    for (auto style : {Single, Double, Literal, Folded})
        for (auto mode : {ResolveMode::Yaml12, ResolveMode::Yaml11, ResolveMode::Yaml11Compat})
            for (const char* text : {"", "~", "true", "12", "1.5", ".inf", "<<", "yes"})
                EXPECT_EQ(verdict(resolve_scalar(mode, text, style, std::nullopt)), "str") << text;
}

// Byte 0 gives YAML 1.2 and byte 1 gives YAML 1.1; 7 checks that a larger value gives the
// compatible mode.
TEST(ResolverPlain, AnyModeByteAboveOneIsCompat) {
    EXPECT_EQ(resolve_mode_from_byte(0), ResolveMode::Yaml12);
    EXPECT_EQ(resolve_mode_from_byte(1), ResolveMode::Yaml11);
    EXPECT_EQ(resolve_mode_from_byte(7), ResolveMode::Yaml11Compat);
}

// The tag may be a !! shorthand, a long tag:yaml.org,2002: form, a verbatim !<...> form or a local
// tag; each row holds one verdict per mode.
struct TaggedCase {
    const char* tag;
    const char* text;
    ScalarStyle style;
    const char* yaml12;
    const char* yaml11;
    const char* compat;
};

// A recognised tag decides the type even for quoted or block text, so a double-quoted "12" under
// !!int is int:12. Text the tag's rules reject becomes a string, except in the compatible mode,
// where the !!null rows give null for any text. !!timestamp is not resolved by resolve_scalar and
// stays str in every mode.
TEST(ResolverTagged, TagDecidesWhateverTheStyle) {
    const TaggedCase cases[] = {
        {"!!int", "12", Double, "int:12", "int:12", "int:12"},
        {"tag:yaml.org,2002:int", "12", Plain, "int:12", "int:12", "int:12"},
        {"!!int", "abc", Plain, "str", "str", "str"},
        {"!!int", "123456789012345678901234567890", Plain, "big", "big", "big"},
        {"!!int", "1_000", Plain, "str", "int:1000", "int:1000"},
        {"!!float", "1", Plain, "float:1", "float:1", "float:1"},
        {"!!float", "inf", Plain, "float:inf", "float:inf", "float:inf"},
        {"!!float", "Infinity", Single, "float:inf", "float:inf", "float:inf"},
        {"!!float", "nan", Plain, "float:nan", "float:nan", "float:nan"},
        {"!!float", "1_0.5", Plain, "str", "float:10.5", "float:10.5"},
        {"!!float", "1:30", Plain, "str", "float:90", "float:90"},
        {"!!float", "x", Plain, "str", "str", "str"},
        {"!!null", "~", Plain, "null", "null", "null"},
        {"!!null", "", Double, "null", "null", "null"},
        {"!!null", "0", Plain, "str", "str", "null"},
        {"!!bool", "yes", Plain, "str", "true", "true"},
        {"!!bool", "y", Plain, "str", "true", "str"},
        {"tag:yaml.org,2002:bool", "FALSE", Literal, "false", "false", "false"},
        {"!!merge", "x", Plain, "merge", "merge", "merge"},
        {"tag:yaml.org,2002:merge", "<<", Plain, "merge", "merge", "merge"},
        {"!!str", "12", Plain, "str", "str", "str"},
        {"tag:yaml.org,2002:str", "true", Plain, "str", "str", "str"},
        {"!!timestamp", "2001-12-14", Plain, "str", "str", "str"},
        // A verbatim standard tag means its long form.
        {"!<tag:yaml.org,2002:int>", "5", Plain, "int:5", "int:5", "int:5"},
        {"!<tag:yaml.org,2002:intx>", "5", Plain, "str", "str", "str"},
        {"!foo", "5", Plain, "str", "str", "str"},
        {"!", "~", Plain, "str", "str", "null"},
        // The compatible mode applies PyYAML's constructors to tagged text.
        {"!", "123", Single, "str", "str", "int:123"},
        {"!", "-.5", Double, "str", "str", "str"},
        {"!!int", "0o17", Plain, "int:15", "str", "int:15"},
        {"!!int", "0X1F", Plain, "int:31", "int:31", "str"},
        {"!!int", "0x_", Plain, "str", "str", "str"},
        {"!!null", "abc", Plain, "str", "str", "null"},
        {"!!bool", "YeS", Plain, "str", "str", "true"},
        {"!!float", ".NaN", Plain, "float:nan", "float:nan", "float:nan"},
        {"!!float", "-.5", Plain, "float:-0.5", "float:-0.5", "float:-0.5"},
        {"!!float", "1e5", Plain, "float:100000", "float:100000", "float:100000"},
        {"!!float", "", Plain, "str", "str", "str"},
    };
    // All three modes are checked for each row, and a compat entry here is always explicit, with
    // no fallback to the 1.1 column.
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + " «" + c.text + "»");
        EXPECT_EQ(verdict(resolve_scalar(ResolveMode::Yaml12, c.text, c.style, c.tag)), c.yaml12);
        EXPECT_EQ(verdict(resolve_scalar(ResolveMode::Yaml11, c.text, c.style, c.tag)), c.yaml11);
        EXPECT_EQ(verdict(resolve_scalar(ResolveMode::Yaml11Compat, c.text, c.style, c.tag)), c.compat);
    }
}

// The expected results show the syntax parse_standard_float accepts: an optional sign, digits with
// an optional dot and an exponent, and inf, infinity and nan in any letter case. It rejects
// underscores, hex, trailing blanks and an exponent with no digits. An overflowing value becomes
// ±inf and an underflowing one becomes 0.
TEST(ResolverNumbers, StandardFloatSyntaxAndSpecialValues) {
    // from_chars alone would accept some of these or leave overflow unhandled.
    struct Case {
        const char* text;
        const char* result;  // nullptr: no float
    } cases[] = {
        {"+1.5", "float:1.5"},
        {"-0.0", "float:-0"},
        {"1e308", "float:1e+308"},
        {"1e309", "float:inf"},
        {"-1e309", "float:-inf"},
        {"1e-400", "float:0"},
        {"0.000e999999999999", "float:0"},
        {"00012.5e-1", "float:1.25"},
        {"INFINITY", "float:inf"},
        {"-Inf", "float:-inf"},
        {"NaN", "float:nan"},
        {".", nullptr},
        {"+", nullptr},
        {"1e+", nullptr},
        {"1 ", nullptr},
        {"1_0", nullptr},
        {"0x10", nullptr},
        {"++1", nullptr},
        {"infin", nullptr},
        {"", nullptr},
    };
    for (auto& c : cases) {
        auto f = parse_standard_float(c.text);
        if (!c.result) {
            EXPECT_FALSE(f.has_value()) << c.text;
            continue;
        }
        ASSERT_TRUE(f.has_value()) << c.text;
        EXPECT_EQ(verdict(ResolvedScalar::of_float(*f)), c.result) << c.text;
        // The sign of negative zero is also checked on the double itself, apart from its text.
        if (std::string_view(c.text) == "-0.0") {
            EXPECT_TRUE(std::signbit(*f));
        }
    }
    // The .nan special must be the positive quiet NaN with an empty payload. memcpy reads its bit
    // pattern without breaking aliasing rules.
    auto nan = is_special_float(".nan");
    ASSERT_TRUE(nan);
    std::uint64_t bits;
    std::memcpy(&bits, &*nan, sizeof bits);
    EXPECT_EQ(bits, 0x7FF8000000000000ull);
}

// The fixed texts sit on each limit: eighteen versus nineteen digits, the largest int64 and one
// past it, and 2^53 = 9007199254740992 next to 2^53+1, which a double cannot hold exactly. Shapes
// that are not numbers at all are included as well.
TEST(ResolverNumbers, CommonDecimalsReadAsTheFullRulesReadThem) {
    // Plain decimals take a one-pass road; every value, float bits included, must be
    // what the integer and float rules give, on both sides of each limit that road has.
    std::vector<std::string> texts = {"0",
                                      "-0",
                                      "+0",
                                      "007",
                                      "-007",
                                      "0.0",
                                      "-0.0",
                                      "00.5",
                                      "1.",
                                      ".5",
                                      "-.5",
                                      "123456789012345678",
                                      "1234567890123456789",
                                      "-999999999999999999",
                                      "9223372036854775807",
                                      "9223372036854775808",
                                      "9007199254740992.0",
                                      "9007199254740993.0",
                                      "0.9007199254740993",
                                      "0.1",
                                      "0.3",
                                      "-272255.0700698225",
                                      "1.7976931348623157",
                                      "4.9406564584124654",
                                      "12.",
                                      "1.2.3",
                                      "1-2",
                                      "1e5",
                                      "1234567/8",
                                      "12345678:",
                                      "123456789:0",
                                      "12345678.1234567/",
                                      "87654321.9"};
    // A fixed-seed 64-bit linear congruential generator rebuilds the same 4000 texts on every run,
    // so a failure can be reproduced.
    std::uint64_t seed = 12345;
    auto next = [&] { return seed = seed * 6364136223846793005ull + 1442695040888963407ull; };
    for (int i = 0; i < 4000; ++i) {
        // Only the high bits (>> 40) are used, because the low bits of a power-of-two-modulus
        // congruential generator repeat with short periods. About a third of the texts get a minus
        // sign.
        std::string t = (next() >> 40) % 3 == 0 ? "-" : "";
        // Each text has 1 to 20 integer digits. Odd iterations add a dot and 0 to 20 fraction
        // digits, so texts like "12." occur.
        int whole = static_cast<int>((next() >> 40) % 20) + 1, frac = static_cast<int>((next() >> 40) % 21);
        for (int d = 0; d < whole; ++d) t += static_cast<char>('0' + (next() >> 40) % 10);
        if (i % 2 == 1) {
            t += '.';
            for (int d = 0; d < frac; ++d) t += static_cast<char>('0' + (next() >> 40) % 10);
        }
        texts.push_back(t);
    }
    // The expected kind comes from the separate rules in order: int when it fits, big integer when
    // it is int syntax but out of range, float when it has a dot or exponent and parses, otherwise
    // string.
    for (const std::string& t : texts) {
        ResolvedScalar r = resolve_yaml12(t, Plain, std::nullopt);
        if (auto i = yaml12_parse_int(t)) {
            EXPECT_EQ(r.kind, ResolvedKind::Int) << t;
            EXPECT_EQ(r.integer, *i) << t;
        } else if (yaml12_is_int(t)) {
            EXPECT_EQ(r.kind, ResolvedKind::BigInt) << t;
        } else if (auto f = t.find_first_of(".eE") != std::string::npos ? parse_standard_float(t) : std::nullopt) {
            ASSERT_EQ(r.kind, ResolvedKind::Float) << t;
            std::uint64_t got, want;
            // Floats are compared bit for bit, so a one-ulp rounding difference or a lost sign of
            // zero fails the test.
            std::memcpy(&got, &r.floating, sizeof got);
            std::memcpy(&want, &*f, sizeof want);
            EXPECT_EQ(got, want) << t;
        } else {
            EXPECT_EQ(r.kind, ResolvedKind::Str) << t;
        }
    }
}

// prefixed_int_to_decimal turns hex, 0o or leading-zero octal, binary and base-60 texts into
// decimal digits, with sign and underscores handled. It returns nothing for plain decimals, which
// are kept as written, and for invalid text. A worked value is 0o1777777777777777777777: one bit
// plus 21 x 3 bits gives 64 one bits, which is 2^64-1 = 18446744073709551615.
TEST(ResolverNumbers, BigIntegerText) {
    struct Case {
        const char* text;
        const char* decimal;  // nullptr: kept as written
    } cases[] = {
        {"0x123456789ABCDEF01234", "85968058283706962416180"},
        {"-0x123456789abcdef01234", "-85968058283706962416180"},
        {"0o1777777777777777777777", "18446744073709551615"},
        {"01777777777777777777777", "18446744073709551615"},
        {"+0b1_0000000000000000000000000000000000000000000000000000000000000000", "18446744073709551616"},
        {"0x_FFFF_FFFF_FFFF_FFFF_FFFF", "1208925819614629174706175"},
        {"0x0000000000000000000000001", "1"},
        {"0x00", "0"},
        // Base 60 beyond 64 bits, which the compatible mode reads as PyYAML does.
        {"1:0:0:0:0:0:0:0:0:0:0:0", "36279705600000000000"},
        {"-1_0:59:59:59:59:59:59:59:59:59:59:59:1", "-23944605695999999999941"},
        {"0:0:0:0:0:0:0:0:0:0:0:1", "1"},
        {"999999999:59:59", "3599999999999"},
        {"1:200:3", nullptr},
        {"1::3", nullptr},
        {"123456789012345678901234567890", nullptr},
        {"+1_000_000_000_000_000_000_000", nullptr},
        {"0", nullptr},
        {"-", nullptr},
        {"", nullptr},
    };
    for (auto& c : cases) {
        auto d = prefixed_int_to_decimal(c.text);
        if (c.decimal)
            EXPECT_EQ(d.value_or("<none>"), c.decimal) << c.text;
        else
            EXPECT_FALSE(d.has_value()) << c.text;
    }
}

// 2^20 hex digits make 2^22 bits, and 2^22 x log10(2) is about 1262611.9, so the value has 1262612
// decimal digits.
TEST(ResolverNumbers, HugeHexLiteralConvertsQuickly) {
    // A megabyte of hex digits must not take quadratic time.
    std::string text = "0x" + std::string(1 << 20, 'f');
    auto start = std::chrono::steady_clock::now();
    auto d = prefixed_int_to_decimal(text);
    auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_TRUE(d);
    EXPECT_EQ(d->size(), 1262612u);  // digits of 16^(2^20) - 1
    // The last four digits are checked, where an error in the low-order arithmetic would show
    // first.
    EXPECT_EQ(d->substr(d->size() - 4), "8015");
    EXPECT_LT(elapsed, time_bound(5));
}

// big_int_magnitude splits decimal text into a sign and magnitude bytes, and big_int_decimal must
// rebuild exactly the same text. Values on each side of byte and word boundaries are included.
TEST(ResolverNumbers, DecimalTextOfMagnitudeIsTheInverseOfReading) {
    // Writing builds the text of numbers past the interpreter's digit limit from
    // their magnitude: every text reading takes must come back digit for digit.
    std::string long_digits = "9";
    while (long_digits.size() < 5000) long_digits += "31415926";
    const char* cases[] = {"0",          "1",
                           "255",        "256",
                           "-1",         "-4294967295",
                           "4294967296", "-18446744073709551616",
                           "1000000000", "999999999999999999999999999999"};
    for (std::string text : cases) {
        auto m = big_int_magnitude(text);
        EXPECT_EQ(big_int_decimal(m.bytes, m.negative), text);
    }
    auto m = big_int_magnitude("-" + long_digits);
    EXPECT_EQ(big_int_decimal(m.bytes, true), "-" + long_digits);
    // Leading zero bytes and a negative zero change nothing.
    const std::uint8_t padded[] = {0x00, 0x01, 0x00, 0x00};
    // The bytes are least significant first: 0x00, 0x01 make 256, and the two trailing zero bytes
    // are the high ones.
    EXPECT_EQ(big_int_decimal(padded, false), "256");
    // An empty magnitude with the negative flag set prints "0", with no minus sign.
    EXPECT_EQ(big_int_decimal({}, true), "0");
}

// resolve_plain_owned returns the kind together with its own text. A prefixed big integer is
// converted to decimal digits, while a decimal one keeps its sign and underscores as written. The
// test expects a plain "<<" to come back as Str with its text, and a float to carry its value.
TEST(ResolverOwned, OwnedFormCopiesWhatItNeeds) {
    auto big = resolve_plain_owned(ResolveMode::Yaml12, "0x10000000000000000", Plain, std::nullopt);
    EXPECT_EQ(big.kind, ScalarKind::BigInt);
    EXPECT_EQ(big.text, "18446744073709551616");
    auto kept = resolve_plain_owned(ResolveMode::Yaml11, "+99_999_999_999_999_999_999", Plain, std::nullopt);
    EXPECT_EQ(kept.kind, ScalarKind::BigInt);
    EXPECT_EQ(kept.text, "+99_999_999_999_999_999_999");
    auto merge = resolve_plain_owned(ResolveMode::Yaml11, "<<", Plain, std::nullopt);
    EXPECT_EQ(merge.kind, ScalarKind::Str);
    EXPECT_EQ(merge.text, "<<");
    auto f = resolve_plain_owned(ResolveMode::Yaml12, "2.5", Plain, std::nullopt);
    EXPECT_EQ(f.kind, ScalarKind::Float);
    EXPECT_EQ(f.floating, 2.5);
}

// version_difference reports the pair of kinds, 1.1 reading first, when a text would resolve
// differently under the given mode than under YAML 1.2. It reports nothing when they agree. The
// table also shows no difference reported for "0o17" under 1.1, for "y" in the compatible mode, or
// for any text under YAML 1.2 itself.
TEST(ResolverVersion, DifferenceBetween11And12) {
    struct Case {
        ResolveMode mode;
        const char* text;
        const char* tag;
        const char* difference;  // "a/b" or nullptr
    } cases[] = {
        {ResolveMode::Yaml11, "yes", nullptr, "bool/str"},
        {ResolveMode::Yaml11, "012", nullptr, "int/str"},
        {ResolveMode::Yaml11, "1_000", nullptr, "int/str"},
        {ResolveMode::Yaml11, "1:30.5", nullptr, "float/str"},
        {ResolveMode::Yaml11, "1e5", nullptr, nullptr},
        {ResolveMode::Yaml11, "~", nullptr, nullptr},
        {ResolveMode::Yaml11, "<<", nullptr, nullptr},
        {ResolveMode::Yaml11, "0o17", nullptr, nullptr},  // str under 1.1
        {ResolveMode::Yaml11, "x", "!!merge", nullptr},   // a merge key under both
        {ResolveMode::Yaml11Compat, "y", nullptr, nullptr},
        {ResolveMode::Yaml11Compat, "Yes", nullptr, "bool/str"},
        {ResolveMode::Yaml12, "yes", nullptr, nullptr},
    };
    for (auto& c : cases) {
        // A missing tag is passed as std::nullopt rather than being built from a null pointer.
        OptionalTag tag = c.tag ? OptionalTag(c.tag) : std::nullopt;
        auto d = version_difference(c.mode, c.text, Plain, tag);
        // The pair is joined into one "a/b" string, or "none", so that each case needs a single
        // comparison.
        std::string got = d ? std::string(d->first) + "/" + std::string(d->second) : "none";
        EXPECT_EQ(got, c.difference ? c.difference : "none") << c.text;
    }
}

// A bare date needs a four-digit year and two-digit month and day, but once a time follows,
// one-digit parts are accepted. Leap years follow the Gregorian rule, so 2000-02-29 is valid and
// 1900-02-29 is not, and year 0 is rejected. Fractions are truncated, not rounded, to microseconds
// (.1234567 gives .123456). An offset may be "-5" or hh:mm with minutes carried over: +00:99
// becomes +01:39. Z formats as +00:00, and with no offset the time stays naive.
TEST(Timestamps, ParseAndFormat) {
    struct Case {
        const char* text;
        const char* formatted;  // nullptr: not a timestamp
    } cases[] = {
        {"2001-12-14", "2001-12-14"},
        {"2001-1-5", nullptr},
        {"2001-12-5", nullptr},
        {"2001-02-29", nullptr},
        {"2000-02-29", "2000-02-29"},
        {"1900-02-29", nullptr},
        {"0000-01-01", nullptr},
        {"2001-04-31", nullptr},
        {"2001-13-01", nullptr},
        {"2001-12-14t21:59:43.10-05:00", "2001-12-14T21:59:43.100000-05:00"},
        {"2001-12-14 21:59:43.10 -5", "2001-12-14T21:59:43.100000-05:00"},
        {"2001-12-14 \t 21:59:43.10", "2001-12-14T21:59:43.100000"},
        {"2002-12-14T21:59:43.1234567Z", "2002-12-14T21:59:43.123456+00:00"},
        {"2002-12-14T21:59:43.000001z", "2002-12-14T21:59:43.000001+00:00"},
        {"2001-1-5T1:02:03", "2001-01-05T01:02:03"},
        {"2001-12-14T21:59", nullptr},
        {"2001-12-14T24:00:00", nullptr},
        {"2001-12-14T23:60:00", nullptr},
        {"2001-12-14T23:59:60", nullptr},
        {"2001-12-14T21:59:43+0530", nullptr},
        {"2001-12-14T21:59:43+05:30", "2001-12-14T21:59:43+05:30"},
        {"2001-12-14T21:59:43+00:99", "2001-12-14T21:59:43+01:39"},
        {"2001-12-14T21:59:43+24:00", nullptr},
        {"2001-12-14T21:59:43-23:59", "2001-12-14T21:59:43-23:59"},
        {"2001-12-14T21:59:43+5:3", nullptr},
        {"2001-12-14T21:59:43 ", "2001-12-14T21:59:43"},
        {"2001-12-14T21:59:43Z  ", "2001-12-14T21:59:43+00:00"},
        {"2001-12-14T21:59:43 x", nullptr},
        {"2001-12-14 ", nullptr},
        {"2001-12-14TT21:59:43", nullptr},
        {"2001-12-14T21:59:43.", "2001-12-14T21:59:43"},
        {"201-12-14", nullptr},
        {"2001/12/14", nullptr},
    };
    for (auto& c : cases) {
        auto t = parse_timestamp(c.text);
        if (!c.formatted) {
            EXPECT_FALSE(t.has_value()) << c.text;
            continue;
        }
        ASSERT_TRUE(t.has_value()) << c.text;
        EXPECT_EQ(format_timestamp(*t), c.formatted) << c.text;
    }
    // ".10" is 100000 microseconds, and an offset of -05:00 is stored as -300 minutes.
    auto t = parse_timestamp("2001-12-14t21:59:43.10-05:00");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->microsecond, 100000u);
    EXPECT_EQ(t->offset_minutes, -300);
    auto naive = parse_timestamp("2001-12-14 21:59:43.10");
    ASSERT_TRUE(naive);
    EXPECT_FALSE(naive->offset_minutes.has_value());
    // The formatter pads the year to four digits, so year 33 prints as 0033.
    EXPECT_EQ(format_timestamp(TimestampValue::date(33, 1, 2)), "0033-01-02");
}

// The default rules are compared with two PyYAML rule sets. The implicit one rejects a lower-case
// z and trailing blanks; the tagged one does too, but also accepts a bare date with one-digit
// month or day. An impossible date such as 2001-02-30 fails under all three.
TEST(Timestamps, PyyamlRulesDifferOnlyInSpelling) {
    // The compatible mode once read "z" and trailing blanks as YAML 1.1 does, where PyYAML
    // keeps a string; a !!timestamp date with one-digit month or day was a string there.
    struct Case {
        const char* text;
        bool yaml11, implicit, tagged;
    } cases[] = {
        {"2001-12-14T21:59:43.10Z", true, true, true},
        {"2001-12-14t21:59:43.10-05:00", true, true, true},
        {"2001-12-14T21:59:43.10z", true, false, false},
        {"2001-12-14T21:59:43 ", true, false, false},
        {"2001-12-14T21:59:43Z ", true, false, false},
        {"2001-1-5", false, false, true},
        {"2001-12-14", true, true, true},
        {"2001-02-30", false, false, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_timestamp(c.text).has_value(), c.yaml11);
        EXPECT_EQ(parse_timestamp(c.text, TimestampRules::PyyamlImplicit).has_value(), c.implicit);
        EXPECT_EQ(parse_timestamp(c.text, TimestampRules::PyyamlTagged).has_value(), c.tagged);
    }
}

// verbatim_standard_tag unwraps !<...> only around a tag:yaml.org,2002: name it recognises. Other
// names such as python/tuple, other authorities, and tags not in verbatim form give nothing.
// constructed_tag recognises long forms such as set and pairs, and answers None for str.
TEST(ResolverTagged, VerbatimStandardTagsAndConstructedTags) {
    EXPECT_EQ(verbatim_standard_tag("!<tag:yaml.org,2002:int>"),
              std::optional<std::string_view>("tag:yaml.org,2002:int"));
    EXPECT_EQ(verbatim_standard_tag("!<tag:yaml.org,2002:binary>"),
              std::optional<std::string_view>("tag:yaml.org,2002:binary"));
    EXPECT_FALSE(verbatim_standard_tag("!<tag:yaml.org,2002:python/tuple>"));
    EXPECT_FALSE(verbatim_standard_tag("!<tag:example.com,2002:int>"));
    EXPECT_FALSE(verbatim_standard_tag("tag:yaml.org,2002:int"));
    EXPECT_EQ(constructed_tag("tag:yaml.org,2002:set"), ConstructedTag::Set);
    EXPECT_EQ(constructed_tag("tag:yaml.org,2002:pairs"), ConstructedTag::Pairs);
    EXPECT_EQ(constructed_tag("!!set"), ConstructedTag::None);  // expanded before it is asked
    EXPECT_EQ(constructed_tag("tag:yaml.org,2002:str"), ConstructedTag::None);
}
