// Merge keys. Identity of keys here is the canonical key text, so Int 1 and Float 1.0
// stay apart. Sources are complete before they are merged because children are
// resolved first; earlier keys and earlier sources win (in the compatible mode a later
// "<<" key wins over an earlier one, as in PyYAML), later explicit keys replace merged
// values in place.
#include "decode/merge.hpp"

#include "common/recursion.hpp"
#include "decode/keys.hpp"

namespace corvane::decode {

namespace {

YamlValue merge_string() { return YamlValue::make_string(Text::borrowed("<<")); }

std::string canonical(const YamlValue& v) {
    std::string out;
    key_canonical_text(out, v);
    return out;
}

}  // namespace

void normalize_merge_tags(YamlValue& value) {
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
        default:
            break;
    }
}

std::optional<YamlValue> expand_merge_source(std::vector<YamlPair>& pairs, MergeIndex& index, YamlValue source,
                                             std::vector<char>* merged) {
    switch (source.kind()) {
        case ValueKind::Null:
            return std::nullopt;
        case ValueKind::Mapping: {
            // One pair per key within the source: first position, last value.
            std::vector<YamlPair> own;
            MergeIndex own_index;
            std::vector<std::string> texts;
            for (auto& pair : source.pairs()) {
                std::string text = canonical(pair.key);
                auto [at, fresh] = own_index.try_emplace(text, own.size());
                if (fresh) {
                    own.push_back({std::move(pair.key), std::move(pair.value)});
                    texts.push_back(std::move(text));
                } else {
                    own[at->second].value = std::move(pair.value);
                }
            }
            for (std::size_t i = 0; i < own.size(); ++i) {
                auto [at, fresh] = index.try_emplace(std::move(texts[i]), pairs.size());
                if (fresh) {
                    pairs.push_back(std::move(own[i]));
                    if (merged) merged->resize(pairs.size(), 1);
                } else if (merged && at->second < merged->size() && (*merged)[at->second]) {
                    pairs[at->second].value = std::move(own[i].value);
                }
            }
            return std::nullopt;
        }
        case ValueKind::Sequence: {
            std::vector<YamlValue> leftovers;
            auto& items = source.items();
            for (std::size_t k = 0; k < items.size(); ++k) {
                auto& element = merged ? items[items.size() - 1 - k] : items[k];
                auto left = guarded([&] { return expand_merge_source(pairs, index, std::move(element), merged); });
                if (left) leftovers.push_back(std::move(*left));
            }
            if (leftovers.empty()) return std::nullopt;
            return YamlValue::make_sequence(std::move(leftovers));
        }
        default:
            return source;
    }
}

void resolve_merge_keys(YamlValue& root, bool later_wins) {
    YamlValue* value = &root;
    while (value->kind() == ValueKind::Tagged) {
        if (is_merge_marker(*value)) {
            *value = merge_string();
            return;
        }
        value = &value->inner();
    }
    if (value->kind() == ValueKind::Sequence) {
        for (auto& item : value->items()) guarded([&] { resolve_merge_keys(item, later_wins); });
        return;
    }
    if (value->kind() != ValueKind::Mapping) return;

    bool has_merge = false;
    for (auto& pair : value->pairs()) {
        if (is_merge_marker(pair.key))
            has_merge = true;
        else
            normalize_merge_tags(pair.key);  // a "<<" inside a complex key is only a string
        guarded([&] { resolve_merge_keys(pair.value, later_wins); });
    }
    if (!has_merge) return;

    std::vector<YamlPair> rebuilt;
    rebuilt.reserve(value->pairs().size());
    MergeIndex index;
    std::vector<char> merged;  // filled only when later merge keys win
    // Leftovers collect under one plain "<<" key; once that key is taken by a quoted
    // "<<" (before or after), further leftovers have nowhere to go and are dropped.
    enum class Leftover { None, Active, Discarded } leftover = Leftover::None;
    std::size_t leftover_at = 0;
    const std::string merge_text = canonical(merge_string());

    for (auto& pair : value->pairs()) {
        if (!is_merge_marker(pair.key)) {
            std::string text = canonical(pair.key);
            auto [at, fresh] = index.try_emplace(std::move(text), rebuilt.size());
            if (fresh) {
                rebuilt.push_back({std::move(pair.key), std::move(pair.value)});
            } else {
                rebuilt[at->second].value = std::move(pair.value);
                if (at->second < merged.size()) merged[at->second] = 0;  // an explicit key wins over every merge
                if (leftover == Leftover::Active && at->second == leftover_at) leftover = Leftover::Discarded;
            }
            continue;
        }
        if (later_wins) merged.resize(rebuilt.size(), 0);
        auto left = expand_merge_source(rebuilt, index, std::move(pair.value), later_wins ? &merged : nullptr);
        if (!left) continue;
        switch (leftover) {
            case Leftover::None:
                if (index.contains(merge_text)) {
                    leftover = Leftover::Discarded;
                } else {
                    leftover = Leftover::Active;
                    leftover_at = rebuilt.size();
                    index.emplace(merge_text, rebuilt.size());
                    rebuilt.push_back({merge_string(), std::move(*left)});
                }
                break;
            case Leftover::Active: {
                YamlValue& held = rebuilt[leftover_at].value;
                if (held.kind() != ValueKind::Sequence) {
                    std::vector<YamlValue> items;
                    items.push_back(std::move(held));
                    held = YamlValue::make_sequence(std::move(items));
                }
                if (left->kind() == ValueKind::Sequence) {
                    for (auto& item : left->items()) held.items().push_back(std::move(item));
                } else {
                    held.items().push_back(std::move(*left));
                }
                break;
            }
            case Leftover::Discarded:
                break;
        }
    }
    value->pairs() = std::move(rebuilt);
}

}  // namespace corvane::decode
