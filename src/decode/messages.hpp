// Every message and warning text of the decoder, in one place. "{}" marks where
// corvane::format puts an argument; positions are added by the Python boundary.
#pragma once
#include <string_view>

namespace corvane::decode::messages {

inline constexpr std::string_view directive_not_allowed =
    "a directive must be at the start of the stream or follow a document-end marker (...)";
inline constexpr std::string_view directive_without_document = "directive must be followed by a document start (---)";
inline constexpr std::string_view invalid_yaml_directive = "invalid %YAML directive";
inline constexpr std::string_view duplicate_yaml_directive = "duplicate %YAML directive";
inline constexpr std::string_view duplicate_tag_directive = "duplicate %TAG directive for handle '{}'";
inline constexpr std::string_view trailing_content = "trailing content after document";
inline constexpr std::string_view max_depth = "maximum nesting depth ({}) exceeded";
inline constexpr std::string_view two_anchors = "a node cannot have two anchors";
inline constexpr std::string_view alias_with_properties = "an alias node cannot have an anchor or tag";
inline constexpr std::string_view unknown_alias = "unknown alias: *{}";
inline constexpr std::string_view alias_bomb = "document expands to too many nodes (possible alias bomb)";
inline constexpr std::string_view undefined_tag_handle = "undefined tag handle: {}";
inline constexpr std::string_view block_collection_key = "a block collection cannot be a mapping key";
inline constexpr std::string_view missing_colon = "expected ':' after mapping key";
inline constexpr std::string_view complex_key = "complex mapping key ({} used as a key)";
inline constexpr std::string_view duplicate_key = "duplicate mapping key: {}";
inline constexpr std::string_view second_document =
    "loads() reads a single document, but another document starts here; use loads_all() to read a stream of "
    "several documents";
inline constexpr std::string_view take_scalar_misuse = "take_scalar: expected a Scalar event, found {}";

// Warnings.
inline constexpr std::string_view version_warning =
    "YAML 1.1 syntax '{}' resolves as {} in 1.1 but {} in 1.2 at line {}, column {}";
// Never shown: the caller decodes again without a feed.
inline constexpr std::string_view merge_after_feed = "merge key of the root after entries were handed over";
inline constexpr std::string_view duplicate_key_warning =
    "duplicate mapping key '{}' at line {}, column {}; keeping the last value";

}  // namespace corvane::decode::messages
