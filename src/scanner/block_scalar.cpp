// Literal ("|") and folded (">") block scalars: the header, the content indentation,
// line folding and chomping. Content lines are copied a whole line at a time.
#include "scanner/scanner.hpp"

namespace corvane::scanner {

namespace {
enum class Chomping { Clip, Strip, Keep };

bool only_blanks(const char* text, std::uint64_t size) noexcept {
    for (std::uint64_t i = 0; i < size; ++i)
        if (text[i] != ' ' && text[i] != '\t') return false;
    return true;
}
}  // namespace

Scanner::Status Scanner::block_scalar(bool literal) {
    const Span start = reader_.span();
    const std::int64_t parent = indent_;
    const char* const data = reader_.data();
    const std::uint64_t size = reader_.size();
    if (at_mapping_column(start.column)) return fail(Message::MissingValueIndicator, start);
    reader_.advance_ascii();

    // Header: chomping and indentation indicators in either order, each taken once.
    Chomping chomping = Chomping::Clip;
    bool chomping_seen = false;
    int indicator = 0;
    for (;;) {
        const int c = reader_.cur();
        if ((c == '+' || c == '-') && !chomping_seen) {
            chomping_seen = true;
            chomping = c == '+' ? Chomping::Keep : Chomping::Strip;
        } else if (c >= '1' && c <= '9' && indicator == 0) {
            indicator = c - '0';
        } else {
            break;
        }
        reader_.advance_ascii();
    }
    reader_.skip_blanks();
    if (reader_.cur() == '#') {
        // The header's comment is never recorded: the round-trip writer keeps the
        // header line with the scalar's source text.
        if (!is_blank(reader_.byte_at(reader_.offset - 1)))
            return fail(Message::CommentNeedsWhitespace, reader_.span());
        const std::uint64_t to = reader_.offset + find_line_break(data + reader_.offset, size - reader_.offset);
        reader_.advance_to(to);
    }
    if (is_break(reader_.cur()))
        reader_.consume_line_break();
    else if (!reader_.at_end())
        return fail(Message::ContentAfterBlockHeader, reader_.span());

    // Content indentation: from the indicator, or from the first line that is not
    // empty (looked at without moving).
    std::int64_t content_indent = -1;
    if (indicator != 0) {
        content_indent = parent < 0 ? indicator : parent + indicator;
    } else {
        std::uint64_t at = reader_.offset;
        std::uint64_t widest_empty = 0;
        bool found = false;
        std::uint64_t spaces = 0;
        for (;;) {
            std::uint64_t p = at;
            while (reader_.byte_at(p) == ' ') ++p;
            spaces = p - at;
            const int b = reader_.byte_at(p);
            if (b < 0) break;  // only spaces up to the end: an empty line
            if (!is_break(b)) {
                found = true;
                break;
            }
            widest_empty = std::max(widest_empty, spaces);
            at = p + ((b == '\r' && reader_.byte_at(p + 1) == '\n') ? 2 : 1);
        }
        if (found && static_cast<std::int64_t>(spaces) > parent) {
            if (widest_empty > spaces) return fail(Message::LeadingEmptyLineTooDeep, start);
            content_indent = static_cast<std::int64_t>(spaces);
        }
    }

    std::string& text = scratch_;
    text.clear();
    std::uint64_t trailing_breaks = 0;

    if (content_indent < 0) {
        // No content lines: only blank lines follow before something less indented.
        for (;;) {
            const std::uint64_t line_start = reader_.offset;
            std::uint64_t p = line_start;
            while (is_blank(reader_.byte_at(p))) ++p;
            const int b = reader_.byte_at(p);
            if (!(b < 0 || is_break(b))) break;
            for (std::uint64_t q = reader_.offset; q < p; ++q) {
                if (data[q] == '\t') {
                    reader_.advance_to(q);
                    return fail(Message::TabIndentation, reader_.span());
                }
            }
            reader_.advance_to(p);
            if (b < 0) {
                // A last line of blanks without a line break is still a line.
                if (p > line_start) ++trailing_breaks;
                break;
            }
            reader_.consume_line_break();
            ++trailing_breaks;
        }
    } else {
        std::uint64_t breaks = reader_.count_empty_lines(content_indent);
        if (static_cast<std::int64_t>(reader_.column) == content_indent && !reader_.at_end() &&
            !reader_.at_document_marker()) {
            text.append(breaks, '\n');
            for (;;) {
                const std::uint64_t from = reader_.offset;
                const std::uint64_t to = from + find_line_break(data + from, size - from);
                const int first = reader_.cur();
                const bool more_indented = first == ' ' || first == '\t';
                text.append(data + from, to - from);
                // A last line that ends the input without a break has none for clip or
                // keep to give back, unless it holds only blanks: such a line counts as
                // ended, as a last empty line does.
                const bool had_break = to < size || only_blanks(data + from, to - from);
                reader_.advance_over_line(to);
                const std::uint32_t empty = reader_.count_empty_lines(content_indent);
                if (static_cast<std::int64_t>(reader_.column) == content_indent && !reader_.at_end() &&
                    !reader_.at_document_marker()) {
                    const int next = reader_.cur();
                    const bool next_more_indented = next == ' ' || next == '\t';
                    if (!literal && !more_indented && !next_more_indented && had_break) {
                        if (empty == 0) text.push_back(' ');
                    } else {
                        text.push_back('\n');
                    }
                    text.append(empty, '\n');
                    continue;
                }
                trailing_breaks = empty + (had_break ? 1 : 0);
                break;
            }
        } else {
            trailing_breaks = breaks;
        }
    }

    switch (chomping) {
        case Chomping::Strip:
            break;
        case Chomping::Clip:
            // Clip keeps the last content line's own break and nothing more: a text that
            // ends the input without a break gains none (keep never gives fewer).
            if (!text.empty() && trailing_breaks > 0) text.push_back('\n');
            break;
        case Chomping::Keep:
            text.append(trailing_breaks, '\n');
            break;
    }

    emit_text(TokenKind::Scalar, start, out_.arena.store(text), true, reader_.offset,
              literal ? ScalarStyle::Literal : ScalarStyle::Folded);
    simple_key_allowed_ = true;
    return drop_simple_key();
}

}  // namespace corvane::scanner
