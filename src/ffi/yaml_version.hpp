// yaml_version: the version a text declares in its leading %YAML directive.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace corvane::ffi {

PyObject* yaml_version_operation(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace corvane::ffi
