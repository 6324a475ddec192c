// The quick block reader. It walks the text a line at a time, keeping a stack of the
// open block collections with their indents, and gives up on the first thing outside
// the shapes below, leaving every judgement (errors included) to the full decoder:
//   - lines indented with spaces; comment lines and blank lines anywhere;
//   - "key: value", "key:" (value on the lines below, or null), "- item", "-", and
//     compact forms ("- - a", "- key: v", a sequence at its key's own indent);
//   - keys and values that are one-line plain scalars, or quoted ones without
//     escapes ('' or a backslash); values "{}", and flow sequences of such scalars on
//     one line;
//   - literal block scalars ("|", "|-", "|+") as values;
//   - one document, which may open with "---";
//   - or one document that is a JSON text: nested flow collections of double-quoted
//     strings (with JSON's escapes), numbers, true, false and null, over any lines.
// Printable text in UTF-8, with tabs only in comments and block scalar content (line
// breaks other than LF, controls, a byte-order mark and C1 characters make it give
// up); no anchors, aliases, tags, folded scalars, other flow content or merge keys.
//
// What it builds is its tree's (the template argument): the plain value tree of the
// decoder (quick_read.cpp), or annotated objects on the annotated road. A tree gets:
//   using Node, Pair (with members key and value), and `static constexpr bool positions`
//     (whether pieces and collections come with lines and columns);
//   bool scalar(Node&, const Piece&)  a scalar, "[]" or "{}";
//   bool sequence(Node&, std::vector<Node>& items, std::size_t base, const Place& start)
//   bool mapping(Node&, std::vector<Pair>& pairs, std::size_t base, const Place& start)
//     a collection from the stack's entries past `base`, which it takes off the stack;
//   bool null_value()  an entry whose value never came stays null;
//   std::size_t batch_nodes(), bool batch_at_end(),
//   BatchOutcome batch(std::vector<Pair>&, std::vector<Node>&, bool mapping)
//     the root's finished entries, which it may hand on (and take off the stacks).
// Any false makes the reader give up. A tree with `static constexpr bool in_place`
// true keeps every entry where the reader pushed it instead: the two stacks are its
// arrays, each holding the document's pairs or items in the order they were read
// (an entry before the entries of the collection it holds), and it gets
//   bool collection(Node&, bool mapping, std::size_t count)  a collection of `count`
//     entries, its own among those pushed since it opened;
//   BatchOutcome batch(std::vector<Pair>&, std::vector<Node>&, std::size_t entries, bool mapping)
//     the stacks hold the root's first `entries` entries and what they hold.
#pragma once
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/hot.hpp"
#include "common/limits.hpp"
#include "common/utf8.hpp"
#include "decode/building.hpp"
#include "scanner/reader.hpp"
#include "scanner/records.hpp"

namespace corvane::decode::quick {

using scanner::ScalarStyle;

// Bytes that end a fast run in a plain scalar or a comment: controls (the line break
// among them), DEL and every byte from 0x80; plain scalars also stop at ':' and '#'.
// Inside a flow sequence the flow indicators stop them as well.
constexpr std::array<bool, 256> make_stops(bool plain, bool flow = false) {
    std::array<bool, 256> t{};
    for (int b = 0; b < 0x20; ++b) t[b] = true;
    for (int b = 0x7F; b < 256; ++b) t[b] = true;
    if (plain) t[':'] = t['#'] = true;
    if (flow)
        for (unsigned char b : std::string_view(",[]{}")) t[b] = true;
    return t;
}
constexpr auto plain_stops = make_stops(true);
constexpr auto flow_stops = make_stops(true, true);
constexpr auto text_stops = make_stops(false);

// From i, past the bytes that cannot stop a run, sixteen at a time: the first that
// is a control, DEL, a byte from 0x80 or one of the two extra bytes ('\0', a control
// anyway, when there are none), or the last sixteen bytes, which the caller's table
// loop finishes. A signed compare with 0x20 takes the controls and the bytes from
// 0x80 at once.
inline std::size_t skip_quiet(const char* d, std::size_t i, std::size_t n, char extra = '\0',
                              char other = '\0') noexcept {
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(0x20), del = _mm_set1_epi8(0x7F);
    const __m128i first = _mm_set1_epi8(extra), second = _mm_set1_epi8(other);
    while (i + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        const __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmplt_epi8(v, space), _mm_cmpeq_epi8(v, del)),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, first), _mm_cmpeq_epi8(v, second)));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        if (mask != 0) return i + static_cast<unsigned>(__builtin_ctz(mask));
        i += 16;
    }
#else
    (void)d, (void)n, (void)extra, (void)other;
#endif
    return i;
}

// Where the line breaks, colons and spaces lie in up to 64 bytes from a line's
// content, and the bytes that end the simple shapes below (controls, the break
// among them, DEL, bytes from 0x80 and '#'): bit k of a mask tells byte k. Filled
// sixteen bytes at a time until a chunk holds the break; false when none comes
// within 64 bytes, or the text ends first.
struct LineMasks {
    std::uint64_t breaks = 0, colons = 0, spaces = 0, stops = 0;
};
inline bool line_masks(const char* d, std::size_t p, std::size_t n, LineMasks& m) noexcept {
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(0x20), hash = _mm_set1_epi8('#');
    const __m128i colon = _mm_set1_epi8(':'), line_feed = _mm_set1_epi8('\n');
    // A byte plus one, as a signed byte, is below 0x21 exactly for the controls, DEL
    // and the bytes from 0x80: one compare for the three.
    const auto stops = [&](__m128i v) {
        const __m128i moved = _mm_add_epi8(v, _mm_set1_epi8(1));
        return _mm_or_si128(_mm_cmplt_epi8(moved, _mm_set1_epi8(0x21)), _mm_cmpeq_epi8(v, hash));
    };
    // The first two blocks are read together: whether a line ends in the first
    // sixteen bytes or the next is as the text goes, a branch mispredicted on many
    // lines, where the work of a second block is a few instructions side by side.
    unsigned k = 0;
    if (p + 32 <= n) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + p));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + p + 16));
        const auto bits = [](__m128i lo, __m128i hi) {
            return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(lo)) |
                                              (static_cast<unsigned>(_mm_movemask_epi8(hi)) << 16));
        };
        m.stops = bits(stops(a), stops(b));
        m.colons = bits(_mm_cmpeq_epi8(a, colon), _mm_cmpeq_epi8(b, colon));
        m.spaces = bits(_mm_cmpeq_epi8(a, space), _mm_cmpeq_epi8(b, space));
        m.breaks = bits(_mm_cmpeq_epi8(a, line_feed), _mm_cmpeq_epi8(b, line_feed));
        if (m.breaks != 0) return true;
        k = 32;
    }
    for (; k < 64 && p + k + 16 <= n; k += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + p + k));
        const auto bits = [&](__m128i hit) {
            return static_cast<std::uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(hit))) << k;
        };
        m.stops |= bits(stops(v));
        m.colons |= bits(_mm_cmpeq_epi8(v, colon));
        m.spaces |= bits(_mm_cmpeq_epi8(v, space));
        m.breaks |= bits(_mm_cmpeq_epi8(v, line_feed));
        if (m.breaks != 0) return true;
    }
#else
    (void)d, (void)p, (void)n, (void)m;
#endif
    return false;
}

// The length of the character from 0x80 that starts at p, when the quick road lets
// it through: well-formed, printable, and none of the characters some readers take
// for a line break or a byte-order mark. 0 otherwise.
inline int passed_character(const char* p, const char* end) noexcept {
    char32_t cp = 0;
    const int length = utf8::decode(p, end, cp);
    if (length == 0 || cp < 0xA0 || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF || cp == 0xFFFE || cp == 0xFFFF)
        return 0;
    return length;
}

