// Float text. std::to_chars gives the shortest digits in scientific form; we take
// the digits and the exponent apart and lay them out ourselves, so the result does
// not depend on the C library's notation choices or on the locale.
#include "encode/float_text.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

namespace corvane::encode {

std::size_t format_float_to(char* at, double x) noexcept {
    char* p = at;
    if (std::isnan(x)) {
        std::memcpy(p, ".nan", 4);
        return 4;
    }
    if (std::isinf(x)) {
        if (x < 0) *p++ = '-';
        std::memcpy(p, ".inf", 4);
        return static_cast<std::size_t>(p - at) + 4;
    }
    if (std::signbit(x)) {
        *p++ = '-';
        x = -x;
    }
    // Shortest round-trip digits as d[.ddd]e[+-]XX; zero comes out as "0e+00".
    char sci[max_float_text];
    auto res = std::to_chars(sci, sci + sizeof sci, x, std::chars_format::scientific);
    const char* e = static_cast<const char*>(std::memchr(sci, 'e', static_cast<std::size_t>(res.ptr - sci)));
    char digits[20];
    std::size_t n = 0;
    for (const char* q = sci; q < e; ++q)
        if (*q != '.') digits[n++] = *q;
    int exp = 0;
    std::from_chars(e + (e[1] == '+' ? 2 : 1), res.ptr, exp);

    if (exp >= -4 && exp <= 15) {
        if (exp < 0) {
            *p++ = '0';
            *p++ = '.';
            for (int i = -1; i > exp; --i) *p++ = '0';
            std::memcpy(p, digits, n);
            p += n;
        } else {
            std::size_t whole = static_cast<std::size_t>(exp) + 1;
            if (n <= whole) {
                std::memcpy(p, digits, n);
                p += n;
                for (std::size_t i = n; i < whole; ++i) *p++ = '0';
                *p++ = '.';
                *p++ = '0';
            } else {
                std::memcpy(p, digits, whole);
                p += whole;
                *p++ = '.';
                std::memcpy(p, digits + whole, n - whole);
                p += n - whole;
            }
        }
        return static_cast<std::size_t>(p - at);
    }
    *p++ = digits[0];
    *p++ = '.';
    if (n > 1) {
        std::memcpy(p, digits + 1, n - 1);
        p += n - 1;
    } else {
        *p++ = '0';
    }
    *p++ = 'e';
    *p++ = exp < 0 ? '-' : '+';
    int mag = exp < 0 ? -exp : exp;
    if (mag >= 100) *p++ = static_cast<char>('0' + mag / 100);
    *p++ = static_cast<char>('0' + mag / 10 % 10);
    *p++ = static_cast<char>('0' + mag % 10);
    return static_cast<std::size_t>(p - at);
}

std::string format_float(double x) {
    char buf[max_float_text];
    return std::string(buf, format_float_to(buf, x));
}

void append_float(OutBuffer& out, double x) {
    char* at = out.tail(max_float_text);
    out.commit(format_float_to(at, x));
}

void write_json_float(OutBuffer& out, double x) {
    if (!std::isfinite(x)) {
        out.append_inline("null");
        return;
    }
    append_float(out, x);
}

}  // namespace corvane::encode
