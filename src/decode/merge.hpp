// Merge keys: the one rule of how a "<<" key's sources join a mapping, written once as
// a template over the shape the mapping is built in (value trees here, Python dicts
// where node trees are converted), and the pass that applies it to value trees.
#pragma once
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "decode/value.hpp"

namespace corvane::decode {

enum class MergeSourceKind : std::uint8_t { Null, Mapping, Sequence, Other };

// A mapping's entries are fed in order. An explicit entry replaces the value of a key
// already present in place (first place, last value) or goes last. A merge entry's
// source adds, in its own order, the keys not present yet: earlier keys and earlier
// sources win, and an explicit key that follows replaces a merged value in place.
// Sources: a mapping; a sequence, merged element by element; null, which adds nothing.
// With `as_pyyaml` (the compatible mode) the mapping comes out as PyYAML builds it:
// the merged keys first, then the explicit ones (which replace merged values in
// place); a later "<<" key's pairs replace values merged before, and the elements of
// one sequence are taken last to first with the earlier still winning. Explicit
// entries wait for finish() then, which every caller makes once all entries are fed.
// What cannot be merged (a scalar, or such elements) is kept under one "<<" key,
// gathered into a list when there are several; once an explicit "<<" key (quoted, or
// tagged otherwise) holds that place, leftovers have nowhere to go and are dropped.
//
// `Map` adapts one shape. Each operation returns false when it failed (a Python
// exception is then set), which ends the merge:
//   Key, Value                         movable key and value types
//   kind(const Value&)                 the MergeSourceKind of a source
//   has(const Key&, bool& present)     whether the key is in the mapping already
//   add(Key&&, Value&&)                a key not present yet, placed last
//   put(Key&&, Value&&)                replaces a present key's value in place, else adds
//   each_pair(Value&&, f)              a mapping source's pairs in order, each key once
//                                      (first place, last value); f(Key&&, Value&&) -> bool
//   each_item(Value&&, f)              a sequence source's items; f(Value&&) -> bool
//   nested(f)                          runs one step of the recursion under the guard
//   new_list(std::vector<Value>&&, Value& out)
//   is_slot_key(const Key&)            the key is the "<<" text leftovers are kept under
//   add_slot(Key&&, Value&&)           stores the first leftover under that key
//   extend_slot(Value&&)               adds to it: a held single value becomes a list,
//                                      a list leftover adds its items
template <class Map>
class MergeBuilder {
public:
    using Key = typename Map::Key;
    using Value = typename Map::Value;

    explicit MergeBuilder(Map& map, bool as_pyyaml = false) : map_(map), as_pyyaml_(as_pyyaml) {}

    bool explicit_entry(Key&& key, Value&& value) {
        if (as_pyyaml_) {
            waiting_.emplace_back(std::move(key), std::move(value));
            return true;
        }
        return place_explicit(std::move(key), std::move(value));
    }

    // After the last entry: the explicit entries that waited for the merged ones.
    bool finish() {
        for (auto& [key, value] : waiting_)
            if (!place_explicit(std::move(key), std::move(value))) return false;
        waiting_.clear();
        return true;
    }

    // `slot_key(Key& out) -> bool` makes the "<<" key a leftover would be kept under;
    // it is called only when there is one.
    template <class MakeKey>
    bool merge_entry(Value&& source, MakeKey&& slot_key) {
        std::optional<Value> left;
        if (!merge_source(std::move(source), left)) return false;
        if (!left) return true;
        switch (slot_) {
            case Slot::None: {
                Key key;
                if (!slot_key(key)) return false;
                bool present = false;
                if (!map_.has(key, present)) return false;
                if (present) {
                    slot_ = Slot::Discarded;
                    return true;
                }
                slot_ = Slot::Active;
                return map_.add_slot(std::move(key), std::move(*left));
            }
            case Slot::Active:
                return map_.extend_slot(std::move(*left));
            case Slot::Discarded:
                return true;
        }
        return true;
    }

private:
    bool place_explicit(Key&& key, Value&& value) {
        const bool takes_slot = slot_ == Slot::Active && map_.is_slot_key(key);
        if (!map_.put(std::move(key), std::move(value))) return false;
        if (takes_slot) slot_ = Slot::Discarded;
        return true;
    }

    bool merge_source(Value&& source, std::optional<Value>& left) {
        switch (map_.kind(source)) {
            case MergeSourceKind::Null:
                return true;
            case MergeSourceKind::Mapping:
                return map_.each_pair(std::move(source), [&](Key&& key, Value&& value) {
                    bool present = false;
                    if (!map_.has(key, present)) return false;
                    if (!present) return map_.add(std::move(key), std::move(value));
                    // Explicit keys are not placed yet: what is present was merged.
                    if (as_pyyaml_) return map_.put(std::move(key), std::move(value));
                    return true;
                });
            case MergeSourceKind::Sequence: {
                std::vector<Value> rest;
                auto one = [&](Value&& item) {
                    std::optional<Value> item_left;
                    if (!map_.nested([&] { return merge_source(std::move(item), item_left); })) return false;
                    if (item_left) rest.push_back(std::move(*item_left));
                    return true;
                };
                bool ok = true;
                if (as_pyyaml_) {
                    // Last element first, so that among the elements the earlier still wins.
                    std::vector<Value> items;
                    ok = map_.each_item(std::move(source), [&](Value&& item) {
                        items.push_back(std::move(item));
                        return true;
                    });
                    for (auto it = items.rbegin(); ok && it != items.rend(); ++it) ok = one(std::move(*it));
                } else {
                    ok = map_.each_item(std::move(source), one);
                }
                if (!ok) return false;
                if (rest.empty()) return true;
                Value list;
                if (!map_.new_list(std::move(rest), list)) return false;
                left = std::move(list);
                return true;
            }
            case MergeSourceKind::Other:
                left = std::move(source);
                return true;
        }
        return true;
    }

    enum class Slot : std::uint8_t { None, Active, Discarded };
    Map& map_;
    bool as_pyyaml_;
    Slot slot_ = Slot::None;
    std::vector<std::pair<Key, Value>> waiting_;  // explicit entries, as_pyyaml_ only
};

// Rewrites `value` in place, children first, so every source is complete before it is
// merged. Keys meet as a Python dict would meet them (true, 1 and 1.0 are one key), so
// the merge decides what the dict holds, on this road as on the node roads. With
// `as_pyyaml` the pairs are merged as PyYAML merges them (see MergeBuilder).
void resolve_merge_keys(YamlValue& value, bool as_pyyaml = false);

// Turns every merge marker inside `value` into the string "<<".
void normalize_merge_tags(YamlValue& value);

}  // namespace corvane::decode
