// The quick block reader building the decoder's value tree: scalars resolved by the
// decoder's rules, collections in the region in scope, and the root's entries handed
// to the caller's feed in batches.
#include "decode/quick_read.hpp"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "common/hot.hpp"
#include "common/recursion.hpp"
#include "decode/building.hpp"
#include "decode/quick_read_core.hpp"
#include "resolver/settle.hpp"

namespace corvane::decode {

namespace {

using quick::BatchOutcome;
using quick::Found;
using quick::Piece;
using quick::Place;
using resolver::ResolvedKind;
using resolver::ResolveMode;

// The node shape through which BasicQuickReader builds YamlValue trees. Either or both of feed and
// region may be null: without a feed nothing is batched, and without a region nothing is released
// or rewound.
class ValueTree {
public:
    using Node = YamlValue;
    using Pair = YamlPair;
    static constexpr bool positions = false;

    ValueTree(ResolveMode mode, RootFeed* feed, detail::NodeRegion* region, std::size_t batch_nodes) noexcept
        : mode_(mode), feed_(feed), region_(region), batch_nodes_(batch_nodes) {}

    bool scalar(YamlValue& out, const Piece& piece) {
        // Empty flow collections arrive as pieces and become empty nodes before any resolution.
        if (piece.found == Found::EmptySeq) {
            out = YamlValue::make_sequence();
            return true;
        }
        if (piece.found == Found::EmptyMap) {
            out = YamlValue::make_mapping();
            return true;
        }
        const auto r = resolve_untagged(mode_, piece.text, piece.style);
        // A text resolving as a merge key makes scalar() fail without storing anything in out.
        if (r.kind == ResolvedKind::Merge) return false;
        store_resolved(out, r, piece.text);
        return true;
    }
    bool sequence(YamlValue& out, std::vector<YamlValue>& items, std::size_t base, const Place&) {
        // The new node takes the entries the reader pushed from base on; the Place is not used.
        out = YamlValue::make_sequence(take_from(items, base));
        return true;
    }
    bool mapping(YamlValue& out, std::vector<YamlPair>& pairs, std::size_t base, const Place&) {
        out = YamlValue::make_mapping(take_from(pairs, base));
        return true;
    }
    static bool null_value() noexcept { return true; }

    // Without a feed the threshold is SIZE_MAX, so no batch is ever due.
    std::size_t batch_nodes() const noexcept { return feed_ != nullptr ? batch_nodes_ : SIZE_MAX; }
    // Once some entries went, the rest follow, as the decoder does.
    bool batch_at_end() const noexcept { return feed_ != nullptr && fed_ != 0; }
    // Nothing else lives in the region at a root entry's end, so its room is made
    // free again for the next batch.
    CORVANE_HOT BatchOutcome batch(std::vector<YamlPair>& pairs, std::vector<YamlValue>& items, bool mapping) {
        // When the feed refuses, stopped_ records it and the stacks keep their entries.
        const bool taken = mapping ? feed_->take_pairs(std::span<const YamlPair>(pairs))
                                   : feed_->take_items(std::span<const YamlValue>(items));
        if (!taken) {
            stopped_ = true;
            return BatchOutcome::Stopped;
        }
        if (mapping) {
            fed_ += pairs.size();
            // Release comes before clear() because it needs the nodes, and rewind comes after
            // both, once nothing in the region is still referenced.
            if (region_ != nullptr) release_in_region(std::span<YamlPair>(pairs), *region_);
            pairs.clear();
        } else {
            fed_ += items.size();
            if (region_ != nullptr) release_in_region(std::span<YamlValue>(items), *region_);
            items.clear();
        }
        if (region_ != nullptr) region_->rewind();
        return BatchOutcome::HandedOver;
    }

    std::size_t fed() const noexcept { return fed_; }
    bool stopped() const noexcept { return stopped_; }

private:
    ResolveMode mode_;
    RootFeed* feed_;
    detail::NodeRegion* region_;
    std::size_t batch_nodes_;
    // Entries handed over, summed across batches; it grows only when the feed accepts a batch.
    std::size_t fed_ = 0;
    // Set once the feed has refused a batch.
    bool stopped_ = false;
};

// The compact tree: the reader's stacks are its arrays, and an entry stays where the
// reader pushed it, so no node is copied after it is made.
class CompactTree {
public:
    using Node = CompactValue;
    using Pair = CompactPair;
    static constexpr bool positions = false;
    static constexpr bool in_place = true;

    CompactTree(ResolveMode mode, CompactFeed* feed, std::size_t batch_nodes)
        : mode_(mode), feed_(feed), batch_nodes_(batch_nodes) {}

