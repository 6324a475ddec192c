// Preparation and check of the first document, in the order the checks rely on:
// index the anchors of the caller's tree, expand a bounded copy, merge, then walk.
#include "schema/validate.hpp"

#include "common/limits.hpp"
#include "common/recursion.hpp"
#include "common/text.hpp"
#include "roundtrip/values.hpp"
#include "schema/keywords.hpp"
#include "schema/messages.hpp"
#include "schema/prepare.hpp"

namespace corvane::schema {

namespace {

bool needs_preparation(const YamlNode& node) {
    return guarded([&] {
        switch (node.kind()) {
            case roundtrip::NodeKind::Alias:
                return true;
            case roundtrip::NodeKind::Sequence:
                for (const YamlNode& item : node.items())
                    if (needs_preparation(item)) return true;
                return false;
            case roundtrip::NodeKind::Mapping:
                for (const roundtrip::MappingEntry& entry : node.entries()) {
                    if (roundtrip::is_merge_key(entry.key) || needs_preparation(entry.key) ||
                        needs_preparation(entry.value))
                        return true;
                }
                return false;
            default:
                return false;
        }
    });
}

}  // namespace

std::vector<SchemaViolation> validate_first_document(std::span<const roundtrip::YamlNode> roots,
                                                     const decode::YamlValue& schema, bool yaml11) {
    std::vector<SchemaViolation> violations;
    if (roots.empty()) return violations;
    const YamlNode& root = roots.front();
    ValidationState state(schema, yaml11);
    // Without aliases and merge keys the copy would equal the tree in everything the
    // checks read, so most documents are checked in place, saving a copy and its release.
    if (!needs_preparation(root)) {
        validate_node(root, schema, DataPath::root(), SchemaContext{&state, 0}, violations);
        return violations;
    }
    YamlNode copy;
    {
        AnchorIndex index = collect_anchors(root);
        std::uint64_t budget = copy_node_budget;
        copy = expand_aliases_guarded(root, index, 0, budget);
    }
    apply_merge_keys_node(copy, yaml11);
    validate_node(copy, schema, DataPath::root(), SchemaContext{&state, 0}, violations);
    return violations;
}

std::string violation_report(const SchemaViolation& violation) {
    return format(messages::validation_failed, violation.message, violation.path, violation.span.line + 1,
                  violation.span.column + 1);
}

}  // namespace corvane::schema
