// Every message text of the node tree in one table, so they can be reviewed at a
// glance. "{}" marks where a value is filled in (corvane::format).
#pragma once
#include <string_view>

namespace corvane::roundtrip::messages {

// Composition failures (returned as scanner::ScanError).
inline constexpr std::string_view max_depth = "maximum nesting depth ({}) exceeded";
inline constexpr std::string_view two_anchors = "a node cannot have two anchors";
inline constexpr std::string_view alias_with_properties = "an alias node cannot have an anchor or tag";
inline constexpr std::string_view unknown_alias = "unknown alias: *{}";
inline constexpr std::string_view block_collection_key = "a block collection cannot be a mapping key";
inline constexpr std::string_view expected_colon = "expected ':' after mapping key";
inline constexpr std::string_view trailing_content = "trailing content after document";

// Tree passes.
inline constexpr std::string_view duplicate_key_error = "duplicate mapping key: {}";
inline constexpr std::string_view duplicate_key_warning =
    "duplicate mapping key '{}' at line {}, column {}; keeping the last value";
inline constexpr std::string_view yaml11_warning =
    "YAML 1.1 syntax '{}' resolves as {} in 1.1 but {} in 1.2 at line {}, column {}";
// What stands for a key or value that came from a !secret; the file of a position.
inline constexpr std::string_view secret_placeholder = "<secret>";
inline constexpr std::string_view in_file = " in {}";

}  // namespace corvane::roundtrip::messages
