// Plain scalars: scanning to the end, folding continuation lines, keeping the text a
// view of the input while it is one line, and turning the scalar into a key when a
// value indicator follows it.
#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "scanner/scanner.hpp"

namespace corvane::scanner {

namespace {

// Bytes that stop the fast run inside a plain scalar line. Blanks pass: trailing
// blanks are trimmed once the line has ended, so the run does not break on every
// space between words. Bytes from 0x80 stop it so characters are counted, not bytes.
constexpr std::array<bool, 256> make_stops(bool flow) {
    std::array<bool, 256> t{};
    for (int b : {'\n', '\r', '#', ':'}) t[b] = true;
    for (int b = 0x80; b < 256; ++b) t[b] = true;
    if (flow)
        for (int b : {',', '[', ']', '{', '}'}) t[b] = true;
    return t;
}
constexpr auto block_stops = make_stops(false);
constexpr auto flow_stops = make_stops(true);

}  // namespace

Scanner::Status Scanner::plain_scalar() {
    const Span start = reader_.span();
    const bool key_allowed = simple_key_allowed_;
    const bool tab_at_start = tab_before_token_;
    const std::int64_t parent_indent = indent_;
    const bool flow = in_flow();
    const bool must_be_key = at_mapping_column(start.column);
    const auto& stops = flow ? flow_stops : block_stops;
    const char* const data = reader_.data();
    const std::uint64_t size = reader_.size();

    bool owned = false;
    std::string& text = scratch_;
    std::uint64_t line_start = start.offset;
    std::uint64_t text_end = start.offset;  // end of the last non-blank character so far

    for (;;) {
        // One line of the scalar. Its first character always belongs to it.
        std::uint64_t pos = reader_.offset;
        std::uint32_t column = reader_.column;
        auto take_one = [&] {
            ++pos;
            while (pos < size && is_continuation(static_cast<unsigned char>(data[pos]))) ++pos;
            ++column;
        };
        take_one();
        for (;;) {
#if defined(__SSE2__)
            // Sixteen bytes at a time while none of them stops the run (bytes from
            // 0x80 set the sign bit, which the mask takes as it is).
            while (pos + 16 <= size) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos));
                __m128i hit = _mm_or_si128(
                    _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))),
                    _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('#')), _mm_cmpeq_epi8(v, _mm_set1_epi8(':'))));
                if (flow)
                    hit =
                        _mm_or_si128(hit, _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')),
                                                                    _mm_cmpeq_epi8(v, _mm_set1_epi8('['))),
                                                       _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(']')),
                                                                                 _mm_cmpeq_epi8(v, _mm_set1_epi8('{'))),
                                                                    _mm_cmpeq_epi8(v, _mm_set1_epi8('}')))));
                const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hit) | _mm_movemask_epi8(v));
                if (mask != 0) {
                    const unsigned k = static_cast<unsigned>(__builtin_ctz(mask));
                    pos += k;
                    column += k;
                    break;
                }
                pos += 16;
                column += 16;
            }
#endif
            while (pos < size && !stops[static_cast<unsigned char>(data[pos])]) {
                ++pos;
                ++column;
            }
            if (pos >= size) break;
            const unsigned char b = static_cast<unsigned char>(data[pos]);
            if (b >= 0x80) {
                take_one();
                continue;
            }
            if (b == ':') {
                int next = pos + 1 < size ? static_cast<unsigned char>(data[pos + 1]) : -1;
                if (is_blank_break_or_end(next) || (flow && is_flow_indicator(next))) break;
                take_one();
                continue;
            }
            if (b == '#') {
                if (is_blank(static_cast<unsigned char>(data[pos - 1]))) break;
                take_one();
                continue;
            }
            break;  // a line break, or a flow indicator in flow context
        }
        reader_.offset = pos;
        reader_.column = column;
        std::uint64_t line_end = pos;
        while (line_end > line_start && is_blank(static_cast<unsigned char>(data[line_end - 1]))) --line_end;
        text_end = line_end;
        if (!is_break(reader_.cur())) break;

        // Folding: the scalar goes on if the next non-empty line may continue it.
        reader_.consume_line_break();
        reader_.skip_blanks();
        std::uint32_t empty_lines = 0;
        while (is_break(reader_.cur())) {
            reader_.consume_line_break();
            ++empty_lines;
            reader_.skip_blanks();
        }
        if (reader_.at_end()) break;
        const int c = reader_.cur();
        if (flow && !flow_line_indented()) return fail(Message::FlowUnderIndented, reader_.span());
        if (!flow && static_cast<std::int64_t>(reader_.column) <= parent_indent) break;
        if (!flow && reader_.at_document_marker()) break;
        if (c == '#') break;
        if ((c == ':' || c == '?') && is_blank_break_or_end(reader_.peek())) break;
        if (flow && (c == '[' || c == '{' || c == ',' || c == ']' || c == '}')) break;
        if (!owned) {
            text.clear();
            owned = true;
        }
        text.append(data + line_start, text_end - line_start);
        if (empty_lines == 0)
            text.push_back(' ');
        else
            text.append(empty_lines, '\n');
        line_start = reader_.offset;
    }

    std::string_view value;
    if (owned) {
        text.append(data + line_start, text_end - line_start);
        value = out_.arena.store(text);
    } else {
        value = std::string_view(data + start.offset, text_end - start.offset);
    }
    const bool spans_lines = reader_.line != start.line;

    simple_key_allowed_ = !flow && spans_lines;
    if (!flow && simple_key_.state != SimpleKey::State::None && simple_key_.line != reader_.line && !drop_simple_key())
        return false;

    const int next = reader_.peek();
    const bool value_follows =
        reader_.cur() == ':' && (is_blank_break_or_end(next) || (flow && is_flow_indicator(next)));
    if (value_follows && key_allowed && !(flow && flow_explicit_key_)) {
        bool as_key = true;
        if (!flow && spans_lines) {
            // A ':' left of where the scalar began cannot make it a key; it is scanned
            // next as a value without one.
            if (reader_.column < start.column)
                as_key = false;
            else
                return fail(Message::MultilineKey, start);
        }
        if (as_key) {
            if (flow && !flow_kinds_.back() && spans_lines) return fail(Message::FlowSequenceKeyLines, start);
            return complete_implicit_key(start, tab_at_start, value, owned, text_end, ScalarStyle::Plain);
        }
    } else if (value_follows && flow && !flow_explicit_key_ && spans_lines) {
        return fail(Message::MissingComma, start);
    }

    if (must_be_key) return fail(Message::MissingValueIndicator, start);
    emit_text(TokenKind::Scalar, start, value, owned, text_end, ScalarStyle::Plain);
    if (flow) {
        flow_entry_line_ = start.line;
        flow_entry_complete_ = true;
    }
    return true;
}

}  // namespace corvane::scanner
