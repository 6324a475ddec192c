// loads and loads_all: arguments, option bits, the version and road choice, and
// the plain road (decode detached, convert attached). Decoder failures become the
// package's exceptions here.
#pragma once
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <optional>
#include <string_view>

#include "common/span.hpp"
#include "decode/value.hpp"
#include "scanner/records.hpp"

namespace corvane::ffi {

PyObject* loads_operation(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* loads_all_operation(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// Raises the exception for a decoder failure: the message with its position, the
// class by kind, and `file`, `line`, `column`. With `file_in_message` the message
// ends with " in {file}" as well (a position inside an included file).
void parse_error_to_pyerr(const decode::DecodeFailure& failure, std::optional<std::string_view> file,
                          bool file_in_message = false) noexcept;

// A composer failure as CorvaneParseError, and a duplicate key found in a node tree
// as CorvaneDuplicateKeyError: the message with its position; `file` None unless
// the key stands in an included file, which the message then names too.
void compose_error_to_pyerr(const scanner::ScanError& error) noexcept;
void duplicate_key_error_to_pyerr(std::string_view message, const Span& span,
                                  std::optional<std::string_view> file = std::nullopt) noexcept;

}  // namespace corvane::ffi
