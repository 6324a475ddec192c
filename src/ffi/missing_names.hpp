// Reports of tolerated missing secrets and variables, after a successful directive
// pass: to the caller's callbacks and, when asked, to the "corvane" logger. The only
// place where the directive subsystem runs the caller's Python code.
#pragma once
#include "directives/context.hpp"
#include "ffi/pyref.hpp"

namespace corvane::ffi {

// Borrowed callables (the caller holds them for the call), or nullptr.
struct MissingNameHandlers {
    PyObject* on_missing_secret = nullptr;
    bool warn_secret = false;
    PyObject* on_missing_env_var = nullptr;
    bool warn_env_var = false;
};

// Secrets first, then variables, each in the order met. Empties both lists of the
// context. False with the callback's exception set when a callback raised; nothing
// after it is reported.
bool report_missing_names(directives::IncludeContext& ctx, const MissingNameHandlers& handlers) noexcept;

}  // namespace corvane::ffi
