// Building the event list: step the scanner until the stream has ended and hand
// over everything it produced. Events are written by the scanner itself, so
// draining is a move of the finished list.
#include "scanner/event_list.hpp"

#include <algorithm>

#include "scanner/scanner.hpp"

namespace corvane::scanner {

std::size_t initial_event_capacity(std::uint64_t input_length) noexcept {
    // Typical inputs need few regrowths; huge ones do not reserve more than 64 Ki
    // events up front.
    std::uint64_t l = input_length;
    std::uint64_t n =
        std::min<std::uint64_t>(std::max({std::min<std::uint64_t>(l / 2, 4096), l / 8, std::uint64_t{8}}), 65536);
    return static_cast<std::size_t>(n);
}

TokenStream::TokenStream(std::string_view text, ScanOptions options)
    : scanner_(std::make_unique<Scanner>(text, options)), input_length_(text.size()) {}
TokenStream::~TokenStream() = default;
TokenStream::TokenStream(TokenStream&&) noexcept = default;
TokenStream& TokenStream::operator=(TokenStream&&) noexcept = default;

bool TokenStream::has_bom() const noexcept { return scanner_->has_bom(); }

namespace {

// Storage of a window is kept per thread up to this many events.
constexpr std::size_t pooled_capacity_cap = 4 * EventStream::default_window;

// One spare window per thread. A stream takes it (a nested stream on the same thread
// finds none and makes its own) and gives it back when done.
thread_local EventVector spare_window;

}  // namespace

EventStream::EventStream(std::string_view text, ScanOptions options, std::size_t window)
    : scanner_(std::make_unique<Scanner>(text, options)), window_events_(std::max<std::size_t>(window, 1)) {
    scanner_->set_streaming();
    window_ = &scanner_->output().events;
    *window_ = std::move(spare_window);
    spare_window = EventVector();
    window_->clear();
    // A small text needs no full window: what it reserves is what a first load pays for.
    window_->reserve(std::min(initial_event_capacity(text.size()), 2 * window_events_));
}

EventStream::~EventStream() {
    if (window_->capacity() <= pooled_capacity_cap && spare_window.capacity() < window_->capacity()) {
        window_->clear();
        spare_window = std::move(*window_);
    }
}

std::uint64_t EventStream::settled_end() const noexcept { return base_ + scanner_->settled(); }

TextArena& EventStream::arena() noexcept { return scanner_->output().arena; }
std::vector<Comment>& EventStream::comments() noexcept { return scanner_->output().comments; }
bool EventStream::has_bom() const noexcept { return scanner_->has_bom(); }

void EventStream::release_texts_before(std::uint64_t index) noexcept {
    TextArena& texts = arena();
    if (texts.chunk_count() < 3 || index < base_) return;
    // Texts are stored in scan order: the first event from `index` on that still
    // refers to one holds the oldest text needed.
    const char* oldest = nullptr;
    for (std::size_t i = static_cast<std::size_t>(index - base_); i < window_->size() && oldest == nullptr; ++i)
        oldest = (*window_)[i].arena_use();
    texts.release_before(oldest);
}

bool EventStream::advance(std::uint64_t release) {
    if (error_) return false;
    // Drop what the reader is done with once that is at least half the window, so
    // the events moved down never outnumber those dropped.
    const std::size_t size = window_->size();
    if (release > base_ && size >= window_events_) {
        const auto done = static_cast<std::size_t>(std::min<std::uint64_t>(release - base_, size));
        if (done >= size / 2) base_ += scanner_->drop_front(done);
    }
    const std::size_t before = scanner_->settled();
    // Events are handed over a quarter window at a time: fewer calls, still in cache.
    const std::size_t batch = std::max<std::size_t>(window_events_ / 4, 1);
    if (!scanner_->run_until_settled(before + batch, 2 * window_events_)) {
        error_ = scanner_->take_error();
        return false;
    }
    return scanner_->settled() > before;
}

bool EventStream::finish() {
    while (advance(settled_end())) {
    }
    return !error_;
}

std::expected<EventList, ScanError> collect_events(TokenStream& stream) {
    Scanner& scanner = stream.scanner();
    scanner.output().events.reserve(initial_event_capacity(stream.input_length()));
    if (auto error = scanner.run_to_end()) return std::unexpected(std::move(*error));
    return std::move(scanner.output());
}

std::expected<EventList, ScanError> scan_events(std::string_view text, ScanOptions options) {
    TokenStream stream(text, options);
    return collect_events(stream);
}

}  // namespace corvane::scanner
