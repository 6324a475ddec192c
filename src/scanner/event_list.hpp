// The event list: the whole stream of parser events of one text, built in one pass.
// This is what the decoder and the composer read; nothing downstream sees tokens.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "scanner/page_allocator.hpp"
#include "scanner/records.hpp"

namespace corvane::scanner {

class Scanner;

// The events of one stream. A std::vector whose large blocks come from system pages
// (see page_allocator.hpp); index it, iterate it and move it like any vector.
using EventVector = std::vector<Event, PageAllocator<Event>>;

struct ScanOptions {
    bool keep_comments = false;  // record comments (round-trip loaders)
    std::uint32_t file_id = 0;   // copied into every span; 0 is the main text
};

// The result of one scan. Owns the texts that are not views of the input (`arena`);
// views into the input need the input text to outlive every use. Moving the list, or
// moving `events` or `arena` out of it separately, keeps every text view valid as long
// as the arena (wherever it was moved) lives.
struct EventList {
    EventVector events;             // StreamStart ... StreamEnd, exactly one StreamEnd last
    TextArena arena;                // owned scalar texts of `events`
    std::vector<Comment> comments;  // in source order; empty unless keep_comments was set
    bool has_bom = false;           // the text began with a UTF-8 byte-order mark (skipped)
};

// What collect_events drains: a scanner over one text. Options must be set at
// construction, before the first token.
class TokenStream {
public:
    explicit TokenStream(std::string_view text, ScanOptions options = {});
    ~TokenStream();
    TokenStream(TokenStream&&) noexcept;
    TokenStream& operator=(TokenStream&&) noexcept;

    std::uint64_t input_length() const noexcept { return input_length_; }
    // Known from construction on (the mark is checked when the reader is made).
    bool has_bom() const noexcept;
    Scanner& scanner() noexcept { return *scanner_; }

private:
    std::unique_ptr<Scanner> scanner_;
    std::uint64_t input_length_ = 0;
};

// Scans the whole stream. On success the list starts with StreamStart and ends with
// StreamEnd, and carries the comments (when asked for) and the byte-order-mark flag.
// On the first error nothing but the error is returned. A stream is collected once.
std::expected<EventList, ScanError> collect_events(TokenStream& stream);

// The same in one call.
std::expected<EventList, ScanError> scan_events(std::string_view text, ScanOptions options = {});

// The events of one text handed over while the scan goes on, for a reader that walks
// them front to back once (the decoder). Only a window of the list is kept: what the
// reader has released goes, so a large text costs a few hundred kilobytes of events
// rather than several times its size, and that window's storage is reused by the
// next stream on the same thread. Events are numbered from the start of the stream;
// the window holds [base(), base() + window().size()), of which those before
// settled_end() are final. Growing the window moves its events: a reader holds no
// reference to an event across advance().
class EventStream {
public:
    // `window`: about how many events are kept (at least twice that much room is
    // reserved); small values only make tests cross window edges often.
    static constexpr std::size_t default_window = 4096;
    explicit EventStream(std::string_view text, ScanOptions options = {}, std::size_t window = default_window);
    ~EventStream();
    EventStream(const EventStream&) = delete;
    EventStream& operator=(const EventStream&) = delete;

    EventVector& window() noexcept { return *window_; }
    std::uint64_t base() const noexcept { return base_; }
    std::uint64_t settled_end() const noexcept;
    // Scans on until more events are final; events before `release` may be dropped
    // first. False once the stream has ended or the scan failed (see error()).
    bool advance(std::uint64_t release);
    // Scans the rest of the text, dropping its events; false if the scan failed.
    bool finish();
    const std::optional<ScanError>& error() const noexcept { return error_; }
    // The owned texts of every event handed over.
    TextArena& arena() noexcept;
    // The comments met so far (with keep_comments), in source order; all of them once
    // the stream has ended. They are never dropped with the events.
    std::vector<Comment>& comments() noexcept;
    bool has_bom() const noexcept;
    // Frees the texts stored for events before `index`, which nothing may view any
    // more; done only once they fill several chunks, since finding the oldest text
    // still needed walks the window.
    void release_texts_before(std::uint64_t index) noexcept;

private:
    std::unique_ptr<Scanner> scanner_;
    EventVector* window_ = nullptr;
    std::uint64_t base_ = 0;
    std::size_t window_events_;
    std::optional<ScanError> error_;
};

// Events reserved up front for an input of `input_length` bytes.
std::size_t initial_event_capacity(std::uint64_t input_length) noexcept;

}  // namespace corvane::scanner
