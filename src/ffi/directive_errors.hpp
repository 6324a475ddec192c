// Directive failures to the package's exceptions: the class by failure kind, the
// text naming the file and the chain of includes, and the attributes `file`,
// `line`, `column` and `include_stack`.
#pragma once
#include "directives/context.hpp"
#include "ffi/errors.hpp"
#include "ffi/pyref.hpp"

namespace corvane::ffi {

ErrorClass include_error_class(directives::IncludeFailureKind kind) noexcept;
// The exception object with its attributes; nullptr with an exception set when
// even that could not be made.
Ref include_error_object(const directives::IncludeFailure& failure) noexcept;
// Raises it.
void include_error_to_pyerr(const directives::IncludeFailure& failure) noexcept;

}  // namespace corvane::ffi
