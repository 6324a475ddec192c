// Allocator for the event list's storage. A big list is written once, front to
// back, and its first touch of fresh memory costs more than the scan itself where
// page faults are slow; very large blocks therefore come straight from the system,
// aligned so that transparent huge pages can back them (one fault per 2 MiB).
// Smaller lists stay with operator new: a huge page is resident as a whole, so
// for them the room reserved ahead would count in full against peak memory.
#pragma once
#include <cstddef>
#include <new>

namespace corvane::scanner {

namespace page_allocator_detail {
inline constexpr std::size_t large_block = std::size_t{64} << 20;  // below this, operator new
void* allocate_large(std::size_t bytes);
void deallocate_large(void* p, std::size_t bytes) noexcept;
}  // namespace page_allocator_detail

template <class T>
struct PageAllocator {
    using value_type = T;
    PageAllocator() noexcept = default;
    template <class U>
    PageAllocator(const PageAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        const std::size_t bytes = n * sizeof(T);
        if (bytes < page_allocator_detail::large_block) return static_cast<T*>(::operator new(bytes));
        return static_cast<T*>(page_allocator_detail::allocate_large(bytes));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        const std::size_t bytes = n * sizeof(T);
        if (bytes < page_allocator_detail::large_block)
            ::operator delete(p);
        else
            page_allocator_detail::deallocate_large(p, bytes);
    }
    friend bool operator==(const PageAllocator&, const PageAllocator&) noexcept { return true; }
};

}  // namespace corvane::scanner
