// Preparation and check of one document, in the order the checks rely on: prepare the
// tree the load's value is read from (or use it as it is), then walk it.
#include "schema/validate.hpp"

#include "common/text.hpp"
#include "schema/keywords.hpp"
#include "schema/messages.hpp"
#include "schema/prepare.hpp"

namespace corvane::schema {

namespace {
// A walk cut short by the work budget has no verdict on the document: the budget's
// violation is its only result, whatever was found before.
std::vector<SchemaViolation> finish(ValidationState& state, std::vector<SchemaViolation> violations) {
    // Without a budget overrun the violations pass through unchanged; with one, everything found
    // before is dropped and the single budget violation replaces it.
    if (!state.over_budget()) return violations;
    violations.clear();
    violations.push_back(std::move(*state.over_budget()));
    return violations;
}
}  // namespace

std::vector<SchemaViolation> validate_document(const roundtrip::YamlNode& root, const decode::YamlValue& schema,
                                               resolver::ResolveMode mode, std::span<const std::string_view> texts,
                                               bool first_only, SchemaMemo* memo) {
    std::vector<SchemaViolation> violations;
    // A preparation failure (an alias bound reached) ends the call before any check runs: it
    // becomes the only violation, placed at the root path "$" and at the alias's span.
    auto prepared = prepare_document(root, mode);
    if (!prepared) {
        violations.push_back(SchemaViolation{std::move(prepared.error().message), "$", prepared.error().span, true});
        return violations;
    }
    // An empty optional means the caller's root already reads as the load returns it, so it is
    // checked in place with no copy.
    const YamlNode& tree = *prepared ? **prepared : root;
    // A given memo supplies the caches to start from, and is then handed the state's shared
    // caches, so a later call with the same memo reuses them.
    ValidationState state(schema, mode, texts, memo != nullptr ? *memo : nullptr);
    if (memo != nullptr) *memo = state.shared_caches();
    // The size is measured on the tree actually checked, which is the prepared copy when one was
    // made.
    state.size_document_with([&] { return schema_document_size(tree); });
    validate_node(tree, schema, DataPath::root(), SchemaContext{&state, 0, nullptr, first_only}, violations);
    return finish(state, std::move(violations));
}

std::vector<SchemaViolation> validate_decoded_document(decode::YamlValue& document, const decode::YamlValue& schema,
                                                       resolver::ResolveMode mode, bool first_only, SchemaMemo* memo) {
    // This changes the caller's value in place; repeated keys must be collapsed before the walk so
    // that it sees what a dict holds.
    collapse_repeated_keys(document);
    std::vector<SchemaViolation> violations;
    ValidationState state(schema, mode, {}, memo != nullptr ? *memo : nullptr);
    if (memo != nullptr) *memo = state.shared_caches();
    state.size_document_with([&] { return schema_document_size(document); });
    validate_value(document, schema, DataPath::root(), SchemaContext{&state, 0, nullptr, first_only}, violations);
    return finish(state, std::move(violations));
}

std::vector<SchemaViolation> validate_first_document(std::span<const roundtrip::YamlNode> roots,
                                                     const decode::YamlValue& schema, resolver::ResolveMode mode,
                                                     std::span<const std::string_view> texts) {
    // No documents gives no violations; otherwise only the first root is checked.
    if (roots.empty()) return {};
    return validate_document(roots.front(), schema, mode, texts);
}

std::string violation_report(const SchemaViolation& violation, std::optional<std::string_view> file) {
    std::uint64_t line = std::uint64_t{violation.span.line} + 1;
    std::uint64_t column = std::uint64_t{violation.span.column} + 1;
    if (file)
        return format(messages::validation_failed_in_file, violation.message, violation.path, line, column, *file);
    return format(messages::validation_failed, violation.message, violation.path, line, column);
}

}  // namespace corvane::schema
