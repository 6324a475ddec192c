// The scanner's step: stream start, white space, comments and tabs between tokens,
// the end of input, the dispatch on the next character in block context, document
// markers and directives.
#include "scanner/scanner.hpp"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/utf8.hpp"

namespace corvane::scanner {

// The reader has already stepped past a byte order mark; has_bom copies that fact into the output.
// The indent and sequence-flag stacks start with room for 16 levels.
Scanner::Scanner(std::string_view text, ScanOptions options) : reader_(text), keep_comments_(options.keep_comments) {
    reader_.file_id = options.file_id;
    out_.has_bom = reader_.has_bom;
    indents_.reserve(16);
    sequence_flags_.reserve(16);
}

std::expected<void, ScanError> Scanner::fetch_next_token() {
    if (step()) return {};
    // A failed step leaves its error in error_, which is moved out here.
    return std::unexpected(std::move(*error_));
}

std::optional<ScanError> Scanner::run_to_end() {
    while (!stream_ended_)
        if (!step()) return std::move(error_);
    return std::nullopt;
}

// Steps until the settled count reaches target. It also returns once something has settled since
// the call and the event list has reached size_cap, which bounds each batch. For example, with 10
// settled, target 100 and cap 50, it returns at the first step after which more than 10 are
// settled and 50 events exist. Returns false on a scan error.
bool Scanner::run_until_settled(std::size_t target, std::size_t size_cap) {
    const std::size_t before = settled();
    while (!stream_ended_) {
        const std::size_t now = settled();
        if (now >= target || (now > before && out_.events.size() >= size_cap)) return true;
        if (!step()) return false;
    }
    return true;
}

std::string hex_code_point(std::uint32_t cp) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    // Six nibble positions are read, but a leading zero is skipped only in the top two, so at
    // least four digits come out. 0x7F gives "007F", 0xFFFE gives "FFFE" and 0x10FFFF gives
    // "10FFFF".
    for (int shift = 20; shift >= 0; shift -= 4) {
        if (shift >= 16 && (cp >> shift) == 0) continue;
        out.push_back(digits[(cp >> shift) & 0xF]);
    }
    return out;
}

// Control characters are refused anywhere in the text before any token is made.
// Only C2 and EF lead bytes can begin a refused multi-byte character, so nothing
// else is decoded; line and column are worked out only after a refusal.
Scanner::Status Scanner::stream_start() {
    stream_started_ = true;
    const std::uint64_t start = reader_.offset;
    const std::string_view text = reader_.text();
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::uint64_t n = text.size();
    // Starts after any byte order mark. After a flagged byte that is not refused, the loop
    // continues and the block skip resumes at the next byte.
    for (std::uint64_t i = start; i < n; ++i) {
#if defined(__SSE2__)
        // Most blocks hold nothing that needs a look: skip 16 bytes at a time while
        // no byte is a control character other than tab, LF and CR, nor DEL, nor a
        // C2 or EF lead byte.
        while (i + 16 <= n) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            // min(v, 0x1F) equals v exactly when a byte is at most 0x1F unsigned, so this marks
            // the control bytes 0x00 to 0x1F.
            const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x1F)), v);
            const __m128i allowed = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
            const __m128i flagged =
                _mm_or_si128(_mm_andnot_si128(allowed, control),
                             _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)),
                                          _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xC2))),
                                                       _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xEF))))));
            const int mask = _mm_movemask_epi8(flagged);
            if (mask != 0) {
                // The lowest set bit of the mask is the first flagged byte. Breaking with i there
                // hands that byte to the byte-by-byte checks below.
                i += static_cast<std::uint64_t>(__builtin_ctz(static_cast<unsigned>(mask)));
                break;
            }
            i += 16;
        }
        // The block skip reached the end, so nothing is left to check. Fewer than 16 remaining
        // bytes are checked one at a time.
        if (i >= n) break;
