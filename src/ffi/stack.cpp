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

class InterpreterStackObserver final : public StackSegmentObserver {
public:
    void entered(void* low, std::size_t size) noexcept override {
        if (depth_ < capacity) segments_[depth_] = Segment{low, size};
        ++depth_;
        apply(low, size);
    }

    void left() noexcept override {
        if (depth_ == 0) return;
        --depth_;
        PyThreadState* tstate = PyThreadState_GetUnchecked();
        if (tstate == nullptr) return;
        if (depth_ == 0) {
            PyUnstable_ThreadState_ResetStackProtection(tstate);
        } else {
            // Beyond `capacity` nested segments (32 MiB each, far past any bounded
            // walk) the innermost remembered one is the best we know.
            const Segment& outer = segments_[(depth_ <= capacity ? depth_ : capacity) - 1];
            apply(outer.low, outer.size);
        }
    }

private:
    struct Segment {
        void* low;
        std::size_t size;
    };
    static constexpr std::size_t capacity = 64;

    static void apply(void* low, std::size_t size) noexcept {
        PyThreadState* tstate = PyThreadState_GetUnchecked();
        if (tstate == nullptr) return;  // detached: nobody to tell
        // The call can only refuse a segment smaller than the interpreter's minimum;
        // ours are far larger. Keep whatever exception the step may have pending.
        PyObject* pending = PyErr_GetRaisedException();
        if (PyUnstable_ThreadState_SetStackProtection(tstate, low, size) < 0) PyErr_Clear();
        PyErr_SetRaisedException(pending);
    }

    Segment segments_[capacity] = {};
    std::size_t depth_ = 0;
};

thread_local InterpreterStackObserver observer;

}  // namespace

CORVANE_HOT InterpreterStackScope::InterpreterStackScope() noexcept
    : previous_(set_stack_segment_observer(&observer)) {}

CORVANE_HOT InterpreterStackScope::~InterpreterStackScope() { set_stack_segment_observer(previous_); }

}  // namespace corvane::ffi
