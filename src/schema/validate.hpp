// The pure half of schema validation: a document root is prepared (aliases expanded,
// merge keys applied and repeated keys collapsed, on a private copy when needed) and
// checked against a schema value. The module turns the first violation into its
// exception.
#pragma once
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decode/value.hpp"
#include "resolver/resolve.hpp"
#include "roundtrip/node.hpp"
#include "schema/violation.hpp"

namespace corvane::schema {

struct SchemaCaches;
// What one walk read from a schema value, for the next walk against the same value:
// empty before the first, which fills it.
using SchemaMemo = std::shared_ptr<SchemaCaches>;

// Every violation of `root` read under `mode`, in check order; empty when it conforms.
// `texts` are the texts the tree was read from, by file id (positions of empty values
// are found in them; missing texts only make those positions coarser). A document
// that cannot be prepared within the bounds of the check gives one violation, at "$".
// With `first_only`, the walk stops at the first violation (the one reported).
std::vector<SchemaViolation> validate_document(const roundtrip::YamlNode& root, const decode::YamlValue& schema,
                                               resolver::ResolveMode mode, std::span<const std::string_view> texts = {},
                                               bool first_only = false, SchemaMemo* memo = nullptr);

// The same for a decoded document (repeated keys are collapsed in place first, as
// the dict conversion would). Violations carry no position: their span is all zero.
std::vector<SchemaViolation> validate_decoded_document(decode::YamlValue& document, const decode::YamlValue& schema,
                                                       resolver::ResolveMode mode, bool first_only = false,
                                                       SchemaMemo* memo = nullptr);

// The same for the first of `roots`; nothing when there is none.
std::vector<SchemaViolation> validate_first_document(std::span<const roundtrip::YamlNode> roots,
                                                     const decode::YamlValue& schema, resolver::ResolveMode mode,
                                                     std::span<const std::string_view> texts = {});

// The text raised for a violation, with a 1-based line and column, and the file's
// name when the position lies in a file other than the main text.
std::string violation_report(const SchemaViolation& violation, std::optional<std::string_view> file = std::nullopt);

}  // namespace corvane::schema