// Bytes that may not begin a plain scalar here: the indicators, and what the reader
// leaves to the full road ("-" is checked apart: "-1" is a scalar, "- " an entry).
constexpr std::array<bool, 256> make_non_plain_first() {
    std::array<bool, 256> t{};
    for (int b = 0; b <= 0x20; ++b) t[b] = true;
    for (int b = 0x7F; b < 256; ++b) t[b] = true;
    for (unsigned char b : std::string_view("?:,[]{}#&*!|>'\"%@`")) t[b] = true;
    return t;
}
constexpr auto non_plain_first = make_non_plain_first();

// Bytes of a number, true, false or null in a JSON text.
constexpr std::array<bool, 256> make_json_word_chars() {
    std::array<bool, 256> t{};
    for (int b = '0'; b <= '9'; ++b) t[b] = true;
    for (int b = 'a'; b <= 'z'; ++b) t[b] = t[b - 'a' + 'A'] = true;
    t['-'] = t['+'] = t['.'] = true;
    return t;
}
constexpr auto json_word_chars = make_json_word_chars();

// From i, past the bytes of a JSON word sixteen at a time: the first byte that is not
// one, or the last sixteen bytes, which the caller's table loop finishes. A byte is
// in a range when, moved so that the range starts at -128, it compares below its end.
inline std::size_t skip_json_word(const char* d, std::size_t i, std::size_t n) noexcept {
#if defined(__SSE2__)
    const auto in_range = [](__m128i v, char first, char last) {
        const __m128i moved = _mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(-128 - first)));
        return _mm_cmplt_epi8(moved, _mm_set1_epi8(static_cast<char>(-128 + (last - first) + 1)));
    };
    while (i + 16 <= n) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
        // Digits, the letters of the words and of an exponent, and '+', '-' and '.'
        // (the range from '+' to '.' less the ',' inside it).
        const __m128i word =
            _mm_or_si128(_mm_or_si128(in_range(v, '0', '9'), in_range(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 'z')),
                         _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(',')), in_range(v, '+', '.')));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(word)) ^ 0xFFFFu;
        if (mask != 0) return i + static_cast<unsigned>(__builtin_ctz(mask));
        i += 16;
    }
#else
    (void)d, (void)n;
#endif
    return i;
}

enum class Found : std::uint8_t {
    Scalar,    // a scalar; what follows it on its line is still to be read
    Block,     // a block scalar, read with its lines: the next line is next
    Key,       // a scalar followed by ": " (or ":" at the end of the line)
    EmptySeq,  // "[]"
    EmptyMap,  // "{}"
    FlowSeq,   // "[a, b]": its items wait on the item stack from `base`
};

// A place in the text; `line` and `column` (from 0, columns in characters) are
// filled only for trees that keep positions. Nothing is set until the reader sets
// it: a piece is made for every scalar, and clearing them all cost a fifth.
struct Place {
    std::size_t offset;
    std::size_t line;
    std::uint32_t column;
};

// A key or a value read from a line, with where it starts and ends (a quoted
// scalar's quotes included; an empty or flow collection starts at its bracket).
struct Piece {
    Found found = Found::Scalar;
    std::string_view text;
    scanner::ScalarStyle style = scanner::ScalarStyle::Plain;
    std::size_t base = 0;
    Place start;
    Place end;
};

// A collection's place is kept only for trees that read places: the others would
// copy three words into each frame and out again for nothing.
struct NoPlace {};
// For trees that keep entries where they were pushed: what a collection's frame needs
// to find the entry it becomes the value of, and to tell its own entries from those
// of the collections inside it, which stay on the stacks after them.
struct Nesting {
    std::size_t slot;    // the parent's entry it is the value of, on the parent's stack
    std::size_t other;   // the size of the other stack when it opened
    std::size_t hidden;  // entries on its own stack that belong to collections inside it
};
struct NoNesting {};
template <bool positions, bool in_place>
struct Frame {
    std::size_t base;  // where its entries begin on their stack
    std::uint32_t indent;
    bool mapping;
    bool compact;  // a sequence that is the value of a key at its own indent
    [[no_unique_address]] std::conditional_t<positions, Place, NoPlace> start;  // its first key or "-"
    [[no_unique_address]] std::conditional_t<in_place, Nesting, NoNesting> nesting;
};

// Whether a tree keeps the entries where the reader pushed them (see above).
template <class Tree>
constexpr bool in_place_tree = requires {
    requires Tree::in_place;
};

// The shapes of a whole line that the reader takes from its masks at once:
// "key: value", "key:" and "value", all plain, ASCII, without a comment.
enum class Simple : std::uint8_t { None, Scalar, Key, KeyValue };

enum class BatchOutcome : std::uint8_t { Kept, HandedOver, Stopped };

template <class Tree>
class BasicQuickReader {
public:
    using Node = typename Tree::Node;
    using Pair = typename Tree::Pair;

    BasicQuickReader(std::string_view text, Tree& tree) noexcept : d_(text.data()), n_(text.size()), tree_(tree) {}

    // Reads the whole text; false where it gave up. The document, and the texts its
    // block scalars view, are then the caller's to take. Flattened, with the line
    // reader in it: a call for each line that starts a run cost its registers saved
    // and its vector constants loaded again. JSON text stays a call.
    [[gnu::hot, gnu::flatten]] bool read_document();
    std::optional<Node>& document() noexcept { return document_; }
    scanner::TextArena& texts() noexcept { return texts_; }
    // The stacks, which an in-place tree's document is built in.
    std::vector<Pair>& pairs() noexcept { return pairs_; }
    std::vector<Node>& items() noexcept { return items_; }

private:
    unsigned char at(std::size_t i) const noexcept { return i < n_ ? static_cast<unsigned char>(d_[i]) : '\n'; }
    bool blank_or_break(std::size_t i) const noexcept { return i >= n_ || d_[i] == ' ' || d_[i] == '\n'; }
    bool is_dash(std::size_t i) const noexcept { return at(i) == '-' && blank_or_break(i + 1); }
    // Indents run to several spaces: eight bytes are looked at together.
    void skip_spaces() noexcept {
        if constexpr (std::endian::native == std::endian::little) {
            while (p_ + 8 <= n_) {
                std::uint64_t word;
                std::memcpy(&word, d_ + p_, 8);
                const std::uint64_t other = word ^ 0x2020202020202020ull;
                if (other != 0) {
                    p_ += static_cast<std::size_t>(std::countr_zero(other)) / 8;
                    return;
                }
                p_ += 8;
            }
        }
        while (p_ < n_ && d_[p_] == ' ') ++p_;
    }
    std::uint32_t column() const noexcept { return static_cast<std::uint32_t>(p_ - line_); }
    // Sets `at` to where offset o of the current line lies: lines and columns (in
    // characters) only for trees that keep them. A line's places are mostly asked for
    // in order, so its characters are counted on from the last one. The fields are
    // stored one by one into the piece: a Place built aside and copied in went
    // through the stack as two stores read back as one load, which stalled each
    // scalar on the failed forwarding. Trees without places get none: each piece
    // took six stores no one read.
    void place(Place& at, std::size_t o) noexcept {
        if constexpr (Tree::positions) {
            at.offset = o;
            at.line = line_number_;
            if (o < counted_to_) {
                counted_to_ = line_;
                counted_chars_ = 0;
            }
            counted_chars_ += static_cast<std::uint32_t>(scanner::count_characters(d_ + counted_to_, o - counted_to_));
            counted_to_ = o;
            at.column = counted_chars_;
        }
    }
    Place place(std::size_t o) noexcept {
        Place at;
        place(at, o);
        return at;
    }
    // Where offset o lies on a line below the current one, leaving the counts of the
    // current line as they are.
    Place place_below(std::size_t o) const noexcept {
        std::size_t from = o;  // where o's line starts
        while (from > line_ && d_[from - 1] != '\n') --from;
        return {o, line_number_ + scanner::count_line_feeds(d_ + line_, from - line_),
                static_cast<std::uint32_t>(scanner::count_characters(d_ + from, o - from))};
    }
    // A new line starts at p_.
    void begin_line() noexcept {
        if constexpr (Tree::positions) {
            line_number_ += scanner::count_line_feeds(d_ + line_, p_ - line_);
            counted_to_ = p_;
            counted_chars_ = 0;
        }
        line_ = p_;
    }

