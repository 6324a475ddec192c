// The plain records the scanner produces and every later reader of YAML text
// consumes: scalar styles, token and event kinds, events, comments, scan errors,
// and the arena that owns the scalar texts that could not stay views of the input.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/span.hpp"

namespace corvane::scanner {

using corvane::Span;

enum class ScalarStyle : std::uint8_t { Plain = 0, SingleQuoted = 1, DoubleQuoted = 2, Literal = 3, Folded = 4 };

enum class TokenKind : std::uint8_t {
    StreamStart,
    StreamEnd,
    DocumentStart,
    DocumentEnd,
    Directive,
    BlockMappingStart,
    BlockSequenceStart,
    BlockEnd,
    BlockEntry,
    FlowMappingStart,
    FlowMappingEnd,
    FlowSequenceStart,
    FlowSequenceEnd,
    FlowEntry,
    Key,
    Value,
    Scalar,
    Anchor,
    Alias,
    Tag,
};

enum class EventKind : std::uint8_t {
    StreamStart,
    StreamEnd,
    DocumentStart,
    DocumentEnd,
    MappingStart,
    MappingEnd,
    SequenceStart,
    SequenceEnd,
    BlockEnd,
    Key,
    Value,
    SequenceEntry,
    FlowEntry,
    Scalar,
    Anchor,
    Alias,
    Tag,
    Directive,
};

// Variant names, also the debug text of the kinds.
std::string_view name(ScalarStyle style) noexcept;
std::string_view name(TokenKind kind) noexcept;
std::string_view name(EventKind kind) noexcept;

// A token as the scanner thinks of it. The scanner writes events straight into the
// event list (tokens and events map one to one), so this record only exists where a
// token has to be described on its own (tests, diagnostics).
struct Token {
    TokenKind kind = TokenKind::StreamStart;
    Span span;
    std::uint64_t end_offset = 0;
    std::string_view text;  // payload of Scalar, Anchor, Alias, Tag, Directive
    ScalarStyle style = ScalarStyle::Plain;
    bool explicit_key = false;  // Key only
};

// Owner of every text that is not a view of the input: escaped, folded and block
// scalars (and the rare out-of-line record of a huge event). Memory comes in chunks
// that never move or shrink, so a string_view into the arena stays valid for as long
// as the arena object (or whatever it was moved into) lives. Moving the arena moves
// only the list of chunks.
class TextArena {
public:
    TextArena() = default;
    TextArena(TextArena&&) noexcept = default;
    TextArena& operator=(TextArena&&) noexcept = default;
    TextArena(const TextArena&) = delete;
    TextArena& operator=(const TextArena&) = delete;

    // Copies `text` into the arena and returns a view of the copy.
    std::string_view store(std::string_view text);
    // Raw storage, aligned for any scalar type.
    void* allocate(std::size_t size);
    // The first texts go into `room`, which the caller owns and keeps for as long as
    // they are viewed (memory a process has touched already, such as its stack, where
    // a first chunk would be fresh pages); chunks follow once it is full. Only before
    // the first text.
    void start_in(std::span<char> room) noexcept {
        cursor_ = room.data();
        left_ = room.size();
    }
    // Takes the other arena's chunks; views into either stay valid.
    void absorb(TextArena&& other);
    std::size_t bytes_used() const noexcept { return used_; }
    std::size_t chunk_count() const noexcept { return chunks_.size(); }
    // Frees the chunks filled before the one that holds `oldest_live` (every chunk but
    // the one in use for nullptr): texts are stored in order, so whoever knows the
    // oldest text still needed can let go of all older ones. Views into them dangle.
    void release_before(const char* oldest_live) noexcept;

private:
    struct Chunk {
        std::unique_ptr<char[]> bytes;
        std::size_t size;
    };
    char* new_chunk(std::size_t size);

    std::vector<Chunk> chunks_;
    char* cursor_ = nullptr;
    std::size_t left_ = 0;
    std::size_t next_chunk_ = 4096;
    std::size_t used_ = 0;
};

// One parser event, 40 bytes. Payload text (`text()`) is either a view of the input
// text or a view into the TextArena of the EventList that holds the event; both must
// outlive every use of the view: the caller keeps the input alive for the whole call,
// and the arena lives as long as the EventList or whatever the arena is moved into
// (moving an EventList, its `events` vector or its arena never invalidates the views).
// `take_text()` hands the view over and leaves the event with an empty text.
class Event {
public:
    Event() = default;
    Event(EventKind kind, Span span) noexcept
        : offset_(span.offset), file_id_(span.file_id), line_(span.line), column_(span.column), kind(kind) {}

