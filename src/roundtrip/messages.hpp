// The message texts of the node tree's own steps (the rules every road shares keep
// theirs in walk/messages.hpp). "{}" marks where a value is filled in (corvane::format).
#pragma once
#include <string_view>

namespace corvane::roundtrip::messages {

// What stands for a key or value that came from a !secret; the file of a position.
inline constexpr std::string_view secret_placeholder = "<secret>";
inline constexpr std::string_view in_file = " in {}";

}  // namespace corvane::roundtrip::messages