    // Past a character from 0x80 at i: false where the quick road does not take it.
    bool pass_character(std::size_t& i) const noexcept {
        const int length = passed_character(d_ + i, d_ + n_);
        i += static_cast<std::size_t>(length);
        return length != 0;
    }
    // The end of the line from i (its '\n', or the end of the text); tabs pass, and
    // other characters as pass_character says. False where one does not.
    CORVANE_HOT bool line_end(std::size_t& i) const noexcept;
    // Flattened so that the string growth it joins lines with runs from the hot code.
    [[gnu::hot, gnu::flatten, gnu::noinline]] bool read_literal(Piece& out);
    [[gnu::noinline]] bool read_flow_sequence(Piece& out);
    bool read_flow_plain(Piece& out);
    // Kept out of the flattened line readers below: the general pieces are a call away.
    [[gnu::hot, gnu::noinline]] bool skip_comment();
    [[gnu::hot, gnu::noinline]] bool end_line();
    [[gnu::hot, gnu::noinline]] bool read_piece(Piece& out);
    CORVANE_HOT bool read_plain(Piece& out, std::size_t first);
    CORVANE_HOT bool read_quoted(Piece& out);
    [[gnu::hot, gnu::noinline]] bool store(Node& out, const Piece& piece);
    // A one-line plain scalar read whole from its line: a tree may settle those on a
    // road of its own, without the general pieces' cases.
    [[gnu::always_inline]] bool store_plain(Node& out, const Piece& piece) {
        ++nodes_;
        if constexpr (requires { tree_.plain(out, piece.text); })
            return tree_.plain(out, piece.text);
        else
            return tree_.scalar(out, piece);
    }
    // Flattened: the steps of a line (the collections it opens and closes, its
    // entries' pushes, the run of siblings after it) were calls, left out of line by
    // the compiler once the function had grown; the general pieces stay calls.
    [[gnu::hot, gnu::flatten]] bool read_line();
    [[gnu::hot, gnu::always_inline]] Simple read_simple(Piece& key, Piece& value);
    [[gnu::hot, gnu::always_inline]] bool store_simple_entry(Simple shape, const Piece& key, const Piece& value);
    // Flattened: grown by the inline steps of a line, they were past the size where
    // the compiler still inlines, and made a call of each entry's push.
    [[gnu::hot, gnu::flatten]] bool read_siblings();
    [[gnu::hot, gnu::flatten]] bool read_sibling_items();
    // Whether a run of siblings at `indent` may go on at p_: no batch of the root's
    // entries is due, and the line there is indented by exactly that much.
    bool run_goes_on(std::uint32_t indent) const noexcept {
        return !(frames_.size() == 1 && nodes_ >= tree_.batch_nodes()) && indented_by(p_, indent);
    }
    // Whether the line at `at` is indented by exactly `indent` spaces and holds more:
    // its first other byte is found eight bytes at a time, as skip_spaces does.
    bool indented_by(std::size_t at, std::uint32_t indent) const noexcept {
        std::size_t i = at;
        if constexpr (std::endian::native == std::endian::little) {
            for (; i + 8 <= n_; i += 8) {
                std::uint64_t word;
                std::memcpy(&word, d_ + i, 8);
                const std::uint64_t other = word ^ 0x2020202020202020ull;
                if (other != 0) return i + static_cast<std::size_t>(std::countr_zero(other)) / 8 - at == indent;
            }
        }
        while (i < n_ && d_[i] == ' ') ++i;
        return i < n_ && i - at == indent;
    }
    [[gnu::hot, gnu::noinline]] bool read_value_of_key(Pair& pair);
    [[gnu::hot, gnu::noinline]] bool read_entry_of_mapping(const Piece& key);
    // Flattened: the frame stack's push was left out of line, a call for every collection.
    [[gnu::hot, gnu::flatten]] bool open(std::uint32_t indent, bool mapping, bool compact, const Place& start);
    CORVANE_HOT bool close_top();
    [[gnu::hot, gnu::noinline]] bool batch();
    // A one-line plain scalar of [start, end), the reader moving on to `next`.
    void plain_piece(Piece& out, std::size_t start, std::size_t end, std::size_t next) noexcept {
        out.text = std::string_view(d_ + start, end - start);
        out.style = ScalarStyle::Plain;
        out.found = Found::Scalar;
        place(out.start, start);
        place(out.end, end);
        p_ = next;
    }
    [[gnu::hot, gnu::noinline]] bool read_json();
    // White space between the tokens of a JSON text. Minified text has none, and the
    // usual layouts one space (after a ':' or a ',') or a line break and an indent: the
    // first two are told here from a byte or two, and only the last takes the loop.
    // p_ stands before the text's last bracket (see read_json), which also ends a space.
    [[gnu::always_inline]] bool json_space() {
        const auto c = static_cast<unsigned char>(d_[p_]);
        if (c > ' ') return c != '#';
        if (c == ' ') {
            const auto next = static_cast<unsigned char>(d_[p_ + 1]);
            if (next > ' ' && next != '#') {
                ++p_;
                return true;
            }
        }
        return json_space_run();
    }
    CORVANE_HOT bool json_space_run();
    [[gnu::always_inline]] bool read_json_string(Piece& out);
    bool read_json_string_rest(Piece& out, std::size_t q);
    // A scalar of a JSON text, from p_ to `next`, where the reader moves on. Its places
    // are set only for trees that read them: the others make one for every scalar.
    void json_piece(Piece& out, std::string_view text, ScalarStyle style, std::size_t next) noexcept {
        out.text = text;
        out.style = style;
        out.found = Found::Scalar;
        if constexpr (Tree::positions) {
            place(out.start, p_);
            place(out.end, next);
        }
        p_ = next;
    }
    [[gnu::always_inline]] bool read_json_word(Piece& out);
    // A scalar read from its own piece: the same as store, without the flow sequence's case.
    [[gnu::always_inline]] bool store_scalar(Node& out, const Piece& piece) {
        ++nodes_;
        return tree_.scalar(out, piece);
    }

    const char* d_;
    std::size_t n_;
    std::size_t p_ = 0;
    std::size_t line_ = 0;         // where the current line starts
    std::size_t line_number_ = 0;  // of the line at line_, counted from 0 (trees with positions)
    std::size_t counted_to_ = 0;   // characters of the line counted up to here
    std::uint32_t counted_chars_ = 0;
    Tree& tree_;

