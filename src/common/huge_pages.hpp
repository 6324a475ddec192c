// Large blocks written once from start to end (a call's output, the chunks of a
// large tree) are touched page by page on their first use: each 4 KB page is one
// fault, which costs far more than writing the page. Backed by 2 MB pages where
// the system offers them on request, such a block takes one fault per 2 MB.
#pragma once
#include <cstddef>

namespace corvane {

// Blocks smaller than this are left alone: they are reused by the allocator or
// hold no whole 2 MB page worth the request.
inline constexpr std::size_t huge_page_min_block = 4u << 20;
inline constexpr std::size_t huge_page_size = 2u << 20;

// Asks for 2 MB pages over the whole 2 MB pages inside [data, data + size). Only
// a request: nothing changes where the system declines, and nothing fails.
void advise_huge_pages(void* data, std::size_t size) noexcept;

}  // namespace corvane
