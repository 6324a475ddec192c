// Decimal text of integers too large for 64 bits written with a base prefix or a
// leading-zero octal form. GMP's conversion is subquadratic, so a hostile literal of
// megabytes of hex digits costs milliseconds; without GMP a limb-based multiply-add
// serves (quadratic, but in 10^9 steps). Also the binary magnitude of decimal text,
// from which the Python layer builds numbers longer than its text-conversion limit,
// and the decimal text of a binary magnitude, from which it writes them.
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "resolver/resolve.hpp"

// The build decides whether GMP is used (CORVANE_HAVE_GMP); nothing here probes for it.
#if defined(CORVANE_HAVE_GMP)
#include <gmp.h>
#endif

namespace corvane::resolver {

namespace {

int digit_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

#if !defined(CORVANE_HAVE_GMP)
// Little-endian limbs of 10^9, the top one never 0 (none for the number 0):
// limbs = limbs * factor + addend.
void multiply_add(std::vector<std::uint32_t>& limbs, std::uint32_t factor, std::uint32_t addend) {
    std::uint64_t carry = addend;
    for (auto& limb : limbs) {
        std::uint64_t x = static_cast<std::uint64_t>(limb) * factor + carry;
        limb = static_cast<std::uint32_t>(x % 1'000'000'000u);
        carry = x / 1'000'000'000u;
    }
    if (carry) limbs.push_back(static_cast<std::uint32_t>(carry));
}

std::string decimal_text(const std::vector<std::uint32_t>& limbs) {
    if (limbs.empty()) return "0";
    std::string out = std::to_string(limbs.back());
    for (std::size_t i = limbs.size() - 1; i-- > 0;) {
        std::string part = std::to_string(limbs[i]);
        out.append(9 - part.size(), '0');
        out.append(part);
    }
    return out;
}

std::string convert_digits(std::string_view digits, int base) {
    std::vector<std::uint32_t> limbs;
    for (char c : digits) {
        int d = digit_value(c);
        multiply_add(limbs, static_cast<std::uint32_t>(base), d < base ? static_cast<std::uint32_t>(d) : 0);
    }
    return decimal_text(limbs);
}
#else
// The decimal text of `z`, which the caller still owns and clears.
std::string decimal_of(const mpz_t z) {
    std::string out(mpz_sizeinbase(z, 10) + 2, '\0');
    mpz_get_str(out.data(), 10, z);
    out.resize(std::char_traits<char>::length(out.c_str()));
    return out;
}

std::string convert_digits(std::string_view digits, int base) {
    // mpz_set_str wants a clean digit string: characters outside the base count as 0.
    std::string clean;
    clean.reserve(digits.size());
    for (char c : digits) clean.push_back(digit_value(c) < base ? c : '0');
    if (clean.empty()) return "0";
    mpz_t z;
    mpz_init(z);
    mpz_set_str(z, clean.c_str(), base);
    std::string out = decimal_of(z);
    mpz_clear(z);
    return out;
}
#endif

#if !defined(CORVANE_HAVE_GMP)
std::vector<std::uint8_t> decimal_magnitude(std::string_view digits) {
    // Little-endian limbs of 2^32, fed nine decimal digits at a time.
    std::vector<std::uint32_t> limbs;
    std::size_t i = 0;
    while (i < digits.size()) {
        std::size_t take = std::min<std::size_t>(9, digits.size() - i);
        std::uint64_t scale = 1, chunk = 0;
        for (std::size_t k = 0; k < take; ++k, ++i) {
            scale *= 10;
            int d = digit_value(digits[i]);
            chunk = chunk * 10 + static_cast<std::uint64_t>(d < 10 ? d : 0);
        }
        std::uint64_t carry = chunk;
        for (auto& limb : limbs) {
            std::uint64_t x = static_cast<std::uint64_t>(limb) * scale + carry;
            limb = static_cast<std::uint32_t>(x);
            carry = x >> 32;
        }
        if (carry) limbs.push_back(static_cast<std::uint32_t>(carry));
    }
    std::vector<std::uint8_t> out;
    out.reserve(limbs.size() * 4);
    for (std::uint32_t limb : limbs)
        for (int b = 0; b < 4; ++b) out.push_back(static_cast<std::uint8_t>(limb >> (8 * b)));
    while (!out.empty() && out.back() == 0) out.pop_back();
    return out;
}
#else
std::vector<std::uint8_t> decimal_magnitude(std::string_view digits) {
    std::string clean;
    clean.reserve(digits.size());
    for (char c : digits) clean.push_back(digit_value(c) < 10 ? c : '0');
    if (clean.empty()) return {};
    mpz_t z;
    mpz_init(z);
    mpz_set_str(z, clean.c_str(), 10);
    std::vector<std::uint8_t> out((mpz_sizeinbase(z, 2) + 7) / 8);
    std::size_t count = 0;
    mpz_export(out.data(), &count, -1, 1, 0, 0, z);
    mpz_clear(z);
    out.resize(count);
    return out;
}
#endif

#if !defined(CORVANE_HAVE_GMP)
std::string magnitude_decimal(std::span<const std::uint8_t> magnitude) {
    // Fed 32 bits at a time from the top into limbs of 10^9: limbs * 2^32 + word
    // stays within 64 bits per limb.
    std::vector<std::uint32_t> limbs;
    std::size_t top = magnitude.size();
    while (top > 0) {
        std::size_t take = top % 4 == 0 ? 4 : top % 4;
        std::uint32_t word = 0;
        for (std::size_t k = 0; k < take; ++k) word = word << 8 | magnitude[top - 1 - k];
        top -= take;
        std::uint64_t carry = word;
        const std::uint64_t scale = std::uint64_t{1} << (8 * take);
        for (auto& limb : limbs) {
            std::uint64_t x = static_cast<std::uint64_t>(limb) * scale + carry;
            limb = static_cast<std::uint32_t>(x % 1'000'000'000u);
            carry = x / 1'000'000'000u;
        }
        while (carry) {
            limbs.push_back(static_cast<std::uint32_t>(carry % 1'000'000'000u));
            carry /= 1'000'000'000u;
        }
    }
    return decimal_text(limbs);
}
#else
std::string magnitude_decimal(std::span<const std::uint8_t> magnitude) {
    if (magnitude.empty()) return "0";
    mpz_t z;
    mpz_init(z);
    mpz_import(z, magnitude.size(), -1, 1, 0, 0, magnitude.data());
    std::string out = decimal_of(z);
    mpz_clear(z);
    return out;
}
#endif

// Base 60 as PyYAML reads integers: a first piece of any size, then pieces of at most
// 59. Nothing for other texts (a later piece of 60 or more is left as written).
std::optional<std::string> sexagesimal_to_decimal(std::string_view body) {
    std::size_t colon = body.find(':');
    std::string_view first = body.substr(0, colon);
    if (first.empty() || first.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    std::vector<std::uint8_t> later;
    for (std::size_t start = colon + 1; start <= body.size();) {
        std::size_t next = body.find(':', start);
        std::string_view piece = body.substr(start, next == std::string_view::npos ? next : next - start);
        if (piece.empty() || piece.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
        unsigned value = 0;
        for (char c : piece) {
            value = value * 10 + static_cast<unsigned>(c - '0');
            if (value > 59) return std::nullopt;
        }
        later.push_back(static_cast<std::uint8_t>(value));
        if (next == std::string_view::npos) break;
        start = next + 1;
    }
#if defined(CORVANE_HAVE_GMP)
    // first * 60^k + the later pieces read as base-60 digits, in GMP's digit letters.
    std::string rest;
    rest.reserve(later.size());
    for (std::uint8_t d : later)
        rest.push_back(d < 10   ? static_cast<char>('0' + d)
                       : d < 36 ? static_cast<char>('A' + d - 10)
                                : static_cast<char>('a' + d - 36));
    std::string head(first);
    mpz_t z, r, p;
    mpz_inits(z, r, p, nullptr);
    mpz_set_str(z, head.c_str(), 10);
    mpz_set_str(r, rest.c_str(), 60);
    mpz_ui_pow_ui(p, 60, later.size());
    mpz_mul(z, z, p);
    mpz_add(z, z, r);
    std::string out = decimal_of(z);
    mpz_clears(z, r, p, nullptr);
    return out;
#else
    std::vector<std::uint32_t> limbs;
    for (char c : first) multiply_add(limbs, 10, static_cast<std::uint32_t>(c - '0'));
    for (std::uint8_t d : later) multiply_add(limbs, 60, d);
    return decimal_text(limbs);
#endif
}

}  // namespace

BigMagnitude big_int_magnitude(std::string_view text) {
    BigMagnitude m;
    std::string digits;
    digits.reserve(text.size());
    for (char c : text) {
        if (c == '-' && digits.empty())
            m.negative = true;
        else if (c >= '0' && c <= '9')
            digits.push_back(c);
    }
    m.bytes = decimal_magnitude(digits);
    return m;
}

std::string big_int_decimal(std::span<const std::uint8_t> magnitude, bool negative) {
    std::string out = magnitude_decimal(magnitude);
    if (negative && out != "0") out.insert(out.begin(), '-');
    return out;
}

std::optional<std::string> prefixed_int_to_decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    bool negative = false;
    if (text[0] == '+' || text[0] == '-') {
        negative = text[0] == '-';
        text.remove_prefix(1);
        if (text.empty()) return std::nullopt;
    }
    std::string storage;
    std::string_view body = strip_underscores(text, storage);
    if (body.size() < 2) return std::nullopt;
    if (body.find(':') != std::string_view::npos) {
        auto out = sexagesimal_to_decimal(body);
        if (out && negative) out->insert(out->begin(), '-');
        return out;
    }
    int base = 0;
    std::string_view digits;
    if (body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
        base = 16;
        digits = body.substr(2);
    } else if (body[0] == '0' && (body[1] == 'o' || body[1] == 'O')) {
        base = 8;
        digits = body.substr(2);
    } else if (body[0] == '0' && (body[1] == 'b' || body[1] == 'B')) {
        base = 2;
        digits = body.substr(2);
    } else if (body[0] == '0' && body.find_first_not_of("0123456789") == std::string_view::npos) {
        base = 8;
        digits = body.substr(1);
    } else {
        return std::nullopt;
    }
    std::string out = convert_digits(digits, base);
    if (negative) out.insert(out.begin(), '-');
    return out;
}

}  // namespace corvane::resolver
