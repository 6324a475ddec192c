// Scalar-level behaviour of the tree passes and new-scalar styles: key fingerprints
// (keys Python finds equal must match), the 1.1-to-1.2 upgrade of one scalar, and the
// quoting chosen for new strings.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "roundtrip/passes.hpp"
#include "roundtrip/scalar_style.hpp"

using namespace corvane;
using namespace corvane::roundtrip;
using resolver::ResolveMode;

namespace {
// Builds a scalar node for a case; a null tag leaves the node untagged, which the upgrade test
// relies on when it checks that tag presence matches whether the case gave one.
YamlNode scalar(const char* text, ScalarStyle style = ScalarStyle::Plain, const char* tag = nullptr) {
    YamlNode n = YamlNode::scalar(text, style);
    if (tag) n.set_tag(std::string(tag));
    return n;
}
}  // namespace

// Fingerprints fold every value Python treats as one key into one string. Bools, ints and integral
// floats share "n:" plus a decimal integer, so "true", "1", "1.0" and "0x1" all give "n:1", and
// "-0.0" gives "n:0". Non-integral floats, NaN and infinity get "f:" and a number instead. Strings
// get "s:" and null gives "null". Style and tag take part: a single-quoted "1" is "s:1", and in
// YAML 1.1 a "!!merge" tag reads as the string "<<".
TEST(RoundtripFingerprint, ScalarsMatchWhenPythonKeysAreEqual) {
    // The mode chooses which resolver rules read the text; text, style and tag build the node, and
    // want is the whole expected fingerprint.
    struct Case {
        ResolveMode mode;
        const char* text;
        ScalarStyle style;
        const char* tag;
        const char* want;
    } cases[] = {
        {ResolveMode::Yaml12, "~", ScalarStyle::Plain, nullptr, "null"},
        {ResolveMode::Yaml12, "", ScalarStyle::Plain, nullptr, "null"},
        {ResolveMode::Yaml12, "true", ScalarStyle::Plain, nullptr, "n:1"},
        {ResolveMode::Yaml12, "1", ScalarStyle::Plain, nullptr, "n:1"},
        {ResolveMode::Yaml12, "1.0", ScalarStyle::Plain, nullptr, "n:1"},
        {ResolveMode::Yaml12, "0x1", ScalarStyle::Plain, nullptr, "n:1"},
        {ResolveMode::Yaml12, "-0.0", ScalarStyle::Plain, nullptr, "n:0"},
        {ResolveMode::Yaml12, "1", ScalarStyle::SingleQuoted, nullptr, "s:1"},
        {ResolveMode::Yaml12, "1.5", ScalarStyle::Plain, nullptr, "f:4609434218613702656"},
        {ResolveMode::Yaml12, "0.50", ScalarStyle::Plain, nullptr, "f:4602678819172646912"},
        {ResolveMode::Yaml12, ".NaN", ScalarStyle::Plain, nullptr, "f:9221120237041090560"},
        {ResolveMode::Yaml12, "<<", ScalarStyle::Plain, nullptr, "s:<<"},
        {ResolveMode::Yaml12, "<<", ScalarStyle::DoubleQuoted, nullptr, "s:<<"},
        {ResolveMode::Yaml11, "x", ScalarStyle::Plain, "!!merge", "s:<<"},
        {ResolveMode::Yaml11, "yes", ScalarStyle::Plain, nullptr, "n:1"},
        // Big integers compare as Python ints: "+" and "_" do not count, and an
        // integral float of the same value is the same key.
        {ResolveMode::Yaml12, "99999999999999999999", ScalarStyle::Plain, nullptr, "n:99999999999999999999"},
        {ResolveMode::Yaml12, "+99999999999999999999", ScalarStyle::Plain, nullptr, "n:99999999999999999999"},
        {ResolveMode::Yaml11, "+99_999_999_999_999_999_999", ScalarStyle::Plain, nullptr, "n:99999999999999999999"},
        {ResolveMode::Yaml12, "0x56BC75E2D63100000", ScalarStyle::Plain, nullptr, "n:100000000000000000000"},
        {ResolveMode::Yaml12, "1e20", ScalarStyle::Plain, nullptr, "n:100000000000000000000"},
        {ResolveMode::Yaml12, "-9223372036854775808", ScalarStyle::Plain, nullptr, "n:-9223372036854775808"},
        {ResolveMode::Yaml12, "-9.223372036854775808e18", ScalarStyle::Plain, nullptr, "n:-9223372036854775808"},
        {ResolveMode::Yaml12, "9.223372036854775808e18", ScalarStyle::Plain, nullptr, "n:9223372036854775808"},
        {ResolveMode::Yaml12, "1.7976931348623157e308", ScalarStyle::Plain, nullptr,
         "n:"
         "179769313486231570814527423731704356798070567525844996598917476803157260780028538760589558632766878171540458"
         "953514382464234321326889464182768467546703537516986049910576551282076245490090389328944075868508455133942304"
         "583236903222948165808559332123348274797826204144723168738177180919299881250404026184124858368"},
        {ResolveMode::Yaml12, ".inf", ScalarStyle::Plain, nullptr, "f:9218868437227405312"},
        {ResolveMode::Yaml12, "12", ScalarStyle::Plain, "!!str", "s:12"},
    };
    for (const auto& c : cases) {
        // Streaming the text names the failing case, since the table has no ids.
        EXPECT_EQ(key_fingerprint(scalar(c.text, c.style, c.tag), c.mode), c.want) << c.text;
    }

    // Collections fingerprint recursively, keeping entry order: a mapping is
    // "map:{key=value,...}", a sequence is "seq:[...]", and an alias is its name, so the alias is
    // never followed.
    std::vector<YamlNode> items;
    items.push_back(scalar("a"));
    items.push_back(scalar("1"));
    std::vector<MappingEntry> entries;
    entries.push_back({scalar("k"), YamlNode::sequence(std::move(items))});
    // A default-constructed node stands as the key here; the expected text shows it fingerprints
    // as "null".
    entries.push_back({YamlNode(), YamlNode::alias("x")});
    EXPECT_EQ(key_fingerprint(YamlNode::mapping(std::move(entries)), ResolveMode::Yaml12),
              "map:{s:k=seq:[s:a,n:1],null=alias:x}");

    // A tagged empty node is the empty text read under its tag, as its value is.
    YamlNode empty_str;
    // Tagged "!!str", the empty node must give the same fingerprint as an empty single-quoted
    // string, because both read as the empty string.
    empty_str.set_tag(std::string("!!str"));
    EXPECT_EQ(key_fingerprint(empty_str, ResolveMode::Yaml12),
              key_fingerprint(scalar("", ScalarStyle::SingleQuoted), ResolveMode::Yaml12));
    YamlNode empty_null;
    // Tagged "!!null", the empty node still reads as null.
    empty_null.set_tag(std::string("!!null"));
    EXPECT_EQ(key_fingerprint(empty_null, ResolveMode::Yaml12), "null");
}

