// Borrow counters of our class instances: readers take shared borrows, an editor
// takes the one exclusive borrow. A conflicting borrow is refused at once rather
// than waited for, so two threads can never deadlock on one object.
#pragma once
#include <atomic>
#include <cstdint>

namespace corvane::ffi {

// 0: free; n > 0: n shared borrows; -1: borrowed exclusively. Lives in instance
// memory the interpreter zero-fills, hence a plain integer used through atomic_ref.
using BorrowCounter = std::int64_t;
// The same in 32 bits, for instances that many of are made (annotated containers).
using SmallBorrowCounter = std::int32_t;

template <class Counter>
bool try_borrow_shared(Counter& counter) noexcept {
    std::atomic_ref<Counter> c(counter);
    Counter seen = c.load(std::memory_order_relaxed);
    do {
        if (seen < 0) return false;
    } while (!c.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire, std::memory_order_relaxed));
    return true;
}
template <class Counter>
void release_shared(Counter& counter) noexcept {
    std::atomic_ref<Counter>(counter).fetch_sub(1, std::memory_order_release);
}
template <class Counter>
bool try_borrow_exclusive(Counter& counter) noexcept {
    Counter free = 0;
    return std::atomic_ref<Counter>(counter).compare_exchange_strong(free, -1, std::memory_order_acquire,
                                                                     std::memory_order_relaxed);
}
template <class Counter>
void release_exclusive(Counter& counter) noexcept {
    std::atomic_ref<Counter>(counter).store(0, std::memory_order_release);
}

// A shared borrow for one scope; check `held()` before reading.
template <class Counter = BorrowCounter>
class SharedBorrow {
public:
    explicit SharedBorrow(Counter& counter) noexcept : counter_(counter), held_(try_borrow_shared(counter)) {}
    ~SharedBorrow() {
        if (held_) release_shared(counter_);
    }
    SharedBorrow(const SharedBorrow&) = delete;
    SharedBorrow& operator=(const SharedBorrow&) = delete;
    bool held() const noexcept { return held_; }

private:
    Counter& counter_;
    bool held_;
};

}  // namespace corvane::ffi
