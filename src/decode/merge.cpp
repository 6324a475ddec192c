// The merge pass over value trees: the rule of merge.hpp with a pair list for the
// mapping being rebuilt, keys identified by their fingerprint text.
#include "decode/merge.hpp"

#include <string>
#include <unordered_map>

#include "common/hash.hpp"
#include "common/recursion.hpp"
#include "decode/keys.hpp"

namespace corvane::decode {

namespace {

// The plain string "<<" that a merge marker becomes once this pass is done with it. It is also the
// key that leftovers are kept under, and the text that slot_text() fingerprints.
YamlValue merge_string() { return YamlValue::make_string(Text::borrowed("<<")); }

}  // namespace

void normalize_merge_tags(YamlValue& value) {
    // The marker test comes before the switch, so a marker is replaced as a whole and nothing
    // inside it is visited.
    if (is_merge_marker(value)) {
        value = merge_string();
        return;
    }
    switch (value.kind()) {
        case ValueKind::Tagged:
            guarded([&] { normalize_merge_tags(value.inner()); });
            break;
        case ValueKind::Sequence:
            for (auto& item : value.items()) guarded([&] { normalize_merge_tags(item); });
            break;
        case ValueKind::Mapping:
            for (auto& pair : value.pairs()) {
                guarded([&] { normalize_merge_tags(pair.key); });
                guarded([&] { normalize_merge_tags(pair.value); });
            }
            break;
        // Shared boxes and scalars land here and are left as they are.
        default:
            break;
    }
}

namespace {

// A tag on a merge source does not stop it merging: the node trees read a tagged
// mapping as the mapping it is (so does PyYAML for "!"), and so does this road.
bool is_tagged(const YamlValue& v) noexcept { return v.kind() == ValueKind::Tagged; }

// Value trees: the rebuilt pair list and an index of the keys in it.
class ValueMerge {
public:
    using Key = YamlValue;
    using Value = YamlValue;
    using Index = std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>>;

    explicit ValueMerge(std::size_t size) { pairs_.reserve(size); }

