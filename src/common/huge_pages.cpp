// The request for 2 MB pages, on Linux; elsewhere nothing.
#include "common/huge_pages.hpp"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace corvane {

void advise_huge_pages(void* data, std::size_t size) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (size < huge_page_min_block) return;
    const auto start = reinterpret_cast<std::uintptr_t>(data);
    // first rounds the start up to a 2 MB boundary, and last rounds the end down. For example,
    // start 0x1F0000 with size 0x400000 gives first 0x200000 and last 0x400000, so one page is
    // advised.
    const std::uintptr_t first = (start + huge_page_size - 1) & ~std::uintptr_t{huge_page_size - 1};
    const std::uintptr_t last = (start + size) & ~std::uintptr_t{huge_page_size - 1};
    // The result is ignored, because a refusal changes nothing.
    if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data, (void)size;
#endif
}

}  // namespace corvane
