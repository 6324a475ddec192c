// Float text. The shortest digits that read back as the same double come from
// the Schubfach method (Giulietti): the rounding interval of the double is scaled
// by one 128-bit power of ten, so that the candidates with the fewest digits are
// read off its ends in integer arithmetic, with no loop over digits and no big
// numbers; most doubles need only the upper end of the interval, and so one
// product. The digits are then written straight into their final layout, which
// depends on neither the C library nor the locale. Decimals of a few places, the
// most common floats, are found and written without the search.
#include "encode/float_text.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "encode/float_powers.hpp"
#include "encode/int_text.hpp"

namespace corvane::encode {

namespace {

struct Decimal {
    std::uint64_t digits;  // at most 17 decimal digits
    int exponent;          // the value is digits * 10^exponent
};

// floor(log10(2^e)) and floor(log2(10^e)) for the exponents a double can need.
constexpr int floor_log10_pow2(int e) noexcept { return (e * 1262611) >> 22; }
constexpr int floor_log10_three_quarters_pow2(int e) noexcept { return (e * 1262611 - 524031) >> 22; }
constexpr int floor_log2_pow10(int e) noexcept { return (e * 1741647) >> 19; }

// A double's value is c * 2^(biased exponent - exponent_bias): 1023, and 52 for
// the fraction bits.
constexpr int exponent_bias = 1075;

// (g * x) / 2^128 for the 128-bit g, its lowest bit set when the division is not
// exact ("round to odd"), which keeps the one bit the interval tests need. g is
// rounded up by less than one unit, which moves the low word by less than one:
// an exact quotient still shows a zero low word.
inline std::uint64_t round_to_odd(const std::uint64_t g[2], std::uint64_t x) noexcept {
    using u128 = unsigned __int128;
    const u128 low = static_cast<u128>(g[1]) * x;
    const u128 high = static_cast<u128>(g[0]) * x + static_cast<std::uint64_t>(low >> 64);
    return static_cast<std::uint64_t>(high >> 64) | (static_cast<std::uint64_t>(high) > 1 ? 1 : 0);
}

// The answer of shortest() below from one 64x128-bit product, for a double of
// full precision whose interval is symmetric; false when the product cannot
// tell, which happens for a few in a thousand doubles.
//
// Measured in units of 10^(e - 2), where 10^e <= 2^q < 10^(e + 1), the interval
// is [z - d, z] around v = z - d / 2, with its width d = 2^q * 10^(2 - e) in
// [100, 1000). With g the table's 10^(2 - e), rounded up by less than one unit,
// g * x / 2^128 for x < 2^64 exceeds the exact value by less than 2^-64: when
// the bits below the point reach 2^-64, the exact value is not whole and its
// integer part is the computed one. x = (2c + 1) << beta < 2^63 (beta is 6 to
// 9 for every exponent), and z = (c + 1/2) * d < 2^63.
//
// At most one multiple of 1000 (a digit fewer) fits in a width below 1000: the
// largest one below z fits when z's remainder r and its fraction stay below d,
// which r + 2 <= floor(d) ensures even if d is a hair below the integer
// computed; r > floor(d) rules it out. Otherwise the answer is the multiple of
// 100 nearest to v: it lies less than 50 <= d / 2 from v, so inside the
// interval whatever its ends, and as v is not whole there is no tie.
[[gnu::always_inline]] inline bool shortest_one_product(std::uint64_t c, int q, Decimal& out) noexcept {
    using u128 = unsigned __int128;
    const int e = floor_log10_pow2(q);
    const int beta = q + floor_log2_pow10(2 - e);
    const std::uint64_t* g = float_powers::table[2 - e - float_powers::k_min];
    // The upper end, (2c + 1) * 2^(q - 1) * 10^(2 - e), to 64 bits below the point.
    const std::uint64_t x = (2 * c + 1) << beta;
    const u128 upper = static_cast<u128>(g[0]) * x + static_cast<std::uint64_t>((static_cast<u128>(g[1]) * x) >> 64);
    const auto z = static_cast<std::uint64_t>(upper >> 64);
    if (static_cast<std::uint64_t>(upper) == 0) return false;
    const std::uint64_t width = g[0] >> (63 - beta);
    const std::uint64_t s = z / 1000;
    const std::uint64_t r = z - s * 1000;
    if (r + 2 <= width) {
        out = {s, e + 1};
        return true;
    }
    if (r <= width) return false;
    // v = z - d / 2, as g * x less g * 2^beta is g * (2c << beta). Each term is
    // cut to 64 bits below the point, which can leave the difference one unit
    // above the exact one's cut: a fraction of two units or more still shows
    // that of the exact product to be at least one. g * 2^beta is put together
    // word by word (the bits g[1] gives the low word fill the beta zeros of
    // g[0]'s), as the compiler does not see that a 128-bit shift by beta
    // needs no branch for a count of 64 or more.
    const u128 half = (static_cast<u128>(g[0] >> (64 - beta)) << 64) | (g[0] << beta) | (g[1] >> (64 - beta));
    const u128 value = upper - half;
    if (static_cast<std::uint64_t>(value) <= 1) return false;
    // Half a hundred up, the nearest: v is not whole, so it has no tie.
    out = {(static_cast<std::uint64_t>(value >> 64) + 50) / 100, e};
    return true;
}

// The shortest decimal in the rounding interval of the positive finite double
// with these bits, the one nearest to it when there are two. Whole numbers take
// no road of their own: those below 2^32 are short decimals, and the rest are
// too rare in data to test every double for.
[[gnu::noinline]] Decimal shortest_slow(std::uint64_t bits) noexcept {
    const std::uint64_t fraction = bits & ((std::uint64_t{1} << 52) - 1);
    const int biased = static_cast<int>(bits >> 52);
    std::uint64_t c = fraction;
    int q = 1 - exponent_bias;
    if (biased != 0) {
        c |= std::uint64_t{1} << 52;
        q = biased - exponent_bias;
    }
    // Reading rounds half to even: the ends of the interval belong to an even c.
    const bool even = (c & 1) == 0;
    // At a power of two the next double down is half as far as the next one up.
    const bool lower_closer = fraction == 0 && biased > 1;
    const std::uint64_t cbl = 4 * c - 2 + (lower_closer ? 1 : 0);
    const std::uint64_t cb = 4 * c;
    const std::uint64_t cbr = 4 * c + 2;
    const int k = lower_closer ? floor_log10_three_quarters_pow2(q) : floor_log10_pow2(q);
    const int h = q + floor_log2_pow10(-k) + 1;
    const std::uint64_t* g = float_powers::table[-k - float_powers::k_min];
    const std::uint64_t vbl = round_to_odd(g, cbl << h);
    const std::uint64_t vb = round_to_odd(g, cb << h);
    const std::uint64_t vbr = round_to_odd(g, cbr << h);
    const std::uint64_t lower = vbl + (even ? 0 : 1);
    const std::uint64_t upper = vbr - (even ? 0 : 1);
    // One digit fewer first: of the two neighbours at a ten times coarser step,
    // exactly one inside the interval is the answer.
    const std::uint64_t s = vb / 4;
    if (s >= 10) {
        const std::uint64_t sp = s / 10;
        const bool up_inside = lower <= 40 * sp;
        const bool wp_inside = 40 * sp + 40 <= upper;
        if (up_inside != wp_inside) return {sp + (wp_inside ? 1 : 0), k + 1};
    }
    const bool u_inside = lower <= 4 * s;
    const bool w_inside = 4 * s + 4 <= upper;
    if (u_inside != w_inside) return {s + (w_inside ? 1 : 0), k};
    // Both are inside: the nearer one, the even one on a tie.
    const std::uint64_t mid = 4 * s + 2;
    const bool up = vb > mid || (vb == mid && (s & 1) != 0);
    return {s + (up ? 1 : 0), k};
}

#if defined(__SSE2__)
// The digits of v < 10^17 in seventeen places, leading zeros included, and
// which of them are not '0' (bit i for place i). The sixteen after the first
// are made side by side in one vector, by the same splits as eight_digits
// (8 into 4+4, 4 into 2+2, 2 into 1+1) applied to both halves at once, and
// one compare finds the zeros: the scalar road spent twice the instructions
// on the digits, and counted the leading and the trailing zeros apart.
inline std::uint32_t write_seventeen(char* to, std::uint64_t v) noexcept {
    const std::uint64_t high = v / 100000000;
    const auto first = static_cast<std::uint32_t>(high / 100000000);
    const std::uint64_t middle = high % 100000000;
    const std::uint64_t last = v % 100000000;
    to[0] = static_cast<char>('0' + first);
    // 64-bit lanes: the middle eight digits, then the last eight.
    const __m128i eights = _mm_set_epi64x(static_cast<long long>(last), static_cast<long long>(middle));
    // x / 10^4 as (x * 0xD1B71759) >> 45, exact for every x below 10^8.
    const __m128i high4 = _mm_srli_epi64(_mm_mul_epu32(eights, _mm_set1_epi32(static_cast<int>(0xD1B71759))), 45);
    const __m128i low4 = _mm_sub_epi32(eights, _mm_mul_epu32(high4, _mm_set1_epi32(10000)));
    // 32-bit lanes of four digits each, in text order.
    const __m128i fours = _mm_or_si128(high4, _mm_slli_epi64(low4, 32));
    // The compiler would multiply by these constants with shifts and adds, six
    // instructions for 100 where pmullw is one: it is not shown their values.
    __m128i hundred = _mm_set1_epi16(100);
    __m128i ten = _mm_set1_epi16(10);
    asm("" : "+x"(hundred), "+x"(ten));
    // x / 100 for x < 10^4 as (x * 5243) >> 19, the upper half of each lane being zero.
    const __m128i high2 = _mm_srli_epi16(_mm_mulhi_epu16(fours, _mm_set1_epi16(5243)), 3);
    const __m128i low2 = _mm_sub_epi16(fours, _mm_mullo_epi16(high2, hundred));
    const __m128i twos = _mm_or_si128(high2, _mm_slli_epi32(low2, 16));
    // x / 10 for x < 100 as (x * 6554) >> 16.
    const __m128i high1 = _mm_mulhi_epu16(twos, _mm_set1_epi16(6554));
    const __m128i low1 = _mm_sub_epi16(twos, _mm_mullo_epi16(high1, ten));
    const __m128i ones = _mm_or_si128(high1, _mm_slli_epi16(low1, 8));
    const __m128i text = _mm_add_epi8(ones, _mm_set1_epi8('0'));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 1), text);
    const auto zero_places = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(ones, _mm_setzero_si128())));
    return ((~zero_places & 0xFFFF) << 1) | (first != 0 ? 1 : 0);
}
#else
// The same, eight digits at a time in a word.
inline std::uint32_t write_seventeen(char* to, std::uint64_t v) noexcept {
    const std::uint64_t high = v / 100000000;
    const auto first = static_cast<std::uint32_t>(high / 100000000);
    to[0] = static_cast<char>('0' + first);
    const std::uint64_t middle = int_text_detail::eight_digits(static_cast<std::uint32_t>(high % 100000000));
    const std::uint64_t last = int_text_detail::eight_digits(static_cast<std::uint32_t>(v % 100000000));
    int_text_detail::store_lowest_first(to + 1, middle);
    int_text_detail::store_lowest_first(to + 9, last);
    std::uint32_t nonzero = first != 0 ? 1 : 0;
    for (int i = 0; i < 16; ++i) nonzero |= (to[1 + i] != '0' ? 1u : 0u) << (1 + i);
    return nonzero;
}
#endif

