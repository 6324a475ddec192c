// dump_includes and dump_includes_map: the texts of the files a round-trip
// document includes, written back to disk or handed over as a dict.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

namespace corvane::ffi {

PyObject* dump_includes_operation(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* dump_includes_map_operation(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

}  // namespace corvane::ffi
