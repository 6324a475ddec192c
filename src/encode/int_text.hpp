// Decimal digits of integers, for every writer: ints of values, float digits and
// exponents. Digit pairs from a table, and eight digits at a time in two halves
// whose arithmetic does not wait on each other, where a plain loop would divide
// by ten once per digit, each step waiting on the one before.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/out_buffer.hpp"

namespace corvane::encode {

// Room write_int needs ("-9223372036854775808" is 20 bytes).
inline constexpr std::size_t max_int_text = 24;

namespace int_text_detail {

inline constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline constexpr std::uint64_t powers_of_ten[] = {1u,
                                                  10u,
                                                  100u,
                                                  1000u,
                                                  10000u,
                                                  100000u,
                                                  1000000u,
                                                  10000000u,
                                                  100000000u,
                                                  1000000000u,
                                                  10000000000u,
                                                  100000000000u,
                                                  1000000000000u,
                                                  10000000000000u,
                                                  100000000000000u,
                                                  1000000000000000u,
                                                  10000000000000000u,
                                                  100000000000000000u,
                                                  1000000000000000000u,
                                                  10000000000000000000u};

inline void write_pair(char* to, std::uint32_t v) noexcept { std::memcpy(to, digit_pairs + 2 * v, 2); }

// The eight digits of v < 10^8 as ASCII in one word, the first digit in the lowest
// byte (so a little-endian store writes them in order), leading zeros included.
// Each step splits every lane of the word in two at once: 4+4 digits, then 2+2,
// then 1+1, by multiplications that stand in for the divisions (exact for these
// ranges: the reciprocals are rounded up by less than the gaps they must not
// cross).
inline std::uint64_t eight_digits(std::uint32_t v) noexcept {
    const std::uint64_t x = v;
    const std::uint64_t high4 = (x * 109951163) >> 40;  // x / 10^4
    const std::uint64_t fours = high4 | ((x - high4 * 10000) << 32);
    const std::uint64_t high2 = ((fours * 10486) >> 20) & 0x0000007F0000007FULL;  // each lane / 100
    const std::uint64_t twos = high2 | ((fours - high2 * 100) << 16);
    const std::uint64_t high1 = ((twos * 103) >> 10) & 0x000F000F000F000FULL;  // each lane / 10
    const std::uint64_t ones = high1 | ((twos - high1 * 10) << 8);
    return ones | 0x3030303030303030ULL;
}

// Eight bytes stored lowest first, as eight_digits lays out digits.
inline void store_lowest_first(char* to, std::uint64_t bytes) noexcept {
    if constexpr (std::endian::native == std::endian::big) bytes = std::byteswap(bytes);
    std::memcpy(to, &bytes, 8);
}

inline void write_eight(char* to, std::uint32_t v) noexcept { store_lowest_first(to, eight_digits(v)); }

}  // namespace int_text_detail

// How many decimal digits v has (1 for 0).
inline int decimal_digit_count(std::uint64_t v) noexcept {
    // log10 from the bit length, at most one too small.
    const int guess = (std::bit_width(v | 1) * 1233) >> 12;
    return guess + (v >= int_text_detail::powers_of_ten[guess] ? 1 : 0);
}

// The last n digits of v, leading zeros included, ending at end[-1].
inline void write_digits(char* end, std::uint64_t v, int n) noexcept {
    using namespace int_text_detail;
    for (; n >= 8; n -= 8) {
        end -= 8;
        write_eight(end, static_cast<std::uint32_t>(v % 100000000));
        v /= 100000000;
    }
    auto rest = static_cast<std::uint32_t>(v);
    for (; n >= 2; n -= 2) {
        end -= 2;
        write_pair(end, rest % 100);
        rest /= 100;
    }
    if (n == 1) end[-1] = static_cast<char>('0' + rest % 10);
}

// The decimal text of v at `at` (room for max_int_text bytes); its length.
[[gnu::always_inline]] inline std::size_t write_int(char* at, std::int64_t v) noexcept {
    // The sign is stored either way and kept only for a negative number: no
    // branch to mispredict on data of mixed signs.
    *at = '-';
    const std::size_t sign = v < 0 ? 1 : 0;
    const auto magnitude = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
    char* const digits = at + sign;
    // Most ints in data are small: one or two digits from the pairs table.
    if (magnitude < 100) {
        const std::size_t one = magnitude < 10 ? 1 : 0;
        std::memcpy(digits, int_text_detail::digit_pairs + 2 * magnitude + one, 2);
        return sign + 2 - one;
    }
    using int_text_detail::eight_digits;
    using int_text_detail::store_lowest_first;
    // The length is found beside the digits, not from them: the next item's
    // place waits on it.
    if (magnitude < 100000000) {
        const int n = decimal_digit_count(magnitude);
        store_lowest_first(digits, eight_digits(static_cast<std::uint32_t>(magnitude)) >> (8 * (8 - n)));
        return sign + static_cast<std::size_t>(n);
    }
    // Nine or ten digits below 2^32, as ids and counts often have: the first
    // one or two from the pairs table (for one, the pair's second digit), the
    // eight after them stored over whatever the pair wrote past it.
    if (magnitude >> 32 == 0) {
        const auto v = static_cast<std::uint32_t>(magnitude);
        const std::uint32_t high = v / 100000000;
        const std::size_t one = high < 10 ? 1 : 0;
        std::memcpy(digits, int_text_detail::digit_pairs + 2 * high + one, 2);
        store_lowest_first(digits + 2 - one, eight_digits(v - high * 100000000));
        return sign + 10 - one;
    }
    // Up to sixteen digits: two words of eight, the first without its leading
    // zeros, stored whole (room for max_int_text bytes covers the rest).
    const int n = decimal_digit_count(magnitude);
    if (n <= 16) {
        const auto high = static_cast<std::uint32_t>(magnitude / 100000000);
        store_lowest_first(digits, eight_digits(high) >> (8 * (16 - n)));
        store_lowest_first(digits + n - 8, eight_digits(static_cast<std::uint32_t>(magnitude % 100000000)));
    } else {
        write_digits(digits + n, magnitude, n);
    }
    return sign + static_cast<std::size_t>(n);
}

[[gnu::always_inline]] inline void append_int(OutBuffer& out, std::int64_t v) {
    char* at = out.tail(max_int_text);
    out.commit(write_int(at, v));
}

}  // namespace corvane::encode
