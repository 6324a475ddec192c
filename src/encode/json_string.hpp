// JSON string literals. The common case, a member name or short value of at
// most thirty-two bytes with nothing to escape, is written inline at the caller, into
// room it has set aside; the rest goes to the escaping loop.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/out_buffer.hpp"

namespace corvane::encode {

namespace json_string_detail {

#if defined(__SSE2__)
// The bytes among sixteen that stop a plain copy, one bit each: controls, the
// quote, the backslash and 0xE2, the lead byte of U+2028 and U+2029.
inline unsigned stop_mask(__m128i v) noexcept {
    const __m128i below = _mm_set1_epi8(0x1F);
    const __m128i hit =
        _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, below), below),
                     _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')),
                                  _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')),
                                               _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xE2))))));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
}

// The same with every byte past ASCII among the stops: one compare fewer, for
// text that is nearly always ASCII; the caller looks again at text it stops.
inline unsigned ascii_stop_mask(__m128i v) noexcept {
    const __m128i hit =
        _mm_or_si128(_mm_cmplt_epi8(v, _mm_set1_epi8(0x20)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('"')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\\'))));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

}  // namespace json_string_detail

// Room put_short_json_string needs.
inline constexpr std::size_t short_json_string_room = 34;

// Most member names and words are at most thirty-two bytes: such a text is read
// as two overlapping pieces (never past its end), tested for stops at once and, when
// there is none, written whole with its quotes at `d` (room for
// short_json_string_room bytes). Past what it wrote, or nullptr (nothing written)
// for a text that needs the long road.
[[gnu::always_inline]] inline char* put_short_json_string(char* d, std::string_view text) noexcept {
#if defined(__SSE2__)
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    if (n > 16) {
        // Seventeen to thirty-two bytes: two overlapping blocks of sixteen.
        if (n > 32) return nullptr;
        const __m128i front = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i back = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16));
        if ((json_string_detail::stop_mask(front) | json_string_detail::stop_mask(back)) != 0) return nullptr;
        d[0] = '"';
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 1), front);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 1 + n - 16), back);
        d[n + 1] = '"';
        return d + n + 2;
    }
    if (n < 4) {
        // Names such as "id": the first, middle and last byte cover one to
        // three bytes without reading past them; spaces fill the rest.
        if (n == 0) {
            std::memcpy(d, "\"\"", 2);
            return d + 2;
        }
        const unsigned char first = p[0];
        const unsigned char middle = p[n / 2];
        const unsigned char last = p[n - 1];
        const auto word = static_cast<long long>(0x2020202020000000ULL | first | (middle << 8) | (last << 16));
        if (json_string_detail::stop_mask(_mm_set_epi64x(0x2020202020202020LL, word)) != 0) return nullptr;
        d[0] = '"';
        d[1] = static_cast<char>(first);
        d[1 + n / 2] = static_cast<char>(middle);
        d[n] = static_cast<char>(last);
        d[n + 1] = '"';
        return d + n + 2;
    }
    std::uint64_t head = 0;
    std::uint64_t tail = 0;
    if (n >= 8) {
        std::memcpy(&head, p, 8);
        std::memcpy(&tail, p + n - 8, 8);
    } else {
        // Spaces fill the unused half: they never stop the copy.
        std::uint32_t first = 0;
        std::uint32_t last = 0;
        std::memcpy(&first, p, 4);
        std::memcpy(&last, p + n - 4, 4);
        head = first | 0x2020202000000000ULL;
        tail = last | 0x2020202000000000ULL;
    }
    const __m128i both = _mm_set_epi64x(static_cast<long long>(tail), static_cast<long long>(head));
    if (json_string_detail::stop_mask(both) != 0) return nullptr;
    d[0] = '"';
    if (n >= 8) {
        std::memcpy(d + 1, &head, 8);
        std::memcpy(d + 1 + n - 8, &tail, 8);
    } else {
        const auto first = static_cast<std::uint32_t>(head);
        const auto last = static_cast<std::uint32_t>(tail);
        std::memcpy(d + 1, &first, 4);
        std::memcpy(d + 1 + n - 4, &last, 4);
    }
    d[n + 1] = '"';
    return d + n + 2;
#else
    (void)d, (void)text;
    return nullptr;
#endif
}

// The same, called from loops that meet it rarely.
[[gnu::noinline]] inline char* put_short_json_string_out_of_line(char* d, std::string_view text) noexcept {
    return put_short_json_string(d, text);
}

// The same for text whose storage may be read up to thirty-two bytes from its
// start within the page it starts on (a Python str's text, which lies inside the
// allocator's pages). Lengths that change from one string to the next sent
// put_short_json_string's branches the wrong way about every other time, and
// each such turn also threw away the loads the processor had started for the
// items after it: here the text is read, tested and written in one block of
// sixteen bytes whatever its length up to sixteen (two up to thirty-two), and
// only the stops among its own bytes count. Text near the end of a page, and
// text with a stop or a byte past ASCII, goes by put_short_json_string.
[[gnu::always_inline]] inline char* put_short_json_string_in_page(char* d, std::string_view text) noexcept {
#if defined(__SSE2__)
    constexpr std::uintptr_t page = 4096;
    const std::size_t n = text.size();
    if (n > 32 || (reinterpret_cast<std::uintptr_t>(text.data()) & (page - 1)) > page - 32)
        return put_short_json_string_out_of_line(d, text);
    const auto* p = reinterpret_cast<const __m128i*>(text.data());
    const __m128i front = _mm_loadu_si128(p);
    std::uint64_t stops = json_string_detail::ascii_stop_mask(front);
    if (n > 16) {
        const __m128i back = _mm_loadu_si128(p + 1);
        stops |= std::uint64_t{json_string_detail::ascii_stop_mask(back)} << 16;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 17), back);
    }
    if ((stops & ((std::uint64_t{1} << n) - 1)) != 0) return put_short_json_string_out_of_line(d, text);
    d[0] = '"';
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 1), front);
    d[n + 1] = '"';
    return d + n + 2;
#else
    return put_short_json_string(d, text);
#endif
}

// Any text, escaped where it must be.
void write_json_string_escaped(OutBuffer& out, std::string_view text);

// A JSON string literal, quotes included.
inline void write_json_string(OutBuffer& out, std::string_view text) {
    char* d = out.tail(short_json_string_room);
    if (char* end = put_short_json_string(d, text)) {
        out.commit(static_cast<std::size_t>(end - d));
        return;
    }
    write_json_string_escaped(out, text);
}

}  // namespace corvane::encode