#endif
        unsigned char b = p[i];
        // UINT32_MAX stands for nothing refused, since no code point reaches it.
        std::uint32_t refused = UINT32_MAX;
        if (b < 0x20) {
            if (b != '\t' && b != '\n' && b != '\r') refused = b;
        } else if (b == 0x7F) {
            refused = b;
        } else if (b == 0xC2) {
            // C2 followed by 80 to 9F encodes U+0080 to U+009F, so the second byte equals the code
            // point. U+0085, the next line character, is allowed.
            if (i + 1 < n && p[i + 1] >= 0x80 && p[i + 1] <= 0x9F && p[i + 1] != 0x85) refused = p[i + 1];
        } else if (b == 0xEF) {
            // EF BF BE and EF BF BF encode U+FFFE and U+FFFF.
            if (i + 2 < n && p[i + 1] == 0xBF && (p[i + 2] == 0xBE || p[i + 2] == 0xBF))
                refused = p[i + 2] == 0xBE ? 0xFFFE : 0xFFFF;
        }
        if (refused == UINT32_MAX) continue;
        std::uint32_t line = 0, column = 0;
        // Line and column are found only on failure, by recounting from the start. An LF right
        // after a CR adds no line, so CRLF counts once. The j == start test stops the lookback at
        // the first byte after the mark. The column counts characters by skipping continuation
        // bytes.
        for (std::uint64_t j = start; j < i; ++j) {
            if (p[j] == '\n') {
                if (j == start || p[j - 1] != '\r') ++line;
                column = 0;
            } else if (p[j] == '\r') {
                ++line;
                column = 0;
            } else if (!is_continuation(p[j])) {
                ++column;
            }
        }
        return fail(Message::DisallowedControl, Span{reader_.file_id, line, column, i}, hex_code_point(refused));
    }
    // The span starts after the byte order mark, if there is one.
    emit(TokenKind::StreamStart, reader_.span());
    return true;
}

// White space, line breaks and comments up to the next token.
Scanner::Status Scanner::skip_to_token() {
    // The flag describes only the white space before the token this call leads up to.
    tab_before_token_ = false;
    while (!reader_.at_end()) {
        int b = reader_.cur();
        if (b == ' ') {
            reader_.skip_spaces();
        } else if (b == '\t') {
            if (!in_flow()) {
                // In block context a tab is only recorded, so later code can refuse it where a tab
                // may not separate.
                tab_before_token_ = true;
            } else if (reader_.column == 0) {
                // Indentation inside a flow collection may not be made of tabs, but a
                // line that only closes or separates entries is fine.
                int next = reader_.byte_after_blanks(reader_.offset);
                // A tab at column 0 inside a flow collection is accepted only when the line is
                // empty or its first other character is a flow indicator such as ']' or ','.
                if (!(next < 0 || is_break(next) || is_flow_indicator(next)))
                    return fail(Message::TabIndentation, reader_.span());
            }
            reader_.advance_ascii();
        } else if (is_break(b)) {
            reader_.consume_line_break();
            on_document_start_line_ = false;
            tab_before_token_ = false;
            // A simple key candidate cannot span lines. Once a break takes the reader past the
            // candidate's line it is dropped, and a failed drop ends the step.
            if (simple_key_.state != SimpleKey::State::None && simple_key_.line != reader_.line && !drop_simple_key())
                return false;
            // In block context each new line may start a simple key; in flow context the
            // permission is left unchanged.
            if (!in_flow()) simple_key_allowed_ = true;
        } else if (b == '#') {
            std::uint64_t at = reader_.offset;
            // '#' begins a comment only at the start of the text, right after the byte order mark,
            // or after a blank or a line break. Otherwise the loop stops, and block_dispatch
            // refuses the '#' as a comment without white space.
            bool starts_comment = at == 0 || (at == 3 && reader_.has_bom) || is_blank(reader_.byte_at(at - 1)) ||
                                  is_break(reader_.byte_at(at - 1));
            if (!starts_comment) break;
            Span hash = reader_.span();
            reader_.advance_ascii();
            if (reader_.cur() == ' ') reader_.advance_ascii();
            std::uint64_t from = reader_.offset;
            // The comment runs to the line break or the end. The break is left for the next round
            // of the loop, which counts the line.
            std::uint64_t to = from + find_line_break(reader_.data() + from, reader_.size() - from);
            reader_.advance_to(to);
            if (keep_comments_) {
                // Trailing white space is trimmed, and the body is copied into the Comment's own
                // string.
                std::string_view body = utf8::trim_end(reader_.text().substr(from, to - from));
                out_.comments.push_back(Comment{std::string(body), hash});
            }
        } else {
            break;
        }
    }
    return true;
}

