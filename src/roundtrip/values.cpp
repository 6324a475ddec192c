// Merge-key recognition, the merge rule applied to expanded node trees, and alias
// following for the value conversions.
#include "roundtrip/values.hpp"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/hash.hpp"
#include "common/recursion.hpp"
#include "decode/merge.hpp"
#include "resolver/tags.hpp"
#include "roundtrip/passes.hpp"

namespace corvane::roundtrip {

namespace {
constexpr std::string_view yaml_prefix = "tag:yaml.org,2002:";
}

// A tagged key is judged by its tag alone, whatever its kind or text; a verbatim standard tag is
// first turned into the text `verbatim_standard_tag` gives for it. Without a tag, only a plain
// scalar "<<" merges, so a quoted "<<" stays an ordinary key.
bool is_merge_key(const YamlNode& key) noexcept {
    if (const auto& tag = key.tag()) {
        auto verbatim = resolver::verbatim_standard_tag(*tag);
        return resolver::is_merge_tag(verbatim ? *verbatim : std::string_view(*tag));
    }
    return key.kind() == NodeKind::Scalar && is_plain_merge_key(key.scalar_style(), key.text());
}

// Checked in this order: a verbatim standard tag, then the "!!" shorthand, whose name goes after
// the long prefix ("!!int" becomes that prefix followed by "int"), then any other tag, which is
// kept as written.
std::string tag_meaning(std::string_view written) {
    if (auto verbatim = resolver::verbatim_standard_tag(written)) return std::string(*verbatim);
    if (written.starts_with("!!")) return std::string(yaml_prefix).append(written.substr(2));
    return std::string(written);
}

namespace {

// Node trees, for decode::MergeBuilder: the rebuilt entry list and an index of its keys.
class NodeMerge {
public:
    using Key = YamlNode;
    using Value = YamlNode;
    using Index = std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>>;

    // Reserves for the mapping's own entry count; entries brought in by merges may grow the list
    // past it.
    NodeMerge(ResolveMode mode, std::size_t size) : mode_(mode) { entries_.reserve(size); }

