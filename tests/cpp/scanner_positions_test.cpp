// Positions, end offsets, the byte-order mark, control characters, comments and
// file ids: everything about where the scanner says things are.
#include <gtest/gtest.h>

#include <string>

#include "scanner/reader.hpp"
#include "scanner_support.hpp"

namespace {

using namespace corvane::scanner;
using scanner_test::render;

// count_line_feeds and count_characters are checked against a byte-by-byte reference loop for
// every pair of start offset and length below.
TEST(ScannerPositions, BlockCountsAgreeWithByteCounts) {
    // Lengths around the 16-byte blocks and around the point where the per-lane
    // sums are gathered (255 blocks), over line feeds and multi-byte characters.
    std::string text;
    // Pattern by index: a multiple of 7 gives a line feed, otherwise a multiple of 5 gives a
    // three-byte sequence and a multiple of 3 a two-byte one. Because the %7 test comes first, i =
    // 0 and i = 35 give line feeds. The loop stops once the text reaches 9000 bytes.
    for (std::size_t i = 0; text.size() < 9000; ++i)
        text += i % 7 == 0 ? "\n" : i % 5 == 0 ? "\xE2\x82\xAC" : i % 3 == 0 ? "\xC3\xA9" : "x";
    // Start offsets 0, 1 and 15 move the counted range against the text's alignment.
    for (std::size_t from : {0, 1, 15}) {
        // 4080 is 255 * 16, so 4079, 4080 and 4081 fall on either side of the gathering point. The
        // largest range, 15 + 8191 = 8206 bytes, stays inside the 9000-byte text.
        for (std::size_t n : {0, 1, 15, 16, 17, 33, 4079, 4080, 4081, 4096, 8191}) {
            const char* p = text.data() + from;
            std::size_t feeds = 0, characters = 0;
            for (std::size_t i = 0; i < n; ++i) {
                feeds += p[i] == '\n';
                // Reference count: a character is any byte that is not a UTF-8 continuation byte,
                // so each multi-byte sequence counts once.
                characters += !is_continuation(static_cast<unsigned char>(p[i]));
            }
            // The message names the failing pair as from+n.
            EXPECT_EQ(count_line_feeds(p, n), feeds) << from << "+" << n;
            EXPECT_EQ(count_characters(p, n), characters) << from << "+" << n;
        }
    }
}

// One expected event, located by its index in the scan result. Only the listed indices are
// checked, so a case can pin a few events of a longer list.
struct Where {
    std::size_t index;  // into the event list
    EventKind kind;
    // Both start at zero; columns count characters, not bytes.
    std::uint32_t line, column;
    // Byte offsets; end_offset is one past the last byte, as in the byte-order-mark case where
    // scalar "a" runs from 3 to 4.
    std::uint64_t offset, end_offset;
};

// name is fed to SCOPED_TRACE, so each failing expectation reports the case it came from.
struct PositionCase {
    const char* name;
    std::string input;
    std::vector<Where> events;
};

TEST(ScannerPositions, EventSpansAndEnds) {
    // In the multi-byte case the two-byte key puts ':' at offset 2 but column 1. The scalar after
    // ": " starts at column 3, offset 4, and ends at offset 13, with each sequence advancing the
    // column by one. In the anchor case the inserted MappingStart and Key carry the ':' offset 6,
    // while the Anchor keeps offset 0.
    const PositionCase cases[] = {
        {"empty text", "", {{0, EventKind::StreamStart, 0, 0, 0, 0}, {1, EventKind::StreamEnd, 0, 0, 0, 0}}},
        {"byte-order mark only",
         "\xEF\xBB\xBF",
         {{0, EventKind::StreamStart, 0, 0, 3, 3}, {1, EventKind::StreamEnd, 0, 0, 3, 3}}},
        {"byte-order mark counts in offsets, not columns",
         "\xEF\xBB\xBF"
         "a: 1",
         {{1, EventKind::MappingStart, 0, 0, 3, 3},
          {3, EventKind::Scalar, 0, 0, 3, 4},
          {4, EventKind::Value, 0, 1, 4, 4},
          {5, EventKind::Scalar, 0, 3, 6, 7},
          {7, EventKind::StreamEnd, 0, 4, 7, 7}}},
        {"multi-byte characters advance the column by one",
         "\xC3\xA9: \xE2\x82\xAC\xF0\x9F\x98\x80 x",
         {{4, EventKind::Value, 0, 1, 2, 2},
          {5, EventKind::Scalar, 0, 3, 4, 13},
          {7, EventKind::StreamEnd, 0, 7, 13, 13}}},
        {"CRLF and lone CR end lines",
         "a: 1\r\nb: 2\rc: 3",
         {{7, EventKind::Scalar, 1, 0, 6, 7},
          {11, EventKind::Scalar, 2, 0, 11, 12},
          {13, EventKind::Scalar, 2, 3, 14, 15}}},
        {"NEL, LS and PS are not line breaks",
         "a\xC2\x85"
         "b\xE2\x80\xA8"
         "c\xE2\x80\xA9: d",
         {{3, EventKind::Scalar, 0, 0, 0, 11},
          {4, EventKind::Value, 0, 6, 11, 11},
          {5, EventKind::Scalar, 0, 8, 13, 14}}},
        {"plain scalar ends at its last non-blank character", "a b  ", {{1, EventKind::Scalar, 0, 0, 0, 3}}},
        {"folded plain scalar ends on its last line", "a\n  bc\n\n", {{1, EventKind::Scalar, 0, 0, 0, 6}}},
        {"quoted scalar ends after its closing quote",
         "'ab' : \"c\\n\"",
         {{2, EventKind::Key, 0, 0, 0, 0},
          {3, EventKind::Scalar, 0, 0, 0, 4},
          {4, EventKind::Value, 0, 5, 5, 5},
          {5, EventKind::Scalar, 0, 7, 7, 12}}},
        {"block scalar ends where its scan stopped",
         "key: |\n  a\n\nnext: 1",
         {{5, EventKind::Scalar, 0, 5, 5, 12}, {6, EventKind::Key, 3, 0, 12, 12}}},
        {"block scalar at the end of the text", "- >\n  a\n  ", {{3, EventKind::Scalar, 0, 2, 2, 10}}},
        {"key and mapping start inserted before an anchor take the ':''s offset",
         "&a key: value",
         {{1, EventKind::MappingStart, 0, 0, 6, 6},
          {2, EventKind::Key, 0, 0, 6, 6},
          {3, EventKind::Anchor, 0, 0, 0, 0},
          {4, EventKind::Scalar, 0, 3, 3, 6}}},
        {"key inserted before a flow collection inside a sequence",
         "- [a]: 1",
         {{3, EventKind::MappingStart, 0, 2, 5, 5},
          {4, EventKind::Key, 0, 2, 5, 5},
          {5, EventKind::SequenceStart, 0, 2, 2, 2}}},
        {"block ends take the position of what closes them",
         "a:\n  b: 1\nc: 2",
         {{10, EventKind::BlockEnd, 2, 0, 10, 10}, {11, EventKind::Key, 2, 0, 10, 10}}},
        {"text without a final line break ends at the end position",
         "- a",
         {{4, EventKind::BlockEnd, 0, 3, 3, 3}, {5, EventKind::StreamEnd, 0, 3, 3, 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = scan_events(c.input);
        // ASSERT_* returns from the whole test body, so a case that fails to scan also skips every
        // later case.
        ASSERT_TRUE(r.has_value()) << r.error().message;
        for (const auto& w : c.events) {
            // Guards the index before events[w.index] is read, printing the full rendering when it
            // is out of range.
            ASSERT_LT(w.index, r->events.size()) << render(*r);
            const Event& e = r->events[w.index];
            EXPECT_EQ(e.kind, w.kind) << "event " << w.index << ": " << render(*r);
            // These scans pass no options and are expected to carry file id 0, the first Span
            // field, followed by line, column and offset.
            EXPECT_EQ(e.span(), (Span{0, w.line, w.column, w.offset})) << "event " << w.index << ": " << render(*r);
            EXPECT_EQ(e.end_offset(), w.end_offset) << "event " << w.index;
        }
    }
}

TEST(ScannerPositions, ErrorSpansIncludeOffsets) {
    struct Case {
        const char* name;
        std::string input;
        std::string message;
        Span span;
    } cases[] = {
        {"NUL on the first line",
         std::string("0123456789\0", 11),
         "disallowed control character U+0000",
         {0, 0, 10, 10}},
        {"refused character after a byte-order mark",
         "\xEF\xBB\xBF"
         "ab\x01",
         "disallowed control character U+0001",
         {0, 0, 2, 5}},
        {"DEL on the third line of CR breaks", "a\rb\r\x7F", "disallowed control character U+007F", {0, 2, 0, 4}},
        {"CRLF counts once", "a\r\nb\r\n\x1F", "disallowed control character U+001F", {0, 2, 0, 6}},
        {"C1 control", "a: \xC2\x9F", "disallowed control character U+009F", {0, 0, 3, 3}},
        {"non-character U+FFFF", "\xC3\xA9\xEF\xBF\xBF", "disallowed control character U+FFFF", {0, 0, 1, 2}},
        {"non-character U+FFFE", "x\n\xEF\xBF\xBE", "disallowed control character U+FFFE", {0, 1, 0, 2}},
        {"refused character far into a long line",
         std::string(40, 'x') + "\t\r\n" + std::string(37, 'y') + "\x1B",
         "disallowed control character U+001B",
         {0, 1, 37, 80}},
        {"C1 control after allowed NELs and a mid-text mark",
         "key: " + std::string(20, 'a') + "\xC2\x85\xEF\xBB\xBF" + std::string(20, 'b') + "\xC2\x80",
         "disallowed control character U+0080",
         {0, 0, 47, 50}},
        {"refusal comes before any other error", "[\x01", "disallowed control character U+0001", {0, 0, 1, 1}},
        {"unclosed flow collection at the end position",
         "[a,\n  b",
         "unclosed flow collection at end of input",
         {0, 1, 3, 7}},
        {"error after a multi-byte character",
         "\xC3\xA9: 'a'x",
         "unexpected content after quoted scalar",
         {0, 0, 6, 7}},
    };
    for (const auto& c : cases) {
        auto r = scan_events(c.input);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_EQ(r.error().message, c.message) << c.name;
        // The streamed text prints line, column and offset so a mismatch shows which part differs.
        EXPECT_EQ(r.error().span, c.span)
            << c.name << ": " << r.error().span.line << ":" << r.error().span.column << " @" << r.error().span.offset;
    }
}

// Each input must scan without error; the last two are single multi-byte sequences.
TEST(ScannerPositions, AllowedCharactersPassTheStreamStartCheck) {
    // NEL, NBSP and a byte-order mark in the middle of the text are fine, and so are
    // tab, line feed and carriage return.
    for (std::string input : {"a\xC2\x85"
                              "b",
                              "a\xC2\xA0"
                              "b",
                              "a\xEF\xBB\xBF"
                              "b",
                              "a\tb\r\nc\rd", "\xEF\xBF\xBD", "\xF4\x8F\xBF\xBF"}) {
        // escape makes the failing input readable in the message.
        EXPECT_TRUE(scan_events(input).has_value()) << scanner_test::escape(input);
    }
}

// has_bom is expected true only for a complete mark at byte 0: two of its three bytes, or a mark
// after 'a', leave it false.
TEST(ScannerPositions, ByteOrderMarkFlag) {
    struct Case {
        std::string input;
        bool has_bom;
    } cases[] = {{"\xEF\xBB\xBF", true},
                 {"\xEF\xBB\xBF"
                  "a",
                  true},
                 {"\xEF\xBB", false},
                 {"a\xEF\xBB\xBF", false},
                 {"", false}};
    for (const auto& c : cases) {
        TokenStream stream(c.input);
        EXPECT_EQ(stream.has_bom(), c.has_bom) << scanner_test::escape(c.input);
        if (c.input == "\xEF\xBB") continue;  // not UTF-8: only the flag is of interest
        // collect_events must carry the stream's flag into its result unchanged.
        auto r = collect_events(stream);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->has_bom, c.has_bom);
    }
}

TEST(ScannerPositions, ReaderLineBreaksAndLookAhead) {
    Reader crlf("a\r\nb");
    crlf.advance();
    crlf.consume_line_break();
    EXPECT_EQ(crlf.offset, 3u);
    EXPECT_EQ(crlf.line, 1u);
    EXPECT_EQ(crlf.column, 0u);

    Reader empty_lines("  \n \n\n  x");
    // With argument 2 the three blank lines are counted, and the reader stops on 'x' after that
    // line's two spaces.
    EXPECT_EQ(empty_lines.count_empty_lines(2), 3u);
    EXPECT_EQ(empty_lines.column, 2u);
    EXPECT_EQ(empty_lines.cur(), 'x');

    // "--- " at the start is a marker. After moving past it and its break, "...x" is not reported
    // as one, and char_after_marker returns the 'x' after the dots.
    Reader marker("--- \n...x");
    EXPECT_TRUE(marker.at_document_marker());
    marker.advance_ascii(4);
    marker.consume_line_break();
    EXPECT_FALSE(marker.at_document_marker());
    EXPECT_EQ(marker.char_after_marker(), 'x');

    // value_indicator_follows looks past the space and the tab to the ':'; on blanks that run to
    // the end it is false.
    Reader value(" \t: x");
    EXPECT_TRUE(value.value_indicator_follows());
    Reader end("  ");
    EXPECT_FALSE(end.value_indicator_follows());
    // At the end of input cur() returns -1 and next_is_break_or_end holds.
    end.advance_ascii(2);
    EXPECT_EQ(end.cur(), -1);
    EXPECT_TRUE(end.next_is_break_or_end());
}

TEST(ScannerPositions, Comments) {
    struct Case {
        const char* name;
        std::string input;
        std::vector<Comment> comments;
    } cases[] = {
        {"whole-line comment", "#c\nkey: v", {{"c", {0, 0, 0, 0}}}},
        {"only one space after the hash is removed", "#  x", {{" x", {0, 0, 0, 0}}}},
        {"trailing white space is removed", "# x \t", {{"x", {0, 0, 0, 0}}}},
        {"trailing Unicode white space is removed", "a: 1 # x\xE3\x80\x80\xC2\xA0", {{"x", {0, 0, 5, 5}}}},
        {"empty comment", "a #\n#", {{"", {0, 0, 2, 2}}, {"", {0, 1, 0, 4}}}},
        {"comment right after a byte-order mark", "\xEF\xBB\xBF# c\n", {{"c", {0, 0, 0, 3}}}},
        {"comment after a CRLF line and a tab", "a\r\n\t# t\r\n", {{"t", {0, 1, 1, 4}}}},
        {"comments in flow collections", "[a, # one\n b] # two", {{"one", {0, 0, 4, 4}}, {"two", {0, 1, 4, 14}}}},
        {"block scalar header comment is not kept", "key: | # note\n  a\n# after", {{"after", {0, 2, 0, 18}}}},
        {"a hash inside a scalar is not a comment", "a#b: 'c#d' #e", {{"e", {0, 0, 11, 11}}}},
        {"comment after a document marker", "--- # doc\n... # end", {{"doc", {0, 0, 4, 4}}, {"end", {0, 1, 4, 14}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto kept = scan_events(c.input, ScanOptions{.keep_comments = true});
        ASSERT_TRUE(kept.has_value()) << kept.error().message;
        EXPECT_EQ(kept->comments, c.comments);
        auto plain = scan_events(c.input);
        ASSERT_TRUE(plain.has_value());
        EXPECT_TRUE(plain->comments.empty());
        // Keeping comments must not change the events: the default scan has an empty comment list
        // and an identical rendering.
        EXPECT_EQ(render(*plain), render(*kept));
    }
}

// The file_id given in ScanOptions must appear on every event and on each kept comment. It must
// also appear on error spans, both for a refused control character and for an unclosed flow
// collection.
TEST(ScannerPositions, FileIdReachesEverySpan) {
    auto r = scan_events("# c\na: [b, 'c']\n", ScanOptions{.keep_comments = true, .file_id = 7});
    ASSERT_TRUE(r.has_value());
    for (const auto& e : r->events) EXPECT_EQ(e.file_id(), 7u) << render(e);
    ASSERT_EQ(r->comments.size(), 1u);
    EXPECT_EQ(r->comments[0].span.file_id, 7u);

    for (std::string bad : {std::string("a\x01"), std::string("[a")}) {
        auto e = scan_events(bad, ScanOptions{.file_id = 9});
        ASSERT_FALSE(e.has_value());
        EXPECT_EQ(e.error().span.file_id, 9u);
    }
}

TEST(ScannerPositions, ErrorAfterManyEventsReturnsOnlyTheError) {
    std::string input;
    for (int i = 0; i < 1000; ++i) input += "k" + std::to_string(i) + ": [v, 'w']\n";
    input += "bad: 'x'y\n";
    auto r = scan_events(input);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "unexpected content after quoted scalar");
    EXPECT_EQ(r.error().span.line, 1000u);
    EXPECT_EQ(r.error().span.column, 8u);
}

}  // namespace
