// The quick block reader building the decoder's value tree: scalars resolved by the
// decoder's rules, collections in the region in scope, and the root's entries handed
// to the caller's feed in batches.
#include "decode/quick_read.hpp"

#include <span>
#include <utility>
#include <vector>

#include "common/hot.hpp"
#include "decode/building.hpp"
#include "decode/quick_read_core.hpp"

namespace corvane::decode {

namespace {

using quick::BatchOutcome;
using quick::Found;
using quick::Piece;
using quick::Place;
using resolver::ResolvedKind;
using resolver::ResolveMode;

class ValueTree {
public:
    using Node = YamlValue;
    using Pair = YamlPair;
    static constexpr bool positions = false;

    ValueTree(ResolveMode mode, RootFeed* feed, detail::NodeRegion* region, std::size_t batch_nodes) noexcept
        : mode_(mode), feed_(feed), region_(region), batch_nodes_(batch_nodes) {}

    bool scalar(YamlValue& out, const Piece& piece) {
        if (piece.found == Found::EmptySeq) {
            out = YamlValue::make_sequence();
            return true;
        }
        if (piece.found == Found::EmptyMap) {
            out = YamlValue::make_mapping();
            return true;
        }
        const auto r = resolve_untagged(mode_, piece.text, piece.style);
        if (r.kind == ResolvedKind::Merge) return false;
        store_resolved(out, r, piece.text);
        return true;
    }
    bool sequence(YamlValue& out, std::vector<YamlValue>& items, std::size_t base, const Place&) {
        out = YamlValue::make_sequence(take_from(items, base));
        return true;
    }
    bool mapping(YamlValue& out, std::vector<YamlPair>& pairs, std::size_t base, const Place&) {
        out = YamlValue::make_mapping(take_from(pairs, base));
        return true;
    }
    static bool null_value() noexcept { return true; }

    std::size_t batch_nodes() const noexcept { return feed_ != nullptr ? batch_nodes_ : SIZE_MAX; }
    // Once some entries went, the rest follow, as the decoder does.
    bool batch_at_end() const noexcept { return feed_ != nullptr && fed_ != 0; }
    // Nothing else lives in the region at a root entry's end, so its room is made
    // free again for the next batch.
    CORVANE_HOT BatchOutcome batch(std::vector<YamlPair>& pairs, std::vector<YamlValue>& items, bool mapping) {
        const bool taken = mapping ? feed_->take_pairs(std::span<const YamlPair>(pairs))
                                   : feed_->take_items(std::span<const YamlValue>(items));
        if (!taken) {
            stopped_ = true;
            return BatchOutcome::Stopped;
        }
        if (mapping) {
            fed_ += pairs.size();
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
    std::size_t fed_ = 0;
    bool stopped_ = false;
};

}  // namespace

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
    result.fed = tree.fed();
    result.stopped = tree.stopped();
    return result;
}

}  // namespace corvane::decode
