// The message texts of the value tree's own rules (the rules every road shares keep
// theirs in walk/messages.hpp). "{}" marks where corvane::format puts an argument;
// positions are added by the Python boundary.
#pragma once
#include <string_view>

namespace corvane::decode::messages {

inline constexpr std::string_view take_scalar_misuse = "take_scalar: expected a Scalar event, found {}";

// Never shown: the caller decodes again without a feed.
inline constexpr std::string_view merge_after_feed = "merge key of the root after entries were handed over";

}  // namespace corvane::decode::messages
