// The dispatch between rule sets, the YAML 1.2 core schema, the tags that force a type,
// and the number syntax shared by every mode.
#include "resolver/resolve.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/hot.hpp"
#include "resolver/digits.hpp"
#include "resolver/settle.hpp"
#include "resolver/tags.hpp"

namespace corvane::resolver {

namespace {

// Compares ASCII case-insensitively, folding only A to Z in `s`, so `lower` must already be
// lowercase: "INF" matches "inf", but nothing matches "Inf".
bool iequals(std::string_view s, std::string_view lower) noexcept {
    if (s.size() != lower.size()) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

}  // namespace

// Each tag test accepts the short "!!" form or the long "tag:yaml.org,2002:" form only; a verbatim
// "!<...>" tag must be unwrapped by verbatim_standard_tag before these tests see it.
bool is_int_tag(std::string_view t) noexcept { return t == "!!int" || t == "tag:yaml.org,2002:int"; }
bool is_null_tag(std::string_view t) noexcept { return t == "!!null" || t == "tag:yaml.org,2002:null"; }
bool is_bool_tag(std::string_view t) noexcept { return t == "!!bool" || t == "tag:yaml.org,2002:bool"; }
bool is_float_tag(std::string_view t) noexcept { return t == "!!float" || t == "tag:yaml.org,2002:float"; }
bool is_merge_tag(std::string_view t) noexcept { return t == "!!merge" || t == "tag:yaml.org,2002:merge"; }
bool is_timestamp_tag(std::string_view t) noexcept { return t == "!!timestamp" || t == "tag:yaml.org,2002:timestamp"; }
bool is_non_specific_tag(std::string_view t) noexcept { return t == "!" || t == "!<!>"; }

// Only the long form is recognised, so a short "!!binary" gives None.
ConstructedTag constructed_tag(std::string_view t) noexcept {
    constexpr std::string_view prefix = "tag:yaml.org,2002:";
    if (!t.starts_with(prefix)) return ConstructedTag::None;
    t.remove_prefix(prefix.size());
    if (t == "binary") return ConstructedTag::Binary;
    if (t == "set") return ConstructedTag::Set;
    if (t == "omap") return ConstructedTag::Omap;
    if (t == "pairs") return ConstructedTag::Pairs;
    return ConstructedTag::None;
}

// Unwraps "!<tag:yaml.org,2002:int>" to the view "tag:yaml.org,2002:int", pointing into `t`; a
// verbatim tag with a name outside the listed standard ones, or any non-verbatim tag, gives
// nothing.
std::optional<std::string_view> verbatim_standard_tag(std::string_view t) noexcept {
    constexpr std::string_view prefix = "tag:yaml.org,2002:";
    if (!t.starts_with("!<") || !t.ends_with('>')) return std::nullopt;
    std::string_view inner = t.substr(2, t.size() - 3);
    if (!inner.starts_with(prefix)) return std::nullopt;
    std::string_view name = inner.substr(prefix.size());
    for (std::string_view known :
         {"null", "bool", "int", "float", "str", "seq", "map", "merge", "timestamp", "binary", "set", "omap", "pairs"})
        if (name == known) return inner;
    return std::nullopt;
}

// The empty text counts as null, alongside "~" and the three spellings of null.
bool is_null_word(std::string_view text) noexcept { return equals_any(text, "", "~", "null", "Null", "NULL"); }

// Only these exact spellings match: ".iNf" or "-.nan" give nothing.
CORVANE_HOT std::optional<double> is_special_float(std::string_view text) noexcept {
    if (equals_any(text, ".inf", ".Inf", ".INF", "+.inf", "+.Inf", "+.INF"))
        return std::numeric_limits<double>::infinity();
    if (equals_any(text, "-.inf", "-.Inf", "-.INF")) return -std::numeric_limits<double>::infinity();
    if (equals_any(text, ".nan", ".NaN", ".NAN")) return std::numeric_limits<double>::quiet_NaN();
    return std::nullopt;
}

// Accepts an optional sign, then "inf", "infinity" or "nan" in any case, or
// digits[.digits][e[sign]digits] with at least one mantissa digit, so "5", "5." and ".5" pass but
// "." and "e5" do not. A negative nan keeps its sign through copysign.
CORVANE_HOT std::optional<double> parse_standard_float(std::string_view text) noexcept {
    bool negative = false;
    std::string_view body = text;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (iequals(body, "inf") || iequals(body, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    if (iequals(body, "nan")) return std::copysign(std::numeric_limits<double>::quiet_NaN(), negative ? -1.0 : 1.0);
    // Check the shape first: from_chars would also take words, hex and partial texts.
    std::size_t i = 0, n = body.size();
    std::size_t int_digits = 0, frac_digits = 0;
    while (i < n && is_digit(body[i])) ++i, ++int_digits;
    std::size_t point = i;
    if (i < n && body[i] == '.') {
        ++i;
        while (i < n && is_digit(body[i])) ++i, ++frac_digits;
    }
    if (int_digits + frac_digits == 0) return std::nullopt;
    std::size_t mantissa_end = i;
    long long exponent = 0;
    if (i < n && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        bool exp_negative = false;
        if (i < n && (body[i] == '+' || body[i] == '-')) exp_negative = body[i++] == '-';
        std::size_t exp_digits = 0;
        while (i < n && is_digit(body[i])) {
            // Saturates the decimal exponent at about a billion so long runs of exponent digits
            // cannot overflow `long long`; past that size only the sign of lead + exponent below
            // matters.
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (body[i] - '0');
            ++i, ++exp_digits;
        }
        if (exp_digits == 0) return std::nullopt;
        if (exp_negative) exponent = -exponent;
    }
    // Any text after the exponent rejects the whole scalar, e.g. "1.5x", and so does hex such as
    // "0x10", since 'x' stops the digit loop.
    if (i != n) return std::nullopt;
    double value = 0.0;
    // The shape is already checked, so from_chars sees only plain decimal syntax here; on a range
    // error its value is not used.
    auto r = std::from_chars(body.data(), body.data() + n, value, std::chars_format::general);
    if (r.ec == std::errc::result_out_of_range) {
        // Too large or too small for a double: decide by the decimal exponent of the
        // first significant digit.
        long long lead = 0;
        // Finds the decimal position of the first nonzero digit. For "123e400": point = 3, no
        // leading zeros, lead = 3, and 3 + 400 > 0 gives infinity. For "0.00012e-400": the zeros
        // end at index 5, lead = -(5 - 1 - 1) = -3, and -3 - 400 ≤ 0 gives 0.0.
        std::size_t k = 0;
        while (k < point && body[k] == '0') ++k;
        if (k < point) {
            lead = static_cast<long long>(point - k);
        } else {
            std::size_t f = point + 1;
            while (f < mantissa_end && body[f] == '0') ++f;
            lead = -static_cast<long long>(f - point - 1);
        }
        value = lead + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (r.ec != std::errc() || r.ptr != body.data() + n) {
        return std::nullopt;
    }
    // The sign is applied last, so "-0.0" and an underflowing negative value both give negative
    // zero.
    return negative ? -value : value;
}

// Core-schema integers: a decimal without a leading zero, or "0x"/"0o" with either case of the
// letter, each with an optional sign. A magnitude above the int64 maximum gives nothing here;
// yaml12_is_int then separates such big integers from strings.
CORVANE_HOT std::optional<std::int64_t> yaml12_parse_int(std::string_view text) noexcept {
    if (text.empty()) return std::nullopt;
    bool negative = false;
    std::string_view body = text;
    if (body[0] == '+' || body[0] == '-') {
        negative = body[0] == '-';
        body.remove_prefix(1);
    }
    if (body.empty()) return std::nullopt;
    std::optional<std::uint64_t> magnitude;
    if (body.size() >= 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
        auto digits = body.substr(2);
        if (!all_of(digits, is_hex)) return std::nullopt;
        magnitude = read_magnitude(digits, 16);
    } else if (body.size() >= 2 && body[0] == '0' && (body[1] == 'o' || body[1] == 'O')) {
        auto digits = body.substr(2);
        if (!all_of(digits, is_oct)) return std::nullopt;
        magnitude = read_magnitude(digits, 8);
    } else if (body == "0") {
        magnitude = 0;
    } else if (body[0] == '0') {
        // A leading zero such as "012" is not an integer under YAML 1.2.
        return std::nullopt;
    } else {
        if (!all_of(body, is_digit)) return std::nullopt;
        magnitude = read_magnitude(body, 10);
    }
    if (!magnitude) return std::nullopt;
    return apply_sign(*magnitude, negative);
}

// The same shapes as yaml12_parse_int but with no size limit; an empty "0x" or "0o" run fails
// here, while yaml12_parse_int fails it through read_magnitude.
CORVANE_HOT bool yaml12_is_int(std::string_view text) noexcept {
    std::string_view body = text;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
    if (body.empty()) return false;
    if (body.size() >= 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X'))
        return body.size() > 2 && all_of(body.substr(2), is_hex);
    if (body.size() >= 2 && body[0] == '0' && (body[1] == 'o' || body[1] == 'O'))
        return body.size() > 2 && all_of(body.substr(2), is_oct);
    if (body == "0") return true;
    return body[0] != '0' && all_of(body, is_digit);
}

// Unwraps a verbatim tag itself too, since version_difference calls this directly with the
// caller's tag. Under a standard tag, text of the wrong shape stays a string; any other tag gives
// a string.
CORVANE_HOT ResolvedScalar resolve_yaml12(std::string_view text, ScalarStyle style, const OptionalTag& tag) noexcept {
    if (tag) {
        auto verbatim = verbatim_standard_tag(*tag);
        std::string_view t = verbatim ? *verbatim : *tag;
        // The merge tag makes a merge key under every rule set.
        if (is_merge_tag(t)) return ResolvedScalar::merge();
        if (is_int_tag(t)) {
            if (auto i = yaml12_parse_int(text)) return ResolvedScalar::of_int(*i);
            return yaml12_is_int(text) ? ResolvedScalar::big_int() : ResolvedScalar::str();
        }
        // Tagged null still needs a null word; "!!null foo" is a string.
        if (is_null_tag(t)) return is_null_word(text) ? ResolvedScalar::null() : ResolvedScalar::str();
        if (is_bool_tag(t)) {
            if (equals_any(text, "true", "True", "TRUE")) return ResolvedScalar::of_bool(true);
            if (equals_any(text, "false", "False", "FALSE")) return ResolvedScalar::of_bool(false);
            return ResolvedScalar::str();
        }
        // Besides the special spellings this accepts "inf", "nan" and plain integers such as "5",
        // which the untagged path below treats differently.
        if (is_float_tag(t)) {
            if (auto f = is_special_float(text)) return ResolvedScalar::of_float(*f);
            if (auto f = parse_standard_float(text)) return ResolvedScalar::of_float(*f);
            return ResolvedScalar::str();
        }
        return ResolvedScalar::str();
    }
    // Quoted and block scalars without a tag are always strings.
    if (style != plain_style) return ResolvedScalar::str();
    // A verdict from settle_yaml12_plain is final; only texts it leaves open reach the checks
    // below.
    if (auto settled = settle_yaml12_plain(text)) return *settled;
    if (text == "<<") return ResolvedScalar::merge();
    char first = text[0];
    // Only texts that start like a number try the numeric rules, in the order int, big int,
    // special float, then float.
    if (is_digit(first) || first == '+' || first == '-' || first == '.') {
        if (auto i = yaml12_parse_int(text)) return ResolvedScalar::of_int(*i);
        if (yaml12_is_int(text)) return ResolvedScalar::big_int();
        if (auto f = is_special_float(text)) return ResolvedScalar::of_float(*f);
        // An untagged float needs '.', 'e' or 'E', so plain "inf" and "nan" stay strings while
        // "1e5" is a float.
        if (text.find_first_of(".eE") != std::string_view::npos)
            if (auto f = parse_standard_float(text)) return ResolvedScalar::of_float(*f);
    }
    return ResolvedScalar::str();
}

// The verbatim tag is unwrapped once here, so every rule set sees the long form. Any mode other
// than Yaml12 and Yaml11 reaches the default branch, which passes true to resolve_yaml11.
ResolvedScalar resolve_scalar(ResolveMode mode, std::string_view text, ScalarStyle style, OptionalTag tag) {
    // A verbatim standard tag means its long form, whichever way the node was read.
    if (tag)
        if (auto verbatim = verbatim_standard_tag(*tag)) tag = *verbatim;
    switch (mode) {
        case ResolveMode::Yaml12:
            return resolve_yaml12(text, style, tag);
        case ResolveMode::Yaml11:
            return resolve_yaml11(false, text, style, tag);
        default:
            return resolve_yaml11(true, text, style, tag);
    }
}

// Builds an owned value from a verdict and its source text. A big integer is stored as the text
// from prefixed_int_to_decimal, or the raw text when that gives nothing. A merge key always
// becomes the string "<<", whatever its text was.
ScalarValue owned_scalar(const ResolvedScalar& r, std::string_view text) {
    ScalarValue v;
    switch (r.kind) {
        case ResolvedKind::Null:
            v.kind = ScalarKind::Null;
            break;
        case ResolvedKind::Bool:
            v.kind = ScalarKind::Bool;
            v.boolean = r.boolean;
            break;
        case ResolvedKind::Int:
            v.kind = ScalarKind::Int;
            v.integer = r.integer;
            break;
        case ResolvedKind::BigInt: {
            v.kind = ScalarKind::BigInt;
            auto digits = prefixed_int_to_decimal(text);
            v.text = digits ? std::move(*digits) : std::string(text);
            break;
        }
        case ResolvedKind::Float:
            v.kind = ScalarKind::Float;
            v.floating = r.floating;
            break;
        case ResolvedKind::Str:
            v.kind = ScalarKind::Str;
            v.text = std::string(text);
            break;
        case ResolvedKind::Merge:
            v.kind = ScalarKind::Str;
            v.text = "<<";
            break;
    }
    return v;
}

ScalarValue resolve_plain_owned(ResolveMode mode, std::string_view text, ScalarStyle style, OptionalTag tag) {
    return owned_scalar(resolve_scalar(mode, text, style, tag), text);
}

namespace {
// Int and BigInt share the name "int", so a value that merely outgrows int64 is never reported as
// a version difference.
std::string_view verdict_name(ResolvedKind k) noexcept {
    switch (k) {
        case ResolvedKind::Null:
            return "null";
        case ResolvedKind::Bool:
            return "bool";
        case ResolvedKind::Int:
        case ResolvedKind::BigInt:
            return "int";
        case ResolvedKind::Float:
            return "float";
        case ResolvedKind::Str:
            return "str";
        case ResolvedKind::Merge:
            return "merge";
    }
    return "str";
}
}  // namespace

// Returns the pair (verdict in `mode`, verdict under YAML 1.2) only when they differ and the
// mode's verdict is not "str". It gives nothing for Yaml12 itself. Both names are string literals,
// so the returned views outlive the call.
std::optional<std::pair<std::string_view, std::string_view>> version_difference(ResolveMode mode, std::string_view text,
                                                                                ScalarStyle style, OptionalTag tag) {
    if (mode == ResolveMode::Yaml12) return std::nullopt;
    auto here = verdict_name(resolve_scalar(mode, text, style, tag).kind);
    auto there = verdict_name(resolve_yaml12(text, style, tag).kind);
    if (here == there || here == "str") return std::nullopt;
    return std::pair{here, there};
}

}  // namespace corvane::resolver
