// The one recursion guard. Every recursive walk calls `guarded(step)`: when less
// than a red zone of stack is left (or we cannot tell), the step runs on a freshly
// mapped segment with a guard page and we return to the caller's stack afterwards.
// Exceptions thrown by the step are carried back across the switch.
#pragma once
#include <cstddef>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "common/limits.hpp"

namespace corvane {

// Bytes of stack left below the current frame on this thread, if they can be told.
std::optional<std::size_t> stack_remaining() noexcept;

// Told when the calling thread moves onto a new segment and back, so that code
// running on top of us (the interpreter) can learn the segment's bounds.
struct StackSegmentObserver {
    virtual void entered(void* low, std::size_t size) noexcept = 0;
    virtual void left() noexcept = 0;

protected:
    ~StackSegmentObserver() = default;
};
// Per thread; returns the previous observer. nullptr removes it.
StackSegmentObserver* set_stack_segment_observer(StackSegmentObserver* observer) noexcept;

// Runs fn(arg) on a new segment of `size` bytes and returns when it has finished.
void run_on_new_segment(void (*fn)(void*), void* arg, std::size_t size = limits::stack_segment_size);

inline bool stack_is_low() noexcept {
    auto left = stack_remaining();
    return !left || *left < limits::stack_red_zone;
}

// Whether `room` bytes can be taken on the stack for a buffer and leave the red zone
// whole for the guarded walks that run above it.
inline bool stack_has_room(std::size_t room) noexcept {
    auto left = stack_remaining();
    return left && *left > limits::stack_red_zone + room;
}

template <class F>
decltype(auto) guarded(F&& step) {
    using R = std::invoke_result_t<F&>;
    if (!stack_is_low()) return std::forward<F>(step)();
    struct Frame {
        F* step;
        std::exception_ptr error;
        std::conditional_t<std::is_void_v<R>, char,
                           std::optional<std::conditional_t<std::is_reference_v<R>,
                                                            std::reference_wrapper<std::remove_reference_t<R>>, R>>>
            result;
    } frame{&step, nullptr, {}};
    run_on_new_segment(
        [](void* p) {
            auto* f = static_cast<Frame*>(p);
            try {
                if constexpr (std::is_void_v<R>) {
                    (*f->step)();
                } else {
                    f->result.emplace((*f->step)());
                }
            } catch (...) {
                f->error = std::current_exception();
            }
        },
        &frame);
    if (frame.error) std::rethrow_exception(frame.error);
    if constexpr (std::is_void_v<R>) {
        return;
    } else if constexpr (std::is_reference_v<R>) {
        return static_cast<R>(frame.result->get());
    } else {
        return R(std::move(*frame.result));
    }
}

}  // namespace corvane