    using FrameOf = Frame<Tree::positions, in_place_tree<Tree>>;
    std::vector<FrameOf> frames_;
    static constexpr Place nowhere{0, 0, 0};  // what trees without places are handed
    scanner::TextArena texts_;                // block scalars, joined from their lines
    std::string scratch_;
    std::vector<Pair> pairs_;
    std::vector<Node> items_;
    std::optional<Node> document_;
    bool awaiting_ = false;  // the last entry's value may still come on the lines below
    std::size_t nodes_ = 0;  // nodes made since the last batch
};

// A comment runs to the end of its line; p_ stands on its '#'.
template <class Tree>
bool BasicQuickReader<Tree>::skip_comment() {
    std::size_t i = p_ + 1;
    if (!line_end(i)) return false;
    p_ = i < n_ ? i + 1 : i;
    return true;
}

template <class Tree>
bool BasicQuickReader<Tree>::line_end(std::size_t& i) const noexcept {
    for (;;) {
        i = skip_quiet(d_, i, n_);
        while (i < n_ && !text_stops[static_cast<unsigned char>(d_[i])]) ++i;
        if (i >= n_ || d_[i] == '\n') return true;
        if (d_[i] == '\t') {
            ++i;
            continue;
        }
        if (static_cast<unsigned char>(d_[i]) < 0x80 || !pass_character(i)) return false;
    }
}

// What may follow a node on its line: spaces, then a comment after a space, or the end.
template <class Tree>
bool BasicQuickReader<Tree>::end_line() {
    // Most nodes end their line.
    if (p_ < n_ && d_[p_] == '\n') {
        ++p_;
        return true;
    }
    const std::size_t from = p_;
    skip_spaces();
    if (p_ >= n_) return true;
    if (d_[p_] == '\n') {
        ++p_;
        return true;
    }
    if (d_[p_] == '#' && (p_ > from || (p_ > 0 && d_[p_ - 1] == ' '))) return skip_comment();
    return false;
}

// p_ stands on the scalar's first character, `first` bytes long.
template <class Tree>
bool BasicQuickReader<Tree>::read_plain(Piece& out, std::size_t first) {
    const std::size_t start = p_;
    std::size_t q = p_ + first;
    for (;;) {
        q = skip_quiet(d_, q, n_, ':', '#');
        while (q < n_ && !plain_stops[static_cast<unsigned char>(d_[q])]) ++q;
        if (q >= n_ || d_[q] == '\n') {
            out.found = Found::Scalar;
            break;
        }
        if (d_[q] == ':') {
            if (blank_or_break(q + 1)) {
                out.found = Found::Key;
                break;
            }
            ++q;
            continue;
        }
        if (d_[q] == '#') {
            if (d_[q - 1] == ' ') {
                out.found = Found::Scalar;
                break;
            }
            ++q;
            continue;
        }
        if (static_cast<unsigned char>(d_[q]) < 0x80 || !pass_character(q)) return false;
    }
    std::size_t end = q;
    while (d_[end - 1] == ' ') --end;
    out.text = std::string_view(d_ + start, end - start);
    out.style = ScalarStyle::Plain;
    place(out.start, start);
    place(out.end, end);
    p_ = out.found == Found::Key ? q + 1 : q;
    return true;
}

template <class Tree>
bool BasicQuickReader<Tree>::read_quoted(Piece& out) {
    const char quote = d_[p_];
    const std::size_t start = p_ + 1;
    std::size_t q = start;
    for (;;) {
        q = skip_quiet(d_, q, n_, quote, '\\');
        while (q < n_ && !text_stops[static_cast<unsigned char>(d_[q])] && d_[q] != quote && d_[q] != '\\') ++q;
        if (q >= n_ || d_[q] != quote) {
            // An escape, a line break inside or a control (a backslash is plain text
            // between single quotes).
            if (q < n_ && d_[q] == '\\' && quote == '\'') {
                ++q;
                continue;
            }
            if (q < n_ && static_cast<unsigned char>(d_[q]) >= 0x80 && pass_character(q)) continue;
            return false;
        }
        break;
    }
    if (quote == '\'' && at(q + 1) == '\'') return false;  // '' stands for one quote
    out.text = std::string_view(d_ + start, q - start);
    place(out.start, start - 1);
    place(out.end, q + 1);
    out.style = quote == '\'' ? ScalarStyle::SingleQuoted : ScalarStyle::DoubleQuoted;
    p_ = q + 1;
    std::size_t after = p_;
    while (after < n_ && d_[after] == ' ') ++after;
    if (at(after) == ':' && blank_or_break(after + 1)) {
        out.found = Found::Key;
        p_ = after + 1;
    } else {
        out.found = Found::Scalar;
    }
    return true;
}

// A key or a value at p_ (past its indent or its "- " or ": ").
template <class Tree>
bool BasicQuickReader<Tree>::read_piece(Piece& out) {
    const unsigned char c = at(p_);
    if (!non_plain_first[c] && c != '-') [[likely]]
        return read_plain(out, 1);
    if (c == '\'' || c == '"') return read_quoted(out);
    if (c == '[' || c == '{') {
        if (at(p_ + 1) != (c == '[' ? ']' : '}')) return c == '[' && read_flow_sequence(out);
        place(out.start, p_);
        place(out.end, p_);
        p_ += 2;
        out.found = c == '[' ? Found::EmptySeq : Found::EmptyMap;
        return true;
    }
    if (c == '|') return read_literal(out);
    std::size_t first = 1;
    if (c == '-') {
        if (blank_or_break(p_ + 1)) return false;
    } else if (c >= 0x80) {
        std::size_t i = p_;
        if (!pass_character(i)) return false;
        first = i - p_;
    } else if (non_plain_first[c]) {
        return false;
    }
    return read_plain(out, first);
}

// A flow sequence of one-line scalars on one line, p_ on its '['. Nested flow
// collections, pairs, comments inside, an empty entry and a trailing comma are left
// to the full road, as is the sequence used as a key.
template <class Tree>
bool BasicQuickReader<Tree>::read_flow_sequence(Piece& out) {
    out.base = items_.size();
    place(out.start, p_);
    ++p_;
    for (;;) {
        skip_spaces();
        Piece item;
        const unsigned char c = at(p_);
        if (c == '\'' || c == '"') {
            if (!read_quoted(item) || item.found == Found::Key) return false;
        } else if (!read_flow_plain(item)) {
            return false;
        }
        if (!store(push_entry(items_), item)) return false;
        skip_spaces();
        if (at(p_) == ']') {
            ++p_;
            break;
        }
        if (at(p_) != ',') return false;
        ++p_;
        skip_spaces();
        if (at(p_) == ']') return false;
    }
    std::size_t after = p_;
    while (after < n_ && d_[after] == ' ') ++after;
    if (at(after) == ':') return false;
    out.found = Found::FlowSeq;
    return true;
}

template <class Tree>
bool BasicQuickReader<Tree>::read_flow_plain(Piece& out) {
    const std::size_t start = p_;
    std::size_t q = p_;
    const unsigned char c = at(q);
    if (c == '-') {
        if (blank_or_break(q + 1) || at(q + 1) == ',' || at(q + 1) == ']') return false;
        ++q;
    } else if (c >= 0x80) {
        if (!pass_character(q)) return false;
    } else if (non_plain_first[c]) {
        return false;
    } else {
        ++q;
    }
    for (;;) {
        while (q < n_ && !flow_stops[static_cast<unsigned char>(d_[q])]) ++q;
        if (q >= n_) return false;
        const unsigned char b = static_cast<unsigned char>(d_[q]);
        if (b == ',' || b == ']') break;
        if (b == '#' && d_[q - 1] != ' ') {
            ++q;
            continue;
        }
        if (b < 0x80 || !pass_character(q)) return false;
    }
    std::size_t end = q;
    while (d_[end - 1] == ' ') --end;
    plain_piece(out, start, end, q);
    return true;
}

