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
// the full reader gives. Anything else is left to the full rules (false).
// The verdict goes to `to`, which takes integer(std::int64_t) and floating(double).
template <class Verdict>
[[gnu::always_inline]] inline bool read_common_number(std::string_view text, Verdict&& to) noexcept {
    const char* p = text.data();
    const char* const end = p + text.size();
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    const char* const digits = p;
    std::uint64_t mantissa = 0;
    p = read_decimal_digits(p, end, 19, mantissa);
    const std::ptrdiff_t int_digits = p - digits;
    if (int_digits == 0) return false;
    if (p == end) {
        if (int_digits > 18 || (digits[0] == '0' && int_digits > 1)) return false;
        to.integer(apply_sign(mantissa, negative));
        return true;
    }
    if (*p != '.') return false;
    const char* const fraction = ++p;
    p = read_decimal_digits(p, end, 19 - int_digits, mantissa);
    const std::ptrdiff_t frac_digits = p - fraction;
    if (p != end || frac_digits == 0 || frac_digits > 22 || mantissa > (std::uint64_t{1} << 53)) return false;
    double value = static_cast<double>(mantissa) / exact_powers_of_ten[frac_digits];
    to.floating(negative ? -value : value);
    return true;
}

// The verdict on an untagged plain scalar under the YAML 1.2 rules where its first
// byte and a word compare or a number of the common shapes settle it; false where
// the full rules must look (the merge key, the special floats, other numbers). Only
// the null and bool words start with n, t or f in any case, so any other word that
// does is a string. The verdict goes to `to`, which takes null(), boolean(bool),
// integer(std::int64_t), floating(double) and string(): a reader may store each
// kind where it is found, without a verdict to switch on again.
template <class Verdict>
[[gnu::always_inline]] inline bool settle_yaml12_plain(std::string_view text, Verdict&& to) noexcept {
    if (text.empty()) return to.null(), true;
    if (!yaml12_special_first[static_cast<unsigned char>(text[0])]) return to.string(), true;
    const auto is = [&](const char(&word)[5]) { return text.size() == 4 && std::memcmp(text.data(), word, 4) == 0; };
    const auto is5 = [&](const char(&word)[6]) { return text.size() == 5 && std::memcmp(text.data(), word, 5) == 0; };
    switch (text[0]) {
        case '~':
            if (text.size() == 1)
                to.null();
            else
                to.string();
            return true;
        case 'n':
        case 'N':
            if (is("null") || is("Null") || is("NULL"))
                to.null();
            else
                to.string();
            return true;
        case 't':
        case 'T':
            if (is("true") || is("True") || is("TRUE"))
                to.boolean(true);
            else
                to.string();
            return true;
        case 'f':
        case 'F':
            if (is5("false") || is5("False") || is5("FALSE"))
                to.boolean(false);
            else
                to.string();
            return true;
        case '.':
        case '<':
            return false;
        default:
            return read_common_number(text, to);
    }
}

// The same verdict as a ResolvedScalar; nothing where the full rules must look.
[[gnu::always_inline]] inline std::optional<ResolvedScalar> settle_yaml12_plain(std::string_view text) noexcept {
    struct Verdict {
        ResolvedScalar r;
        void null() noexcept { r = ResolvedScalar::null(); }
        void boolean(bool b) noexcept { r = ResolvedScalar::of_bool(b); }
        void integer(std::int64_t i) noexcept { r = ResolvedScalar::of_int(i); }
        void floating(double d) noexcept { r = ResolvedScalar::of_float(d); }
        void string() noexcept { r = ResolvedScalar::str(); }
    } verdict;
    if (!settle_yaml12_plain(text, verdict)) return std::nullopt;
    return verdict.r;
}

}  // namespace corvane::resolver
