// Compact JSON straight from Python objects, for to_json without layout options.
// The built-in types (None, bool, int, float, str, list, and dict with str keys)
// are written as they are read; everything else goes through the general
// conversion to a value tree and the JSON writer, one object at a time, so the
// rules for every other type live in one place.
#pragma once
#include "common/out_buffer.hpp"
#include "ffi/convert/encode.hpp"
#include "ffi/pyref.hpp"

namespace corvane::ffi {

// Appends the JSON text of `object`; false with the exception set on failure.
bool write_json_direct(OutBuffer& out, PyObject* object, const ConvertOutOptions& options);

}  // namespace corvane::ffi
