// The order of mapping keys when the writers sort them. Mixed numeric comparisons
// make it fall short of a strict weak ordering, so sorting uses our own stable
// merge sort, which stays well defined whatever the comparison says.
#pragma once
#include <cstddef>
#include <vector>

#include "decode/value.hpp"
#include "encode/settings.hpp"

namespace corvane::encode {

// The double used to compare numeric keys: Float itself, Int rounded, BigInt read
// as decimal text (NaN when unreadable), NaN for any other kind.
double value_as_f64(const decode::YamlValue& v) noexcept;

// True when key a sorts before key b: by kind group (null, bool, numbers, text,
// collections and tagged values), then within the group.
bool emit_key_less(const decode::YamlValue& a, const decode::YamlValue& b) noexcept;

// Stable bottom-up merge sort. An element moves ahead of an earlier one only when
// less(later, earlier) holds, so equal elements keep their order and an inconsistent
// comparison can reorder but never break the sort.
template <class T, class Less>
void stable_merge_sort(std::vector<T>& items, Less less) {
    std::size_t n = items.size();
    if (n < 2) return;
    // Short runs by insertion, then merges of doubling width.
    constexpr std::size_t run = 16;
    for (std::size_t lo = 0; lo < n; lo += run) {
        std::size_t hi = lo + run < n ? lo + run : n;
        for (std::size_t i = lo + 1; i < hi; ++i) {
            T x = std::move(items[i]);
            std::size_t j = i;
            while (j > lo && less(x, items[j - 1])) {
                items[j] = std::move(items[j - 1]);
                --j;
            }
            items[j] = std::move(x);
        }
    }
    if (n <= run) return;
    std::vector<T> scratch(n);
    std::vector<T>* from = &items;
    std::vector<T>* to = &scratch;
    for (std::size_t width = run; width < n; width *= 2) {
        for (std::size_t lo = 0; lo < n; lo += 2 * width) {
            std::size_t mid = lo + width < n ? lo + width : n;
            std::size_t hi = lo + 2 * width < n ? lo + 2 * width : n;
            std::size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi)
                (*to)[k++] = less((*from)[j], (*from)[i]) ? std::move((*from)[j++]) : std::move((*from)[i++]);
            while (i < mid) (*to)[k++] = std::move((*from)[i++]);
            while (j < hi) (*to)[k++] = std::move((*from)[j++]);
        }
        std::swap(from, to);
    }
    if (from != &items) items = std::move(*from);
}

// The entries of a mapping in writing order: stored order, or key order with
// `sort_keys` when there are at least two. The mapping is not changed.
void sorted_entries(const EmitterSettings& settings, const std::vector<decode::YamlPair>& pairs,
                    std::vector<const decode::YamlPair*>& out);

}  // namespace corvane::encode