// Grows the event list ahead of need, by what the part scanned so far says the
// whole text will take: a large list is then copied once or twice instead of at
// every doubling, and not much room is left unused.
void Scanner::reserve_ahead() {
    auto& events = out_.events;
    // Taking at least 1 avoids dividing by zero before any byte is read.
    const std::uint64_t scanned = std::max<std::uint64_t>(reader_.offset, 1);
    const double per_byte = static_cast<double>(events.size()) / static_cast<double>(scanned);
    // For 1000 events after 10000 of 1000000 bytes, per_byte is 0.1, so the estimate is 0.1 ×
    // 1000000 × 1.1 + 1024 = 111024.
    const auto estimate = static_cast<std::size_t>(per_byte * static_cast<double>(reader_.size()) * 1.1) + 1024;
    // Growing to at least 1.5 times the current capacity keeps growth geometric even when the
    // estimate is too low.
    events.reserve(std::max(estimate, events.capacity() + events.capacity() / 2));
}

Scanner::Status Scanner::step() {
    // The first step only checks the text for refused characters and emits StreamStart.
    if (!stream_started_) return stream_start();
    // Except when streaming, the list grows ahead of need once fewer than 64 free slots remain.
    if (!streaming_ && out_.events.capacity() - out_.events.size() < 64) reserve_ahead();
    // Taken before the skip, so the code can tell whether the skip crossed onto a new line.
    const std::uint32_t start_line = reader_.line;
    if (!skip_to_token() || !drop_long_simple_key()) return false;
    // A pending property for a key has to be followed by more content on its own line.
    if (pending_key_property_ && (reader_.at_end() || reader_.line != pending_key_property_->line))
        return fail(Message::PropertyUnderIndented, *pending_key_property_);

    if (!reader_.at_end()) {
        if (in_flow()) {
            // Flow content that continues on a new line has to pass flow_line_indented.
            if (reader_.line > start_line && !flow_line_indented())
                return fail(Message::FlowUnderIndented, reader_.span());
        } else {
            block_end_emitted_ = false;
            // Closes every block that is indented deeper than the column of the next token.
            unroll_indent(reader_.column);
            // A block sequence ends at its own column when the next item there is not an entry.
            if (in_block_sequence_ && static_cast<std::int64_t>(reader_.column) == indent_ &&
                !(reader_.cur() == '-' && is_blank_break_or_end(reader_.peek()))) {
                emit(TokenKind::BlockEnd, reader_.span());
                pop_indent();
            }
        }
    }

    if (reader_.at_end()) {
        // Once StreamEnd has been emitted, further steps succeed without emitting anything.
        if (stream_ended_) return true;
        if (in_flow()) return fail(Message::UnclosedFlow, reader_.span());
        if (!drop_simple_key()) return false;
        // Every open block is closed before StreamEnd.
        unroll_indent(-1);
        stream_ended_ = true;
        emit(TokenKind::StreamEnd, reader_.span());
        return true;
    }
    return in_flow() ? flow_dispatch() : block_dispatch();
}

