// Single- and double-quoted scalars: folding, escapes, when the text can stay a view
// between the quotes, and the key and trailing-content checks after the closing quote.
#include <limits>

#include "common/utf8.hpp"
#include "scanner/scanner.hpp"

namespace corvane::scanner {

// An unescaped line break inside quotes: one space, or one line feed per empty line.
Scanner::Status Scanner::fold_quoted_line_break(std::int64_t block_indent, std::string& text) {
    // The reader must be on the unescaped line break. For "a\n  b" no empty line is counted and
    // one space is added; for "a\n\n  b" one is counted and one '\n' is added instead.
    reader_.consume_line_break();
    std::uint32_t empty_lines = 0;
    for (;;) {
        reader_.skip_spaces();
        int c = reader_.cur();
        if (is_break(c)) {
            ++empty_lines;
            reader_.consume_line_break();
            continue;
        }
        // Indentation is only spaces, so skip_spaces stops at a tab. A tab-led line is counted as
        // empty only if blanks alone run to its break; otherwise the tab sits before content.
        if (c == '\t') {
            // A line of blanks that starts with a tab is still empty.
            std::uint64_t at = reader_.offset;
            while (is_blank(reader_.byte_at(at))) ++at;
            if (is_break(reader_.byte_at(at))) {
                reader_.advance_to(at);
                ++empty_lines;
                reader_.consume_line_break();
                continue;
            }
        }
        break;
    }
    // The column is taken where the spaces end, before any tab, so a tab cannot supply
    // indentation. At the end of input there is no check here; the caller's next search then
    // reports the scalar as unterminated.
    if (!reader_.at_end() && static_cast<std::int64_t>(reader_.column) <= block_indent)
        return fail(Message::QuotedUnderIndented, reader_.span());
    // Blanks, tabs included, between the indentation and the content are not part of the text.
    reader_.skip_blanks();
    if (empty_lines == 0)
        text.push_back(' ');
    else
        text.append(empty_lines, '\n');
    return true;
}

// The state is captured before the quote is consumed, because key permission and the preceding tab
// refer to where the scalar begins.
Scanner::QuotedOpening Scanner::open_quoted() {
    QuotedOpening o;
    o.start = reader_.span();
    o.key_allowed = simple_key_allowed_;
    o.tab_at_start = tab_before_token_;
    // Continuation lines go right of the block collection around it, in a flow
    // collection too.
    o.block_indent = in_flow() ? flow_block_indent_ : indent_;
    reader_.advance_ascii();  // the opening quote
    // This is the first byte after the quote, where an unowned value's view begins.
    o.content_start = reader_.offset;
    return o;
}

// The text is still a view between the quotes unless an escape or fold made it owned.
Scanner::Status Scanner::close_quoted(const QuotedOpening& o, std::uint64_t from, std::uint64_t at, bool owned,
                                      std::string& text, ScalarStyle style) {
    std::string_view value;
    // An owned text already holds everything before from, so only the last stretch up to the
    // closing quote is added.
    if (owned) {
        text.append(reader_.data() + from, at - from);
        value = out_.arena.store(text);
    } else {
        value = std::string_view(reader_.data() + o.content_start, at - o.content_start);
    }
    reader_.advance_to(at);
    // The reader ends just past the closing quote; finish_quoted takes that offset as the scalar's
    // end.
    reader_.advance_ascii();  // the closing quote
    return finish_quoted(o.start, o.key_allowed, o.tab_at_start, value, owned, style);
}

Scanner::Status Scanner::single_quoted() {
    const QuotedOpening opening = open_quoted();
    const Span start = opening.start;
    const std::int64_t block_indent = opening.block_indent;
    const char* const data = reader_.data();
    const std::uint64_t size = reader_.size();

    bool owned = false;
    std::string& text = scratch_;
    for (;;) {
        const std::uint64_t from = reader_.offset;
        // find_any_of takes four bytes, so the quote is passed twice to search for just three.
        const std::uint64_t at = from + find_any_of(data + from, size - from, '\'', '\'', '\n', '\r');
        if (at >= size) return fail(Message::UnterminatedSingle, start);
        const int b = static_cast<unsigned char>(data[at]);
        if (b == '\'') {
            // A doubled quote stands for one quote: 'it''s' gives it's and makes the text owned,
            // with both bytes skipped.
            if (reader_.byte_at(at + 1) == '\'') {
                if (!owned) {
                    text.clear();
                    owned = true;
                }
                text.append(data + from, at - from);
                text.push_back('\'');
                reader_.advance_to(at);
                reader_.advance_ascii(2);
                continue;
            }
            return close_quoted(opening, from, at, owned, text, ScalarStyle::SingleQuoted);
        }
        // A line break: blanks before it are dropped, then the break folds.
        if (!owned) {
            text.clear();
            owned = true;
        }
        text.append(data + from, at - from);
        while (!text.empty() && is_blank(static_cast<unsigned char>(text.back()))) text.pop_back();
        reader_.advance_to(at);
        if (!fold_quoted_line_break(block_indent, text)) return false;
        // This runs after the fold has moved the reader to the next line's content, so a document
        // marker there ends the scan with MarkerInQuoted.
        if (reader_.at_document_marker()) return fail(Message::MarkerInQuoted, start);
    }
}

Scanner::Status Scanner::read_unicode_escape(int digits, Span start, std::string& text) {
    std::uint32_t cp = 0;
    for (int i = 0; i < digits; ++i) {
        if (reader_.at_end()) return fail(Message::IncompleteUnicodeEscape, start);
        int v = utf8::hex_digit_value(reader_.cur());
        if (v < 0) {
            const Span at = reader_.span();
            const std::uint64_t from = reader_.offset;
            // advance steps over one whole character, so the message quotes a multi-byte character
            // in full.
            reader_.advance();
            return fail(Message::InvalidHexDigit, at, reader_.text().substr(from, reader_.offset - from));
        }
        cp = cp * 16 + static_cast<std::uint32_t>(v);
        reader_.advance_ascii();
    }
    // JSON writes a character past U+FFFF as two \u escapes, a high surrogate and a
    // low one: together they are that character. Any other surrogate stays refused.
    if (digits == 4 && utf8::is_high_surrogate(cp) && reader_.cur() == '\\' && reader_.peek() == 'u') {
        std::uint32_t low = 0;
        int k = 2;
        for (; k < 6; ++k) {
            const int v = utf8::hex_digit_value(reader_.peek(static_cast<std::size_t>(k)));
            if (v < 0) break;
            low = low * 16 + static_cast<std::uint32_t>(v);
        }
        if (k == 6 && utf8::is_low_surrogate(low)) {
            reader_.advance_ascii(6);
            cp = utf8::from_surrogates(cp, low);
        }
    }
    // This also refuses eight-digit values past the Unicode range, such as \UFFFFFFFF.
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF)
        return fail(Message::InvalidCodePoint, start, hex_code_point(cp));
    utf8::append(text, cp);
    return true;
}

