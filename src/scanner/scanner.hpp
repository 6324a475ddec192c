// The token scanner: one text in, events out. Each step skips white space and
// comments, closes the block levels the new position leaves, and scans one item.
// Tokens map one to one onto events, so the scanner writes events straight into the
// list it owns; a key confirmed late is inserted at the index saved for it.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/limits.hpp"
#include "common/text.hpp"
#include "scanner/event_list.hpp"
#include "scanner/messages.hpp"
#include "scanner/reader.hpp"
#include "scanner/records.hpp"

namespace corvane::scanner {

// At least four upper-case hexadecimal digits, as in "U+0001" or "U+1F600".
std::string hex_code_point(std::uint32_t cp);

// A place where an implicit key may have begun (a key led by an anchor, a tag, an
// alias or a flow collection), kept until a ':' on the same line uses it.
struct SimpleKey {
    enum class State : std::uint8_t { Possible = 0, PossibleAfterTab = 1, None = 2 };
    std::uint64_t token_number = 0;  // index in the event list where Key goes
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    std::uint64_t offset = 0;
    State state = State::None;
    // It stands at its block mapping's own column, where only a key may begin: a line
    // that ends without the ':' is an error, not a node.
    bool required = false;
};

class Scanner {
public:
    explicit Scanner(std::string_view text, ScanOptions options = {});

    // One step. After an error the scanner must not be stepped again.
    std::expected<void, ScanError> fetch_next_token();
    // Steps until the stream has ended; the error that stopped it, if any.
    std::optional<ScanError> run_to_end();

    bool stream_ended() const noexcept { return stream_ended_; }
    bool has_bom() const noexcept { return reader_.has_bom; }
    const Reader& reader() const noexcept { return reader_; }
    // The events produced so far (with their texts); taken once the stream has ended.
    EventList& output() noexcept { return out_; }

    // For readers that take events while the scan goes on (EventStream).
    // Events before this index are final: a key confirmed late is inserted where the
    // pending key began, so nothing from there on is.
    std::size_t settled() const noexcept {
        return simple_key_.state != SimpleKey::State::None
                   ? std::min<std::size_t>(static_cast<std::size_t>(simple_key_.token_number), out_.events.size())
                   : out_.events.size();
    }
    // Removes up to `count` settled events from the front of the list, keeping those
    // the scanner still looks back at; returns how many it removed.
    std::size_t drop_front(std::size_t count);
    // Steps until the events before `target` are final, or more than none are and the
    // list holds `size_cap` events, or the stream has ended. False on an error, which
    // take_error() then hands over.
    bool run_until_settled(std::size_t target, std::size_t size_cap);
    ScanError take_error() { return std::move(*error_); }
    // Grow the list by doubling rather than by the whole text's estimate (a streamed
    // list stays short).
    void set_streaming() noexcept { streaming_ = true; }

private:
    using Status = bool;  // false: error_ holds the failure

    template <class... Args>
    Status fail(Message m, Span span, const Args&... args) {
        error_ = ScanError{corvane::format(message_text(m), args...), span};
        return false;
    }

    Status step();
    void reserve_ahead();
    Status stream_start();
    Status skip_to_token();
    Status block_dispatch();
    Status flow_dispatch();

    // Markers and directives.
    void document_start();
    Status document_end();
    void directive();

    // Block structure.
    // Both run for nearly every token; mostly there is nothing to open or close.
    Status roll_indent(std::uint32_t column, Span span, TokenKind kind) {
        if (in_flow() || (!on_document_start_line_ && indent_ >= static_cast<std::int64_t>(column))) return true;
        return open_indent(column, span, kind);
    }
    void unroll_indent(std::int64_t column) {
        if (!in_flow() && column < indent_) close_indents(column);
    }
    Status open_indent(std::uint32_t column, Span span, TokenKind kind);
    Status check_property_column(Span span);
    // Whether a block collection may open at token index `at`: inside a block sequence
    // it must follow a "-", inside a block mapping a key or a ':' (with only properties
    // between); an entry that already holds its node takes no second one.
    std::expected<void, Message> collection_may_open(std::size_t at) const noexcept;
    void close_indents(std::int64_t column);
    void pop_indent();
    void save_simple_key();
    // Forgets the pending key; fails when a key was required there.
    Status drop_simple_key();
    // A pending key is given up once it is longer than an implicit key may be, so
    // the events after it are final and a long line costs no more than many short
    // ones. A ':' that comes later on its line is refused (see value()).
    Status drop_long_simple_key();
    // Whether the text from `from` to the reader is longer than an implicit key may be.
    bool longer_than_key(std::uint64_t from) const noexcept;
    // A token at this column on a new line begins an entry of the innermost block
    // mapping, so it must be a key (or "?", ":", or an indentless "-").
    bool at_mapping_column(std::uint32_t column) const noexcept {
        return !in_flow() && !in_block_sequence_ && indent_ >= 0 && static_cast<std::int64_t>(column) == indent_;
    }
    // A flow line's first token after a line break: indented past the block
    // collection holding the flow one, or a closing bracket at that collection's own
    // column (a common hand-written layout), which makes its line a closing line.
    bool flow_line_indented() noexcept {
        const auto column = static_cast<std::int64_t>(reader_.column);
        if (column > flow_block_indent_) return true;
        const int c = reader_.cur();
        if (column < flow_block_indent_ || (c != ']' && c != '}')) return false;
        flow_closing_line_ = reader_.line;
        return true;
    }
    // Whether this many open collections leave room for one more.
    bool depth_left() const noexcept { return indents_.size() + flow_level_ < limits::max_depth; }
    Status block_entry(bool previous_was_entry);
    Status explicit_key();
    Status value();
    Status complete_implicit_key(const Span& start, bool tab_at_start, std::string_view text, bool owned,
                                 std::uint64_t end_offset, ScalarStyle style);

