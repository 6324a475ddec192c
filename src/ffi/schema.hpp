// Schema validation as the loads roads use it: the schema object is turned into a
// value tree, the document the load returns is checked as the load reads it, and the
// first violation is raised as CorvaneSchemaError with its data path, line, column
// and (inside an included file) the file.
#pragma once
#include <span>
#include <string>
#include <string_view>

#include "decode/value.hpp"
#include "ffi/pyref.hpp"
#include "resolver/resolve.hpp"
#include "roundtrip/node.hpp"

namespace corvane::ffi {

// How the load read the trees: the rule set of its scalars, and the texts and paths
// of the files by file id (the main text first; paths may be empty).
struct SchemaReading {
    resolver::ResolveMode mode = resolver::ResolveMode::Yaml12;
    std::span<const std::string_view> texts;
    std::span<const std::string> paths;
};

// For the roads that hold node trees already; checks the first root. When there is
// none but the main text holds an empty explicit document, that document (null) is
// checked. `schema` may be nullptr (no schema). False with the exception set when the
// document fails or the schema cannot be read.
bool validate_tree_against_schema(std::span<const roundtrip::YamlNode> roots, PyObject* schema,
                                  const SchemaReading& reading);

// For the plain road: checks the decoded first document of `text` itself (its repeated
// keys collapsed in place, as the dict conversion keeps them). Only when it fails is
// the text composed again, to find where the violation stands.
bool validate_decoded_against_schema(std::string_view text, decode::YamlValue& document, PyObject* schema,
                                     resolver::ResolveMode mode);

}  // namespace corvane::ffi
