// Every fixed limit of the system, in one place. None of them is an option:
// they bound what hostile input can make us do.
#pragma once
#include <cstddef>
#include <cstdint>

namespace corvane::limits {

// The longest text a YamlNode tree is made from: node positions are kept in four
// bytes, whose top bit marks the stand-ins of a directive load's plain files.
inline constexpr std::uint64_t max_node_tree_bytes = 0x7FFF'FFFF;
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
// The directive load's budget, one per load and counted across every file. A large
// real configuration reads a few hundred files and a few MB; these leave it ample
// room while a fan-out of includes, a huge or sparse file, or repeated listings of
// a crowded directory stop in well under a second.
// One included file or secrets.yaml, judged by its size before reading.
inline constexpr std::uint64_t max_include_file_bytes = 8ull << 20;
// All included files and secrets.yaml files read by one load together.
inline constexpr std::uint64_t max_include_total_bytes = 32ull << 20;
// Directory entries listed by one load (every entry counts, YAML or not).
inline constexpr std::uint64_t max_include_dir_entries = 200'000;
// Nodes the directives of one load produce (the trees of included files, and every
// copy of a secret's value).
inline constexpr std::uint64_t max_directive_nodes = 1'000'000;
// Directory descriptors one directory directive keeps open for reading its files
// relative to them; past that, files are opened by path from the root.
inline constexpr std::size_t max_open_listed_directories = 64;
// Schema references: "$ref" hops followed at one data node (each child starts afresh).
inline constexpr std::size_t max_ref_depth = 128;
// The work of one schema validation, in steps (a data node checked against one schema,
// an entry or item a keyword reads, a node a full-value check converts, so many bytes
// of a string a string check reads): a base plus an allowance per node of the document
// (a scalar counts once more per so many bytes of its text), so a large document with
// an ordinary schema always fits while a fan-out of references or combinators stops early.
inline constexpr std::uint64_t schema_work_base = 1'000'000;
inline constexpr std::uint64_t schema_work_per_node = 100;
inline constexpr std::size_t schema_work_text_bytes = 64;
// Converting Python objects into value trees; assigning Python values to nodes.
inline constexpr std::size_t max_convert_depth = 999;
inline constexpr std::size_t max_assign_depth = 1000;
// The longest implicit key, in characters up to its ":", that YAML readers accept;
// the writers make longer keys explicit.
inline constexpr std::size_t max_implicit_key_chars = 1024;
// Symbolic links followed to reach the file a save writes (the system's own limit).
inline constexpr int max_link_hops = 40;
// Key strings kept from one load to the next, process-wide, and the longest kept (in
// characters). A cache: nothing is refused past either; they bound what it holds.
inline constexpr std::size_t max_recent_keys = 32'768;
inline constexpr std::size_t max_recent_key_chars = 64;

// The recursion guard: below this many bytes of stack left, a step runs on a new segment.
inline constexpr std::size_t stack_red_zone = 100 * 1024;
inline constexpr std::size_t stack_segment_size = 32 * 1024 * 1024;
// Room on the stack for the first texts a plain load builds, taken only where this
// much is left above the red zone; the rest go to the heap.
inline constexpr std::size_t first_texts_on_stack = 16 * 1024;

}  // namespace corvane::limits
