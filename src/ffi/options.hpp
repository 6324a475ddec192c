// Bits of the `option` word that the operations read, by name. The constants the
// module exports are 1 << index in the same order.
#pragma once
#include <cstdint>

namespace corvane::ffi::opt {

// index must be below 64, since shifting a 64-bit value by 64 or more is undefined; bit(33) is
// 8589934592.
inline constexpr std::uint64_t bit(unsigned index) noexcept { return std::uint64_t{1} << index; }

inline constexpr std::uint64_t yaml_1_1 = bit(0);
inline constexpr std::uint64_t pyyaml_compat = bit(1);
inline constexpr std::uint64_t upgrade_1_1 = bit(2);
inline constexpr std::uint64_t yaml_1_1_warn = bit(3);
inline constexpr std::uint64_t round_trip = bit(4);
inline constexpr std::uint64_t annotated = bit(5);
inline constexpr std::uint64_t annotate_numbers = bit(6);
inline constexpr std::uint64_t includes = bit(7);
inline constexpr std::uint64_t include_dir_recursive = bit(8);
inline constexpr std::uint64_t secrets = bit(9);
inline constexpr std::uint64_t env_var = bit(10);
inline constexpr std::uint64_t secret_not_found_warn = bit(11);
inline constexpr std::uint64_t env_var_not_found_warn = bit(12);
inline constexpr std::uint64_t passthrough_tag = bit(13);
inline constexpr std::uint64_t duplicate_keys_error = bit(14);
inline constexpr std::uint64_t duplicate_keys_warn = bit(15);
inline constexpr std::uint64_t reject_complex_keys = bit(16);
// The two indent widths are separate bits, each tested on its own.
inline constexpr std::uint64_t indent_2 = bit(17);
inline constexpr std::uint64_t indent_4 = bit(18);
inline constexpr std::uint64_t indentless_sequences = bit(19);
inline constexpr std::uint64_t flow_style = bit(20);
inline constexpr std::uint64_t sort_keys = bit(21);
inline constexpr std::uint64_t explicit_start = bit(22);
inline constexpr std::uint64_t explicit_end = bit(23);
inline constexpr std::uint64_t single_quotes = bit(24);
// The two null spellings are separate bits, each tested on its own.
inline constexpr std::uint64_t null_as_keyword = bit(25);
inline constexpr std::uint64_t null_as_tilde = bit(26);
inline constexpr std::uint64_t serialize_numpy = bit(27);
inline constexpr std::uint64_t passthrough_datetime = bit(28);
inline constexpr std::uint64_t passthrough_dataclass = bit(29);
inline constexpr std::uint64_t omit_microseconds = bit(30);
inline constexpr std::uint64_t naive_utc = bit(31);
// utc_z is bit 32, the first above the 32-bit range, so the option word and these constants need
// 64 bits.
inline constexpr std::uint64_t utc_z = bit(32);
inline constexpr std::uint64_t timestamps = bit(33);

// The union of the three directive bits, so a single AND tells whether any of includes, secrets or
// env_var is set.
inline constexpr std::uint64_t directives = includes | secrets | env_var;

}  // namespace corvane::ffi::opt
