// Merge keys. Identity of keys here is the canonical key text, so Int 1 and Float 1.0
// stay apart. Sources are complete before they are merged because children are
// resolved first; earlier keys and earlier sources win, later explicit keys replace
// merged values in place.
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

std::optional<YamlValue> expand_merge_source(std::vector<YamlPair>& pairs, MergeIndex& index, YamlValue source) {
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
                if (fresh) pairs.push_back(std::move(own[i]));
            }
            return std::nullopt;
        }
        case ValueKind::Sequence: {
            std::vector<YamlValue> leftovers;
            for (auto& element : source.items()) {
                auto left = guarded([&] { return expand_merge_source(pairs, index, std::move(element)); });
                if (left) leftovers.push_back(std::move(*left));
            }
            if (leftovers.empty()) return std::nullopt;
            return YamlValue::make_sequence(std::move(leftovers));
        }
        case ValueKind::Shared: {
            // An anchored source stays one node: its values become boxes of their own
            // (a change nothing else can see), so the merged pairs refer to them
            // instead of copying them. The box was resolved before its first use.
            YamlValue& held = source.shared().value;
            if (held.kind() == ValueKind::Mapping) {
                std::vector<YamlPair> copy;
                copy.reserve(held.pairs().size());
                for (auto& pair : held.pairs()) {
                    pair.value = YamlValue::make_shared(std::move(pair.value));
                    copy.push_back({pair.key.clone(), pair.value.clone()});
                }
                return expand_merge_source(pairs, index, YamlValue::make_mapping(std::move(copy)));
            }
            if (held.kind() == ValueKind::Sequence) {
                std::vector<YamlValue> copy;
                copy.reserve(held.items().size());
                for (auto& item : held.items()) {
                    item = YamlValue::make_shared(std::move(item));
                    copy.push_back(item.clone());
                }
                return guarded(
                    [&] { return expand_merge_source(pairs, index, YamlValue::make_sequence(std::move(copy))); });
            }
            if (held.kind() == ValueKind::Null) return std::nullopt;
            return source;
        }
        default:
            return source;
    }
}

void resolve_merge_keys(YamlValue& root) {
    if (root.kind() == ValueKind::Shared) {
        SharedValue& box = root.shared();
        if (box.merged) return;
        box.merged = true;
        guarded([&] { resolve_merge_keys(box.value); });
        return;
    }
    YamlValue* value = &root;
    while (value->kind() == ValueKind::Tagged) {
        if (is_merge_marker(*value)) {
            *value = merge_string();
            return;
        }
        value = &value->inner();
    }
    if (value->kind() == ValueKind::Sequence) {
        for (auto& item : value->items()) guarded([&] { resolve_merge_keys(item); });
        return;
    }
    if (value->kind() != ValueKind::Mapping) return;

    bool has_merge = false;
    for (auto& pair : value->pairs()) {
        if (is_merge_marker(pair.key))
            has_merge = true;
        else
            normalize_merge_tags(pair.key);  // a "<<" inside a complex key is only a string
        guarded([&] { resolve_merge_keys(pair.value); });
    }
    if (!has_merge) return;

    std::vector<YamlPair> rebuilt;
    rebuilt.reserve(value->pairs().size());
    MergeIndex index;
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
                if (leftover == Leftover::Active && at->second == leftover_at) leftover = Leftover::Discarded;
            }
            continue;
        }
        auto left = expand_merge_source(rebuilt, index, std::move(pair.value));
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