    Span span() const noexcept { return Span{file_id_, line_, column_, offset_}; }
    std::uint32_t file_id() const noexcept { return file_id_; }
    std::uint32_t line() const noexcept { return line_; }
    std::uint32_t column() const noexcept { return column_; }
    std::uint64_t offset() const noexcept { return offset_; }
    // For a scalar: just past its text (see the scanner); every other event: its offset.
    std::uint64_t end_offset() const noexcept {
        return (detail_ & wide_bit) ? wide()->end_offset : offset_ + end_delta_;
    }

    // Payload of Scalar, Anchor, Alias, Tag and Directive (names without "&" / "*",
    // tags as written); empty for every other kind.
    std::string_view text() const noexcept {
        if (detail_ & wide_bit) return wide()->text;
        return {text_data_, text_size_};
    }
    // True when text() points into the arena rather than into the input.
    bool text_owned() const noexcept { return (detail_ & owned_bit) != 0; }
    // The oldest arena byte the event still refers to, if any (see TextArena::release_before).
    const char* arena_use() const noexcept {
        if (detail_ & wide_bit) return text_owned() && !wide()->text.empty() ? wide()->text.data() : text_data_;
        return text_owned() && text_size_ != 0 ? text_data_ : nullptr;
    }
    // Moves the text out of the event, leaving an empty owned text behind.
    std::string_view take_text() noexcept {
        std::string_view t = text();
        if (detail_ & wide_bit) {
            // The record lives in the arena, which the event list owns; it keeps the end.
            const_cast<Wide*>(wide())->text = {};
        } else {
            text_data_ = nullptr;
            text_size_ = 0;
        }
        detail_ |= owned_bit;
        return t;
    }

    ScalarStyle style() const noexcept { return static_cast<ScalarStyle>(detail_ & style_mask); }
    bool flow() const noexcept { return (detail_ & flag_bit) != 0; }          // MappingStart, SequenceStart
    bool explicit_key() const noexcept { return (detail_ & flag_bit) != 0; }  // Key

    // "Scalar(\"a\", Plain)", "MappingStart { flow: false }", "Key { explicit: true }", ...
    std::string debug_text() const;

    // Builders used by the scanner.
    void set_flag(bool on) noexcept {
        detail_ = static_cast<std::uint8_t>(on ? (detail_ | flag_bit) : (detail_ & ~flag_bit));
    }
    void set_style(ScalarStyle style) noexcept {
        detail_ = static_cast<std::uint8_t>((detail_ & ~style_mask) | static_cast<std::uint8_t>(style));
    }
    // `owned` says whether `text` lives in `arena` (true) or in the input (false).
    void set_text(std::string_view text, bool owned, std::uint64_t end_offset, TextArena& arena) {
        const std::uint64_t delta = end_offset - offset_;
        if (text.size() > UINT32_MAX || delta > UINT32_MAX) {
            set_wide_text(text, owned, end_offset, arena);
            return;
        }
        text_data_ = text.data();
        text_size_ = static_cast<std::uint32_t>(text.size());
        end_delta_ = static_cast<std::uint32_t>(delta);
        detail_ = static_cast<std::uint8_t>((detail_ & ~(wide_bit | owned_bit)) | (owned ? owned_bit : 0));
    }

    friend bool operator==(const Event& a, const Event& b) noexcept {
        return a.kind == b.kind && a.span() == b.span() && a.end_offset() == b.end_offset() && a.text() == b.text() &&
               (a.detail_ & (style_mask | flag_bit)) == (b.detail_ & (style_mask | flag_bit));
    }

private:
    struct Wide {
        std::string_view text;
        std::uint64_t end_offset;
    };
    static constexpr std::uint8_t style_mask = 0x07;
    static constexpr std::uint8_t flag_bit = 0x08;
    static constexpr std::uint8_t owned_bit = 0x10;
    static constexpr std::uint8_t wide_bit = 0x20;  // text or end beyond 32 bits: see the arena record

    const Wide* wide() const noexcept { return reinterpret_cast<const Wide*>(text_data_); }
    // Only a scalar of more than 4 GiB needs this: it pays for one small arena record.
    void set_wide_text(std::string_view text, bool owned, std::uint64_t end_offset, TextArena& arena);

    const char* text_data_ = nullptr;
    std::uint64_t offset_ = 0;
    std::uint32_t text_size_ = 0;
    std::uint32_t end_delta_ = 0;
    std::uint32_t file_id_ = 0;
    std::uint32_t line_ = 0;
    std::uint32_t column_ = 0;
    std::uint8_t detail_ = 0;

public:
    // Last, so that it packs with the detail byte.
    EventKind kind = EventKind::StreamStart;
};

// A comment kept for round-trip loads: the text after "#" and at most one space,
// trailing white space removed; the span is that of the "#".
struct Comment {
    std::string text;
    Span span;
    friend bool operator==(const Comment&, const Comment&) = default;
};

// The error that ends a scan. Positions are 0-based.
struct ScanError {
    std::string message;
    Span span;
    friend bool operator==(const ScanError&, const ScanError&) = default;
};

}  // namespace corvane::scanner
