// The pure half of schema validation: the first document root is prepared (aliases
// expanded, merge keys applied, on a private copy) and checked against a schema
// value. The module turns the first violation into its exception.
#pragma once
#include <span>
#include <string>
#include <vector>

#include "decode/value.hpp"
#include "roundtrip/node.hpp"
#include "schema/violation.hpp"

namespace corvane::schema {

// Every violation of the first root, in check order; empty when it conforms or when
// there is no root. Later roots are never looked at; `roots` is only read.
std::vector<SchemaViolation> validate_first_document(std::span<const roundtrip::YamlNode> roots,
                                                     const decode::YamlValue& schema, bool yaml11);

// The text raised for a violation, with a 1-based line and column.
std::string violation_report(const SchemaViolation& violation);

}  // namespace corvane::schema