// A literal block scalar as a value: p_ stands on its '|'. Its indent comes from its
// first line with text; the lines are joined without it, and the chomping indicator
// decides the final line breaks.
template <class Tree>
bool BasicQuickReader<Tree>::read_literal(Piece& out) {
    const std::size_t parent = frames_.back().indent;
    place(out.start, p_);
    place(out.end, p_);
    std::size_t i = p_ + 1;
    int chomp = 0;  // -1 strip, 0 clip, 1 keep
    if (i < n_ && (d_[i] == '-' || d_[i] == '+')) chomp = d_[i++] == '-' ? -1 : 1;
    // An indentation indicator, or anything else but a comment, stays with the full road.
    std::size_t after = i;
    while (after < n_ && d_[after] == ' ') ++after;
    if (after < n_ && d_[after] == '#' && (after == i || !line_end(after))) return false;
    if (after >= n_ || d_[after] != '\n') return false;
    std::size_t q = after + 1;
    // Empty lines first; none may hold more spaces than the first line with text.
    std::size_t leading = 0, widest = 0, spaces = 0;
    for (;;) {
        spaces = 0;
        while (q + spaces < n_ && d_[q + spaces] == ' ') ++spaces;
        if (q + spaces >= n_) return false;
        if (d_[q + spaces] != '\n') break;
        widest = std::max(widest, spaces);
        ++leading;
        q += spaces + 1;
    }
    if (spaces <= parent || widest > spaces || d_[q + spaces] == '\t') return false;
    const std::size_t indent = spaces;
    scratch_.assign(leading, '\n');
    std::size_t breaks = 0;  // empty lines since the last line with text
    std::size_t end = n_;    // where the full road ends the scalar
    while (q < n_) {
        std::size_t s = 0;
        while (s < indent && q + s < n_ && d_[q + s] == ' ') ++s;
        if (q + s >= n_) {
            q = n_;
            break;
        }
        if (s < indent) {
            if (d_[q + s] == '\t') return false;
            if (d_[q + s] != '\n') {
                // A line of the parent's ends the scalar, past its indentation.
                end = q + s;
                break;
            }
            ++breaks;
            q += s + 1;
            continue;
        }
        std::size_t e = q + indent;
        if (!line_end(e) || e >= n_) return false;  // the last line has no break
        if (e == q + indent) {
            ++breaks;
            q = e + 1;
            continue;
        }
        // A line of spaces past the indent is text, and not chomped: the full road's.
        if (d_[q + indent] == ' ' && std::all_of(d_ + q + indent, d_ + e, [](char c) { return c == ' '; }))
            return false;
        scratch_.append(breaks, '\n');
        breaks = 0;
        scratch_.append(d_ + q + indent, e - q - indent);
        scratch_.push_back('\n');
        q = e + 1;
    }
    if (chomp < 0) scratch_.pop_back();
    if (chomp > 0) scratch_.append(breaks, '\n');
    out.text = texts_.store(scratch_);
    if constexpr (Tree::positions) out.end = place_below(end);
    out.style = ScalarStyle::Literal;
    out.found = Found::Block;
    p_ = q;
    return true;
}

template <class Tree>
bool BasicQuickReader<Tree>::store(Node& out, const Piece& piece) {
    ++nodes_;
    if (piece.found == Found::FlowSeq) {
        if constexpr (in_place_tree<Tree>) {
            // Its items stay on the item stack, among the entries of a sequence on top.
            const std::size_t count = items_.size() - piece.base;
            if (!frames_.empty() && !frames_.back().mapping) frames_.back().nesting.hidden += count;
            return tree_.collection(out, false, count);
        } else {
            return tree_.sequence(out, items_, piece.base, piece.start);
        }
    }
    return tree_.scalar(out, piece);
}

template <class Tree>
bool BasicQuickReader<Tree>::open(std::uint32_t indent, bool mapping, bool compact, const Place& start) {
    // Deep nesting is the full decoder's to judge (and to refuse).
    if (frames_.size() + 2 >= limits::max_depth) return false;
    // The entry an in-place tree's collection becomes the value of: the last its parent pushed.
    std::size_t slot = SIZE_MAX;
    if constexpr (in_place_tree<Tree>)
        if (!frames_.empty()) slot = (frames_.back().mapping ? pairs_.size() : items_.size()) - 1;
    FrameOf& frame = push_entry(frames_);
    if constexpr (in_place_tree<Tree>) frame.nesting = {slot, mapping ? items_.size() : pairs_.size(), 0};
    frame.base = mapping ? pairs_.size() : items_.size();
    frame.indent = indent;
    frame.mapping = mapping;
    frame.compact = compact;
    if constexpr (Tree::positions) frame.start = start;
    ++nodes_;
    return true;
}

// Ends the innermost collection: its value goes to the entry of its parent that
// waits for it (the last one), or becomes the document.
template <class Tree>
bool BasicQuickReader<Tree>::close_top() {
    const FrameOf frame = frames_.back();
    frames_.pop_back();
    if constexpr (in_place_tree<Tree>) {
        const std::size_t pairs_since = pairs_.size() - (frame.mapping ? frame.base : frame.nesting.other);
        const std::size_t items_since = items_.size() - (frame.mapping ? frame.nesting.other : frame.base);
        const std::size_t count = (frame.mapping ? pairs_since : items_since) - frame.nesting.hidden;
        Node* slot;
        if (frames_.empty()) {
            slot = &document_.emplace();
        } else {
            // All it pushed, to either stack, is hidden among its parent's entries.
            FrameOf& parent = frames_.back();
            parent.nesting.hidden += parent.mapping ? pairs_since : items_since;
            slot = parent.mapping ? &pairs_[frame.nesting.slot].value : &items_[frame.nesting.slot];
        }
        return tree_.collection(*slot, frame.mapping, count);
    } else {
        // The slot is found before the entries leave the stacks: a parent's last entry
        // sits just below its child's first when both are on the same stack.
        Node* slot;
        if (frames_.empty())
            slot = &document_.emplace();
        else if (frames_.back().mapping)
            slot = &(frame.mapping ? pairs_[frame.base - 1] : pairs_.back()).value;
        else
            slot = frame.mapping ? &items_.back() : &items_[frame.base - 1];
        const Place* start = &nowhere;
        if constexpr (Tree::positions) start = &frame.start;
        return frame.mapping ? tree_.mapping(*slot, pairs_, frame.base, *start)
                             : tree_.sequence(*slot, items_, frame.base, *start);
    }
}

// The root's entries so far are all finished: the tree may hand them on.
template <class Tree>
bool BasicQuickReader<Tree>::batch() {
    nodes_ = 0;
    BatchOutcome outcome;
    if constexpr (in_place_tree<Tree>) {
        // Only the root is open: its entries are all but those of its collections.
        FrameOf& root = frames_.front();
        const std::size_t entries = (root.mapping ? pairs_.size() : items_.size()) - root.base - root.nesting.hidden;
        outcome = tree_.batch(pairs_, items_, entries, root.mapping);
        if (outcome == BatchOutcome::HandedOver) root.nesting.hidden = 0;
    } else {
        outcome = tree_.batch(pairs_, items_, frames_.front().mapping);
    }
    // Nothing else viewed the texts the batch's block scalars were built into.
    if (outcome == BatchOutcome::HandedOver) texts_.release_before(nullptr);
    return outcome != BatchOutcome::Stopped;
}