// Fixed-size copies: the caller's room (max_float_text) covers their overrun,
// and fixed sizes compile to a few moves instead of a call.
inline void copy16(char* to, const char* from) noexcept { std::memcpy(to, from, 16); }

// Below 2^32 a double is at most 2^-22 from any decimal that reads back as it,
// so two such decimals are at most 2^-21, less than 10^-6, apart. When the
// decimal m / 1000 reads back as x, every other one lies within 10^-6 of it, and
// so has its last digit at 10^-4 or lower (m / 1000 is at least 10^-3, and the
// powers of ten it lies between are a multiple of 10^-3 away): m / 1000 has the
// fewest digits, and its digits are x's text. Short decimals (7.25, -925.009, a
// price, a setting) are most of the floats data holds: written from m, they skip
// the search and its layout, at the cost of a multiplication, a division and a
// test for the others.
constexpr std::uint64_t short_decimal_limit_bits = std::uint64_t{0x41F} << 52;  // 2^32

// The text of a positive x below 2^32 at `p` when it is a decimal of at most
// three places; nullptr (nothing written) otherwise.
[[gnu::always_inline]] inline char* put_short_decimal(char* p, double x) noexcept {
    // Added to 1.5 * 2^52, the product is rounded to a whole number, which the
    // low bits of the sum then hold: no conversions to and from an integer.
    constexpr double rounder = 6755399441055744.0;
    const double sum = x * 1000.0 + rounder;
    const double nearest = sum - rounder;
    // The division rounds to nearest, ties to even, as reading does.
    if (nearest / 1000.0 != x) return nullptr;
    const std::uint64_t m = std::bit_cast<std::uint64_t>(sum) & ((std::uint64_t{1} << 51) - 1);
    const std::uint64_t whole = m / 1000;
    const auto part = static_cast<std::uint32_t>(m - whole * 1000);
    p += write_int(p, static_cast<std::int64_t>(whole));
    *p++ = '.';
    // Three places stored, as many kept as the last nonzero one needs; "0" for none.
    p[0] = static_cast<char>('0' + part / 100);
    int_text_detail::write_pair(p + 1, part % 100);
    const std::uint32_t kept = part % 100 != 0 ? (part % 10 != 0 ? 3 : 2) : 1;
    return p + kept;
}

