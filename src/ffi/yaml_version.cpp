// The body of yaml_version: "major.minor" from the directive, or None without one.
#include "ffi/yaml_version.hpp"

#include <array>

#include "common/text.hpp"
#include "decode/version_probe.hpp"
#include "ffi/input.hpp"
#include "ffi/runtime.hpp"

namespace corvane::ffi {

namespace {
constexpr Signature<1, 0> yaml_version_signature = {"yaml_version", {"data"}, {}};
}  // namespace

PyObject* yaml_version_operation(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, 1> a;
    // The only argument is data, given by position or keyword; a parsing failure returns with the
    // exception already set.
    if (!parse_arguments(yaml_version_signature, args, nargs, kwnames, a)) return nullptr;
    auto input = extract_yaml_text(a[0]);
    if (!input) return nullptr;
    // Only the directive at the start of the text is looked at; a text without one gives None.
    auto version = decode::sniff_yaml_directive(input->text());
    if (!version) Py_RETURN_NONE;
    // The two numbers are joined with a dot, so major 1 and minor 2 become "1.2".
    return new_str(format("{}.{}", version->major, version->minor)).release();
}

}  // namespace corvane::ffi
