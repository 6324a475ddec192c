// YAML straight from Python objects, for dumps of plain data: the layout rules of
// the emitter read the objects in place, with no value tree between them.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "common/out_buffer.hpp"
#include "encode/settings.hpp"

namespace corvane::ffi {

// Appends the YAML text of `object` and returns true when it holds only None,
// bool, int (of 64 bits), float, str, list, tuple and dict (none subclassed),
// nested no deeper than a conversion may go, and the keys are not to be sorted.
// Otherwise returns false with no exception set and the output to be dropped:
// the caller takes the general road, which converts the rest, runs callbacks and
// words every refusal. Nothing here runs Python code, so nothing can change the
// objects while they are read. Call attached.
bool emit_document_direct(PyObject* object, const encode::EmitterSettings& settings, OutBuffer& out);

}  // namespace corvane::ffi
