// How the walk reaches the events: by their number in the stream, either from a list
// collected whole or from a scan that makes them final as the walk asks. Each policy
// says whether an event exists, gives it, and may drop those the walk no longer needs.
#pragma once
#include <algorithm>
#include <cstddef>
#include <span>

#include "scanner/event_list.hpp"
#include "scanner/records.hpp"

namespace corvane::walk {

// Events by their number in the stream, from a list collected whole.
class EventSpan {
public:
    explicit EventSpan(std::span<const scanner::Event> events) noexcept : events_(events) {}
    // Whether event `index` exists; `keep_from` is the first event still needed.
    bool have(std::size_t index, std::size_t) const noexcept { return index < events_.size(); }
    // Valid until the next call to have(); only after have(index) said true.
    const scanner::Event& operator[](std::size_t index) const noexcept { return events_[index]; }
    // The events from `index` to the last one at hand.
    std::span<const scanner::Event> from(std::size_t index) const noexcept { return events_.subspan(index); }

private:
    std::span<const scanner::Event> events_;
};

// Events by their number in the stream, taken from a scan as it makes them final:
// those before the first one still needed are dropped, so a long text never holds
// all of its events at once, nor the texts the scan built for them (every node before
// `keep_from` is made and keeps no view of its event's text). A scan failure ends the
// events where it happened.
class EventWindow {
public:
    explicit EventWindow(scanner::EventStream& stream) noexcept : stream_(stream) {}
    bool have(std::size_t index, std::size_t keep_from) {
        if (index >= limit_) stream_.release_texts_before(keep_from);
        while (index >= limit_) {
            // Read back even when nothing came: events may have been dropped first.
            const bool more = stream_.advance(std::min(keep_from, limit_));
            base_ = stream_.base();
            limit_ = stream_.settled_end();
            if (!more) return index < limit_;
        }
        return true;
    }
    const scanner::Event& operator[](std::size_t index) const noexcept { return stream_.window()[index - base_]; }
    // Events before this one are at hand without scanning further.
    std::size_t limit() const noexcept { return limit_; }
    std::span<const scanner::Event> from(std::size_t index) const noexcept {
        return std::span<const scanner::Event>(stream_.window()).subspan(index - base_, limit_ - index);
    }

private:
    scanner::EventStream& stream_;
    std::size_t base_ = 0;
    std::size_t limit_ = 0;
};

}  // namespace corvane::walk
