// A small multiply-mix hash (in the spirit of wyhash) keyed by a per-process seed.
#include "common/hash.hpp"

#include <sys/random.h>

#include <atomic>
#include <chrono>
#include <cstring>

#include "common/hot.hpp"

namespace corvane {

namespace {
inline std::uint64_t mix(std::uint64_t a, std::uint64_t b) noexcept {
    unsigned __int128 r = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(r) ^ static_cast<std::uint64_t>(r >> 64);
}
inline std::uint64_t read64(const unsigned char* p) noexcept {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
constexpr std::uint64_t k0 = 0xa0761d6478bd642full, k1 = 0xe7037ed1a0b428dbull, k2 = 0x8ebc6af09c88c6e3ull;

std::uint64_t make_seed() noexcept {
    std::uint64_t seed = 0;
    if (getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed)) {
        // Without the random source, the clock is still better than a constant.
        seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    return seed | 1;
}

// An atomic instead of a function-local static: the guard of a static lives in the
// C++ runtime, one more page of code a process's first load would have to bring in.
// Threads that race here agree on the first seed stored (a seed is never 0).
std::atomic<std::uint64_t> seed_cell{0};
}  // namespace

CORVANE_HOT std::uint64_t process_hash_seed() noexcept {
    std::uint64_t seed = seed_cell.load(std::memory_order_acquire);
    if (seed != 0) return seed;
    std::uint64_t expected = 0;
    seed = make_seed();
    return seed_cell.compare_exchange_strong(expected, seed, std::memory_order_acq_rel) ? seed : expected;
}

CORVANE_HOT std::uint64_t hash_bytes(const void* data, std::size_t size, std::uint64_t seed) noexcept {
    const auto* p = static_cast<const unsigned char*>(data);
    std::uint64_t h = seed ^ mix(size ^ k0, k1);
    std::size_t i = 0;
    for (; i + 16 <= size; i += 16) h = mix(read64(p + i) ^ k1 ^ h, read64(p + i + 8) ^ k2);
    std::uint64_t a = 0, b = 0;
    std::size_t rest = size - i;
    if (rest >= 8) {
        a = read64(p + i);
        b = read64(p + size - 8);
    } else if (rest > 0) {
        unsigned char tail[8] = {};
        std::memcpy(tail, p + i, rest);
        a = read64(tail);
    }
    return mix(h ^ a ^ k0, b ^ k2 ^ size);
}

}  // namespace corvane