Scanner::Status Scanner::block_dispatch() {
    const int c = reader_.cur();
    // Tags and anchors come before a node, so they keep the after-value state for the node they
    // introduce.
    if (c != '!' && c != '&') after_block_value_ = false;
    // The after-entry state is read once and cleared, so it only covers the token right after an
    // entry.
    const bool previous_was_entry = after_block_entry_;
    after_block_entry_ = false;

    // Document markers and directives count only at column 0.
    if (reader_.column == 0) {
        if (c == '.' && reader_.looking_at_marker("...")) {
            // "..." followed by anything but a blank, a break or the end, as in "...x", is the
            // start of a plain scalar.
            if (is_blank_break_or_end(reader_.char_after_marker())) return document_end();
            directives_allowed_ = false;
            return plain_scalar();
        }
        if (c == '%') {
            // directives_allowed_ becomes false at the first other token and becomes true again
            // only after a document end.
            if (!directives_allowed_) return fail(Message::DirectiveNotAllowed, reader_.span());
            directive();
            return true;
        }
    }
    directives_allowed_ = false;

    switch (c) {
        case '!':
            return tag();
        case '"':
            return double_quoted();
        case '#':
            return fail(Message::CommentNeedsWhitespace, reader_.span());
        case '&':
            return anchor_or_alias(false);
        case '\'':
            return single_quoted();
        case '*':
            return anchor_or_alias(true);
        case ',':
            return fail(Message::PlainStartsWithComma, reader_.span());
        case '-':
            // "- " is an entry. "---" at column 0 followed by a blank, a break or the end starts a
            // document. Anything else, such as "-5", is plain.
            if (is_blank_break_or_end(reader_.peek())) return block_entry(previous_was_entry);
            if (reader_.column == 0 && reader_.looking_at_marker("---") &&
                is_blank_break_or_end(reader_.char_after_marker())) {
                document_start();
                return true;
            }
            return plain_scalar();
        case ':':
            // ':' counts as the value indicator only before a blank, a break or the end; ":x" is
            // plain.
            if (is_blank_break_or_end(reader_.peek())) return value();
            return plain_scalar();
        case '>':
            return block_scalar(false);
        case '|':
            return block_scalar(true);
        case '?':
            if (is_blank_break_or_end(reader_.peek())) return explicit_key();
            return plain_scalar();
        case '@':
        case '`':
            return fail(Message::ReservedIndicator, reader_.span(), static_cast<char>(c));
        case '%':
            // Reached only when '%' is not at column 0 or is passed over by the column-0 check; it
            // may not start a plain scalar.
            return fail(Message::PercentStartsPlain, reader_.span());
        case '[':
            return flow_collection_start(false);
        case '{':
            return flow_collection_start(true);
        case ']':
            return flow_collection_end(false);
        case '}':
            return flow_collection_end(true);
        default:
            return plain_scalar();
    }
}

void Scanner::document_start() {
    // Every open block is closed, and the indent returns to -1 for the new document.
    unroll_indent(-1);
    indent_ = -1;
    Span span = reader_.span();
    reader_.skip_marker();
    simple_key_allowed_ = false;
    // Cleared by the next line break in skip_to_token.
    on_document_start_line_ = true;
    emit(TokenKind::DocumentStart, span);
}

Scanner::Status Scanner::document_end() {
    unroll_indent(-1);
    indent_ = -1;
    Span span = reader_.span();
    reader_.skip_marker();
    int next = reader_.byte_after_blanks(reader_.offset);
    // Only blanks followed by a comment, a line break or the end may follow "...". The error
    // points at the marker.
    if (!(next < 0 || is_break(next) || next == '#')) return fail(Message::ContentAfterDocumentEnd, span);
    simple_key_allowed_ = false;
    // Directives may appear again before the next document.
    directives_allowed_ = true;
    emit(TokenKind::DocumentEnd, span);
    return true;
}

// The directive's text is kept as written (comments included); the decoder and the
// composer give it meaning.
void Scanner::directive() {
    // A directive closes every open block. Its text runs from after the '%' to the line break.
    unroll_indent(-1);
    Span span = reader_.span();
    reader_.advance_ascii();
    std::uint64_t from = reader_.offset;
    std::uint64_t to = from + find_line_break(reader_.data() + from, reader_.size() - from);
    reader_.advance_to(to);
    simple_key_allowed_ = false;
    // The text is a view of the input, not owned. Its end offset is the '%' itself rather than the
    // end of the text.
    emit_text(TokenKind::Directive, span, reader_.text().substr(from, to - from), false, span.offset);
}

}  // namespace corvane::scanner
