// Keeps the interpreter's idea of the current stack in step with the segments the
// recursion guard switches to. Segments nest, so the bounds of every enclosing
// segment are remembered and restored when an inner one is left.
#include "ffi/stack.hpp"

#include "common/hot.hpp"

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>

namespace corvane::ffi {

namespace {

// The segments this thread has entered. Only a switch onto a segment or back
// reads them, so they stay out of the few words of static TLS the guard takes.
struct Segments {
    struct Segment {
        void* low;
        std::size_t size;
    };
    static constexpr std::size_t capacity = 64;
    Segment entered[capacity] = {};
    std::size_t depth = 0;
};
thread_local Segments segments;

// Holds no state of its own, so that a scope only swaps a pointer: the thread's
// segments are looked up when a switch happens, which is rare.
class InterpreterStackObserver final : public StackSegmentObserver {
public:
    void entered(void* low, std::size_t size) noexcept override {
        Segments& mine = segments;
        if (mine.depth < Segments::capacity) mine.entered[mine.depth] = Segments::Segment{low, size};
        ++mine.depth;
        apply(low, size);
    }

    void left() noexcept override {
        Segments& mine = segments;
        if (mine.depth == 0) return;
        --mine.depth;
        PyThreadState* tstate = PyThreadState_GetUnchecked();
        if (tstate == nullptr) return;
        if (mine.depth == 0) {
            PyUnstable_ThreadState_ResetStackProtection(tstate);
        } else {
            // Beyond `capacity` nested segments (32 MiB each, far past any bounded
            // walk) the innermost remembered one is the best we know.
            const auto& outer = mine.entered[(mine.depth <= Segments::capacity ? mine.depth : Segments::capacity) - 1];
            apply(outer.low, outer.size);
        }
    }

private:
    static void apply(void* low, std::size_t size) noexcept {
        PyThreadState* tstate = PyThreadState_GetUnchecked();
        if (tstate == nullptr) return;  // detached: nobody to tell
        // The call can only refuse a segment smaller than the interpreter's minimum;
        // ours are far larger. Keep whatever exception the step may have pending.
        PyObject* pending = PyErr_GetRaisedException();
        if (PyUnstable_ThreadState_SetStackProtection(tstate, low, size) < 0) PyErr_Clear();
        PyErr_SetRaisedException(pending);
    }
};

InterpreterStackObserver observer;

}  // namespace

CORVANE_HOT InterpreterStackScope::InterpreterStackScope() noexcept
    : previous_(set_stack_segment_observer(&observer)) {}

CORVANE_HOT InterpreterStackScope::~InterpreterStackScope() { set_stack_segment_observer(previous_); }

}  // namespace corvane::ffi