    // Room for a small document, or a batch, at once: the stacks do not grow through
    // a dozen copies (each in fresh memory on a process's first load).
    static void reserve(std::vector<CompactPair>& pairs, std::vector<CompactValue>& items) {
        // Each count is 16384 bytes over the element size, so both stacks get the same byte room.
        items.reserve(first_room / sizeof(CompactValue));
        pairs.reserve(first_room / sizeof(CompactPair));
    }

    CORVANE_HOT bool scalar(CompactValue& out, const Piece& piece) {
        if (piece.found == Found::EmptySeq || piece.found == Found::EmptyMap) {
            // An empty flow collection becomes a collection node with no children on the stacks.
            out.set(piece.found == Found::EmptySeq ? CompactKind::Sequence : CompactKind::Mapping);
            return true;
        }
        return put(out, resolve_untagged(mode_, piece.text, piece.style), piece.text);
    }
    // A one-line plain scalar: under YAML 1.2 most are settled inline, the rest as any
    // other scalar.
    [[gnu::always_inline]] bool plain(CompactValue& out, std::string_view text) {
        // Only YAML 1.2 tries the inline settle. When settle_yaml12_plain returns false, or in any
        // other mode, the text goes through resolve_plain.
        if (mode_ == ResolveMode::Yaml12) [[likely]] {
            // Each kind is stored where the verdict finds it, not switched on again.
            struct Into {
                CompactValue& out;
                std::string_view text;
                void null() noexcept { out.set(CompactKind::Null); }
                void boolean(bool b) noexcept {
                    out.set(CompactKind::Bool);
                    out.boolean = b;
                }
                void integer(std::int64_t i) noexcept {
                    out.set(CompactKind::Int);
                    out.integer = i;
                }
                void floating(double d) noexcept {
                    out.set(CompactKind::Float);
                    out.floating = d;
                }
                void string() noexcept {
                    // The node keeps the text's pointer and length, not a copy, so the text's
                    // storage must outlive it.
                    out.set(CompactKind::String, text.size());
                    out.text = text.data();
                }
            };
            if (resolver::settle_yaml12_plain(text, Into{out, text})) return true;
        }
        return resolve_plain(out, text);
    }
    // The rest, out of line: the reader's line loops take plain() in at each place
    // they store a scalar.
    [[gnu::noinline]] bool resolve_plain(CompactValue& out, std::string_view text) {
        return put(out, resolve_untagged(mode_, text, resolver::plain_style), text);
    }
    [[gnu::always_inline]] static bool put(CompactValue& out, const resolver::ResolvedScalar& r,
                                           std::string_view text) {
        switch (r.kind) {
            case ResolvedKind::Null:
                out.set(CompactKind::Null);
                break;
            case ResolvedKind::Bool:
                out.set(CompactKind::Bool);
                out.boolean = r.boolean;
                break;
            case ResolvedKind::Int:
                out.set(CompactKind::Int);
                out.integer = r.integer;
                break;
            case ResolvedKind::Float:
                out.set(CompactKind::Float);
                out.floating = r.floating;
                break;
            case ResolvedKind::BigInt:
            case ResolvedKind::Str:
                // A big int keeps only its literal; store_compact_scalar converts it when a
                // YamlValue is built.
                out.set(r.kind == ResolvedKind::Str ? CompactKind::String : CompactKind::BigInt, text.size());
                out.text = text.data();
                break;
            case ResolvedKind::Merge:
                // As in ValueTree, a merge verdict fails the scalar.
                return false;
        }
        return true;
    }
    static bool collection(CompactValue& out, bool mapping, std::size_t count) noexcept {
        // The node holds only its kind and child count; the children stay on the reader's stacks
        // where they were pushed.
        out.set(mapping ? CompactKind::Mapping : CompactKind::Sequence, count);
        return true;
    }
    static bool null_value() noexcept { return true; }

    std::size_t batch_nodes() const noexcept { return feed_ != nullptr ? batch_nodes_ : SIZE_MAX; }
    bool batch_at_end() const noexcept { return feed_ != nullptr && fed_ != 0; }
    // Only the root is open at a batch, so everything on the stacks belongs to the
    // entries handed over.
    CORVANE_HOT BatchOutcome batch(std::vector<CompactPair>& pairs, std::vector<CompactValue>& items,
                                   std::size_t entries, bool mapping) {
        // The feed gets both stacks whole with the root-entry count. On refusal the stacks are
        // left as they are.
        if (!feed_->take(CompactNodes{pairs, items}, entries, mapping)) {
            stopped_ = true;
            return BatchOutcome::Stopped;
        }
        // Clearing both stacks on success leaves room for the next batch.
        fed_ += entries;
        pairs.clear();
        items.clear();
        return BatchOutcome::HandedOver;
    }

