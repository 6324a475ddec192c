// Block-at-a-time helpers behind the reader: finding the next stop byte and counting
// characters over a stretch, 16 bytes per round where SSE2 is there.
#include "scanner/reader.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace corvane::scanner {

std::size_t count_characters(const char* p, std::size_t n) noexcept {
    std::size_t count = 0, i = 0;
#if defined(__SSE2__)
    // Continuation bytes are 0x80..0xBF, that is below -64 as signed bytes.
    // The lanes are summed in the vector: the baseline instruction set has no
    // population count, and the library call standing in for one cost more.
    const __m128i limit = _mm_set1_epi8(-64), one = _mm_set1_epi8(1);
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        __m128i sums = _mm_sad_epu8(_mm_and_si128(_mm_cmplt_epi8(v, limit), one), _mm_setzero_si128());
        count += 16 - static_cast<std::size_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
    }
#endif
    for (; i < n; ++i) count += !is_continuation(static_cast<unsigned char>(p[i]));
    return count;
}

std::size_t find_any_of(const char* p, std::size_t n, char a, char b, char c, char d) noexcept {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a), vb = _mm_set1_epi8(b), vc = _mm_set1_epi8(c), vd = _mm_set1_epi8(d);
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb)),
                                   _mm_or_si128(_mm_cmpeq_epi8(v, vc), _mm_cmpeq_epi8(v, vd)));
        int mask = _mm_movemask_epi8(hit);
        if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    for (; i < n; ++i)
        if (p[i] == a || p[i] == b || p[i] == c || p[i] == d) return i;
    return n;
}

std::size_t find_line_break(const char* p, std::size_t n) noexcept { return find_any_of(p, n, '\n', '\r', '\n', '\r'); }

}  // namespace corvane::scanner
