// The quick block reader: most configuration and data files are one document of
// block mappings and sequences whose scalars are single-line plain or simple quoted
// text. For those it builds the value tree straight from the bytes, a line at a
// time, without the scanner's tokens and events. Anything else (and anything it is
// not sure of) makes it give up, and the caller decodes the text the full way; it
// never reports an error of its own. Where it finishes, the tree is the one the full
// decoder builds from the same text.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "decode/decoder.hpp"
#include "decode/value.hpp"
#include "resolver/resolve.hpp"
#include "scanner/records.hpp"

namespace corvane::decode {

struct QuickRead {
    std::optional<YamlValue> document;  // set when the whole text was read
    scanner::TextArena texts;           // the texts it built, which the document views
    std::size_t fed = 0;                // root entries handed to the feed before it gave up
    bool stopped = false;               // the feed refused a batch (as DecodeErrorKind::Stopped)
};

// Whether a call with these switches may take the quick reader: it keeps no
// fingerprints of keys, warns of nothing and tries no timestamps.
inline bool quick_read_applies(const DecodeFlags& flags) noexcept {
    return !flags.full_road && !flags.dup_error && !flags.dup_warn && !flags.yaml11_warn && !flags.timestamps;
}

// Reads `text` as above. With a feed, root entries go to it in batches of about
// `batch_nodes` nodes, as the decoder's RootFeed describes; `region`, if any, is the
// one in scope, rewound after each batch. Entries handed over stay handed over when
// it gives up: the caller's full decode must not hand them again. A feed usually
// takes the interpreter for each batch, which threads loading side by side contend
// for: smaller batches hand it over too often, larger ones hold more of the tree at
// once (and fall out of the cache before they are read back).
QuickRead quick_read(std::string_view text, resolver::ResolveMode mode, RootFeed* feed = nullptr,
                     detail::NodeRegion* region = nullptr, std::size_t batch_nodes = 4096);

// The same reading into a compact tree, for a caller that turns it into objects of
// its own at once (the plain load). A value is 16 bytes that copy as bytes: no
// destructor runs, no collection takes storage of its own, and a whole tree is let
// go by clearing two arrays, one of pairs and one of items, each in the order the
// entries were read: a collection's entries are the next of their array, each
// followed by the entries of the collections it holds, so that a walk in reading
// order takes both arrays from front to back. Strings view the input or the
// reader's texts.
enum class CompactKind : std::uint8_t { Null, Bool, Int, Float, String, BigInt, Sequence, Mapping };

struct CompactValue {
    CompactKind kind() const noexcept { return static_cast<CompactKind>(head_ & 0xFF); }
    // A text's bytes, a sequence's items or a mapping's pairs (its own, not those of
    // the collections inside it).
    std::size_t size() const noexcept { return static_cast<std::size_t>(head_ >> 8); }
    // Kind and size go in as one word: as two fields of a word they were stored a byte at a time.
    void set(CompactKind kind, std::size_t size = 0) noexcept {
        head_ = static_cast<std::uint64_t>(kind) | (static_cast<std::uint64_t>(size) << 8);
    }
    std::string_view view() const noexcept { return {text, size()}; }

    union {
        const char* text = nullptr;  // String, and BigInt: the literal as written
        std::int64_t integer;
        double floating;
        bool boolean;
    };

private:
    std::uint64_t head_ = 0;  // Null
};
static_assert(sizeof(CompactValue) == 16);

struct CompactPair {
    CompactValue key;
    CompactValue value;
};

// A compact tree's arrays, or a part of them.
struct CompactNodes {
    std::span<const CompactPair> pairs;
    std::span<const CompactValue> items;
};

// Where a walk in reading order stands in each array: the next pair and item it takes.
struct CompactCursor {
    const CompactPair* pair;
    const CompactValue* item;
    explicit CompactCursor(const CompactNodes& nodes) noexcept : pair(nodes.pairs.data()), item(nodes.items.data()) {}
};

// Takes the root's finished entries as the reader goes, as RootFeed does for the
// value tree: the arrays start with the root's next `entries` entries (pairs for a
// mapping), and are cleared once it returns.
class CompactFeed {
public:
    // False stops the reading; the feed knows why.
    virtual bool take(const CompactNodes& nodes, std::size_t entries, bool mapping) = 0;

protected:
    ~CompactFeed() = default;
};

struct CompactRead {
    std::optional<CompactValue> document;  // set when the whole text was read
    std::vector<CompactPair> pairs;        // the document's entries (what no feed took)
    std::vector<CompactValue> items;
    CompactNodes nodes() const noexcept { return {pairs, items}; }
    scanner::TextArena texts;  // the texts it built, which strings view
    std::size_t fed = 0;       // root entries handed to the feed
    bool stopped = false;      // the feed refused a batch
};

// Reads `text` as quick_read does, under the same conditions (quick_read_applies),
// giving up where it gives up. The texts it builds go into `first_texts` first (see
// TextArena::start_in), which must then outlive the result's views.
CompactRead quick_read_compact(std::string_view text, resolver::ResolveMode mode, CompactFeed* feed = nullptr,
                               std::size_t batch_nodes = 4096, std::span<char> first_texts = {});

// A compact tree as a value tree (whose strings view the same texts): what the
// plain decoder builds from the same text. `at` stands on the root's first entries
// and ends past the last of what it holds.
YamlValue compact_to_value(const CompactValue& root, CompactCursor& at);
YamlValue compact_to_value(const CompactValue& root, const CompactNodes& nodes);

}  // namespace corvane::decode
