// The scanner's cursor over one input text: byte offset, line and column kept in
// step, line breaks, and the small look-ahead tests the token scanner needs.
// Every syntax character of YAML is ASCII, so tests work on bytes; only column
// counting has to know where a multi-byte character begins.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "scanner/records.hpp"

namespace corvane::scanner {

// Characters counted in a stretch of UTF-8: every byte that is not a continuation byte.
std::size_t count_characters(const char* p, std::size_t n) noexcept;
// The '\n' bytes in [p, p + n). Inline, since the quick reader asks it once a line
// when it keeps positions.
inline std::size_t count_line_feeds(const char* p, std::size_t n) noexcept {
    std::size_t count = 0, i = 0;
#if defined(__SSE2__)
    // Counted per byte lane, the lanes summed before one could pass 255.
    const __m128i line_feed = _mm_set1_epi8('\n');
    while (i + 16 <= n) {
        __m128i lanes = _mm_setzero_si128();
        for (int blocks = 0; blocks < 255 && i + 16 <= n; ++blocks, i += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(v, line_feed));
        }
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
    }
#endif
    for (; i < n; ++i) count += p[i] == '\n';
    return count;
}
// Where a stretch of text ends relative to where it starts: the line feeds in it,
// and the characters after the last of them (all of its characters when it has
// none). Block scalars run to many lines, so both counts go sixteen bytes at a time.
struct LineFeedsAndTail {
    std::size_t line_feeds;
    std::size_t tail_characters;
};
inline LineFeedsAndTail count_lines(const char* p, std::size_t n) noexcept {
    const std::size_t feeds = count_line_feeds(p, n);
    const char* tail = feeds == 0 ? p : static_cast<const char*>(::memrchr(p, '\n', n)) + 1;
    return {feeds, count_characters(tail, static_cast<std::size_t>(p + n - tail))};
}
// Index of the first '\n' or '\r' in [p, p + n), or n.
std::size_t find_line_break(const char* p, std::size_t n) noexcept;
// Index of the first byte equal to one of a, b, c, d in [p, p + n), or n.
std::size_t find_any_of(const char* p, std::size_t n, char a, char b, char c, char d) noexcept;

inline bool is_blank(int b) noexcept { return b == ' ' || b == '\t'; }
inline bool is_break(int b) noexcept { return b == '\n' || b == '\r'; }
// Tab, space, line feed, carriage return, or the end (-1).
inline bool is_blank_break_or_end(int b) noexcept { return b < 0 || b == ' ' || b == '\t' || b == '\n' || b == '\r'; }
inline bool is_flow_indicator(int b) noexcept { return b == ',' || b == '[' || b == ']' || b == '{' || b == '}'; }
inline bool is_continuation(unsigned char b) noexcept { return (b & 0xC0) == 0x80; }

class Reader {
public:
    explicit Reader(std::string_view text) noexcept : text_(text) {
        if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
            has_bom = true;
            offset = 3;
        }
    }

    std::string_view text() const noexcept { return text_; }
    std::size_t size() const noexcept { return text_.size(); }
    const char* data() const noexcept { return text_.data(); }

    bool at_end() const noexcept { return offset >= text_.size(); }
    // The byte at an absolute offset, or -1 (the end sentinel) at or past the end.
    int byte_at(std::uint64_t at) const noexcept {
        return at < text_.size() ? static_cast<unsigned char>(text_[at]) : -1;
    }
    int cur() const noexcept { return byte_at(offset); }
    int peek(std::size_t k = 1) const noexcept { return byte_at(offset + k); }

    Span span() const noexcept { return Span{file_id, line, column, offset}; }

    // One character. Continuation bytes are taken with their lead byte, so the
    // column counts characters.
    void advance() noexcept {
        if (at_end()) return;
        ++offset;
        int guard = 3;
        while (guard-- > 0 && offset < text_.size() && is_continuation(static_cast<unsigned char>(text_[offset])))
            ++offset;
        ++column;
    }
    // n ASCII characters that are not line breaks.
    void advance_ascii(std::size_t n = 1) noexcept {
        offset += n;
        column += static_cast<std::uint32_t>(n);
    }
    // Moves to `to` over a stretch that holds no line break.
    void advance_to(std::uint64_t to) noexcept {
        column += static_cast<std::uint32_t>(count_characters(text_.data() + offset, to - offset));
        offset = to;
    }

    void consume_line_break() noexcept {
        if (cur() == '\r' && peek() == '\n') ++offset;
        ++offset;
        ++line;
        column = 0;
    }
    // Moves to `to`, where the line ends (its line break, or the end of the text), and
    // past the break when there is one: the next line starts at column 0, so the
    // characters before the break need no counting.
    void advance_over_line(std::uint64_t to) noexcept {
        if (to >= text_.size()) {
            advance_to(to);
            return;
        }
        offset = to;
        consume_line_break();
    }

    bool next_is_break_or_end() const noexcept {
        int b = peek();
        return b < 0 || is_break(b);
    }
    bool looking_at_marker(const char* marker) const noexcept {
        return offset + 3 <= text_.size() && text_[offset] == marker[0] && text_[offset + 1] == marker[1] &&
               text_[offset + 2] == marker[2];
    }
    int char_after_marker() const noexcept { return byte_at(offset + 3); }
    void skip_marker() noexcept { advance_ascii(3); }

    void skip_blanks() noexcept {
        std::uint64_t at = offset;
        while (at < text_.size() && is_blank(static_cast<unsigned char>(text_[at]))) ++at;
        column += static_cast<std::uint32_t>(at - offset);
        offset = at;
    }
    void skip_spaces() noexcept {
        std::uint64_t at = offset;
        while (at < text_.size() && text_[at] == ' ') ++at;
        column += static_cast<std::uint32_t>(at - offset);
        offset = at;
    }

    bool at_document_marker() const noexcept {
        return column == 0 && (looking_at_marker("---") || looking_at_marker("...")) &&
               is_blank_break_or_end(char_after_marker());
    }
    // Past tabs and spaces, without moving: is the first other character a ':'?
    bool value_indicator_follows() const noexcept {
        std::uint64_t at = offset;
        while (is_blank(byte_at(at))) ++at;
        return byte_at(at) == ':';
    }
    // The first byte after a run of tabs and spaces starting at `at`.
    int byte_after_blanks(std::uint64_t at) const noexcept {
        while (is_blank(byte_at(at))) ++at;
        return byte_at(at);
    }

    // Skips indentation spaces up to column n, then empty lines (each again with up
    // to n spaces); returns how many line breaks were consumed.
    std::uint32_t count_empty_lines(std::int64_t n) noexcept {
        std::uint32_t count = 0;
        for (;;) {
            while (cur() == ' ' && static_cast<std::int64_t>(column) < n) advance_ascii();
            if (!is_break(cur())) return count;
            consume_line_break();
            ++count;
        }
    }

    std::uint64_t offset = 0;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    std::uint32_t file_id = 0;
    bool has_bom = false;

private:
    std::string_view text_;
};

}  // namespace corvane::scanner
