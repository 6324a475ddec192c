// System-page blocks for large event lists, with huge pages requested on Linux.
#include "scanner/page_allocator.hpp"

#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace corvane::scanner::page_allocator_detail {

namespace {
constexpr std::size_t huge_page = std::size_t{2} << 20;
std::size_t round_up(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }
}  // namespace

#if defined(__linux__)

void* allocate_large(std::size_t bytes) {
    const std::size_t size = round_up(bytes, huge_page);
    // Map one huge page more than needed and cut the ends off, so the block starts
    // on a huge-page boundary and every 2 MiB of it can be one huge page.
    const std::size_t mapped = size + huge_page;
    void* raw = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = round_up(start, huge_page);
    if (aligned > start) munmap(raw, aligned - start);
    const std::uintptr_t end = start + mapped;
    if (end > aligned + size) munmap(reinterpret_cast<void*>(aligned + size), end - (aligned + size));
    madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void deallocate_large(void* p, std::size_t bytes) noexcept { munmap(p, round_up(bytes, huge_page)); }

#else

void* allocate_large(std::size_t bytes) { return ::operator new(bytes); }
void deallocate_large(void* p, std::size_t) noexcept { ::operator delete(p); }

#endif

}  // namespace corvane::scanner::page_allocator_detail
