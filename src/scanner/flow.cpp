// Flow collections: brackets, entries, the nesting limit, and the dispatch while a
// flow collection is open, with the rules that keep entries apart.
#include "common/limits.hpp"
#include "scanner/scanner.hpp"

namespace corvane::scanner {

namespace {
// There is a next character and it may continue a plain scalar in flow context.
bool plain_safe(int b) noexcept { return b >= 0 && !is_blank_break_or_end(b) && !is_flow_indicator(b); }
}  // namespace

// Opens a "[" or "{". The depth check comes before any state changes. Entering flow from block
// context records the starting line and block indent and saves a possible simple key. Each level
// pushes its kind and the enclosing entry's flow_value_seen_, and flow_collection_end pops both,
// so the new level starts with no ':' seen and the outer entry's state comes back on close.
Scanner::Status Scanner::flow_collection_start(bool mapping) {
    const Span span = reader_.span();
    if (!depth_left()) return fail(Message::NestingTooDeep, span, static_cast<std::uint64_t>(limits::max_depth));
    if (!in_flow()) {
        flow_start_line_ = span.line;
        flow_block_indent_ = indent_;
        save_simple_key();  // the collection may turn out to be a block mapping key
    }
    reader_.advance_ascii();
    ++flow_level_;
    flow_kinds_.push_back(mapping);
    flow_values_.push_back(flow_value_seen_);
    flow_value_seen_ = false;
    simple_key_allowed_ = true;
    flow_entry_has_content_ = false;
    flow_entry_complete_ = false;
    flow_explicit_key_ = false;
    // What closed an earlier collection does not adjoin the first entry of this one.
    after_json_node_ = false;
    emit(mapping ? TokenKind::FlowMappingStart : TokenKind::FlowSequenceStart, span);
    return true;
}

// A closed collection counts as its entry's content and completes it. In flow_dispatch, anything
// then other than ',', ':', a closer or '#' is a missing comma, e.g. "[[a] b]".
Scanner::Status Scanner::flow_collection_end(bool mapping) {
    const Span span = reader_.span();
    const char bracket = mapping ? '}' : ']';
    if (!in_flow()) return fail(Message::CloseWithoutOpen, span, bracket);
    reader_.advance_ascii();
    --flow_level_;
    const bool opened_mapping = flow_kinds_.back();
    flow_kinds_.pop_back();
    flow_value_seen_ = flow_values_.back();
    flow_values_.pop_back();
    if (opened_mapping != mapping) return fail(Message::MismatchedFlow, span, bracket, opened_mapping ? '{' : '[');
    flow_entry_has_content_ = true;
    flow_entry_complete_ = true;
    after_json_node_ = true;
    simple_key_allowed_ = false;
    flow_entry_line_ = span.line;
    emit(mapping ? TokenKind::FlowMappingEnd : TokenKind::FlowSequenceEnd, span);
    // Back in block context, only a line end, the end of input, a comment or ':' may follow on the
    // line. A ':' makes the collection a key, which must close on the line it opened on, so "[a,\n
    // b]: c" is refused.
    if (!in_flow()) {
        int next = reader_.byte_after_blanks(reader_.offset);
        if (!(next < 0 || is_break(next) || next == '#' || next == ':'))
            return fail(Message::ContentAfter, reader_.span(), after_flow_collection);
        if (reader_.line != flow_start_line_ && next == ':') return fail(Message::MultilineFlowKey, span);
    }
    return true;
}

// A ',' with nothing since the last ',' or the opening bracket is refused, so both "[a,,b]" and
// "[,a]" fail. Each entry then starts again with no content, no explicit key and no ':' seen.
Scanner::Status Scanner::flow_entry() {
    const Span span = reader_.span();
    if (!flow_entry_has_content_) return fail(Message::EmptyFlowEntry, span);
    reader_.advance_ascii();
    flow_entry_has_content_ = false;
    flow_entry_complete_ = false;
    flow_explicit_key_ = false;
    flow_value_seen_ = false;
    simple_key_allowed_ = true;
    emit(TokenKind::FlowEntry, span);
    return true;
}

Scanner::Status Scanner::flow_dispatch() {
    const int c = reader_.cur();
    const Span here = reader_.span();
    // A "---" or "..." at column 0 followed by a blank, a break or the end would end the document,
    // so inside an open collection it is refused.
    if (reader_.column == 0 && (reader_.looking_at_marker("---") || reader_.looking_at_marker("...")) &&
        is_blank_break_or_end(reader_.char_after_marker()))
        return fail(Message::MarkerInFlow, here);

    // On the line held in flow_closing_line_, only a closing bracket or ',' may come.
    if (here.line == flow_closing_line_ && c != ']' && c != '}' && c != ',')
        return fail(Message::FlowUnderIndented, here);

    // The flag is read and cleared here, so it affects only the token directly after the node that
    // set it.
    const bool was_json_node = after_json_node_;
    after_json_node_ = false;

    if (flow_entry_complete_ && c != '#' && c != ',' && c != ':' && c != ']' && c != '}') {
        // A '-' or '?' followed by a blank is dealt with (and refused) below.
        if (!((c == '-' || c == '?') && !plain_safe(reader_.peek()))) return fail(Message::MissingComma, here);
    }
    // In a flow sequence, a ':' after a completed implicit key must stay on the line where that
    // entry ended, so "[[a]\n: b]" is refused; entries opened by '?' are exempt.
    if (c == ':' && flow_entry_complete_ && !flow_explicit_key_ && !flow_kinds_.back() && flow_entry_line_ != here.line)
        return fail(Message::FlowSequenceKeyLines, here);

    Status ok;
    switch (c) {
        case '!':
            ok = tag();
            break;
        case '"':
            ok = double_quoted();
            break;
        case '#':
            return fail(Message::CommentNeedsWhitespace, here);
        case '&':
            ok = anchor_or_alias(false);
            break;
        case '\'':
            ok = single_quoted();
            break;
        case '*':
            ok = anchor_or_alias(true);
            break;
        case ',':
            return flow_entry();
        case '-':
            // '-' begins a plain scalar only when a plain-safe character follows, as in "-1".
            if (!plain_safe(reader_.peek())) return fail(Message::BareDash, here);
            ok = plain_scalar();
            break;
        case ':':
            // A ':' followed by a plain-safe character begins a plain scalar such as ":x". Right
            // after a closing bracket it is the value indicator instead, e.g. "{[a]:b}".
            if (!was_json_node && plain_safe(reader_.peek())) {
                ok = plain_scalar();
                break;
            }
            return value();
        case '?':
            // '?' likewise: "?x" is plain, while "? " or "?" before a flow indicator is an
            // explicit key.
            if (plain_safe(reader_.peek())) {
                ok = plain_scalar();
                break;
            }
            return explicit_key();
        case '@':
        case '`':
            return fail(Message::ReservedIndicator, here, static_cast<char>(c));
        case '%':
            return fail(Message::PercentStartsPlain, here);
        case '|':
        case '>':
            return fail(Message::BlockScalarInFlow, here, static_cast<char>(c));
        case '[':
            return flow_collection_start(false);
        case '{':
            return flow_collection_start(true);
        case ']':
            return flow_collection_end(false);
        case '}':
            return flow_collection_end(true);
        default:
            ok = plain_scalar();
            break;
    }
    // Scalars, tags, anchors and aliases mark the entry as having content, so a following ',' is
    // accepted; the cases that return early set their own state.
    if (ok) flow_entry_has_content_ = true;
    return ok;
}

}  // namespace corvane::scanner
