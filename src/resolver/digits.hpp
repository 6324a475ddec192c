// Digit classes and the reading of a run of digits, shared by the rule sets of this
// folder, so each reads "0x1F" or "0o17" with the same character tests.
#pragma once
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace corvane::resolver {

inline bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
inline bool is_hex(char c) noexcept { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline bool is_oct(char c) noexcept { return c >= '0' && c <= '7'; }
inline bool is_bin(char c) noexcept { return c == '0' || c == '1'; }

inline bool all_of(std::string_view s, bool (*pred)(char) noexcept) noexcept {
    for (char c : s)
        if (!pred(c)) return false;
    return true;
}

inline constexpr std::uint64_t int64_max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Digits of `base` read into a magnitude no larger than the int64 maximum; nothing
// for an empty run, a character outside the base, or a larger value.
inline std::optional<std::uint64_t> read_magnitude(std::string_view digits, int base) noexcept {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (r.ec != std::errc() || r.ptr != digits.data() + digits.size() || value > int64_max) return std::nullopt;
    return value;
}

}  // namespace corvane::resolver