// The results are exact decimal integers with no fraction or exponent. The literal
// 9007199254740993.0 is not representable as a double and rounds to 2^53, so the expected text is
// 9007199254740992. 2^64 lies beyond the 64-bit integer range and is still expected in full, as
// 18446744073709551616.
TEST(RoundtripFingerprint, IntegralDoubleText) {
    EXPECT_EQ(integral_double_text(0.0), "0");
    EXPECT_EQ(integral_double_text(-1e20), "-100000000000000000000");
    EXPECT_EQ(integral_double_text(9007199254740993.0), "9007199254740992");
    EXPECT_EQ(integral_double_text(18446744073709551616.0), "18446744073709551616");
}

TEST(RoundtripUpgrade, PlainScalarsReadTheSameUnderYaml12) {
    struct Case {
        ResolveMode mode;
        const char* text;
        ScalarStyle style;
        const char* tag;
        // want_style is checked on every case, including unchanged ones, where it must equal the
        // input style.
        const char* want;  // nullptr: unchanged and not modified
        ScalarStyle want_style;
    } cases[] = {
        {ResolveMode::Yaml11, "yes", ScalarStyle::Plain, nullptr, "true", ScalarStyle::Plain},
        {ResolveMode::Yaml11, "Off", ScalarStyle::Plain, nullptr, "false", ScalarStyle::Plain},
        {ResolveMode::Yaml11, "y", ScalarStyle::Plain, nullptr, "true", ScalarStyle::Plain},
        {ResolveMode::Yaml11Compat, "y", ScalarStyle::Plain, nullptr, nullptr, ScalarStyle::Plain},
        {ResolveMode::Yaml11, "yes", ScalarStyle::SingleQuoted, nullptr, nullptr, ScalarStyle::SingleQuoted},
        {ResolveMode::Yaml11, "017", ScalarStyle::Plain, nullptr, "15", ScalarStyle::Plain},
        {ResolveMode::Yaml11, "1_000", ScalarStyle::Plain, nullptr, "1000", ScalarStyle::Plain},
        {ResolveMode::Yaml11, "0b101", ScalarStyle::Plain, nullptr, "5", ScalarStyle::Plain},
        {ResolveMode::Yaml11, "0x_FF", ScalarStyle::Plain, nullptr, "255", ScalarStyle::Plain},
        {ResolveMode::Yaml11, "190:20:30", ScalarStyle::Plain, nullptr, "685230", ScalarStyle::Plain},
        {ResolveMode::Yaml11, "1:30.5", ScalarStyle::Plain, nullptr, "90.5", ScalarStyle::Plain},
        {ResolveMode::Yaml11, "1_000.5", ScalarStyle::Plain, nullptr, "1000.5", ScalarStyle::Plain},
        {ResolveMode::Yaml11, "~", ScalarStyle::Plain, nullptr, nullptr, ScalarStyle::Plain},
        {ResolveMode::Yaml11, "12", ScalarStyle::Plain, nullptr, nullptr, ScalarStyle::Plain},
        {ResolveMode::Yaml11, "1e5", ScalarStyle::Plain, nullptr, nullptr, ScalarStyle::Plain},
        {ResolveMode::Yaml11, "<<", ScalarStyle::Plain, nullptr, nullptr, ScalarStyle::Plain},
        {ResolveMode::Yaml11, "x", ScalarStyle::Plain, "!!merge", nullptr, ScalarStyle::Plain},
        {ResolveMode::Yaml12, ".NaN", ScalarStyle::Plain, nullptr, ".nan", ScalarStyle::Plain},
        {ResolveMode::Yaml12, "yes", ScalarStyle::Plain, nullptr, nullptr, ScalarStyle::Plain},
        // Big integers that are rewritten lose their "+" and "_".
        {ResolveMode::Yaml11, "+1_000_000_000_000_000_000_000", ScalarStyle::Plain, nullptr, "1000000000000000000000",
         ScalarStyle::Plain},
        {ResolveMode::Yaml11, "0777777777777777777777777", ScalarStyle::Plain, nullptr, "4722366482869645213695",
         ScalarStyle::Plain},
        // Strings under the load's rules that YAML 1.2 reads as numbers are quoted.
        {ResolveMode::Yaml11, "0o17", ScalarStyle::Plain, nullptr, "0o17", ScalarStyle::SingleQuoted},
        {ResolveMode::Yaml11Compat, "1e5", ScalarStyle::Plain, nullptr, "1e5", ScalarStyle::SingleQuoted},
        {ResolveMode::Yaml11Compat, "-_5", ScalarStyle::Plain, nullptr, nullptr, ScalarStyle::Plain},
    };
    for (const auto& c : cases) {
        YamlNode node = scalar(c.text, c.style, c.tag);
        upgrade_plain_scalars(node, c.mode);
        // For unchanged cases the text must still equal the input exactly.
        EXPECT_EQ(node.text(), c.want ? c.want : c.text) << c.text;
        EXPECT_EQ(node.scalar_style(), c.want_style) << c.text;
        // The modified flag must be set exactly when the case expects a rewrite, so a change of
        // quoting alone also counts as modified.
        EXPECT_EQ(node.comments.modified, c.want != nullptr) << c.text;
        // The upgrade must neither add nor drop a tag.
        EXPECT_EQ(node.tag().has_value(), c.tag != nullptr) << c.text;
    }
}

