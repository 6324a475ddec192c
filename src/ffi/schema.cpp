// The Python half of schema validation. Only the schema conversion and the exception
// need the interpreter; composing, preparing, checking and releasing run detached, so
// other threads go on meanwhile.
#include "ffi/schema.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "directives/paths.hpp"
#include "ffi/convert/encode.hpp"
#include "ffi/errors.hpp"
#include "ffi/loads.hpp"
#include "ffi/runtime.hpp"
#include "roundtrip/composer.hpp"
#include "schema/validate.hpp"

namespace corvane::ffi {

namespace {

void raise_violation(const schema::SchemaViolation& violation, const SchemaReading& reading) {
    // Positions in the main text name no file, as the other errors of the plain road;
    // a position inside an included file or a secrets file names that file.
    std::optional<std::string> file;
    std::uint32_t id = violation.span.file_id;
    if (id > 0 && id < reading.paths.size()) file = directives::path_text(reading.paths[id]);
    Ref exception = new_error(ErrorClass::Schema, schema::violation_report(violation, file));
    // A failure to set an attribute (out of memory) is raised in the error's place.
    if (!exception || !set_error_attribute(exception.get(), "schema_path", new_str(violation.path)) ||
        !set_error_attribute(exception.get(), "line",
                             Ref::steal(PyLong_FromUnsignedLongLong(std::uint64_t{violation.span.line} + 1))) ||
        !set_error_attribute(exception.get(), "column",
                             Ref::steal(PyLong_FromUnsignedLongLong(std::uint64_t{violation.span.column} + 1))) ||
        (file && !set_error_attribute(exception.get(), "file", new_str(*file))))
        return;
    PyErr_SetRaisedException(exception.release());
}

// Composes the main text with its empty explicit documents kept, as the decoder reads them.
std::optional<roundtrip::ComposeResult> compose_all_detached(std::string_view text) {
    std::optional<roundtrip::ComposeResult> composed;
    Detached detached;
    composed.emplace(roundtrip::parse_roundtrip_all(text));
    return composed;
}

std::optional<decode::YamlValue> schema_value_of(PyObject* schema) {
    // The schema is read with the conversion dumps uses, with every option left at its
    // default, except that a list or dict met again is read once: the checks see its
    // one box at each place (and read its keywords once).
    SharedObjects shared;
    ConvertOutOptions options;
    options.shared = &shared;
    return py_to_value_guarded(schema, options);
}

// The first violation of `root`, if any; detached throughout.
std::optional<schema::SchemaViolation> first_violation(const roundtrip::YamlNode& root,
                                                       const decode::YamlValue& schema_value,
                                                       const SchemaReading& reading) {
    std::vector<schema::SchemaViolation> violations =
        schema::validate_document(root, schema_value, reading.mode, reading.texts, true);
    if (violations.empty()) return std::nullopt;
    return std::move(violations.front());
}

bool check_root(const roundtrip::YamlNode& root, PyObject* schema, const SchemaReading& reading) {
    std::optional<decode::YamlValue> schema_value = schema_value_of(schema);
    if (!schema_value) return false;
    std::optional<schema::SchemaViolation> violation;
    {
        Detached detached;
        violation = first_violation(root, *schema_value, reading);
        schema_value.reset();
    }
    if (!violation) return true;
    raise_violation(*violation, reading);
    return false;
}

// Checks the first root of `text` composed with empty documents kept; succeeds when
// the text holds no document at all.
bool check_first_composed(std::string_view text, PyObject* schema, const SchemaReading& reading) {
    auto composed = compose_all_detached(text);
    if (!*composed) {
        compose_error_to_pyerr(composed->error());
        return false;
    }
    bool ok = (*composed)->empty() || check_root((*composed)->front(), schema, reading);
    // Large trees are released without the interpreter; nothing in them is Python's.
    Detached detached;
    composed.reset();
    return ok;
}

}  // namespace

bool validate_tree_against_schema(std::span<const roundtrip::YamlNode> roots, PyObject* schema,
                                  const SchemaReading& reading) {
    if (schema == nullptr) return true;
    if (!roots.empty()) return check_root(roots.front(), schema, reading);
    if (reading.texts.empty()) return true;
    return check_first_composed(reading.texts.front(), schema, reading);
}

bool validate_decoded_against_schema(std::string_view text, decode::YamlValue& document, PyObject* schema,
                                     resolver::ResolveMode mode) {
    if (schema == nullptr) return true;
    std::optional<decode::YamlValue> schema_value = schema_value_of(schema);
    if (!schema_value) return false;
    std::string_view texts[] = {text};
    SchemaReading reading{mode, texts, {}};
    std::optional<schema::SchemaViolation> violation;
    {
        Detached detached;
        // The placing walk reads the same schema value: what the first walk read from it
        // (keywords, compiled patterns) serves again.
        schema::SchemaMemo memo;
        std::vector<schema::SchemaViolation> found =
            schema::validate_decoded_document(document, *schema_value, mode, true, &memo);
        if (!found.empty()) {
            // The verdict is the decoded value's; the composed text tells where the
            // violation stands and how its numbers were written. Both walks check in
            // the same order, so the composed walk's first violation is the one found
            // here, and it stops there too. When it has none to give (a document too
            // large to copy for the check), the violation is reported by its path
            // alone, at the start of the text. A walk cut short by its work budget is
            // not repeated.
            violation = std::move(found.front());
            roundtrip::ComposeResult composed;
            if (!violation->over_bound) composed = roundtrip::parse_values(text);
            if (composed && !composed->empty()) {
                auto placed =
                    schema::validate_document(composed->front(), *schema_value, mode, reading.texts, true, &memo);
                if (!placed.empty() && !placed.front().over_bound) violation = std::move(placed.front());
            }
        }
        schema_value.reset();
    }
    if (!violation) return true;
    raise_violation(*violation, reading);
    return false;
}

}  // namespace corvane::ffi