constexpr std::uint64_t infinity_bits = std::uint64_t{0x7FF} << 52;

// The text of the positive d at `p`; the end of the text.
[[gnu::always_inline]] inline char* put_decimal(char* p, Decimal d) noexcept {
    // All seventeen places are written, leading and trailing zeros included, at
    // the same cost whatever the digits; the shortest digits run from the first
    // nonzero place to the last.
    char places[48];
    const std::uint32_t nonzero = write_seventeen(places, d.digits);
    // The digits of a nonzero number are never all zero.
    if (nonzero == 0) __builtin_unreachable();
    const int lead = std::countr_zero(nonzero);
    const int past_last = std::bit_width(nonzero);
    const char* digits = places + lead;
    const int n = past_last - lead;
    const int point = d.exponent + 17 - lead;  // digits before the decimal point
    // Python's repr: positional from 1e-4 up to below 1e16, scientific beyond.
    if (point > -4 && point <= 16) {
        if (point <= 0) {
            std::memcpy(p, "0.000000", 8);
            p += 2 - point;
            copy16(p, digits);
            copy16(p + 16, digits + 16);
            p += n;
        } else if (n <= point) {
            copy16(p, digits);
            copy16(p + n, "0000000000000000");
            p += point;
            std::memcpy(p, ".0", 2);
            p += 2;
        } else {
            copy16(p, digits);
            p[point] = '.';
            copy16(p + point + 1, digits + point);
            p += n + 1;
        }
        return p;
    }
    p[0] = digits[0];
    p[1] = '.';
    if (n > 1) {
        copy16(p + 2, digits + 1);
        p += n + 1;
    } else {
        p[2] = '0';
        p += 3;
    }
    const int exponent = point - 1;
    int mag = exponent < 0 ? -exponent : exponent;
    p[0] = 'e';
    p[1] = exponent < 0 ? '-' : '+';
    p += 2;
    if (mag >= 100) {
        *p++ = static_cast<char>('0' + mag / 100);
        mag %= 100;
    }
    write_digits(p + 2, static_cast<std::uint64_t>(mag), 2);
    return p + 2;
}