Scanner::Status Scanner::double_quoted() {
    const QuotedOpening opening = open_quoted();
    const Span start = opening.start;
    const std::int64_t block_indent = opening.block_indent;
    const char* const data = reader_.data();
    const std::uint64_t size = reader_.size();

    bool owned = false;
    std::string& text = scratch_;
    // Where a line break cuts the text back to: blanks typed before a break are
    // dropped, blanks produced by escapes are not.
    std::size_t kept_end = 0;
    // kept_end moves to just after the stretch's last non-blank, so a blank-only stretch leaves it
    // where the previous escape ended. After "a\t  " followed by a break, the escaped tab stays
    // and the two typed spaces are cut.
    auto take_stretch = [&](std::uint64_t from, std::uint64_t at) {
        if (!owned) {
            text.clear();
            owned = true;
        }
        std::uint64_t last = at;
        while (last > from && is_blank(static_cast<unsigned char>(data[last - 1]))) --last;
        text.append(data + from, at - from);
        if (last > from) kept_end = text.size() - (at - last);
    };

    for (;;) {
        const std::uint64_t from = reader_.offset;
        const std::uint64_t at = from + find_any_of(data + from, size - from, '"', '\\', '\n', '\r');
        if (at >= size) return fail(Message::UnterminatedDouble, start);
        const int b = static_cast<unsigned char>(data[at]);
        if (b == '"') {
            return close_quoted(opening, from, at, owned, text, ScalarStyle::DoubleQuoted);
        }
        take_stretch(from, at);
        reader_.advance_to(at);
        if (b != '\\') {
            // Cutting back to kept_end drops typed blanks before the break and keeps blanks that
            // escapes produced.
            text.resize(kept_end);
            if (!fold_quoted_line_break(block_indent, text)) return false;
            if (reader_.at_document_marker()) return fail(Message::MarkerInQuoted, start);
            continue;
        }
        reader_.advance_ascii();  // the backslash
        if (reader_.at_end()) return fail(Message::UnterminatedEscape, start);
        const int e = reader_.cur();
        char32_t produced = 0;
        switch (e) {
            case '0':
                produced = 0x00;
                break;
            case 'a':
                produced = 0x07;
                break;
            case 'b':
                produced = 0x08;
                break;
            case 't':
            // A backslash followed by a literal tab yields a tab, the same as \t.
            case '\t':
                produced = 0x09;
                break;
            case 'n':
                produced = 0x0A;
                break;
            case 'v':
                produced = 0x0B;
                break;
            case 'f':
                produced = 0x0C;
                break;
            case 'r':
                produced = 0x0D;
                break;
            case 'e':
                produced = 0x1B;
                break;
            case ' ':
                produced = 0x20;
                break;
            case '"':
                produced = 0x22;
                break;
            case '/':
                produced = 0x2F;
                break;
            case '\\':
                produced = 0x5C;
                break;
            case 'N':
                produced = 0x85;
                break;
            case '_':
                produced = 0xA0;
                break;
            case 'L':
                produced = 0x2028;
                break;
            case 'P':
                produced = 0x2029;
                break;
            case 'x':
            case 'u':
            case 'U':
                reader_.advance_ascii();
                if (!read_unicode_escape(e == 'x' ? 2 : e == 'u' ? 4 : 8, start, text)) return false;
                // Everything an escape produces counts as kept, so \x20 before a line break
                // survives the fold.
                kept_end = text.size();
                continue;
            case '\n':
            case '\r':
                // An escaped line break joins the lines without a space; further
                // empty lines still count, and indentation does not matter.
                reader_.consume_line_break();
                // Only empty lines add text here. No space joins the lines, and the next line's
                // indentation is skipped without the block_indent check.
                reader_.skip_spaces();
                while (is_break(reader_.cur())) {
                    text.push_back('\n');
                    reader_.consume_line_break();
                    reader_.skip_spaces();
                }
                kept_end = text.size();
                if (reader_.at_document_marker()) return fail(Message::MarkerInQuoted, start);
                continue;
            default: {
                const Span at_char = reader_.span();
                const std::uint64_t char_start = reader_.offset;
                reader_.advance();
                // The whole character after the backslash is quoted, so "\q" reports "unknown
                // escape character: '\q'".
                return fail(Message::UnknownEscape, at_char,
                            reader_.text().substr(char_start, reader_.offset - char_start));
            }
        }
        // utf8::append encodes the value, so \N adds the two-byte form of U+0085. Every escape
        // letter is one ASCII byte, which advance_ascii then steps over.
        utf8::append(text, produced);
        reader_.advance_ascii();
        kept_end = text.size();
    }
}

