// Merge-key recognition and alias following for the value conversions.
#include "roundtrip/values.hpp"

namespace corvane::roundtrip {

bool is_merge_key(const YamlNode& key) noexcept {
    if (const auto& tag = key.tag()) return *tag == "!!merge" || *tag == "tag:yaml.org,2002:merge";
    return key.kind() == NodeKind::Scalar && key.scalar_style() == ScalarStyle::Plain && key.text() == "<<";
}

const YamlNode* follow_alias(const YamlNode& node, const AnchorTable& table) {
    if (node.kind() != NodeKind::Alias) return &node;
    return table.find_for(node);
}

bool node_is_collection(const YamlNode& node, const AnchorTable& table) {
    const YamlNode* target = follow_alias(node, table);
    return target != nullptr && target->is_collection();
}

}  // namespace corvane::roundtrip