// The value after a key's ": " on the same line, or the promise of one below.
template <class Tree>
bool BasicQuickReader<Tree>::read_value_of_key(Pair& pair) {
    skip_spaces();
    if (p_ >= n_ || d_[p_] == '\n' || d_[p_] == '#') {
        awaiting_ = true;
        return end_line();
    }
    Piece piece;
    if (!read_piece(piece) || piece.found == Found::Key) return false;
    return store(pair.value, piece) && (piece.found == Found::Block || end_line());
}

// The rest of the line from p_ when it is one of the simple shapes: the key and
// the value are read from the line's masks, with no scan per scalar. Anything else
// on the line (a quote, a flow or block indicator, a comment, a tab, a character
// from 0x80, a line longer than the masks, a ": " inside a value) leaves p_ where
// it was for the general pieces, which judge it as before; so does a key or value
// whose first byte may not start a plain scalar.
template <class Tree>
inline Simple BasicQuickReader<Tree>::read_simple(Piece& key, Piece& value) {
    LineMasks m;
    if (!line_masks(d_, p_, n_, m)) return Simple::None;
    const unsigned line_feed = static_cast<unsigned>(std::countr_zero(m.breaks));
    const std::uint64_t line = (std::uint64_t{1} << line_feed) - 1;  // the bytes before the break
    if ((m.stops & line) != 0) return Simple::None;
    auto plain_first = [&](std::size_t at) {
        const unsigned char c = static_cast<unsigned char>(d_[at]);
        return !non_plain_first[c] && (c != '-' || !blank_or_break(at + 1));
    };
    if (!plain_first(p_)) return Simple::None;
    // Colons that end a key: followed by a space or the break.
    const std::uint64_t ends = m.colons & ((m.spaces | m.breaks) >> 1) & line;
    const std::uint64_t words = ~m.spaces & line;
    const std::size_t start = p_;
    auto piece = [&](Piece& out, std::size_t from, std::size_t to) {
        out.text = std::string_view(d_ + from, to - from);
        out.style = ScalarStyle::Plain;
        out.found = Found::Scalar;
        place(out.start, from);
        place(out.end, to);
    };
    if (ends == 0) {
        piece(value, start, start + static_cast<std::size_t>(std::bit_width(words)));
        p_ = start + line_feed + 1;
        return Simple::Scalar;
    }
    const unsigned colon = static_cast<unsigned>(std::countr_zero(ends));
    const std::uint64_t after = line & ~((std::uint64_t{2} << colon) - 1);  // past the colon, before the break
    if ((ends & after) != 0) return Simple::None;
    const std::uint64_t value_words = words & after;
    const std::size_t value_start = start + static_cast<std::size_t>(std::countr_zero(value_words));
    if (value_words != 0 && !plain_first(value_start)) return Simple::None;
    const std::uint64_t key_words = words & ((std::uint64_t{1} << colon) - 1);
    piece(key, start, start + static_cast<std::size_t>(std::bit_width(key_words)));
    key.found = Found::Key;
    p_ = start + line_feed + 1;
    if (value_words == 0) return Simple::Key;
    piece(value, value_start, start + static_cast<std::size_t>(std::bit_width(value_words)));
    return Simple::KeyValue;
}

// One line with content, p_ on its first non-space byte.
template <class Tree>
bool BasicQuickReader<Tree>::read_line() {
    const std::uint32_t indent = column();
    const bool dash = is_dash(p_);
    if (frames_.empty()) {
        if (document_) return false;  // content after the root was closed
        if (!open(indent, !dash, false, place(p_))) return false;
    } else {
        if (awaiting_) {
            awaiting_ = false;
            const auto& top = frames_.back();
            if (indent > top.indent) {
                if (!open(indent, !dash, false, place(p_))) return false;
            } else if (indent == top.indent && top.mapping && dash) {
                if (!open(indent, false, true, place(p_))) return false;
            } else if (!tree_.null_value()) {
                return false;  // the entry's value stays null, which the tree may not take
            }
        }
        while (!frames_.empty()) {
            const auto& top = frames_.back();
            if (top.indent <= indent && !(top.compact && top.indent == indent && !dash)) break;
            if (!close_top()) return false;
        }
        if (frames_.empty() || frames_.back().indent != indent) return false;
        if (frames_.size() == 1 && nodes_ >= tree_.batch_nodes() && !batch()) return false;
    }
    // The entries the line holds, the compact ones nested in the first.
    for (;;) {
        if (!frames_.back().mapping) {
            if (!is_dash(p_)) return false;
            ++p_;
            skip_spaces();
            push_entry(items_);
            // By place, not by reference: a flow sequence's items go on the same stack.
            const std::size_t item = items_.size() - 1;
            ++nodes_;
            if (p_ >= n_ || d_[p_] == '\n' || d_[p_] == '#') {
                awaiting_ = true;
                return end_line();
            }
            if (is_dash(p_)) {
                if (!open(column(), false, false, place(p_))) return false;
                continue;
            }
            const std::uint32_t piece_column = column();
            Piece piece;
            Piece value;
            const Simple shape = read_simple(piece, value);
            if (shape == Simple::Scalar) return store_plain(items_[item], value) && read_sibling_items();
            if (shape != Simple::None) {
                // "- key: value": a mapping starts at the key, and the key is its first entry.
                return open(piece_column, true, false, piece.start) && store_simple_entry(shape, piece, value) &&
                       (shape == Simple::Key || read_siblings());
            }
            if (!read_piece(piece)) return false;
            if (piece.found != Found::Key)
                return store(items_[item], piece) && (piece.found == Found::Block || end_line());
            // "- key: value": a mapping starts at the key, and the key is its first entry.
            if (!open(piece_column, true, false, piece.start)) return false;
            return read_entry_of_mapping(piece);
        }
        // A flow collection as a key is the full road's: give up before reading a
        // long one (a whole minified JSON text) only to throw it away.
        if (at(p_) == '[' || at(p_) == '{') return false;
        Piece key;
        Piece value;
        const Simple shape = read_simple(key, value);
        if (shape == Simple::Key) return store_simple_entry(shape, key, value);
        if (shape == Simple::KeyValue) return store_simple_entry(shape, key, value) && read_siblings();
        if (shape == Simple::Scalar) return false;  // a scalar where a key belongs
        if (!read_piece(key) || key.found != Found::Key) return false;
        return read_entry_of_mapping(key);
    }
}

// A simple line's entry of the mapping on top: its key, and its value or the
// promise of one on the lines below.
template <class Tree>
inline bool BasicQuickReader<Tree>::store_simple_entry(Simple shape, const Piece& key, const Piece& value) {
    Pair& pair = push_entry(pairs_);
    if (!store_plain(pair.key, key)) return false;
    if (shape == Simple::Key) {
        awaiting_ = true;
        return true;
    }
    return store_plain(pair.value, value);
}

