// The output buffer: growth keeps every byte, and the column follows line feeds
// however they arrive (single bytes, appended runs, cut backs).
#include <gtest/gtest.h>

#include <algorithm>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "common/out_buffer.hpp"

using corvane::OutBuffer;

TEST(OutBuffer, ColumnFollowsLineFeeds) {
    struct Step {
        const char* op;  // "push", "append", "inline", "spaces", "truncate"
        std::string arg;
        std::size_t column;
    } steps[] = {
        {"append", "abc", 3},  {"push", "\n", 0},           {"spaces", "4", 4},
        {"inline", "xy", 6},   {"append", "1\n22\n333", 3}, {"append", "\n", 0},
        {"append", "tail", 4}, {"truncate", "13", 1},       {"truncate", "3", 3},
    };
    OutBuffer out;
    std::string mirror;
    for (const auto& s : steps) {
        std::string op = s.op;
        if (op == "push") {
            out.push(s.arg[0]);
            mirror += s.arg[0];
        } else if (op == "append") {
            out.append(s.arg);
            mirror += s.arg;
        } else if (op == "inline") {
            out.append_inline(s.arg);
            mirror += s.arg;
        } else if (op == "spaces") {
            out.spaces(std::stoul(s.arg));
            mirror.append(std::stoul(s.arg), ' ');
        } else {
            out.truncate(std::stoul(s.arg));
            mirror.resize(std::stoul(s.arg));
        }
        ASSERT_EQ(out.view(), mirror) << op;
        std::size_t lf = mirror.rfind('\n');
        std::size_t want = lf == std::string::npos ? mirror.size() : mirror.size() - lf - 1;
        EXPECT_EQ(want, s.column) << op << " " << s.arg;
        EXPECT_EQ(out.column(), s.column) << op << " " << s.arg;
    }
}

TEST(OutBuffer, GrowsAndKeepsBytes) {
    OutBuffer out(1024);
    EXPECT_EQ(out.capacity(), 1024u);
    std::string mirror;
    for (int i = 0; i < 5000; ++i) {
        char c = static_cast<char>('a' + i % 26);
        out.push(c);
        mirror += c;
        if (i % 7 == 0) {
            out.append_inline("0123456789");
            mirror += "0123456789";
        }
    }
    EXPECT_EQ(out.view(), mirror);
    // Room grows geometrically: enough for what was written, never more than twice it.
    EXPECT_GE(out.capacity(), mirror.size());
    EXPECT_LE(out.capacity(), 2 * mirror.size());
    OutBuffer moved = std::move(out);
    EXPECT_EQ(moved.view(), mirror);
    EXPECT_TRUE(out.empty());
}

TEST(OutBuffer, WritesIntoCallerStorageUntilItIsFull) {
    char storage[16];
    OutBuffer out;
    out.use_external(storage, sizeof storage);
    out.append("0123456789");
    EXPECT_TRUE(out.external());
    EXPECT_EQ(out.data(), storage);
    out.append_inline("abcdef");
    EXPECT_TRUE(out.external());  // exactly full
    out.push('\n');
    out.append("tail");
    // The bytes moved to storage of the buffer's own, which it frees (the caller's is
    // never freed: the sanitizers would see that).
    EXPECT_FALSE(out.external());
    EXPECT_NE(out.data(), storage);
    EXPECT_EQ(out.view(), "0123456789abcdef\ntail");
    EXPECT_EQ(out.column(), 4u);
    OutBuffer other;
    other.use_external(storage, sizeof storage);
    other.append("x");
    OutBuffer moved = std::move(other);
    EXPECT_TRUE(moved.external());
    EXPECT_EQ(moved.view(), "x");
}

// Reads the whole text of a buffer that may have set lines aside.
static std::string whole(const OutBuffer& out) {
    std::string text(out.size(), '\0');
    out.copy_to(text.data());
    return text;
}

TEST(OutBuffer, SpilledLinesKeepOffsetsAndBytes) {
    OutBuffer out(64);
    out.spill(64);
    std::string mirror;
    for (int i = 0; i < 2000; ++i) {
        // A key that is cut back and written again, as the emitter makes keys explicit.
        std::size_t start = out.size();
        std::string key = "key" + std::to_string(i);
        out.append_inline(key);
        ASSERT_EQ(out.view_from(start), key);
        out.truncate(start);
        out.append_inline("? " + key);
        out.push(':');
        // Lines longer than the block, and runs that end mid-line.
        std::string line = i % 100 == 0 ? std::string(300, 'x') : "v";
        out.append(" " + line + "\nnext ");
        mirror += "? " + key + ": " + line + "\nnext ";
        ASSERT_EQ(out.size(), mirror.size());
        ASSERT_EQ(out.line_start(), mirror.rfind('\n') + 1);
        ASSERT_EQ(out.current_line(), "next ");
        ASSERT_EQ(out.column(), 5u);
    }
    EXPECT_EQ(whole(out), mirror);
    // Only the current line and what follows stay in place.
    EXPECT_LT(out.view().size(), 1024u);
    OutBuffer moved = std::move(out);
    EXPECT_EQ(whole(moved), mirror);
    EXPECT_EQ(out.size(), 0u);
    EXPECT_EQ(whole(out), "");
}

TEST(OutBuffer, CutsBackIntoWhatWasSetAside) {
    OutBuffer out(64);
    out.spill(64, false);
    std::string mirror;
    std::vector<std::size_t> marks;
    for (int i = 0; i < 3000; ++i) {
        if (i % 500 == 0) marks.push_back(out.size());
        std::string piece = "{\"k" + std::to_string(i) + "\":";
        out.append_inline(piece);
        mirror += piece;
    }
    ASSERT_EQ(whole(out), mirror);
    // Back across many blocks, then writing on from there.
    for (auto mark = marks.rbegin(); mark != marks.rend(); ++mark) {
        out.truncate(*mark);
        mirror.resize(*mark);
        out.append_inline("end");
        mirror += "end";
        ASSERT_EQ(out.size(), mirror.size());
        ASSERT_EQ(whole(out), mirror);
    }
}

