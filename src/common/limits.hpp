// Every fixed limit of the system, in one place. None of them is an option:
// they bound what hostile input can make us do.
#pragma once
#include <cstddef>
#include <cstdint>

namespace corvane::limits {

// Nesting of collections in the scanner's flow context, the decoder and the composer.
inline constexpr std::size_t max_depth = 1000;
// Nodes produced by alias expansion per stream in the decoder (charged before copying).
inline constexpr std::uint64_t max_alias_nodes = 10'000'000;
// Alias expansion inside node trees.
inline constexpr std::size_t max_alias_depth_nodes = 100;
inline constexpr std::uint64_t max_anchor_table_nodes = 1'000'000;
// Includes.
inline constexpr std::size_t max_include_stack = 50;
inline constexpr std::size_t max_include_files = 10'000;
// Schema references.
inline constexpr std::size_t max_ref_depth = 128;
inline constexpr std::size_t max_ref_expansions = 100'000;
// Converting Python objects into value trees; assigning Python values to nodes.
inline constexpr std::size_t max_convert_depth = 999;
inline constexpr std::size_t max_assign_depth = 1000;
// Symbolic links followed to reach the file a save writes (the system's own limit).
inline constexpr int max_link_hops = 40;

// The recursion guard: below this many bytes of stack left, a step runs on a new segment.
inline constexpr std::size_t stack_red_zone = 100 * 1024;
inline constexpr std::size_t stack_segment_size = 32 * 1024 * 1024;

}  // namespace corvane::limits
