// The YAML 1.2 verdict on the plain scalars data is mostly made of, inline: words
// that cannot be special, the null and bool words, and decimal numbers of the two
// common shapes. The full rules (resolve_yaml12) ask here first, and so may any
// reader that meets such scalars by the thousand, without a call per scalar.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "resolver/resolve.hpp"

namespace corvane::resolver {

inline std::int64_t apply_sign(std::uint64_t magnitude, bool negative) noexcept {
    auto v = static_cast<std::int64_t>(magnitude);
    return negative ? -v : v;
}

// Powers of ten that a double holds exactly.
inline constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                                 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Appends at most `room` decimal digits from `p` to `value` (which 19 digits cannot
// overflow); returns where they end. Eight digits at a time while there are eight:
// each byte is checked to be a digit, then pairs, fours and eights are combined.
[[gnu::always_inline]] inline const char* read_decimal_digits(const char* p, const char* end, std::ptrdiff_t room,
                                                              std::uint64_t& value) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        while (end - p >= 8 && room >= 8) {
            std::uint64_t v;
            std::memcpy(&v, p, 8);
            // A byte is a digit when its high half is 3 and adding 6 keeps it there.
            if (((v & 0xF0F0F0F0F0F0F0F0) | (((v + 0x0606060606060606) & 0xF0F0F0F0F0F0F0F0) >> 4)) !=
                0x3333333333333333)
                break;
            v -= 0x3030303030303030;
            v = v * 10 + (v >> 8);  // each even byte: two digits
            v = (((v & 0x000000FF000000FF) * (100 + (1000000ull << 32))) +
                 (((v >> 16) & 0x000000FF000000FF) * (1 + (10000ull << 32)))) >>
                32;
            value = value * 100000000 + (v & 0xFFFFFFFF);
            p += 8;
            room -= 8;
        }
    }
    // The rest one at a time, up to one bound: the end of the text or of the room.
    const char* const stop = end - p > room ? p + (room > 0 ? room : 0) : end;
    for (unsigned digit; p != stop && (digit = static_cast<unsigned char>(*p) - unsigned{'0'}) < 10; ++p)
        value = value * 10 + digit;
    return p;
}

// The two shapes most numbers in data have, read in one pass: a decimal integer
// of at most 18 digits ("0", or no leading zero) and digits, a point and digits.
// A fraction is computed exactly when its digits fit a double's mantissa and its
// scale is an exact power of ten: one correctly rounded division, the same value
// the full reader gives. Anything else is left to the full rules.
[[gnu::always_inline]] inline std::optional<ResolvedScalar> read_common_number(std::string_view text) noexcept {
    const char* p = text.data();
    const char* const end = p + text.size();
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    const char* const digits = p;
    std::uint64_t mantissa = 0;
    p = read_decimal_digits(p, end, 19, mantissa);
    const std::ptrdiff_t int_digits = p - digits;
    if (int_digits == 0) return std::nullopt;
    if (p == end) {
        if (int_digits > 18 || (digits[0] == '0' && int_digits > 1)) return std::nullopt;
        return ResolvedScalar::of_int(apply_sign(mantissa, negative));
    }
    if (*p != '.') return std::nullopt;
    const char* const fraction = ++p;
    p = read_decimal_digits(p, end, 19 - int_digits, mantissa);
    const std::ptrdiff_t frac_digits = p - fraction;
    if (p != end || frac_digits == 0 || frac_digits > 22 || mantissa > (std::uint64_t{1} << 53)) return std::nullopt;
    double value = static_cast<double>(mantissa) / exact_powers_of_ten[frac_digits];
    return ResolvedScalar::of_float(negative ? -value : value);
}

// The verdict on an untagged plain scalar under the YAML 1.2 rules where its first
// byte and a word compare or a number of the common shapes settle it; nothing where
// the full rules must look (the merge key, the special floats, other numbers). Only
// the null and bool words start with n, t or f in any case, so any other word that
// does is a string.
[[gnu::always_inline]] inline std::optional<ResolvedScalar> settle_yaml12_plain(std::string_view text) noexcept {
    if (text.empty()) return ResolvedScalar::null();
    if (!yaml12_special_first[static_cast<unsigned char>(text[0])]) return ResolvedScalar::str();
    const auto is = [&](const char(&word)[5]) { return text.size() == 4 && std::memcmp(text.data(), word, 4) == 0; };
    const auto is5 = [&](const char(&word)[6]) { return text.size() == 5 && std::memcmp(text.data(), word, 5) == 0; };
    switch (text[0]) {
        case '~':
            return text.size() == 1 ? ResolvedScalar::null() : ResolvedScalar::str();
        case 'n':
        case 'N':
            return is("null") || is("Null") || is("NULL") ? ResolvedScalar::null() : ResolvedScalar::str();
        case 't':
        case 'T':
            return is("true") || is("True") || is("TRUE") ? ResolvedScalar::of_bool(true) : ResolvedScalar::str();
        case 'f':
        case 'F':
            return is5("false") || is5("False") || is5("FALSE") ? ResolvedScalar::of_bool(false)
                                                                : ResolvedScalar::str();
        case '.':
        case '<':
            return std::nullopt;
        default:
            return read_common_number(text);
    }
}

}  // namespace corvane::resolver
