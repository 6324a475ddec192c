// Schema validation as the loads roads use it: the schema object is turned into a
// value tree, the first document is checked, and the first violation is raised as
// CorvaneSchemaError with its data path, line and column.
#pragma once
#include <span>
#include <string_view>

#include "ffi/pyref.hpp"
#include "roundtrip/node.hpp"

namespace corvane::ffi {

// For the roads that hold node trees already. `schema` may be nullptr (no schema).
// False with the exception set when the document fails or the schema cannot be read.
bool validate_tree_against_schema(std::span<const roundtrip::YamlNode> roots, PyObject* schema, bool yaml11);

// For the plain road: composes `text` again (a failure raises CorvaneParseError),
// then validates as above.
bool validate_source_against_schema(std::string_view text, PyObject* schema, bool yaml11);

}  // namespace corvane::ffi
