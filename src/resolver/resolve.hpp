// What a scalar means: the verdict of the scalar rules (YAML 1.2 core schema, YAML 1.1,
// and YAML 1.1 read the way PyYAML reads it) from a scalar's text, style and tag.
// Every reader and writer of the system asks here; nothing in this header allocates
// beyond the call except the owned forms (`ScalarValue`, big-integer text). The YAML 1.1
// rules may allocate a scratch copy without "_"; running out of memory throws.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "scanner/records.hpp"

namespace corvane::resolver {

// Only `Plain` matters to the rules here: every other style reads as a string unless tagged.
using scanner::ScalarStyle;
inline constexpr ScalarStyle plain_style = ScalarStyle::Plain;

// Which scalar rules apply to a call.
enum class ResolveMode : std::uint8_t {
    Yaml12 = 0,        // the YAML 1.2 core schema
    Yaml11 = 1,        // YAML 1.1
    Yaml11Compat = 2,  // YAML 1.1 as PyYAML reads it
};
// Any byte other than 0 and 1 selects the compatible mode.
inline ResolveMode resolve_mode_from_byte(std::uint8_t b) noexcept {
    return b == 0 ? ResolveMode::Yaml12 : b == 1 ? ResolveMode::Yaml11 : ResolveMode::Yaml11Compat;
}

enum class ResolvedKind : std::uint8_t { Null = 0, Bool = 1, Int = 2, BigInt = 3, Float = 4, Str = 5, Merge = 6 };

// The verdict on one scalar. `BigInt` carries nothing: the caller keeps the scalar text
// and converts it with `prefixed_int_to_decimal`.
struct ResolvedScalar {
    ResolvedKind kind = ResolvedKind::Str;
    bool boolean = false;
    std::int64_t integer = 0;
    double floating = 0.0;

    static ResolvedScalar null() noexcept { return {ResolvedKind::Null}; }
    static ResolvedScalar str() noexcept { return {ResolvedKind::Str}; }
    static ResolvedScalar merge() noexcept { return {ResolvedKind::Merge}; }
    static ResolvedScalar big_int() noexcept { return {ResolvedKind::BigInt}; }
    static ResolvedScalar of_bool(bool b) noexcept { return {ResolvedKind::Bool, b}; }
    static ResolvedScalar of_int(std::int64_t i) noexcept { return {ResolvedKind::Int, false, i}; }
    static ResolvedScalar of_float(double d) noexcept { return {ResolvedKind::Float, false, 0, d}; }
};

enum class ScalarKind : std::uint8_t { Null = 0, Bool = 1, Int = 2, BigInt = 3, Float = 4, Str = 5 };

// The owned form of a verdict, for callers that want a value rather than a verdict.
// `text` holds the BigInt digits or the string; a merge key becomes the string "<<".
struct ScalarValue {
    ScalarKind kind = ScalarKind::Null;
    bool boolean = false;
    std::int64_t integer = 0;
    double floating = 0.0;
    std::string text;
};

// A tag as written or after handle expansion; absent when the scalar has none.
using OptionalTag = std::optional<std::string_view>;

// Under the YAML 1.2 rules a plain scalar that starts with none of these bytes is a
// string: every null, bool, number and the merge key starts with one of them. Most
// keys and words fail this one look, so callers may settle them without the full rules.
inline constexpr auto yaml12_special_first = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : std::string_view("~<nNtTfF+-.0123456789")) t[c] = true;
    return t;
}();
inline bool yaml12_may_be_special(std::string_view text) noexcept {
    return text.empty() || yaml12_special_first[static_cast<unsigned char>(text[0])];
}

ResolvedScalar resolve_scalar(ResolveMode mode, std::string_view text, ScalarStyle style, OptionalTag tag);
ResolvedScalar resolve_yaml12(std::string_view text, ScalarStyle style, const OptionalTag& tag) noexcept;
ResolvedScalar resolve_yaml11(bool compat, std::string_view text, ScalarStyle style, OptionalTag tag);
ScalarValue resolve_plain_owned(ResolveMode mode, std::string_view text, ScalarStyle style, OptionalTag tag);
// The owned form of verdict `r` on `text`.
ScalarValue owned_scalar(const ResolvedScalar& r, std::string_view text);

// ".inf", "-.Inf", ".NaN" and the other exact spellings of the special floats.
std::optional<double> is_special_float(std::string_view text) noexcept;
// The decimal floating-point syntax shared by all modes: optional sign, then
// inf/infinity/nan in any case or digits with at most one "." and an optional
// exponent; nothing around it, no underscores. Overflow gives ±inf, underflow ±0.
std::optional<double> parse_standard_float(std::string_view text) noexcept;

std::optional<std::int64_t> yaml12_parse_int(std::string_view text) noexcept;
bool yaml12_is_int(std::string_view text) noexcept;

// y/Y/n/N count only outside the compatible mode.
std::optional<bool> yaml11_bool(std::string_view text, bool compat) noexcept;
std::optional<std::int64_t> yaml11_parse_int(std::string_view text);
bool yaml11_is_int(std::string_view text) noexcept;
// The text without "_": `text` itself when it has none, else a view of `storage`.
std::string_view strip_underscores(std::string_view text, std::string& storage);
// Base-60 floats such as 1:30.5 (underscores already removed by the caller).
std::optional<double> yaml11_parse_float(std::string_view text) noexcept;

// The compatible mode: PyYAML's safe loader's reading of a scalar (its implicit
// patterns, and its constructors for the tags that force a type).
ResolvedScalar resolve_pyyaml(std::string_view text, ScalarStyle style, OptionalTag tag);
// PyYAML's int and float constructors on any text; a text they refuse gives `Str` or nothing.
ResolvedScalar pyyaml_int(std::string_view text);
std::optional<double> pyyaml_float(std::string_view text);

// Decimal digits of a prefixed (0x, 0o, 0b), leading-zero octal or base-60 (pieces
// of at most 59 after the first) integer of any length; nothing for any other text,
// which the caller then keeps as written.
std::optional<std::string> prefixed_int_to_decimal(std::string_view text);

// The magnitude of a decimal BigInt text (sign, "+" and "_" allowed) as little-endian
// bytes, without leading zero bytes, for building a number of any length without
// decimal-text limits; subquadratic with GMP.
struct BigMagnitude {
    bool negative = false;
    std::vector<std::uint8_t> bytes;
};
BigMagnitude big_int_magnitude(std::string_view text);
// The other way: the decimal text (with "-" when negative) of a little-endian
// magnitude, for writing numbers of any length; subquadratic with GMP.
std::string big_int_decimal(std::span<const std::uint8_t> magnitude, bool negative);

// Names of the verdicts under `mode` and under YAML 1.2 when they differ and the
// first is not "str"; nothing otherwise (always nothing under YAML 1.2 itself).
std::optional<std::pair<std::string_view, std::string_view>> version_difference(ResolveMode mode, std::string_view text,
                                                                                ScalarStyle style, OptionalTag tag);

}  // namespace corvane::resolver
