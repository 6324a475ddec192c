// Properties every scan result must have, whatever the input: a whole stream or one
// error, offsets inside the input, line and column agreeing with the offset, views
// equal to the input they point into. Shared by the fuzz target and the C++ tests.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.hpp"
#include "common/utf8.hpp"
#include "scanner/event_list.hpp"

namespace scanner_properties {

using namespace corvane::scanner;

// Line and column of every byte offset, counted independently of the scanner:
// LF, CR and CRLF end lines; continuation bytes add no column; a leading
// byte-order mark is skipped.
struct PositionTable {
    // Both tables are indexed by byte offset from 0 to size inclusive, so the end-of-input offset
    // has a position too; offsets inside a leading byte-order mark get UINT32_MAX, which no
    // scanner span is expected to carry.
    std::vector<std::uint32_t> line, column;
    explicit PositionTable(std::string_view text) : line(text.size() + 1), column(text.size() + 1) {
        std::size_t start = text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
        std::uint32_t l = 0, c = 0;
        for (std::size_t i = 0; i < start; ++i) line[i] = column[i] = UINT32_MAX;
        for (std::size_t i = start; i <= text.size(); ++i) {
            line[i] = l;
            column[i] = c;
            if (i == text.size()) break;
            unsigned char b = static_cast<unsigned char>(text[i]);
            // A CR directly followed by LF does not end the line; the LF does, so CRLF counts
            // once. For "a\r\nb": a is (0,0), CR is (0,1), LF is (0,2), b is (1,0).
            if (b == '\n' || (b == '\r' && !(i + 1 < text.size() && text[i + 1] == '\n'))) {
                ++l;
                c = 0;
            } else if ((b & 0xC0) != 0x80) {
                ++c;
            }
        }
    }
};

// This compares addresses, not contents; an empty view sitting exactly at the end of outer still
// counts as inside.
inline bool inside(std::string_view outer, std::string_view inner) {
    return inner.data() >= outer.data() && inner.data() + inner.size() <= outer.data() + outer.size();
}

// Empty when every property holds; otherwise what failed.
inline std::string check(std::string_view input, const std::expected<EventList, ScanError>& result,
                         std::uint32_t file_id = 0) {
    using corvane::format;
    // Owned texts are held to UTF-8 only when the input itself is UTF-8.
    const bool valid_utf8 = corvane::utf8::validate(input).has_value();
    const PositionTable table(input);
    // The offset bound is tested first so both table lookups stay in range; offset equal to the
    // input size is accepted as end of input.
    auto position_ok = [&](const Span& s) {
        return s.offset <= input.size() && s.file_id == file_id && table.line[s.offset] == s.line &&
               table.column[s.offset] == s.column;
    };
    // For an error result, only the message and the agreement of its span with the table are
    // checked.
    if (!result) {
        const Span& s = result.error().span;
        if (result.error().message.empty()) return "error without a message";
        if (!position_ok(s))
            return format("error span {}:{} @{} disagrees with its offset", s.line, s.column, s.offset);
        return {};
    }
    const auto& events = result->events;
    // A success holds at least the two stream events, StreamStart first and StreamEnd last.
    if (events.size() < 2 || events.front().kind != EventKind::StreamStart ||
        events.back().kind != EventKind::StreamEnd)
        return "not a whole StreamStart..StreamEnd list";
    // Non-inserted events must not move backwards; inserted events take a later ':' offset than
    // the tokens that follow them, so they are kept out of this tracking.
    std::uint64_t last_offset = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const Event& e = events[i];
        const Span s = e.span();
        if ((e.kind == EventKind::StreamStart) != (i == 0) ||
            (e.kind == EventKind::StreamEnd) != (i + 1 == events.size()))
            return format("stray stream event at {}", i);
        if (s.offset > input.size() || e.end_offset() > input.size() || e.end_offset() < s.offset)
            return format("event {} ({}) lies outside the input", i, e.debug_text());
        // Only scalars cover bytes; every other event must have its end equal to its offset.
        if (e.kind != EventKind::Scalar && e.end_offset() != s.offset)
            return format("event {} ({}) is not zero-width", i, e.debug_text());
        // A key confirmed by a later ':' is inserted before the key's first token: it
        // takes the ':''s offset and line but the key's column.
        const bool inserted_key =
            e.kind == EventKind::Key && !e.explicit_key() && i + 1 < events.size() && events[i + 1].offset() < s.offset;
        // An implicit block mapping opened by such a key shares the key's offset, seen as a Key at
        // the same offset followed by an event at an earlier offset.
        const bool inserted_mapping = e.kind == EventKind::MappingStart && !e.flow() && i + 2 < events.size() &&
                                      events[i + 1].kind == EventKind::Key && events[i + 1].offset() == s.offset &&
                                      events[i + 2].offset() < s.offset;
        if (inserted_key || inserted_mapping) {
            // The inserted event must share the line and column of the key's first token, while
            // its line must still match the table at its own offset.
            const Event& first = events[i + (inserted_key ? 1 : 2)];
            if (s.file_id != file_id || table.line[s.offset] != s.line || s.column != first.column() ||
                first.line() != s.line)
                return format("inserted event {} at {}:{} @{} does not match its key", i, s.line, s.column, s.offset);
        } else {
            if (!position_ok(s))
                return format("event {} ({}) at {}:{} @{} disagrees with its offset", i, e.debug_text(), s.line,
                              s.column, s.offset);
            // Only events checked against the table advance last_offset.
            if (s.offset < last_offset) return format("event {} goes back in the input", i);
            last_offset = s.offset;
        }
        // Texts: a view is exactly the input it claims to stand for.
        const std::string_view text = e.text();
        const bool has_text = e.kind == EventKind::Scalar || e.kind == EventKind::Anchor ||
                              e.kind == EventKind::Alias || e.kind == EventKind::Tag || e.kind == EventKind::Directive;
        if (!has_text) {
            if (!text.empty()) return format("event {} carries text", i);
            continue;
        }
        // Non-empty owned text must not alias the input; an empty one is exempt because its
        // pointer carries no bytes.
        if (e.text_owned()) {
            if (!text.empty() && inside(input, text)) return format("owned text of event {} points into the input", i);
            if (valid_utf8 && !corvane::utf8::validate(text).has_value())
                return format("owned text of event {} is not UTF-8", i);
            continue;
        }
        if (!inside(input, text)) return format("view of event {} points outside the input", i);
        // The view must equal this slice by pointer and size, not just by content.
        std::string_view expected;
        const std::uint64_t o = s.offset, end = e.end_offset();
        switch (e.kind) {
            case EventKind::Scalar:
                switch (e.style()) {
                    case ScalarStyle::Plain:
                        expected = input.substr(o, end - o);
                        break;
                    case ScalarStyle::SingleQuoted:
                    case ScalarStyle::DoubleQuoted:
                        // The span includes both quotes and the view excludes them: 'abc' at
                        // offsets 4 to 9 must give a view starting at 5 with size 3.
                        if (end - o < 2) return format("quoted event {} is too short", i);
                        expected = input.substr(o + 1, end - o - 2);
                        break;
                    default:
                        return format("block scalar event {} is a view", i);
                }
                break;
            case EventKind::Tag:
                // A tag's view begins at the offset itself and its length is taken from the text,
                // so only its start is pinned.
                expected = input.substr(o, text.size());
                break;
            default:
                // Anchors, aliases and directives view the input one byte past their sigil.
                expected = input.substr(o + 1, text.size());
                break;  // after "&", "*", "%"
        }
        if (text.data() != expected.data() || text.size() != expected.size())
            return format("view of event {} ({}) is not the input between its offsets", i, e.debug_text());
    }
    // Collections nest: block starts close with BlockEnd, flow starts with their own
    // end, and documents, directives and the stream end stand outside all of them.
    std::string open;
    // open is a stack of opened collections: 'B' for either block kind, '{' or '[' for flow; a
    // BlockEnd closes either block kind.
    for (std::size_t i = 0; i < events.size(); ++i) {
        const Event& e = events[i];
        switch (e.kind) {
            case EventKind::MappingStart:
                open.push_back(e.flow() ? '{' : 'B');
                break;
            case EventKind::SequenceStart:
                open.push_back(e.flow() ? '[' : 'B');
                break;
            case EventKind::BlockEnd:
            case EventKind::MappingEnd:
            case EventKind::SequenceEnd: {
                const char want = e.kind == EventKind::BlockEnd ? 'B' : e.kind == EventKind::MappingEnd ? '{' : '[';
                if (open.empty() || open.back() != want) return format("event {} closes nothing it opened", i);
                open.pop_back();
                break;
            }
            case EventKind::DocumentStart:
            case EventKind::DocumentEnd:
            case EventKind::Directive:
            case EventKind::StreamEnd:
                // Document markers, directives and the stream end must find the stack empty.
                if (!open.empty()) return format("event {} ({}) inside a collection", i, e.debug_text());
                break;
            default:
                break;
        }
    }
    for (std::size_t i = 0; i < result->comments.size(); ++i) {
        const Comment& c = result->comments[i];
        // The offset is checked against the size before indexing, and the comment must start at a
        // '#' byte.
        if (!position_ok(c.span) || c.span.offset >= input.size() || input[c.span.offset] != '#')
            return format("comment {} is not at a '#'", i);
        if (c.text.find_first_of("\r\n") != std::string::npos) return format("comment {} spans lines", i);
        // Offsets must strictly increase, so two comments at the same offset fail.
        if (i > 0 && result->comments[i - 1].span.offset >= c.span.offset)
            return format("comment {} is out of order", i);
    }
    // An empty string reports that every property held.
    return {};
}

}  // namespace scanner_properties
