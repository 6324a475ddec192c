// Building the tree the schema checks read: anchor index, bounded alias expansion,
// merge keys, and node values. Every walk here is recursive and runs each step under
// the recursion guard, since the copy can be far deeper than the text suggests.
#include "schema/prepare.hpp"

#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/recursion.hpp"
#include "decode/keys.hpp"
#include "resolver/resolve.hpp"
#include "roundtrip/values.hpp"

namespace corvane::schema {

using decode::Text;
using roundtrip::MappingEntry;
using roundtrip::NodeKind;

namespace {

void collect_anchors_into(const YamlNode& node, AnchorIndex& index) {
    guarded([&] {
        if (const auto& anchor = node.anchor()) index.try_emplace(std::string_view(*anchor), &node);
        if (node.kind() == NodeKind::Sequence) {
            for (const YamlNode& item : node.items()) collect_anchors_into(item, index);
        } else if (node.kind() == NodeKind::Mapping) {
            for (const MappingEntry& entry : node.entries()) {
                collect_anchors_into(entry.key, index);
                collect_anchors_into(entry.value, index);
            }
        }
    });
}

}  // namespace

AnchorIndex collect_anchors(const YamlNode& root) {
    AnchorIndex index;
    collect_anchors_into(root, index);
    return index;
}

YamlNode expand_aliases_guarded(const YamlNode& node, const AnchorIndex& index, std::size_t hop_depth,
                                std::uint64_t& budget) {
    return guarded([&]() -> YamlNode {
        // The budget bounds what aliases multiply; the document's own nodes are bounded
        // by its text and are never charged, so a large document is checked whole.
        bool expanding = hop_depth > 0;
        if (hop_depth > max_alias_hops || (expanding && budget == 0)) return YamlNode::null_at(node.span);
        if (expanding) --budget;
        switch (node.kind()) {
            case NodeKind::Sequence: {
                std::vector<YamlNode> items;
                items.reserve(node.items().size());
                for (const YamlNode& item : node.items())
                    items.push_back(expand_aliases_guarded(item, index, hop_depth, budget));
                YamlNode copy = YamlNode::sequence(std::move(items));
                copy.set_tag(node.tag());
                copy.span = node.span;
                copy.end_at_start();
                return copy;
            }
            case NodeKind::Mapping: {
                std::vector<MappingEntry> entries;
                entries.reserve(node.entries().size());
                for (const MappingEntry& entry : node.entries()) {
                    YamlNode key = expand_aliases_guarded(entry.key, index, hop_depth, budget);
                    YamlNode value = expand_aliases_guarded(entry.value, index, hop_depth, budget);
                    entries.push_back(MappingEntry{std::move(key), std::move(value)});
                }
                YamlNode copy = YamlNode::mapping(std::move(entries));
                copy.set_tag(node.tag());
                copy.span = node.span;
                copy.end_at_start();
                return copy;
            }
            case NodeKind::Alias: {
                auto found = index.find(node.text());
                if (found == index.end()) return YamlNode::null_at(node.span);
                YamlNode copy = expand_aliases_guarded(*found->second, index, hop_depth + 1, budget);
                // Violations at the alias itself point at the alias, not at its anchor.
                copy.span = node.span;
                return copy;
            }
            case NodeKind::Scalar:
            case NodeKind::Null:
                break;
        }
        return node.clone();
    });
}

namespace {

using IdentitySet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// The key of the entry that keeps an unmergeable merge value: the merge key itself,
// read as the plain scalar "<<" whatever its content was.
YamlNode leftover_merge_key(YamlNode key) {
    if (key.kind() == NodeKind::Scalar) {
        key.set_scalar("<<", roundtrip::ScalarStyle::Plain);
        return key;
    }
    YamlNode marker = YamlNode::scalar("<<", roundtrip::ScalarStyle::Plain);
    marker.span = key.span;
    marker.end_offset = key.end_offset;
    marker.end_line = key.end_line;
    marker.end_column = key.end_column;
    marker.comments = key.comments;
    marker.explicit_key = key.explicit_key;
    marker.set_tag(key.tag());
    marker.set_anchor(key.anchor());
    return marker;
}

// Moves the entries of one merge source that bring a new key into `out`; returns what
// cannot be merged. Earlier sources win over later ones because their keys are in
// `seen` first; within one source the first of two equal keys wins the same way.
std::optional<YamlNode> collect_merge_entries(YamlNode& source, std::vector<MappingEntry>& out, IdentitySet& seen,
                                              bool yaml11) {
    return guarded([&]() -> std::optional<YamlNode> {
        switch (source.kind()) {
            case NodeKind::Null:
                return std::nullopt;
            case NodeKind::Mapping:
                for (MappingEntry& entry : source.entries()) {
                    if (seen.insert(node_fingerprint(entry.key, yaml11)).second) out.push_back(std::move(entry));
                }
                return std::nullopt;
            case NodeKind::Sequence: {
                std::vector<YamlNode> left;
                for (YamlNode& item : source.items()) {
                    if (auto rest = collect_merge_entries(item, out, seen, yaml11)) left.push_back(std::move(*rest));
                }
                if (left.empty()) return std::nullopt;
                source.items() = std::move(left);
                return std::move(source);
            }
            case NodeKind::Scalar:
            case NodeKind::Alias:
                break;
        }
        return std::move(source);
    });
}

void rebuild_merged_mapping(YamlNode& mapping, bool yaml11) {
    std::vector<MappingEntry> result;
    std::vector<MappingEntry> merges;
    for (MappingEntry& entry : mapping.entries()) {
        (roundtrip::is_merge_key(entry.key) ? merges : result).push_back(std::move(entry));
    }
    // Ordinary keys always win, duplicates among them included.
    IdentitySet seen;
    for (const MappingEntry& entry : result) seen.insert(node_fingerprint(entry.key, yaml11));
    for (MappingEntry& merge : merges) {
        if (auto rest = collect_merge_entries(merge.value, result, seen, yaml11)) {
            result.push_back(MappingEntry{leftover_merge_key(std::move(merge.key)), std::move(*rest)});
        }
    }
    mapping.entries() = std::move(result);
}

}  // namespace

void apply_merge_keys_node(YamlNode& node, bool yaml11) {
    guarded([&] {
        if (node.kind() == NodeKind::Sequence) {
            for (YamlNode& item : node.items()) apply_merge_keys_node(item, yaml11);
        } else if (node.kind() == NodeKind::Mapping) {
            bool has_merge = false;
            for (MappingEntry& entry : node.entries()) {
                apply_merge_keys_node(entry.value, yaml11);
                has_merge = has_merge || roundtrip::is_merge_key(entry.key);
            }
            if (has_merge) rebuild_merged_mapping(node, yaml11);
        }
    });
}

YamlValue node_scalar_to_value(const YamlNode& node, bool yaml11) {
    switch (node.kind()) {
        case NodeKind::Sequence:
            return YamlValue::make_sequence();
        case NodeKind::Mapping:
            return YamlValue::make_mapping();
        case NodeKind::Alias:
        case NodeKind::Null:
            return YamlValue::make_null();
        case NodeKind::Scalar:
            break;
    }
    using resolver::ResolvedKind;
    std::string_view text = node.text();
    resolver::OptionalTag tag;
    if (node.tag()) tag = std::string_view(*node.tag());
    auto verdict = resolver::resolve_scalar(yaml11 ? resolver::ResolveMode::Yaml11 : resolver::ResolveMode::Yaml12,
                                            text, node.scalar_style(), tag);
    switch (verdict.kind) {
        case ResolvedKind::Null:
            return YamlValue::make_null();
        case ResolvedKind::Bool:
            return YamlValue::make_bool(verdict.boolean);
        case ResolvedKind::Int:
            return YamlValue::make_int(verdict.integer);
        case ResolvedKind::BigInt:
            if (auto digits = resolver::prefixed_int_to_decimal(text))
                return YamlValue::make_big_int(Text::owned(std::move(*digits)));
            return YamlValue::make_big_int(Text::borrowed(text));
        case ResolvedKind::Float:
            return YamlValue::make_float(verdict.floating);
        case ResolvedKind::Merge:
            return YamlValue::make_string(Text::borrowed("<<"));
        case ResolvedKind::Str:
            break;
    }
    return YamlValue::make_string(Text::borrowed(text));
}

YamlValue node_to_value_guarded(const YamlNode& node, bool yaml11) {
    return guarded([&]() -> YamlValue {
        if (node.kind() == NodeKind::Sequence) {
            std::vector<YamlValue> items;
            items.reserve(node.items().size());
            for (const YamlNode& item : node.items()) items.push_back(node_to_value_guarded(item, yaml11));
            return YamlValue::make_sequence(std::move(items));
        }
        if (node.kind() == NodeKind::Mapping) {
            std::vector<decode::YamlPair> pairs;
            pairs.reserve(node.entries().size());
            for (const MappingEntry& entry : node.entries()) {
                pairs.push_back(decode::YamlPair{node_to_value_guarded(entry.key, yaml11),
                                                 node_to_value_guarded(entry.value, yaml11)});
            }
            return YamlValue::make_mapping(std::move(pairs));
        }
        return node_scalar_to_value(node, yaml11);
    });
}

std::string node_fingerprint(const YamlNode& node, bool yaml11) {
    std::string out;
    decode::key_canonical_text(out, node_to_value_guarded(node, yaml11));
    return out;
}

}  // namespace corvane::schema
