// Internal invariant failures. The core throws InternalError; the module boundary
// catches it and raises the extension's internal-error class, so a broken invariant
// never takes the interpreter down.
#pragma once
#include <stdexcept>
#include <string>

namespace corvane {

struct InternalError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] inline void internal_error(std::string message) { throw InternalError(std::move(message)); }

}  // namespace corvane