    // Flow collections.
    Status flow_collection_start(bool mapping);
    Status flow_collection_end(bool mapping);
    Status flow_entry();

    // Scalars.
    Status plain_scalar();
    // What a quoted scalar must remember from its opening quote.
    struct QuotedOpening {
        Span start;
        bool key_allowed = false;
        bool tab_at_start = false;
        std::int64_t block_indent = 0;
        std::uint64_t content_start = 0;
    };
    QuotedOpening open_quoted();
    Status close_quoted(const QuotedOpening& o, std::uint64_t from, std::uint64_t at, bool owned, std::string& text,
                        ScalarStyle style);
    Status single_quoted();
    Status double_quoted();
    Status fold_quoted_line_break(std::int64_t block_indent, std::string& text);
    Status finish_quoted(Span start, bool allowed, bool tab_at_start, std::string_view text, bool owned,
                         ScalarStyle style);
    Status read_unicode_escape(int digits, Span start, std::string& text);
    Status block_scalar(bool literal);

    // Properties.
    Status anchor_or_alias(bool alias);
    Status tag();
    std::uint64_t name_end(std::uint64_t from) const noexcept;

    // Output.
    // Events are built where they stay: one built aside and copied in is read back in
    // wide loads over the narrow stores that made it, which wait for those stores.
    // Flattened, so that the vector's own code is not a call per event.
    [[gnu::flatten]] Event& emit(TokenKind kind, Span span) {
        Event& e = out_.events.emplace_back(event_kind(kind), span);
        if (kind == TokenKind::FlowMappingStart || kind == TokenKind::FlowSequenceStart) e.set_flag(true);
        return e;
    }
    static EventKind event_kind(TokenKind kind) noexcept {
        // The event kind each token kind turns into, as a table: this runs for every event.
        static constexpr EventKind kinds[] = {
            EventKind::StreamStart,   EventKind::StreamEnd,    EventKind::DocumentStart, EventKind::DocumentEnd,
            EventKind::Directive,     EventKind::MappingStart, EventKind::SequenceStart, EventKind::BlockEnd,
            EventKind::SequenceEntry, EventKind::MappingStart, EventKind::MappingEnd,    EventKind::SequenceStart,
            EventKind::SequenceEnd,   EventKind::FlowEntry,    EventKind::Key,           EventKind::Value,
            EventKind::Scalar,        EventKind::Anchor,       EventKind::Alias,         EventKind::Tag,
        };
        static_assert(std::size(kinds) == static_cast<std::size_t>(TokenKind::Tag) + 1);
        return kinds[static_cast<std::size_t>(kind)];
    }
    static Event make_event(TokenKind kind, Span span) noexcept {
        Event e(event_kind(kind), span);
        if (kind == TokenKind::FlowMappingStart || kind == TokenKind::FlowSequenceStart) e.set_flag(true);
        return e;
    }
    void emit_key(Span span, bool is_explicit) { emit(TokenKind::Key, span).set_flag(is_explicit); }
    void emit_text(TokenKind kind, Span span, std::string_view text, bool owned, std::uint64_t end_offset,
                   ScalarStyle style = ScalarStyle::Plain) {
        Event& e = emit(kind, span);
        if (kind == TokenKind::Scalar) e.set_style(style);
        e.set_text(text, owned, end_offset, out_.arena);
    }
    bool in_flow() const noexcept { return flow_level_ > 0; }

    Reader reader_;
    EventList out_;
    std::optional<ScanError> error_;
    std::string scratch_;  // reused to build owned texts before they go to the arena

    std::vector<std::int32_t> indents_;
    std::vector<bool> sequence_flags_;
    std::vector<bool> flow_kinds_;  // true: mapping
    // Per open flow collection, whether the entry of its parent that holds it had
    // its ':' already (restored when it closes).
    std::vector<bool> flow_values_;
    // Columns of the block "?" keys still waiting for their ':'. A ':' at such a column
    // ends an explicit key; any other ':' ends an empty implicit key, whose value is
    // scalar or flow on its line, as an implicit key's is.
    std::vector<std::uint32_t> explicit_keys_;
    SimpleKey simple_key_;
    std::int32_t indent_ = -1;
    std::uint32_t flow_level_ = 0;
    std::uint32_t flow_entry_line_ = 0;
    // A line that begins with a closing bracket at the column of the block
    // collection holding the flow one: only brackets and ',' may follow on it.
    std::uint32_t flow_closing_line_ = UINT32_MAX;
    std::uint32_t flow_start_line_ = 0;
    std::int32_t flow_block_indent_ = -1;
    std::uint32_t key_line_ = UINT32_MAX;
    std::uint32_t property_line_ = UINT32_MAX;
    // A property at its mapping's key column on a line after an empty value: valid only
    // as the start of the next key, which a ':' on the same line must confirm.
    std::optional<Span> pending_key_property_;
    // Where the last key given up as too long began.
    std::optional<Span> long_key_;
    bool in_block_sequence_ = false;
    bool flow_entry_has_content_ = false;
    bool flow_entry_complete_ = false;
    bool flow_explicit_key_ = false;
    bool flow_value_seen_ = false;  // the current flow entry had its ':'
    bool after_json_node_ = false;
    bool on_document_start_line_ = false;
    bool directives_allowed_ = true;
    bool after_block_value_ = false;
    bool after_block_entry_ = false;
    bool block_end_emitted_ = false;
    bool tab_before_token_ = false;
    bool stream_started_ = false;
    bool stream_ended_ = false;
    bool simple_key_allowed_ = true;
    bool keep_comments_ = false;
    bool streaming_ = false;
};

}  // namespace corvane::scanner