    // Looks through any nesting of Shared and Tagged wrappers, so a tagged or anchored mapping
    // counts as a mapping source; a Tagged wrapping a Shared mapping gives Mapping.
    static MergeSourceKind kind(const YamlValue& v) noexcept {
        if (v.kind() == ValueKind::Shared) return kind(v.shared().value);
        if (is_tagged(v)) return kind(v.inner());
        switch (v.kind()) {
            case ValueKind::Null:
                return MergeSourceKind::Null;
            case ValueKind::Mapping:
                return MergeSourceKind::Mapping;
            case ValueKind::Sequence:
                return MergeSourceKind::Sequence;
            default:
                return MergeSourceKind::Other;
        }
    }
    // Never fails on this shape, so it always returns true. Presence goes by fingerprint, so true,
    // 1 and 1.0 find one another.
    bool has(const YamlValue& key, bool& present) const {
        present = index_.contains(key_fingerprint_text(key));
        return true;
    }
    // Expects the key to be absent, as has() reported. For a present fingerprint, emplace would
    // keep the old index while a second pair was still appended.
    bool add(YamlValue&& key, YamlValue&& value) {
        index_.emplace(key_fingerprint_text(key), pairs_.size());
        pairs_.push_back({std::move(key), std::move(value)});
        return true;
    }
    // try_emplace records pairs_.size() only for a new fingerprint, which is the index the push
    // gives it. For put(a,1), put(b,2), put(a,3) the result is [(a,3),(b,2)].
    bool put(YamlValue&& key, YamlValue&& value) {
        auto [at, fresh] = index_.try_emplace(key_fingerprint_text(key), pairs_.size());
        if (fresh)
            pairs_.push_back({std::move(key), std::move(value)});
        else
            pairs_[at->second].value = std::move(value);
        return true;
    }
    // Wrappers are unwrapped first; a Shared source goes through shared_copy so the box keeps its
    // own pairs.
    template <class F>
    bool each_pair(YamlValue&& source, F&& f) {
        if (source.kind() == ValueKind::Shared) return each_pair(shared_copy(source.shared().value), f);
        if (is_tagged(source)) return each_pair(std::move(source.inner()), f);
        // One pair per key within the source: first place, last value.
        std::vector<YamlPair> own;
        Index own_index;
        for (auto& pair : source.pairs()) {
            // Source {a:1, b:2, a:3} yields a:3 and then b:2, so f sees each key once, as
            // MergeBuilder expects.
            auto [at, fresh] = own_index.try_emplace(key_fingerprint_text(pair.key), own.size());
            if (fresh)
                own.push_back({std::move(pair.key), std::move(pair.value)});
            else
                own[at->second].value = std::move(pair.value);
        }
        for (auto& pair : own)
            if (!f(std::move(pair.key), std::move(pair.value))) return false;
        return true;
    }
    template <class F>
    bool each_item(YamlValue&& source, F&& f) {
        if (source.kind() == ValueKind::Shared) return each_item(shared_copy(source.shared().value), f);
        if (is_tagged(source)) return each_item(std::move(source.inner()), f);
        for (auto& item : source.items())
            if (!f(std::move(item))) return false;
        return true;
    }
    template <class F>
    bool nested(F&& f) {
        return guarded(std::forward<F>(f));
    }
    static bool new_list(std::vector<YamlValue>&& items, YamlValue& out) {
        out = YamlValue::make_sequence(std::move(items));
        return true;
    }
    // Any explicit key whose fingerprint equals that of the string "<<" counts as the slot key.
    static bool is_slot_key(const YamlValue& key) { return key_fingerprint_text(key) == slot_text(); }
    bool add_slot(YamlValue&& key, YamlValue&& value) {
        // The slot's index stays valid: pairs_ only grows at the end, and put replaces values in
        // place.
        slot_at_ = pairs_.size();
        return add(std::move(key), std::move(value));
    }
    // A held 5 followed by leftover [6,7] gives [5,6,7], and a further 8 gives [5,6,7,8]. A held
    // list is extended as it is.
    bool extend_slot(YamlValue&& more) {
        YamlValue& held = pairs_[slot_at_].value;
        if (held.kind() != ValueKind::Sequence) {
            std::vector<YamlValue> items;
            items.push_back(std::move(held));
            held = YamlValue::make_sequence(std::move(items));
        }
        if (more.kind() == ValueKind::Sequence) {
            for (auto& item : more.items()) held.items().push_back(std::move(item));
        } else {
            held.items().push_back(std::move(more));
        }
        return true;
    }
    // Leaves pairs_ empty, so it is called once, after finish().
    std::vector<YamlPair> take() { return std::move(pairs_); }

private:
    // An anchored source stays one node: its values become boxes of their own (a
    // change nothing else can see), so the merged pairs refer to them instead of
    // copying them. The box was resolved before its first use.
    static YamlValue shared_copy(YamlValue& held) {
        if (held.kind() == ValueKind::Mapping) {
            std::vector<YamlPair> copy;
            copy.reserve(held.pairs().size());
            for (auto& pair : held.pairs()) {
                pair.value = YamlValue::make_shared(std::move(pair.value));
                copy.push_back({pair.key.clone(), pair.value.clone()});
            }
            return YamlValue::make_mapping(std::move(copy));
        }
        std::vector<YamlValue> copy;
        copy.reserve(held.items().size());
        for (auto& item : held.items()) {
            item = YamlValue::make_shared(std::move(item));
            copy.push_back(item.clone());
        }
        return YamlValue::make_sequence(std::move(copy));
    }
    static const std::string& slot_text() {
        // Built on first use and kept for every later call.
        static const std::string text = key_fingerprint_text(merge_string());
        return text;
    }
    // The rebuilt mapping in its final order.
    std::vector<YamlPair> pairs_;
    // Fingerprint text to index in pairs_.
    Index index_;
    // Meaningful only after add_slot.
    std::size_t slot_at_ = 0;
};

}  // namespace

void resolve_merge_keys(YamlValue& root, bool as_pyyaml) {
    if (root.kind() == ValueKind::Shared) {
        SharedValue& box = root.shared();
        // The flag is set before descending, so a box reached again through another alias, or
        // through itself, returns at once and is resolved only once.
        if (box.merged) return;
        box.merged = true;
        guarded([&] { resolve_merge_keys(box.value, as_pyyaml); });
        return;
    }
    YamlValue* value = &root;
    // A marker met as a value rather than as a key becomes the string "<<".
    while (value->kind() == ValueKind::Tagged) {
        if (is_merge_marker(*value)) {
            *value = merge_string();
            return;
        }
        value = &value->inner();
    }
    if (value->kind() == ValueKind::Sequence) {
        for (auto& item : value->items()) guarded([&] { resolve_merge_keys(item, as_pyyaml); });
        return;
    }
    if (value->kind() != ValueKind::Mapping) return;

    bool has_merge = false;
    // The first pass resolves every value before any merge, so each source is complete when it is
    // used. Marker keys stay untouched so that the second pass can still recognise them.
    for (auto& pair : value->pairs()) {
        if (is_merge_marker(pair.key))
            has_merge = true;
        else
            normalize_merge_tags(pair.key);  // a "<<" inside a complex key is only a string
        guarded([&] { resolve_merge_keys(pair.value, as_pyyaml); });
    }
    // Without a merge key the mapping keeps its pairs and order unchanged.
    if (!has_merge) return;

    ValueMerge map(value->pairs().size());
    MergeBuilder<ValueMerge> builder(map, as_pyyaml);
    // For {x:0, <<:{a:2}, a:1}, the default mode gives [x:0, a:1]: a is merged, then replaced in
    // place. With as_pyyaml, the explicit entries wait for finish(), giving [a:1, x:0].
    for (auto& pair : value->pairs()) {
        if (is_merge_marker(pair.key)) {
            builder.merge_entry(std::move(pair.value), [](YamlValue& key) {
                key = merge_string();
                return true;
            });
        } else {
            builder.explicit_entry(std::move(pair.key), std::move(pair.value));
        }
    }
    builder.finish();
    // The old pairs had their keys and values moved out above, and are replaced by the rebuilt
    // list.
    value->pairs() = map.take();
}

}  // namespace corvane::decode