// After a simple "key: value" entry, p_ at the next line: the entries of the same
// mapping that follow, one line each at its indent, read in one loop without the
// general line dispatch, and across the two steps data files take most between
// them (a sequence of plain items at its key's indent, the next mapping of a list
// of them). It stops before the first line that is anything else (another indent,
// a blank or comment line, a marker, a shape it leaves alone), which the general
// road then reads from its start, and after a "key:" whose value comes below in
// another shape.
template <class Tree>
bool BasicQuickReader<Tree>::read_siblings() {
    std::uint32_t indent = frames_.back().indent;
    for (;;) {
        const std::size_t start = p_;
        Piece key;
        Piece value;
        Simple shape = Simple::None;
        if (run_goes_on(indent)) {
            const char c = d_[start + indent];
            if (indent == 0 && (c == '-' || c == '.')) return true;  // "---" and "..." are the general road's
            begin_line();
            p_ = start + indent;
            shape = read_simple(key, value);
            if (shape == Simple::KeyValue) {
                if (!store_simple_entry(shape, key, value)) return false;
                continue;
            }
            // An entry of another shape (a quoted scalar, a comment after the value,
            // "[]", a block scalar): read by the general pieces, as the general road
            // reads it, and the run goes on after it unless its value comes below.
            // Blank and comment lines, and flow collections as keys, stay the general road's.
            if (shape == Simple::None && c != '\n' && c != '#' && c != '[' && c != '{') {
                Piece piece;
                if (!read_piece(piece) || piece.found != Found::Key || !read_entry_of_mapping(piece)) return false;
                if (awaiting_) return true;
                continue;
            }
        } else if (frames_.size() >= 2 && !frames_[frames_.size() - 2].mapping) {
            // The next item of the sequence that holds this mapping, as a list of
            // records goes on: "- key: value" at the sequence's indent ends the
            // mapping and starts the next, whose run the loop goes on with.
            const std::uint32_t dash = frames_[frames_.size() - 2].indent;
            if (at(start + dash) != '-' || at(start + dash + 1) != ' ' || !indented_by(start, dash)) return true;
            begin_line();
            p_ = start + dash + 1;
            skip_spaces();
            const std::uint32_t key_column = column();
            if (!is_dash(p_)) shape = read_simple(key, value);
            if (shape != Simple::KeyValue && shape != Simple::Key) {
                p_ = start;
                return true;
            }
            if (!close_top()) return false;
            if (frames_.size() == 1 && nodes_ >= tree_.batch_nodes() && !batch()) return false;
            push_entry(items_);
            ++nodes_;
            if (!open(key_column, true, false, key.start)) return false;
            indent = key_column;
            if (shape == Simple::KeyValue) {
                if (!store_simple_entry(shape, key, value)) return false;
                continue;
            }
        }
        if (shape != Simple::Key) {
            p_ = start;
            return true;
        }
        if (!store_simple_entry(shape, key, value)) return false;
        // The value of a "key:" is often a sequence at the key's own indent, as PyYAML
        // writes them: its "- value" items are read here as a run, and the run of keys
        // goes on after them. The general road reads an item of another shape (the
        // sequence open), and closes the sequence at a line of another indent.
        if (at(p_ + indent) != '-' || at(p_ + indent + 1) != ' ' || !indented_by(p_, indent)) return true;
        awaiting_ = false;
        begin_line();
        if (!open(indent, false, true, place(p_ + indent)) || !read_sibling_items()) return false;
        if (!indented_by(p_, indent)) return true;
        if (const char next = d_[p_ + indent]; next == '-' || next == '#' || next == '\n') return true;
        if (!close_top()) return false;
    }
}

// The same for a sequence after a simple "- value" item: the items that follow as
// "- value" lines at its indent. A "-" line of another shape ("- key: v", "- - a",
// "-" alone) goes back to the general road at its start.
template <class Tree>
bool BasicQuickReader<Tree>::read_sibling_items() {
    const std::uint32_t indent = frames_.back().indent;
    for (;;) {
        if (!run_goes_on(indent)) return true;
        const std::size_t start = p_;
        if (d_[start + indent] != '-' || at(start + indent + 1) != ' ') return true;
        begin_line();
        p_ = start + indent + 1;
        skip_spaces();
        Piece key;
        Piece value;
        if (is_dash(p_) || read_simple(key, value) != Simple::Scalar) {
            p_ = start;
            return true;
        }
        push_entry(items_);
        ++nodes_;
        if (!store_plain(items_.back(), value)) return false;
    }
}

template <class Tree>
bool BasicQuickReader<Tree>::read_entry_of_mapping(const Piece& key) {
    Pair& pair = push_entry(pairs_);
    if (!store(pair.key, key)) return false;
    return read_value_of_key(pair);
}

template <class Tree>
bool BasicQuickReader<Tree>::read_document() {
    bool marker_allowed = true;  // a "---" may open the document
    while (p_ < n_) {
        begin_line();
        skip_spaces();
        if (p_ >= n_) break;
        const char c = d_[p_];
        if (c == '\n') {
            ++p_;
            continue;
        }
        if (c == '#') {
            if (!skip_comment()) return false;
            continue;
        }
        if (p_ == line_ && (c == '-' || c == '.') && p_ + 3 <= n_ && d_[p_ + 1] == c && d_[p_ + 2] == c &&
            blank_or_break(p_ + 3)) {
            if (c == '.' || !marker_allowed) return false;
            marker_allowed = false;
            p_ += 3;
            if (!end_line()) return false;
            continue;
        }
        marker_allowed = false;
        // JSON text takes its own path: the block rules have nothing to say inside it.
        if (frames_.empty() && !document_ && (c == '{' || c == '[')) return read_json();
        if (!read_line()) return false;
    }
    if (frames_.empty()) return false;  // no content: the full road says what it is
    if (awaiting_ && !tree_.null_value()) return false;
    while (!frames_.empty()) {
        // Once some entries went, the rest follow, as the decoder does.
        if (frames_.size() == 1 && tree_.batch_at_end() && !batch()) return false;
        if (!close_top()) return false;
    }
    return true;
}

// White space between the tokens of a JSON text past the first byte (see json_space):
// spaces and line breaks, mostly a break and an indent, found sixteen bytes at a time.
// The current line starts past the run's last break. Tabs, comments and other line
// breaks stay with the full road.
template <class Tree>
bool BasicQuickReader<Tree>::json_space_run() {
    std::size_t line = 0;  // past the run's last line break; 0 while it has none
    const auto ends_at = [&](std::size_t at) {
        if (line != 0) {
            p_ = line;
            begin_line();
        }
        p_ = at;
        return at >= n_ || (d_[at] != '\t' && d_[at] != '\r' && d_[at] != '#');
    };
    std::size_t i = p_;
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(' '), line_feed = _mm_set1_epi8('\n');
    for (; i + 16 <= n_; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d_ + i));
        const __m128i breaks = _mm_cmpeq_epi8(v, line_feed);
        const auto others =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, space), breaks))) ^ 0xFFFFu;
        const unsigned run = others != 0 ? (1u << std::countr_zero(others)) - 1 : 0xFFFFu;
        const unsigned breaks_in_run = static_cast<unsigned>(_mm_movemask_epi8(breaks)) & run;
        if (breaks_in_run != 0) line = i + static_cast<std::size_t>(std::bit_width(breaks_in_run));
        if (others != 0) return ends_at(i + static_cast<std::size_t>(std::countr_zero(others)));
    }
#endif
    for (; i < n_ && (d_[i] == ' ' || d_[i] == '\n'); ++i)
        if (d_[i] == '\n') line = i + 1;
    return ends_at(i);
}

// A double-quoted string on one line, p_ on its quote. Most strings hold neither an
// escape nor a character from 0x80: they are found sixteen bytes at a time and stay
// views, with no call.
template <class Tree>
inline bool BasicQuickReader<Tree>::read_json_string(Piece& out) {
    std::size_t q = skip_quiet(d_, p_ + 1, n_, '"', '\\');
    // The blocks end at the closing quote, or short of the text's last sixteen bytes.
    if (q >= n_ || d_[q] != '"') [[unlikely]] {
        while (q < n_ && !text_stops[static_cast<unsigned char>(d_[q])] && d_[q] != '"' && d_[q] != '\\') ++q;
        if (q >= n_ || d_[q] != '"') return read_json_string_rest(out, q);
    }
    json_piece(out, std::string_view(d_ + p_ + 1, q - p_ - 1), ScalarStyle::DoubleQuoted, q + 1);
    return true;
}

