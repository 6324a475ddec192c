// dumps and to_json: arguments and option bits to writer settings, conversion
// attached, writing and releasing the tree detached.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace corvane::ffi {

PyObject* dumps_operation(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* to_json_operation(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// Test support, not part of the public names: the debug text of the value tree
// that dumps would write for `obj`, so the conversion can be checked exactly.
PyObject* value_tree_operation(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace corvane::ffi