// Caller storage that grows until it reaches `limit` bytes, as a result object
// resized in place does; `fail` makes growing throw instead.
struct GrowingStorage {
    std::vector<char> bytes = std::vector<char>(16);
    std::size_t limit = 0;
    bool fail = false;
    int grown = 0;

    static char* regrow(void* context, std::size_t& capacity) {
        auto& self = *static_cast<GrowingStorage*>(context);
        if (self.fail) throw std::bad_alloc();
        if (capacity > self.limit) return nullptr;
        capacity = std::min(2 * capacity, self.limit);  // more room than asked for
        self.bytes.resize(capacity);
        ++self.grown;
        return self.bytes.data();
    }
};

TEST(OutBuffer, GrowsCallerStorageThenSetsItAsideFirst) {
    GrowingStorage storage{.limit = 256};
    OutBuffer out;
    out.use_external(storage.bytes.data(), storage.bytes.size(), GrowingStorage::regrow, &storage);
    out.spill(64, false);
    std::string mirror;
    std::size_t mark = 0;
    for (int i = 0; i < 400; ++i) {
        if (i == 10) mark = out.size();
        std::string piece = "[" + std::to_string(i) + "]";
        out.append_inline(piece);
        mirror += piece;
        // Until the caller declines, every byte is in its storage, all of whose
        // room is used.
        if (out.external()) {
            ASSERT_EQ(std::string_view(storage.bytes.data(), out.size()), mirror);
            ASSERT_EQ(out.capacity(), storage.bytes.size());
        }
    }
    EXPECT_GT(storage.grown, 0);
    EXPECT_FALSE(out.external());
    // The caller's storage holds the start, untouched since it was set aside, and
    // the rest is read from any offset.
    const std::size_t held = out.external_size();
    ASSERT_GT(held, 128u);
    ASSERT_LE(held, 256u);
    EXPECT_EQ(std::string_view(storage.bytes.data(), held), mirror.substr(0, held));
    std::string rest(out.size() - held, '\0');
    out.copy_from(held, rest.data());
    EXPECT_EQ(rest, mirror.substr(held));
    EXPECT_EQ(whole(out), mirror);
    // Cut back into it, it is the storage again, and is set aside again as it fills.
    out.truncate(mark);
    mirror.resize(mark);
    EXPECT_TRUE(out.external());
    EXPECT_EQ(out.external_size(), mark);
    for (int i = 0; i < 100; ++i) {
        out.append_inline("<x>");
        mirror += "<x>";
    }
    EXPECT_FALSE(out.external());
    EXPECT_EQ(whole(out), mirror);
    EXPECT_EQ(std::string_view(storage.bytes.data(), out.external_size()), mirror.substr(0, out.external_size()));
}

TEST(OutBuffer, CallerStorageThatFailsToGrowThrows) {
    GrowingStorage storage{.limit = 1024, .fail = true};
    OutBuffer out;
    out.use_external(storage.bytes.data(), storage.bytes.size(), GrowingStorage::regrow, &storage);
    out.append_inline("0123456789abcdef");
    EXPECT_THROW(out.append_inline("!"), std::bad_alloc);
    EXPECT_EQ(out.size(), 0u);  // nothing left to read from the lost storage
}

// A large text once faulted in twice its size of fresh memory at every call: the
// last doubling asked for room far past the text, which the allocator served
// from a mapping of its own and handed back when the text was freed. Past a few
// megabytes each step now grows the room by a quarter: still geometric, so the
// copies stay linear, and the room ends within a quarter of the text.
struct RecordingStorage {
    std::vector<char> bytes;
    std::vector<std::size_t> asked;

    static char* regrow(void* context, std::size_t& capacity) {
        auto& self = *static_cast<RecordingStorage*>(context);
        self.asked.push_back(capacity);
        self.bytes.resize(capacity);
        return self.bytes.data();
    }
};

TEST(OutBuffer, LargeTextEndsWithinAQuarterOfItsRoom) {
    constexpr std::size_t target = 21'000'000;
    for (bool caller_storage : {false, true}) {
        SCOPED_TRACE(caller_storage ? "caller storage" : "own storage");
        RecordingStorage storage;
        OutBuffer out;
        if (caller_storage) out.use_external(nullptr, 0, RecordingStorage::regrow, &storage);
        std::string mirror;
        std::vector<std::size_t> capacities;
        // Runs of every length up to a few kilobytes, and one past the room, as a
        // long scalar is written.
        for (std::size_t i = 0; mirror.size() < target; ++i) {
            std::string piece(i == 3000 ? 5'000'000 : 1 + i * 7919 % 4096, static_cast<char>('a' + i % 26));
            out.append_inline(piece);
            mirror += piece;
            if (capacities.empty() || capacities.back() != out.capacity()) capacities.push_back(out.capacity());
        }
        ASSERT_EQ(out.view(), mirror);
        EXPECT_GE(out.capacity(), mirror.size());
        EXPECT_LE(out.capacity(), mirror.size() + mirror.size() / 4);
        for (std::size_t k = 1; k < capacities.size(); ++k)
            EXPECT_GE(capacities[k], capacities[k - 1] + capacities[k - 1] / 4) << "step " << k;
        if (caller_storage) EXPECT_EQ(storage.asked, std::vector<std::size_t>(capacities.begin(), capacities.end()));
    }
}
