// Seeded hashing for every hash map of the system. The seed comes from the system
// random source once per process, so inputs cannot be crafted to collide.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

std::uint64_t process_hash_seed() noexcept;

std::uint64_t hash_bytes(const void* data, std::size_t size, std::uint64_t seed) noexcept;

inline std::uint64_t hash_text(std::string_view s) noexcept {
    return hash_bytes(s.data(), s.size(), process_hash_seed());
}

// Drop-in hasher for unordered containers keyed by text (heterogeneous lookup).
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return hash_text(s); }
    std::size_t operator()(const std::string& s) const noexcept { return hash_text(s); }
    std::size_t operator()(const char* s) const noexcept { return hash_text(s); }
};

}  // namespace corvane
