// The message texts of the node tree's own steps (the rules every road shares keep
// theirs in walk/messages.hpp). "{}" marks where a value is filled in (corvane::format).
#pragma once
#include <string_view>

namespace corvane::roundtrip::messages {

// What stands for a key or value that came from a !secret; the file of a position.
inline constexpr std::string_view secret_placeholder = "<secret>";
inline constexpr std::string_view in_file = " in {}";
// A text longer than a node tree's positions reach (limits::max_node_tree_bytes).
inline constexpr std::string_view text_too_long = "a text of {} bytes is longer than the {} bytes a node tree can hold";
// Copies that expand aliases, cut short rather than holding nulls for data.
inline constexpr std::string_view alias_too_deep = "aliases nest more than {} deep";
inline constexpr std::string_view alias_copy_too_large = "aliases expand to more than {} nodes";

}  // namespace corvane::roundtrip::messages
