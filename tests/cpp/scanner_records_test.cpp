// The scanner's records: debug texts, the lifetime of texts in the arena when lists
// move, taking a scalar's text, huge events, the message table, the list capacity.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "scanner/messages.hpp"
#include "scanner/scanner.hpp"
#include "scanner_support.hpp"

namespace {

using namespace corvane::scanner;

// Each debug text names the event's kind, then its payload (directive, anchor, tag, alias, scalar
// text with style) or its flag (flow for collection starts, explicit for keys); scalar texts are
// shown re-escaped, so the decoded text q, quote, line feed prints as "q\"\n".
TEST(ScannerRecords, DebugText) {
    auto ok = scan_events("%YAML 1.2\n--- &a !t {\"q\\\"\\n\": *b, ? [c]}\n");
    ASSERT_TRUE(ok.has_value()) << ok.error().message;
    std::string all;
    for (const auto& e : ok->events) all += e.debug_text() + "\n";
    EXPECT_EQ(all,
              "StreamStart\n"
              "Directive(\"YAML 1.2\")\n"
              "DocumentStart\n"
              "Anchor(\"a\")\n"
              "Tag(\"!t\")\n"
              "MappingStart { flow: true }\n"
              "Key { explicit: false }\n"
              "Scalar(\"q\\\"\\n\", DoubleQuoted)\n"
              "Value\n"
              "Alias(\"b\")\n"
              "FlowEntry\n"
              "Key { explicit: true }\n"
              "SequenceStart { flow: true }\n"
              "Scalar(\"c\", Plain)\n"
              "SequenceEnd\n"
              "MappingEnd\n"
              "StreamEnd\n");
    // Event 0 is StreamStart; the literal block keeps its final line feed in the text, and
    // BlockEnd closes the block sequence.
    auto block = scan_events("- |\n  x\n");
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(block->events[1].debug_text(), "SequenceStart { flow: false }");
    EXPECT_EQ(block->events[2].debug_text(), "SequenceEntry");
    EXPECT_EQ(block->events[3].debug_text(), "Scalar(\"x\\n\", Literal)");
    EXPECT_EQ(block->events[4].debug_text(), "BlockEnd");
    EXPECT_EQ(name(ScalarStyle::Folded), "Folded");
    EXPECT_EQ(name(TokenKind::BlockSequenceStart), "BlockSequenceStart");
}

TEST(ScannerRecords, ViewsAndOwnedTexts) {
    const std::string input = "a: b c\nd: 'e f'\ng: \"h\\ti\"\nj: k\n  l\nm: |\n  n\n";
    auto r = scan_events(input);
    ASSERT_TRUE(r.has_value());
    struct Expect {
        std::string_view text;
        bool owned;
    };
    // Texts that are exact slices of the input stay views (single-line plain, single-quoted
    // without doubled quotes); decoded escapes, folded plain lines ("k\n  l" becomes "k l") and
    // block scalars are built anew and owned.
    std::vector<Expect> expected = {{"a", false},   {"b c", false}, {"d", false},  {"e f", false}, {"g", false},
                                    {"h\ti", true}, {"j", false},   {"k l", true}, {"m", false},   {"n\n", true}};
    std::vector<const Event*> scalars;
    for (const auto& e : r->events)
        if (e.kind == EventKind::Scalar) scalars.push_back(&e);
    ASSERT_EQ(scalars.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(scalars[i]->text(), expected[i].text) << i;
        EXPECT_EQ(scalars[i]->text_owned(), expected[i].owned) << i;
        const char* p = scalars[i]->text().data();
        // Checks ownership both ways: a view must point into the input, and an owned text must
        // point elsewhere.
        bool in_input = p >= input.data() && p < input.data() + input.size();
        EXPECT_EQ(in_input, !expected[i].owned) << i;
    }
}

// Owned texts must survive the list being moved as a whole, and the events and
// the arena being moved apart (what the decoder does with its output).
TEST(ScannerRecords, OwnedTextsSurviveMoves) {
    std::string input;
    // 3000 double-quoted values, each with an escape, so every value owns its text in the arena.
    for (int i = 0; i < 3000; ++i) input += "k" + std::to_string(i) + ": \"v\\t" + std::to_string(i) + "\"\n";
    auto r = scan_events(input);
    ASSERT_TRUE(r.has_value());
    // Splits the list the way the decoder does: events and arena are moved out separately, then
    // the arena is absorbed into another one.
    EventList moved = std::move(*r);
    EventVector events = std::move(moved.events);
    TextArena arena = std::move(moved.arena);
    { EventList gone = std::move(moved); }
    TextArena holder;
    holder.absorb(std::move(arena));
    int checked = 0;
    for (const auto& e : events) {
        // Keys are plain and skipped; values come in input order, so the n-th one read must be
        // "v\t" followed by n.
        if (e.kind != EventKind::Scalar || e.style() != ScalarStyle::DoubleQuoted) continue;
        EXPECT_EQ(e.text(), "v\t" + std::to_string(checked));
        ++checked;
    }
    EXPECT_EQ(checked, 3000);
}

TEST(ScannerRecords, ArenaStartsInTheRoomItIsGiven) {
    // Texts go into the caller's room until it is full, then into chunks of the
    // arena's own; every view keeps its text, and raw storage stays aligned.
    alignas(std::max_align_t) char room[64];
    TextArena arena;
    // The arena fills the caller's 64-byte room first and only then allocates chunks of its own.
    arena.start_in(room);
    std::vector<std::pair<std::string_view, std::string>> stored;
    for (int i = 0; i < 40; ++i) {
        // Lengths cycle from 1 to 7, and each round also takes 3 raw bytes, so the room runs out
        // within a few rounds.
        std::string text(static_cast<std::size_t>(i % 7 + 1), static_cast<char>('a' + i % 26));
        stored.emplace_back(arena.store(text), text);
        if (i == 0) {
            // The first text fits in the room, so no chunk exists yet.
            EXPECT_EQ(arena.chunk_count(), 0u);
        }
        void* raw = arena.allocate(3);
        // Raw allocations must stay aligned to max_align_t even after texts of odd length.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(raw) % alignof(std::max_align_t), 0u);
    }
    // True only when the whole view lies inside the room.
    const auto in_room = [&](std::string_view v) {
        return v.data() >= room && v.data() + v.size() <= room + sizeof room;
    };
    EXPECT_TRUE(in_room(stored.front().first));
    EXPECT_FALSE(in_room(stored.back().first));
    EXPECT_GT(arena.chunk_count(), 0u);
    for (const auto& [view, text] : stored) EXPECT_EQ(view, text);
}

TEST(ScannerRecords, TakeText) {
    auto r = scan_events("\"a\\tb\": c");
    ASSERT_TRUE(r.has_value());
    // Events for this input: StreamStart, MappingStart, Key, then the key's scalar at index 3,
    // Value, and the value's scalar at index 5.
    Event& key = r->events[3];
    ASSERT_EQ(key.kind, EventKind::Scalar);
    // take_text hands the text over and leaves the event empty; kind and style stay.
    std::string_view taken = key.take_text();
    EXPECT_EQ(taken, "a\tb");
    EXPECT_TRUE(key.text().empty());
    EXPECT_TRUE(key.text_owned());
    EXPECT_EQ(key.kind, EventKind::Scalar);
    EXPECT_EQ(key.style(), ScalarStyle::DoubleQuoted);
    Event& value = r->events[5];
    // A plain view can be taken as well, and it also leaves the text empty.
    EXPECT_EQ(value.take_text(), "c");
    EXPECT_TRUE(value.text().empty());
}

TEST(ScannerRecords, HugeTextsAndEndsDoNotWrap) {
    // Beyond 32 bits the event keeps its text and end in an arena record. The view is
    // never read here, so a small buffer can stand for a 5 GiB one.
    static const char buffer[8] = "abcdefg";
    TextArena arena;
    // 5 GiB is past the 32-bit range, so the length and the end can only come back whole from the
    // arena record.
    const std::uint64_t huge = 5ull << 30;
    Event e(EventKind::Scalar, Span{0, 1, 2, 10});
    e.set_style(ScalarStyle::Folded);
    // The end offset is the span's offset 10, plus the text length, plus 3.
    e.set_text(std::string_view(buffer, huge), true, 10 + huge + 3, arena);
    EXPECT_EQ(e.text().size(), huge);
    EXPECT_EQ(e.text().data(), buffer);
    EXPECT_EQ(e.end_offset(), 10 + huge + 3);
    EXPECT_EQ(e.span(), (Span{0, 1, 2, 10}));
    EXPECT_EQ(e.style(), ScalarStyle::Folded);
    EXPECT_TRUE(e.text_owned());
    // Taking the huge text empties it but keeps the out-of-line end.
    EXPECT_EQ(e.take_text().size(), huge);
    EXPECT_TRUE(e.text().empty());
    EXPECT_EQ(e.end_offset(), 10 + huge + 3);

    // The text is short, but an offset of 2^40 pushes the end past 32 bits; the end must still
    // come back exactly, and the offset is read from the span.
    Event small(EventKind::Scalar, Span{0, 0, 0, 1ull << 40});
    small.set_text(std::string_view(buffer, 3), false, (1ull << 40) + 3, arena);
    EXPECT_EQ(small.end_offset(), (1ull << 40) + 3);
    EXPECT_EQ(small.offset(), 1ull << 40);
    EXPECT_EQ(small.text(), "abc");
}

TEST(ScannerRecords, MessageTable) {
    std::set<std::string_view> seen;
    // Every table text must be non-empty and unique, must not end in a period, and must not start
    // with an ASCII capital.
    for (std::string_view text : message_texts) {
        ASSERT_FALSE(text.empty());
        EXPECT_TRUE(seen.insert(text).second) << "duplicate: " << text;
        EXPECT_NE(text.back(), '.') << text;
        EXPECT_FALSE(text.front() >= 'A' && text.front() <= 'Z') << text;
    }
    EXPECT_EQ(message_text(Message::EntryPastSequence), "a sequence entry is indented past its sequence");
    // Placeholders such as {} stay in the stored text.
    EXPECT_EQ(message_text(Message::DisallowedControl), "disallowed control character U+{}");
}

TEST(ScannerRecords, SteppingAfterTheEndAddsNothing) {
    Scanner scanner("a: [b]\n");
    int steps = 0;
    while (!scanner.stream_ended()) {
        ASSERT_TRUE(scanner.fetch_next_token().has_value());
        // The cap of 100 steps turns a scanner that never ends into a test failure.
        ASSERT_LT(++steps, 100);
    }
    const std::size_t count = scanner.output().events.size();
    EXPECT_EQ(scanner.output().events.back().kind, EventKind::StreamEnd);
    // Fetching after StreamEnd still succeeds, but it appends nothing.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(scanner.fetch_next_token().has_value());
    EXPECT_EQ(scanner.output().events.size(), count);
}

// The table pins the curve: at least 8, half the length up to 4096 (8191 gives 4095), then flat at
// 4096 until an eighth of the length is larger (40000 gives 5000), with a ceiling of 65536.
TEST(ScannerRecords, InitialCapacity) {
    struct Case {
        std::uint64_t length;
        std::size_t capacity;
    } cases[] = {{0, 8},
                 {15, 8},
                 {16, 8},
                 {100, 50},
                 {8191, 4095},
                 {8192, 4096},
                 {10000, 4096},
                 {32768, 4096},
                 {40000, 5000},
                 {524287, 65535},
                 {524288, 65536},
                 {1000000, 65536},
                 {1ull << 40, 65536}};
    // The length is 64-bit, so 2^40 still lands on the ceiling.
    for (const auto& c : cases) EXPECT_EQ(initial_event_capacity(c.length), c.capacity) << c.length;
}

}  // namespace