// string_scalar_style picks a style under which the text reads back as the same string. Plain is
// used when nothing else would resolve, as with "abc". Single quotes are used when plain would
// resolve to another type ("yes" under 1.1) or would break the syntax ("a: b"), and prefer_double
// turns those into double quotes. Line breaks, tabs, control bytes and the other byte sequences
// listed force double quotes. So does "a: it's" in these cases. Date-like texts are single-quoted
// whatever the mode or the timestamps flag, even an impossible date such as February 30.
TEST(RoundtripScalarStyle, NewStringsReadBackAsTheSameString) {
    struct Case {
        const char* text;
        // Only consulted when the text must be quoted: it chooses double over single quotes.
        bool prefer_double;
        ResolveMode mode;
        // Passed straight through; the timestamp cases expect the same style whether it is true or
        // false.
        bool timestamps;
        ScalarStyle want;
    } cases[] = {
        {"abc", false, ResolveMode::Yaml12, false, ScalarStyle::Plain},
        {"yes", false, ResolveMode::Yaml11, false, ScalarStyle::SingleQuoted},
        {"yes", true, ResolveMode::Yaml11, false, ScalarStyle::DoubleQuoted},
        {"a: it's", false, ResolveMode::Yaml12, false, ScalarStyle::DoubleQuoted},
        {"a: b", false, ResolveMode::Yaml12, false, ScalarStyle::SingleQuoted},
        {"a: b", true, ResolveMode::Yaml12, false, ScalarStyle::DoubleQuoted},
        {"line\nbreak", false, ResolveMode::Yaml12, false, ScalarStyle::DoubleQuoted},
        // Texts single quotes cannot carry get double quotes.
        {"tab\there", false, ResolveMode::Yaml12, false, ScalarStyle::DoubleQuoted},
        {"bell\x07", false, ResolveMode::Yaml12, false, ScalarStyle::DoubleQuoted},
        {"del\x7F", false, ResolveMode::Yaml12, false, ScalarStyle::DoubleQuoted},
        {"c1\xC2\x80", false, ResolveMode::Yaml12, false, ScalarStyle::DoubleQuoted},
        {"nonchar\xEF\xBF\xBE", false, ResolveMode::Yaml12, false, ScalarStyle::DoubleQuoted},
        // A timestamp stays a string whatever the document's rules: YAML 1.1 readers
        // take the plain text for a date (or fail on a date that does not exist).
        {"2024-01-31", false, ResolveMode::Yaml12, false, ScalarStyle::SingleQuoted},
        {"2024-01-31", false, ResolveMode::Yaml12, true, ScalarStyle::SingleQuoted},
        {"2001-12-14 21:59:43.10 -5", false, ResolveMode::Yaml12, true, ScalarStyle::SingleQuoted},
        {"2024-02-30", false, ResolveMode::Yaml12, true, ScalarStyle::SingleQuoted},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(string_scalar_style(c.text, c.prefer_double, c.mode, c.timestamps), c.want) << c.text;
    }
}
