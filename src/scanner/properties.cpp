// Anchors, aliases and tags. The scanner only isolates their text (always a view of
// the input); tag handles and anchor tables are the decoder's business.
#include <cctype>

#include "scanner/scanner.hpp"

namespace corvane::scanner {

namespace {
// Stops a name: white space, line breaks and the flow indicators, in either context.
bool ends_name(int b) noexcept { return is_blank_break_or_end(b) || is_flow_indicator(b); }
// Stops a tag: like a name, but "[" and "{" belong to it.
bool ends_tag(int b) noexcept { return is_blank_break_or_end(b) || b == ',' || b == ']' || b == '}'; }
}  // namespace

std::uint64_t Scanner::name_end(std::uint64_t from) const noexcept {
    while (!ends_name(reader_.byte_at(from))) ++from;
    return from;
}

// Properties between a block mapping's ':' and its value must sit right of the key.
// One at the key's column on a later line may instead begin the next key (the value
// before it being empty); that holds only if a ':' on its line confirms a key that
// begins at it, which the step checks once the line is left.
Scanner::Status Scanner::check_property_column(Span span) {
    if (!after_block_value_ || indent_ < static_cast<std::int64_t>(span.column)) return true;
    const bool starts_key = simple_key_allowed_ && simple_key_.state == SimpleKey::State::None &&
                            indent_ == static_cast<std::int64_t>(span.column);
    if (!starts_key) return fail(Message::PropertyUnderIndented, span);
    if (!pending_key_property_) pending_key_property_ = span;
    return true;
}

Scanner::Status Scanner::anchor_or_alias(bool alias) {
    const Span span = reader_.span();
    if (!alias && !in_flow() && !check_property_column(span)) return false;
    save_simple_key();
    reader_.advance_ascii();
    const std::uint64_t from = reader_.offset;
    const std::uint64_t to = name_end(from);
    if (to == from) return fail(alias ? Message::ExpectedAliasName : Message::ExpectedAnchorName, span);
    reader_.advance_to(to);
    simple_key_allowed_ = false;
    if (alias) {
        if (in_flow()) {
            flow_entry_line_ = reader_.line;
            flow_entry_complete_ = true;
        }
    } else if (!in_flow()) {
        property_line_ = reader_.line;
    }
    emit_text(alias ? TokenKind::Alias : TokenKind::Anchor, span, reader_.text().substr(from, to - from), false,
              span.offset);
    return true;
}

Scanner::Status Scanner::tag() {
    const Span span = reader_.span();
    if (!in_flow()) {
        if (!check_property_column(span)) return false;
        save_simple_key();
        property_line_ = reader_.line;
    }
    reader_.advance_ascii();
    std::uint64_t end;
    if (reader_.cur() == '<') {
        std::uint64_t at = reader_.offset + 1;
        for (;;) {
            int b = reader_.byte_at(at);
            if (b == '>' || is_blank_break_or_end(b)) break;
            ++at;
        }
        if (reader_.byte_at(at) != '>') return fail(Message::UnterminatedVerbatimTag, span);
        if (at == reader_.offset + 1) return fail(Message::EmptyVerbatimTag, span);
        end = at + 1;
    } else {
        // A secondary handle ("!!x"), a named handle ("!e!x") and a primary one ("!x")
        // all run to the same stop characters; the text keeps every "!".
        end = reader_.offset;
        while (!ends_tag(reader_.byte_at(end))) ++end;
        // A tag is written in URI characters, with '%' only before two hex digits.
        for (std::uint64_t at = reader_.offset; at < end; ++at) {
            const int b = reader_.byte_at(at);
            const bool escape =
                b == '%' && std::isxdigit(reader_.byte_at(at + 1)) && std::isxdigit(reader_.byte_at(at + 2));
            if (b >= 0x80 || std::isalnum(b) || escape ||
                std::string_view("-#;/?:@&=+$_.!~*'()[]{}").find(static_cast<char>(b)) != std::string_view::npos)
                continue;
            reader_.advance_to(at);
            return fail(Message::InvalidTagCharacter, reader_.span(), static_cast<char>(b));
        }
    }
    reader_.advance_to(end);
    simple_key_allowed_ = false;
    emit_text(TokenKind::Tag, span, reader_.text().substr(span.offset, end - span.offset), false, span.offset);
    return true;
}

}  // namespace corvane::scanner