// The rest of a string from q, where its quiet bytes ended at something else than its
// closing quote. JSON's escapes (the YAML ones that mean the same) are decoded into the
// texts; any other escape, a control character or a line break inside gives up.
template <class Tree>
bool BasicQuickReader<Tree>::read_json_string_rest(Piece& out, std::size_t q) {
    const std::size_t start = p_ + 1;
    bool owned = false;
    std::size_t from = start;  // the stretch not yet copied, once owned
    for (;;) {
        q = skip_quiet(d_, q, n_, '"', '\\');
        while (q < n_ && !text_stops[static_cast<unsigned char>(d_[q])] && d_[q] != '"' && d_[q] != '\\') ++q;
        if (q >= n_) return false;
        const unsigned char b = static_cast<unsigned char>(d_[q]);
        if (b == '"') break;
        if (b >= 0x80) {
            if (!pass_character(q)) return false;
            continue;
        }
        if (b != '\\' || q + 1 >= n_) return false;
        if (!owned) {
            scratch_.clear();
            owned = true;
        }
        scratch_.append(d_ + from, q - from);
        char32_t cp = 0;
        switch (d_[q + 1]) {
            case '"':
                cp = '"';
                break;
            case '\\':
                cp = '\\';
                break;
            case '/':
                cp = '/';
                break;
            case 'b':
                cp = '\b';
                break;
            case 'f':
                cp = '\f';
                break;
            case 'n':
                cp = '\n';
                break;
            case 'r':
                cp = '\r';
                break;
            case 't':
                cp = '\t';
                break;
            case 'u': {
                auto hex4 = [&](std::size_t at, char32_t& value) {
                    value = 0;
                    if (at + 4 > n_) return false;
                    for (std::size_t k = at; k < at + 4; ++k) {
                        const int v = utf8::hex_digit_value(static_cast<unsigned char>(d_[k]));
                        if (v < 0) return false;
                        value = value * 16 + static_cast<char32_t>(v);
                    }
                    return true;
                };
                if (!hex4(q + 2, cp)) return false;
                q += 4;
                // A surrogate pair is one character; a lone surrogate is the full road's to refuse.
                if (utf8::is_high_surrogate(cp)) {
                    char32_t low = 0;
                    if (q + 3 >= n_ || d_[q + 2] != '\\' || d_[q + 3] != 'u' || !hex4(q + 4, low) ||
                        !utf8::is_low_surrogate(low))
                        return false;
                    cp = utf8::from_surrogates(cp, low);
                    q += 6;
                } else if (utf8::is_low_surrogate(cp)) {
                    return false;
                }
                break;
            }
            default:
                return false;
        }
        utf8::append(scratch_, cp);
        q += 2;
        from = q;
    }
    if (owned) {
        scratch_.append(d_ + from, q - from);
        json_piece(out, texts_.store(scratch_), ScalarStyle::DoubleQuoted, q + 1);
    } else {
        json_piece(out, std::string_view(d_ + start, q - start), ScalarStyle::DoubleQuoted, q + 1);
    }
    return true;
}

// A number, true, false or null: the plain scalars a JSON text holds, settled as the
// full road settles plain scalars. Anything else gives up, as does a word that runs
// into something other than the end of its member or white space.
template <class Tree>
inline bool BasicQuickReader<Tree>::read_json_word(Piece& out) {
    std::size_t q = skip_json_word(d_, p_, n_);
    while (q < n_ && json_word_chars[static_cast<unsigned char>(d_[q])]) ++q;
    const std::string_view word(d_ + p_, q - p_);
    if (word.empty()) return false;
    auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const bool number = digit(word[0]) || (word[0] == '-' && word.size() > 1 && digit(word[1]));
    if (!number && word != "true" && word != "false" && word != "null") return false;
    if (q < n_ && d_[q] != ',' && d_[q] != ']' && d_[q] != '}' && d_[q] != ' ' && d_[q] != '\n') return false;
    json_piece(out, word, ScalarStyle::Plain, q);
    return true;
}

// The document as one JSON text, p_ on its first bracket. The open collections are the
// frames of the block road, closed by the same close_top; the root's finished entries
// go to the tree in batches as there. Each turn of the outer loop reads the members of
// the innermost open collection in one run, with its kind and closing bracket at hand,
// until a member opens a nested collection (whose members the next turn reads) or the
// collection closes (and the next turn goes on with its parent's members).
template <class Tree>
bool BasicQuickReader<Tree>::read_json() {
    // The text must end with the root's closing bracket and white space. Known at once,
    // that bracket stops every run of spaces, word bytes and string bytes before it, so
    // between tokens the reader stands on a byte of the text, which it reads unchecked,
    // until a bracket at `last` closes a collection.
    std::size_t last = n_ - 1;
    while (last > p_ && (d_[last] == ' ' || d_[last] == '\n')) --last;
    if (d_[last] != (d_[p_] == '{' ? '}' : ']')) return false;
    bool opened = true;  // p_ is just past an opening bracket, not a member's value
    if (!open(column(), d_[p_] == '{', false, place(p_))) return false;
    ++p_;
    for (;;) {
        const bool mapping = frames_.back().mapping;
        const char close = mapping ? '}' : ']';
        if (!json_space()) return false;
        bool ended = d_[p_] == close;
        if (!opened && !ended) {
            // A nested collection ended one of this collection's members.
            if (d_[p_] != ',') return false;
            ++p_;
            if (frames_.size() == 1 && nodes_ >= tree_.batch_nodes() && !batch()) return false;
            if (!json_space()) return false;
        }
        opened = false;
        while (!ended) {
            // Where the member's value goes: the value of a new key, or a new item.
            Node* slot;
            if (mapping) {
                if (d_[p_] != '"') return false;
                Piece key;
                if (!read_json_string(key)) return false;
                Pair& pair = push_entry(pairs_);
                if (!store_scalar(pair.key, key)) return false;
                // Minified text has its colon right after the key.
                if (d_[p_] != ':' && (!json_space() || d_[p_] != ':')) return false;
                ++p_;
                if (!json_space()) return false;
                slot = &pair.value;
            } else {
                slot = &push_entry(items_);
                ++nodes_;
            }
            const unsigned char c = static_cast<unsigned char>(d_[p_]);
            if (c == '{' || c == '[') {
                if (!open(column(), c == '{', false, place(p_))) return false;
                ++p_;
                opened = true;
                break;
            }
            Piece piece;
            if (c == '"') {
                if (!read_json_string(piece) || !store_scalar(*slot, piece)) return false;
            } else if (!read_json_word(piece) || !store_plain(*slot, piece)) {
                return false;
            }
            if (!json_space()) return false;
            if (d_[p_] == ',') {
                ++p_;
                if (frames_.size() == 1 && nodes_ >= tree_.batch_nodes() && !batch()) return false;
                if (!json_space()) return false;
                continue;
            }
            if (d_[p_] != close) return false;
            ended = true;
        }
        if (!ended) continue;
        if (frames_.size() == 1 && tree_.batch_at_end() && !batch()) return false;
        if (!close_top()) return false;
        // Only white space follows the root (a ':' would make the text a key); a
        // collection inside it that closes at its last byte leaves the root open.
        if (frames_.empty()) return p_ == last;
        if (p_++ == last) return false;
    }
}

}  // namespace corvane::decode::quick