// The doubles the one product cannot tell, powers of two and subnormals: rare,
// and out of line, reached by a jump from the end of put_finite, so that the
// common road calls nothing and keeps no register of its caller's.
[[gnu::noinline]] char* put_slow(char* p, std::uint64_t magnitude) noexcept {
    return put_decimal(p, shortest_slow(magnitude));
}

// The text of a finite x at `at`; the end of the text. Inlined into both
// writers below, so that the JSON writer's test for the values it writes as
// null is the only one, and its floats cost one call.
[[gnu::always_inline]] inline char* put_finite(char* at, double x) noexcept {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    const std::uint64_t magnitude = bits & ~(std::uint64_t{1} << 63);
    char* p = at;
    // The sign is stored either way and kept only for a negative number: no
    // branch to mispredict on data of mixed signs.
    *p = '-';
    p += bits >> 63;
    if (magnitude == 0) {
        std::memcpy(p, "0.0", 3);
        return p + 3;
    }
    if (magnitude < short_decimal_limit_bits) {
        if (char* end = put_short_decimal(p, std::bit_cast<double>(magnitude))) return end;
    }
    const std::uint64_t fraction = magnitude & ((std::uint64_t{1} << 52) - 1);
    const int biased = static_cast<int>(magnitude >> 52);
    Decimal d;
    if (fraction != 0 && biased != 0 &&
        shortest_one_product(fraction | (std::uint64_t{1} << 52), biased - exponent_bias, d))
        return put_decimal(p, d);
    return put_slow(p, magnitude);
}

}  // namespace

std::size_t format_float_to(char* at, double x) noexcept {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(x);
    const std::uint64_t magnitude = bits & ~(std::uint64_t{1} << 63);
    if (magnitude < infinity_bits) return static_cast<std::size_t>(put_finite(at, x) - at);
    if (magnitude > infinity_bits) {
        std::memcpy(at, ".nan", 4);
        return 4;
    }
    char* p = at;
    if (bits >> 63) *p++ = '-';
    std::memcpy(p, ".inf", 4);
    return static_cast<std::size_t>(p - at) + 4;
}

std::string format_float(double x) {
    char buf[max_float_text];
    return std::string(buf, format_float_to(buf, x));
}

void append_float(OutBuffer& out, double x) {
    char* at = out.tail(max_float_text);
    out.commit(format_float_to(at, x));
}

char* put_json_float(char* at, double x) noexcept {
    if ((std::bit_cast<std::uint64_t>(x) & ~(std::uint64_t{1} << 63)) >= infinity_bits) {
        std::memcpy(at, "null", 4);
        return at + 4;
    }
    return put_finite(at, x);
}

void write_json_float(OutBuffer& out, double x) {
    char* at = out.tail(max_float_text);
    out.commit(static_cast<std::size_t>(put_json_float(at, x) - at));
}

}  // namespace corvane::encode