    std::size_t fed() const noexcept { return fed_; }
    bool stopped() const noexcept { return stopped_; }

private:
    static constexpr std::size_t first_room = 16 * 1024;

    ResolveMode mode_;
    CompactFeed* feed_;
    std::size_t batch_nodes_;
    std::size_t fed_ = 0;
    bool stopped_ = false;
};

// Scalars as the value tree stores them; a big int's literal is converted as there.
void store_compact_scalar(YamlValue& out, const CompactValue& v) {
    // Sequence and Mapping do nothing here; compact_value builds them from the cursor.
    switch (v.kind()) {
        case CompactKind::Null:
            out.set_null();
            break;
        case CompactKind::Bool:
            out.set_bool(v.boolean);
            break;
        case CompactKind::Int:
            out.set_int(v.integer);
            break;
        case CompactKind::Float:
            out.set_float(v.floating);
            break;
        case CompactKind::String:
            out.set_string(Text::borrowed(v.view()));
            break;
        case CompactKind::BigInt:
            store_resolved(out, resolver::ResolvedScalar::big_int(), v.view());
            break;
        case CompactKind::Sequence:
        case CompactKind::Mapping:
            break;
    }
}

// The stacks hold each collection's children as a run read through the cursor, depth-first: a
// child's own children are consumed right after that child. For {a: [1,2]}, the root takes one
// pair; its value, a sequence of size 2, then takes the next two items.
YamlValue compact_value(const CompactValue& v, CompactCursor& at) {
    YamlValue out;
    if (v.kind() == CompactKind::Sequence) {
        std::vector<YamlValue> items;
        items.reserve(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) {
            const CompactValue& item = *at.item++;
            items.push_back(guarded([&] { return compact_value(item, at); }));
        }
        out.set_sequence(std::move(items));
    } else if (v.kind() == CompactKind::Mapping) {
        std::vector<YamlPair> pairs;
        pairs.reserve(v.size());
        for (std::size_t i = 0; i < v.size(); ++i) {
            const CompactPair& pair = *at.pair++;
            // A braced initializer list evaluates left to right, so a key's descendants are read
            // from the cursor before those of its value.
            pairs.push_back({guarded([&] { return compact_value(pair.key, at); }),
                             guarded([&] { return compact_value(pair.value, at); })});
        }
        out.set_mapping(std::move(pairs));
    } else {
        store_compact_scalar(out, v);
    }
    return out;
}

}  // namespace

CORVANE_HOT CompactRead quick_read_compact(std::string_view text, ResolveMode mode, CompactFeed* feed,
                                           std::size_t batch_nodes, std::span<char> first_texts) {
    // The tree is declared outside the reader's block, so fed() and stopped() are still readable
    // after the reader is gone.
    CompactTree tree(mode, feed, batch_nodes);
    CompactRead result;
    {
        quick::BasicQuickReader<CompactTree> reader(text, tree);
        // The text store starts in the caller's buffer before anything is read, and the stacks get
        // their room before the first push.
        reader.texts().start_in(first_texts);
        CompactTree::reserve(reader.pairs(), reader.items());
        if (reader.read_document()) {
            // Filled only when read_document succeeds. The texts move with the nodes because nodes
            // refer to text by pointer.
            result.document = *reader.document();
            result.pairs = std::move(reader.pairs());
            result.items = std::move(reader.items());
            result.texts = std::move(reader.texts());
        }
    }
    // Set even when the read fails, so the caller sees how many entries went and whether the feed
    // stopped it.
    result.fed = tree.fed();
    result.stopped = tree.stopped();
    return result;
}

// Continues from the caller's cursor, for walking several roots off one set of stacks in turn.
YamlValue compact_to_value(const CompactValue& root, CompactCursor& at) { return compact_value(root, at); }

YamlValue compact_to_value(const CompactValue& root, const CompactNodes& nodes) {
    // A fresh cursor that starts at the first pair and item of nodes.
    CompactCursor at(nodes);
    return compact_value(root, at);
}

CORVANE_HOT QuickRead quick_read(std::string_view text, ResolveMode mode, RootFeed* feed, detail::NodeRegion* region,
                                 std::size_t batch_nodes) {
    ValueTree tree(mode, feed, region, batch_nodes);
    QuickRead result;
    {
        quick::BasicQuickReader<ValueTree> reader(text, tree);
        if (reader.read_document()) {
            result.document = std::move(reader.document());
            result.texts = std::move(reader.texts());
        }
    }
    // As in quick_read_compact, these come from the tree whether or not a document was read.
    result.fed = tree.fed();
    result.stopped = tree.stopped();
    return result;
}

}  // namespace corvane::decode
