// schema_ref: the schema a text names in its leading comment lines.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace corvane::ffi {

PyObject* schema_ref_operation(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace corvane::ffi
