// The Python half of schema validation. Only the schema conversion and the exception
// need the interpreter; composing, preparing and checking run detached, so other
// threads go on meanwhile.
#include "ffi/schema.hpp"

#include <optional>
#include <vector>

#include "ffi/convert/encode.hpp"
#include "ffi/errors.hpp"
#include "ffi/loads.hpp"
#include "ffi/runtime.hpp"
#include "roundtrip/composer.hpp"
#include "schema/validate.hpp"

namespace corvane::ffi {

namespace {

// A failure to set one attribute is dropped: the exception is raised all the same.
void set_int_attribute(PyObject* exception, const char* name, std::uint64_t value) {
    Ref number = Ref::steal(PyLong_FromUnsignedLongLong(value));
    if (!number || PyObject_SetAttrString(exception, name, number.get()) < 0) PyErr_Clear();
}

void raise_violation(const schema::SchemaViolation& violation) {
    Ref exception = new_error(ErrorClass::Schema, schema::violation_report(violation));
    if (!exception) return;
    Ref path = new_str(violation.path);
    if (!path || PyObject_SetAttrString(exception.get(), "schema_path", path.get()) < 0) PyErr_Clear();
    set_int_attribute(exception.get(), "line", std::uint64_t{violation.span.line} + 1);
    set_int_attribute(exception.get(), "column", std::uint64_t{violation.span.column} + 1);
    PyErr_SetRaisedException(exception.release());
}

}  // namespace

bool validate_tree_against_schema(std::span<const roundtrip::YamlNode> roots, PyObject* schema, bool yaml11) {
    if (schema == nullptr || roots.empty()) return true;
    // The schema is read with the conversion dumps uses, with every option left at its default.
    std::optional<decode::YamlValue> schema_value = py_to_value_guarded(schema, ConvertOutOptions{});
    if (!schema_value) return false;
    std::vector<schema::SchemaViolation> violations;
    {
        Detached detached;
        violations = schema::validate_first_document(roots, *schema_value, yaml11);
    }
    if (violations.empty()) return true;
    raise_violation(violations.front());
    return false;
}

bool validate_source_against_schema(std::string_view text, PyObject* schema, bool yaml11) {
    std::optional<roundtrip::ComposeResult> composed;
    {
        Detached detached;
        composed.emplace(roundtrip::parse_roundtrip(text));
    }
    if (!*composed) {
        compose_error_to_pyerr(composed->error());
        return false;
    }
    bool ok = validate_tree_against_schema(composed->value(), schema, yaml11);
    // Large trees are released without the interpreter; nothing in them is Python's.
    Detached detached;
    composed.reset();
    return ok;
}

}  // namespace corvane::ffi