// Only spaces, not tabs, may sit between the closing quote and a ':' that makes the scalar an
// implicit key, as in "a" : 1. In flow, a ':' before a flow indicator counts too. Inside an
// explicit flow key no implicit key is tried. end_offset stays the key's end, while the reader
// moves to the ':'.
Scanner::Status Scanner::finish_quoted(Span start, bool allowed, bool tab_at_start, std::string_view text, bool owned,
                                       ScalarStyle style) {
    simple_key_allowed_ = false;
    const std::uint64_t end_offset = reader_.offset;
    const bool flow = in_flow();
    if (allowed && (!flow || !flow_explicit_key_)) {
        std::uint64_t at = end_offset;
        while (reader_.byte_at(at) == ' ') ++at;
        const int next = reader_.byte_at(at + 1);
        if (reader_.byte_at(at) == ':' && (is_blank_break_or_end(next) || (flow && is_flow_indicator(next)))) {
            reader_.advance_ascii(at - end_offset);
            return complete_implicit_key(start, tab_at_start, text, owned, end_offset, style);
        }
    }
    if (!flow) {
        // In block context only a comment, line break, end or a ':' that did not form a key may
        // follow the scalar. A scalar at the mapping's column that is not a key then lacks its
        // ':'.
        const int next = reader_.byte_after_blanks(end_offset);
        if (!(next < 0 || is_break(next) || next == '#' || next == ':'))
            return fail(Message::ContentAfter, reader_.span(), after_quoted_scalar);
        if (at_mapping_column(start.column)) return fail(Message::MissingValueIndicator, start);
    }
    emit_text(TokenKind::Scalar, start, text, owned, end_offset, style);
    // In flow, the scalar completes the current entry, and flow_entry_line_ records the line it
    // began on.
    if (flow) {
        flow_entry_complete_ = true;
        after_json_node_ = true;
        flow_entry_line_ = start.line;
    }
    return true;
}

}  // namespace corvane::scanner
