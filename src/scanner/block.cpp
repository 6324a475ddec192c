// Block structure: opening and closing block collections by indentation, block
// entries, explicit keys, values, and the keys confirmed by a following ':'.
#include "scanner/scanner.hpp"

namespace corvane::scanner {

std::expected<void, Message> Scanner::collection_may_open(std::size_t at) const noexcept {
    if (!in_block_sequence_ && indent_ < 0) return {};
    while (at > 0 && (out_.events[at - 1].kind == EventKind::Anchor || out_.events[at - 1].kind == EventKind::Tag))
        --at;
    const EventKind before = at > 0 ? out_.events[at - 1].kind : EventKind::StreamStart;
    if (in_block_sequence_) {
        if (before == EventKind::SequenceEntry) return {};
        return std::unexpected(Message::SequenceItemWithoutEntry);
    }
    // A "-" here is an item of an indentless sequence, which lives at its mapping's level.
    if (before == EventKind::Key || before == EventKind::Value || before == EventKind::SequenceEntry) return {};
    return std::unexpected(Message::CollectionWithoutIndicator);
}

std::size_t Scanner::drop_front(std::size_t count) {
    // collection_may_open looks back from the settled end over anchors and tags to the
    // event before them: that run and its predecessor stay.
    std::size_t keep = std::min(settled(), out_.events.size());
    while (keep > 0 &&
           (out_.events[keep - 1].kind == EventKind::Anchor || out_.events[keep - 1].kind == EventKind::Tag))
        --keep;
    if (keep == 0) return 0;
    const std::size_t n = std::min(count, keep - 1);
    if (n == 0) return 0;
    out_.events.erase(out_.events.begin(), out_.events.begin() + static_cast<std::ptrdiff_t>(n));
    if (simple_key_.token_number >= n) simple_key_.token_number -= n;
    return n;
}

Scanner::Status Scanner::open_indent(std::uint32_t column, Span span, TokenKind kind) {
    if (on_document_start_line_) return fail(Message::BlockCollectionOnMarkerLine, span);
    if (indent_ >= static_cast<std::int64_t>(column)) return true;
    // A value on its key's line is a scalar or a flow collection; a mapping there
    // ("a: b: c", "a: ? x", "a: : x") has no indentation of its own to end it.
    if (kind == TokenKind::BlockMappingStart && span.line == key_line_) return fail(Message::MappingOnKeyLine, span);
    if (auto may = collection_may_open(out_.events.size()); !may) return fail(may.error(), span);
    // Refused at the indicator, before the rest of a deep line is scanned.
    if (!depth_left()) return fail(Message::NestingTooDeep, span, static_cast<std::uint64_t>(limits::max_depth));
    indents_.push_back(indent_);
    sequence_flags_.push_back(in_block_sequence_);
    in_block_sequence_ = kind == TokenKind::BlockSequenceStart;
    indent_ = static_cast<std::int32_t>(column);
    emit(kind, span);
    return true;
}

void Scanner::pop_indent() {
    // The "?" keys of the level that closes wait no more.
    while (!explicit_keys_.empty() && static_cast<std::int64_t>(explicit_keys_.back()) >= indent_)
        explicit_keys_.pop_back();
    if (indents_.empty()) {
        indent_ = -1;
        in_block_sequence_ = false;
        return;
    }
    indent_ = indents_.back();
    indents_.pop_back();
    in_block_sequence_ = sequence_flags_.back();
    sequence_flags_.pop_back();
}

void Scanner::close_indents(std::int64_t column) {
    while (column < indent_) {
        emit(TokenKind::BlockEnd, reader_.span());
        pop_indent();
        block_end_emitted_ = true;
    }
}

void Scanner::save_simple_key() {
    if (in_flow() || !simple_key_allowed_ || simple_key_.state != SimpleKey::State::None) return;
    simple_key_.token_number = out_.events.size();
    simple_key_.line = reader_.line;
    simple_key_.column = reader_.column;
    simple_key_.offset = reader_.offset;
    simple_key_.state = tab_before_token_ ? SimpleKey::State::PossibleAfterTab : SimpleKey::State::Possible;
    simple_key_.required = at_mapping_column(reader_.column);
}

Scanner::Status Scanner::drop_simple_key() {
    if (simple_key_.state == SimpleKey::State::None) return true;
    simple_key_.state = SimpleKey::State::None;
    if (!simple_key_.required) return true;
    // A property left on an empty value's next line says more about what went wrong.
    if (pending_key_property_ && pending_key_property_->line == simple_key_.line &&
        pending_key_property_->column == simple_key_.column)
        return fail(Message::PropertyUnderIndented, *pending_key_property_);
    return fail(Message::MissingValueIndicator,
                Span{reader_.file_id, simple_key_.line, simple_key_.column, simple_key_.offset});
}

bool Scanner::longer_than_key(std::uint64_t from) const noexcept {
    const std::uint64_t bytes = reader_.offset - from;
    // Characters are counted only when the bytes alone do not decide.
    if (bytes <= limits::max_implicit_key_chars) return false;
    if (bytes > 4 * limits::max_implicit_key_chars) return true;
    return count_characters(reader_.data() + from, bytes) > limits::max_implicit_key_chars;
}

Scanner::Status Scanner::drop_long_simple_key() {
    if (simple_key_.state == SimpleKey::State::None || !longer_than_key(simple_key_.offset)) return true;
    const Span at{reader_.file_id, simple_key_.line, simple_key_.column, simple_key_.offset};
    if (simple_key_.required)
        return fail(Message::LongImplicitKey, at, static_cast<std::uint64_t>(limits::max_implicit_key_chars));
    simple_key_.state = SimpleKey::State::None;
    long_key_ = at;
    return true;
}

Scanner::Status Scanner::block_entry(bool previous_was_entry) {
    const Span span = reader_.span();
    if (tab_before_token_) return fail(Message::TabIndentation, span);
    if (span.line == key_line_) return fail(Message::SequenceOnKeyLine, span);
    if (span.line == property_line_) return fail(Message::EntryAfterProperty, span);
    if (static_cast<std::int64_t>(span.column) > indent_ && in_block_sequence_ && !previous_was_entry &&
        block_end_emitted_)
        return fail(Message::EntryPastSequence, span);
    if (!roll_indent(span.column, span, TokenKind::BlockSequenceStart)) return false;
    reader_.advance_ascii();
    if (reader_.cur() == ' ') reader_.advance_ascii();
    simple_key_allowed_ = true;
    after_block_entry_ = true;
    emit(TokenKind::BlockEntry, span);
    return true;
}

Scanner::Status Scanner::explicit_key() {
    const Span span = reader_.span();
    if (!in_flow()) {
        if (tab_before_token_) return fail(Message::TabIndentation, span);
        if (!roll_indent(span.column, span, TokenKind::BlockMappingStart)) return false;
    }
    if (!in_flow()) explicit_keys_.push_back(span.column);
    reader_.advance_ascii();
    if (!in_flow() && reader_.cur() == '\t') return fail(Message::TabIndentation, reader_.span());
    if (reader_.cur() == ' ') reader_.advance_ascii();
    flow_entry_complete_ = false;
    simple_key_allowed_ = true;
    if (in_flow()) flow_explicit_key_ = true;
    emit_key(span, true);
    return true;
}

Scanner::Status Scanner::value() {
    const Span span = reader_.span();
    if (!in_flow()) {
        SimpleKey key = simple_key_;
        simple_key_.state = SimpleKey::State::None;
        if (key.state != SimpleKey::State::None && key.line == span.line) {
            if (key.state == SimpleKey::State::PossibleAfterTab) return fail(Message::TabIndentation, span);
            // The inserted tokens sit where the key began but take the ':''s offset:
            // they are zero-width marks of a decision made at the ':'.
            Span at_key{span.file_id, span.line, key.column, span.offset};
            auto where = out_.events.begin() + static_cast<std::ptrdiff_t>(key.token_number);
            Event key_event(EventKind::Key, at_key);
            if (pending_key_property_ && pending_key_property_->line == key.line &&
                pending_key_property_->column == key.column)
                pending_key_property_.reset();
            if (indent_ < static_cast<std::int64_t>(key.column)) {
                if (key.line == key_line_) return fail(Message::MappingOnKeyLine, out_.events[key.token_number].span());
                if (!depth_left())
                    return fail(Message::NestingTooDeep, out_.events[key.token_number].span(),
                                static_cast<std::uint64_t>(limits::max_depth));
                if (auto may = collection_may_open(key.token_number); !may)
                    return fail(may.error(), out_.events[key.token_number].span());
                indents_.push_back(indent_);
                sequence_flags_.push_back(in_block_sequence_);
                indent_ = static_cast<std::int32_t>(key.column);
                in_block_sequence_ = false;
                Event both[2] = {make_event(TokenKind::BlockMappingStart, at_key), key_event};
                out_.events.insert(where, both, both + 2);
            } else {
                out_.events.insert(where, key_event);
            }
            key_line_ = span.line;
        } else if (long_key_ && long_key_->line == span.line) {
            return fail(Message::LongImplicitKey, *long_key_,
                        static_cast<std::uint64_t>(limits::max_implicit_key_chars));
        } else {
            if (!roll_indent(span.column, span, TokenKind::BlockMappingStart)) return false;
            while (!explicit_keys_.empty() && explicit_keys_.back() > span.column) explicit_keys_.pop_back();
            if (!explicit_keys_.empty() && explicit_keys_.back() == span.column)
                explicit_keys_.pop_back();
            else
                key_line_ = span.line;
        }
    }
    if (in_flow()) {
        // One ':' per flow entry: a second one means a ',' is missing ("{a: b: c}").
        if (flow_value_seen_) return fail(Message::MissingComma, span);
        flow_value_seen_ = true;
    }
    reader_.advance_ascii();
    if (reader_.cur() == ' ') reader_.advance_ascii();
    flow_entry_complete_ = false;
    flow_explicit_key_ = false;
    // After a ':' in a flow entry no implicit key may begin: the value is a node.
    simple_key_allowed_ = !in_flow();
    if (!in_flow()) after_block_value_ = true;
    emit(TokenKind::Value, span);
    return true;
}

// A plain or quoted scalar followed by a value indicator: Key, the scalar and Value
// in one go. The reader stands on the ':'.
Scanner::Status Scanner::complete_implicit_key(const Span& start, bool tab_at_start, std::string_view text, bool owned,
                                               std::uint64_t end_offset, ScalarStyle style) {
    // Block keys and the keys of flow sequence pairs are bounded; a flow mapping's
    // are not (JSON keys may be long).
    if ((!in_flow() || !flow_kinds_.back()) && longer_than_key(start.offset))
        return fail(Message::LongImplicitKey, start, static_cast<std::uint64_t>(limits::max_implicit_key_chars));
    if (!in_flow()) {
        if (reader_.line != start.line) return fail(Message::MultilineKey, start);
        if (tab_at_start) return fail(Message::TabIndentation, start);
        if (!roll_indent(start.column, start, TokenKind::BlockMappingStart)) return false;
    }
    if (in_flow()) {
        if (flow_value_seen_) return fail(Message::MissingComma, reader_.span());
        flow_value_seen_ = true;
    }
    emit_key(start, false);
    emit_text(TokenKind::Scalar, start, text, owned, end_offset, style);
    if (!in_flow()) {
        key_line_ = reader_.line;
        after_block_value_ = true;
    }
    const Span colon = reader_.span();
    reader_.advance_ascii();
    if (reader_.cur() == ' ') reader_.advance_ascii();
    emit(TokenKind::Value, colon);
    flow_entry_complete_ = false;
    return true;
}

}  // namespace corvane::scanner
