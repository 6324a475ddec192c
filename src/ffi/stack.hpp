// The recursion guard, made safe for code that calls back into the interpreter.
// CPython measures its own remaining stack from bounds it keeps per thread; when a
// guarded step moves us onto a new segment those bounds must move with us, or deep
// Python recursion inside the step runs off the segment instead of raising
// RecursionError.
#pragma once
#include <utility>

#include "common/recursion.hpp"

namespace corvane::ffi {

// While alive (and attached), new segments are announced to the interpreter.
class InterpreterStackScope {
public:
    InterpreterStackScope() noexcept;
    ~InterpreterStackScope();
    InterpreterStackScope(const InterpreterStackScope&) = delete;
    InterpreterStackScope& operator=(const InterpreterStackScope&) = delete;

private:
    StackSegmentObserver* previous_;
};

// One guarded step of a walk that touches Python objects (conversions, tag
// callables, user callbacks). Call only while attached.
template <class F>
decltype(auto) py_guarded(F&& step) {
    InterpreterStackScope scope;
    return guarded(std::forward<F>(step));
}

}  // namespace corvane::ffi
