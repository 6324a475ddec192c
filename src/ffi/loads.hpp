// loads and loads_all: arguments, option bits, the version and road choice, and
// the plain road (decode detached, convert attached).
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

// The raisers of located failures once lived here; files that include this header
// for them still find them.
#include "ffi/errors.hpp"

namespace corvane::ffi {

PyObject* loads_operation(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* loads_all_operation(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace corvane::ffi
