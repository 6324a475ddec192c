// Every text of the rules that turn events into nodes, in one table that each road
// reads: a rule broken on one road is reported in the same words on every other.
// "{}" marks where corvane::format puts an argument; positions are added by the
// Python boundary.
#pragma once
#include <string_view>

namespace corvane::walk::messages {

// Documents and directives.
inline constexpr std::string_view directive_not_allowed =
    "a directive must be at the start of the stream or follow a document-end marker (...)";
inline constexpr std::string_view directive_without_document = "directive must be followed by a document start (---)";
inline constexpr std::string_view invalid_yaml_directive = "invalid %YAML directive";
inline constexpr std::string_view duplicate_yaml_directive = "duplicate %YAML directive";
inline constexpr std::string_view duplicate_tag_directive = "duplicate %TAG directive for handle '{}'";
inline constexpr std::string_view undefined_tag_handle = "undefined tag handle: {}";
inline constexpr std::string_view trailing_content = "trailing content after document";
inline constexpr std::string_view second_document =
    "loads() reads a single document, but another document starts here; use loads_all() to read a stream of "
    "several documents";

// Nodes, their properties and aliases.
inline constexpr std::string_view max_depth = "maximum nesting depth ({}) exceeded";
inline constexpr std::string_view two_anchors = "a node cannot have two anchors";
inline constexpr std::string_view alias_with_properties = "an alias node cannot have an anchor or tag";
inline constexpr std::string_view unknown_alias = "unknown alias: *{}";
inline constexpr std::string_view recursive_alias =
    "recursive alias: *{} refers to the node that contains it, which is not complete yet";
inline constexpr std::string_view alias_bomb = "document expands to too many nodes (possible alias bomb)";

// Keys.
inline constexpr std::string_view block_collection_key = "a block collection cannot be a mapping key";
inline constexpr std::string_view missing_colon = "expected ':' after mapping key";
inline constexpr std::string_view complex_key = "complex mapping key ({} used as a key)";
inline constexpr std::string_view duplicate_key = "duplicate mapping key: {}";
inline constexpr std::string_view duplicate_key_warning =
    "duplicate mapping key '{}' at line {}, column {}; keeping the last value";

// Scalars read under the 1.1 rules.
inline constexpr std::string_view version_warning =
    "YAML 1.1 syntax '{}' resolves as {} in 1.1 but {} in 1.2 at line {}, column {}";

}  // namespace corvane::walk::messages
