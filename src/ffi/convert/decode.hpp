// Value trees to Python objects: the last step of the plain roads of loads and
// loads_all, and the scalar helpers (big integers, timestamps, tag application)
// that the node and annotated conversions reuse.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "decode/quick_read.hpp"
#include "decode/value.hpp"
#include "ffi/pyref.hpp"
#include "resolver/tags.hpp"
#include "scanner/records.hpp"

namespace corvane::ffi {

// What the caller asked the conversion to do with tagged values. The objects are
// borrowed from the call's arguments, which outlive the conversion.
struct ConvertInOptions {
    PyObject* tags = nullptr;         // dict of tag text to callable, or none
    PyObject* tag_handler = nullptr;  // called with (tag, value), or none
    bool passthrough_tag = false;     // unhandled tagged values become CorvaneTag
};

struct KeyProbe;

// Mapping-key text to its interned str, for one conversion. The cache never points
// into the texts it was asked about, so it may outlive them (a large root is
// converted batch by batch, and the texts of a batch go with it): a key is compared
// with the UTF-8 its str holds (an ASCII str's own characters). Open addressing with
// linear probing over a power-of-two table of 16-byte slots kept at most 7/8 full.
// A process-wide table keeps the keys that earlier calls made: `get` looks there
// first, the borrowing lookup on a miss. `get` and `find_kept` are inline in the
// converters' own file, in their loops.
class KeyCache {
public:
    KeyCache();
    ~KeyCache();
    KeyCache(const KeyCache&) = delete;
    KeyCache& operator=(const KeyCache&) = delete;

    std::size_t size() const noexcept { return count_; }
    // The interned str for `text`, made on a miss, borrowed: one this cache holds
    // stays alive while it lives, one an earlier call kept until a key is next made
    // by any cache (as find_kept). nullptr with an exception set on failure.
    PyObject* get(std::string_view text);
    // The same str borrowed from the cache, which keeps it alive while it lives.
    PyObject* get_borrowed(std::string_view text);
    // The str for `text` if an earlier call kept it, borrowed: alive until a key is
    // next made by any cache (which may push it out); nullptr otherwise.
    PyObject* find_kept(std::string_view text) const noexcept;

private:
    struct Slot {
        std::uint64_t hash;
        PyObject* str;  // nullptr: empty slot; otherwise one reference held
    };
    void grow();
    PyObject* get_missed(std::string_view text, std::uint64_t hash);
    // This call's table, then (unless the caller did already) the process-wide one.
    PyObject* lookup(const KeyProbe& probe, bool ask_recent);

    std::vector<Slot> slots_;
    std::size_t count_ = 0;
    std::uint64_t seed_;
};

// Entries of a document's root: pairs of a mapping or items of a sequence.
struct RootEntries {
    std::span<const decode::YamlPair> pairs;
    std::span<const decode::YamlValue> items;
};
// Adds them, converted as that root's own would be, to `root` (a dict for pairs, a
// list for items) after what it holds; false with the exception set.
bool add_root_entries(PyObject* root, const RootEntries& entries, const ConvertInOptions& options, KeyCache& cache);

// One document with a fresh key cache.
Ref value_to_py_entry(const decode::YamlValue& value, const ConvertInOptions& options);
// One document with the caller's cache (loads_all shares one across documents).
Ref value_to_py_root(const decode::YamlValue& value, const ConvertInOptions& options, KeyCache& cache);

// The plain load of a text the quick reader takes whole: read detached into a compact
// tree whose root entries are converted batch by batch on the way, as RootBuilder
// does for the decoder. Nullopt (nothing raised) when the quick reader gave up, for
// the caller's full decode; otherwise the object, or an empty Ref with the exception set.
std::optional<Ref> quick_load(std::string_view text, resolver::ResolveMode mode);

// Decimal text (a sign, digits, "_" between them) to an int; text the integer
// parser refuses comes back as a str without the underscores.
Ref bigint_to_py(std::string_view text);
// datetime.date or datetime.datetime (aware when the text named a zone).
Ref timestamp_to_py(const decode::TimestampValue& timestamp);
// The object for a tagged value whose inner value converted to `value`: the
// result of a `tags` callable or `tag_handler`, a CorvaneTag, or `value` itself.
Ref apply_tag(std::string_view tag, Ref value, const ConvertInOptions& options);
// The compatible mode's value for a standard tag it builds (PyYAML's bytes, set or list
// of pairs) from the value the tagged node converted to; a value of the wrong shape,
// which PyYAML refuses, comes back as it is.
Ref construct_standard_tag(resolver::ConstructedTag kind, Ref plain);

}  // namespace corvane::ffi