    // Tells decode::MergeBuilder what a merge source is. An untagged null is Null. A tagged null
    // goes on to the scalar rules with its empty text, and a scalar is Null only when those rules
    // resolve it so under `mode_`. Every other resolution, and an alias, counts as Other.
    decode::MergeSourceKind kind(const YamlNode& node) const {
        switch (node.kind()) {
            case NodeKind::Null:
                // A tag reads the empty node as a scalar would read "" (a string, say).
                if (!node.tag()) return decode::MergeSourceKind::Null;
                [[fallthrough]];
            case NodeKind::Scalar: {
                std::string meaning;
                resolver::OptionalTag tag;
                // The tag goes to the resolver in its long meaning, so the "!!" and verbatim
                // spellings of one tag resolve alike.
                if (node.tag()) tag = meaning = tag_meaning(*node.tag());
                auto r = resolver::resolve_scalar(mode_, node.text(), node.scalar_style(), tag);
                return r.kind == resolver::ResolvedKind::Null ? decode::MergeSourceKind::Null
                                                              : decode::MergeSourceKind::Other;
            }
            case NodeKind::Mapping:
                return decode::MergeSourceKind::Mapping;
            case NodeKind::Sequence:
                return decode::MergeSourceKind::Sequence;
            case NodeKind::Alias:
                break;
        }
        return decode::MergeSourceKind::Other;
    }
    // Never fails. Keys meet when their key_fingerprint under `mode_` is equal, not when their
    // text is.
    bool has(const YamlNode& key, bool& present) const {
        present = index_.contains(key_fingerprint(key, mode_));
        return true;
    }
    // Appends even when the fingerprint is already indexed; `emplace` then leaves the index on the
    // earlier entry.
    bool add(YamlNode&& key, YamlNode&& value) {
        index_.emplace(key_fingerprint(key, mode_), entries_.size());
        entries_.push_back(MappingEntry{std::move(key), std::move(value)});
        return true;
    }
    // A new key goes at the end of the list. A known key keeps its place and takes the new value:
    // with entries a, b, put(a, 3) changes the value at index 0.
    bool put(YamlNode&& key, YamlNode&& value) {
        auto [at, fresh] = index_.try_emplace(key_fingerprint(key, mode_), entries_.size());
        if (fresh)
            entries_.push_back(MappingEntry{std::move(key), std::move(value)});
        else
            entries_[at->second].value = std::move(value);
        return true;
    }
    // Walks the source's entries once, moving them out of it. The source is left unusable
    // afterwards. Stops and returns false as soon as `f` does.
    template <class F>
    bool each_pair(YamlNode&& source, F&& f) {
        // One entry per key within the source: first place, last value.
        std::vector<MappingEntry> own;
        Index own_index;
        for (MappingEntry& entry : source.entries()) {
            // Example: a source {x: 1, y: 2, x: 3} hands `f` x: 3 and then y: 2.
            auto [at, fresh] = own_index.try_emplace(key_fingerprint(entry.key, mode_), own.size());
            if (fresh)
                own.push_back(std::move(entry));
            else
                own[at->second].value = std::move(entry.value);
        }
        for (MappingEntry& entry : own)
            if (!f(std::move(entry.key), std::move(entry.value))) return false;
        return true;
    }
    // Moves each item out of the source in order and stops at the first false from `f`.
    template <class F>
    bool each_item(YamlNode&& source, F&& f) {
        for (YamlNode& item : source.items())
            if (!f(std::move(item))) return false;
        return true;
    }
    template <class F>
    bool nested(F&& f) {
        return guarded(std::forward<F>(f));
    }
    static bool new_list(std::vector<YamlNode>&& items, YamlNode& out) {
        out = YamlNode::sequence(std::move(items));
        return true;
    }
    bool is_slot_key(const YamlNode& key) const { return key_fingerprint(key, mode_) == "s:<<"; }
    // Records where the slot entry lands, so later extend_slot calls reach it. It must be called
    // before extend_slot; otherwise `slot_at_` still holds 0.
    bool add_slot(YamlNode&& key, YamlNode&& value) {
        slot_at_ = entries_.size();
        return add(std::move(key), std::move(value));
    }
    // Turns the held value into a sequence when it is not one yet, then appends. A sequence is
    // spread out one level: held A plus more [B, C] gives [A, B, C].
    bool extend_slot(YamlNode&& more) {
        YamlNode& held = entries_[slot_at_].value;
        if (held.kind() != NodeKind::Sequence) {
            std::vector<YamlNode> items;
            items.push_back(std::move(held));
            held = YamlNode::sequence(std::move(items));
        }
        if (more.kind() == NodeKind::Sequence) {
            for (YamlNode& item : more.items()) held.items().push_back(std::move(item));
        } else {
            held.items().push_back(std::move(more));
        }
        return true;
    }
    // Moves the rebuilt list out; call it only after the builder has finished.
    std::vector<MappingEntry> take() { return std::move(entries_); }

private:
    ResolveMode mode_;
    std::vector<MappingEntry> entries_;
    Index index_;
    std::size_t slot_at_ = 0;
};

}  // namespace

// Works children first, inside the recursion guard. Sequences pass each item on. In a mapping,
// only the values are visited, never the keys, so a merge key nested inside a key is left as it
// stands.
void apply_merge_keys(YamlNode& node, ResolveMode mode) {
    guarded([&] {
        if (node.kind() == NodeKind::Sequence) {
            for (YamlNode& item : node.items()) apply_merge_keys(item, mode);
            return;
        }
        if (node.kind() != NodeKind::Mapping) return;
        bool has_merge = false;
        for (MappingEntry& entry : node.entries()) {
            // Values are settled before this mapping merges, so a merged-in source already carries
            // the result of its own merge keys.
            apply_merge_keys(entry.value, mode);
            has_merge = has_merge || is_merge_key(entry.key);
        }
        // A mapping without a merge key keeps its entries and their order untouched.
        if (!has_merge) return;
        NodeMerge map(mode, node.entries().size());
        // The second argument is true only in YAML 1.1 compatible mode.
        decode::MergeBuilder<NodeMerge> builder(map, mode == ResolveMode::Yaml11Compat);
        for (MappingEntry& entry : node.entries()) {
            if (!is_merge_key(entry.key)) {
                builder.explicit_entry(std::move(entry.key), std::move(entry.value));
                continue;
            }
            // The span is copied before the entry is moved from, so the leftover key can still
            // take the merge key's place in the source.
            const Span at = entry.key.span;
            builder.merge_entry(std::move(entry.value), [&](YamlNode& key) {
                key = YamlNode::scalar("<<", ScalarStyle::Plain);
                key.span = at;
                return true;
            });
        }
        builder.finish();
        // The old entries were all moved from above; they are replaced whole by the rebuilt list.
        node.entries() = map.take();
    });
}

const YamlNode* follow_alias(const YamlNode& node, const AnchorTable& table) {
    // A non-alias stands for itself. An alias is looked up in the table, which may give nullptr.
    if (node.kind() != NodeKind::Alias) return &node;
    return table.find_for(node);
}

bool node_is_collection(const YamlNode& node, const AnchorTable& table) {
    const YamlNode* target = follow_alias(node, table);
    // An alias the table does not hold counts as no collection.
    return target != nullptr && target->is_collection();
}

}  // namespace corvane::roundtrip
