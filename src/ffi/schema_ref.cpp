// The body of schema_ref: the reference as a str, or None when the text names none.
#include "ffi/schema_ref.hpp"

#include <array>

#include "ffi/input.hpp"
#include "ffi/runtime.hpp"
#include "schema/modeline.hpp"

namespace corvane::ffi {

namespace {
constexpr Signature<1, 0> schema_ref_signature = {"schema_ref", {"data"}, {}};
}  // namespace

PyObject* schema_ref_operation(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, 1> a;
    if (!parse_arguments(schema_ref_signature, args, nargs, kwnames, a)) return nullptr;
    auto input = extract_yaml_text(a[0]);
    if (!input) return nullptr;
    // Only the leading comment lines are read: a text with syntax errors still answers.
    auto ref = schema::find_schema_modeline(input->text());
    if (!ref) Py_RETURN_NONE;
    return new_str(*ref).release();
}

}  // namespace corvane::ffi
