// Comment and blank-line attachment: one walk in document order with one comment
// cursor gives every kept comment to exactly one node and records blank lines and
// spacing. It works on lines and columns only.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "roundtrip/node.hpp"
#include "scanner/records.hpp"

namespace corvane::roundtrip {

// Line and column where a node's text is estimated to end, from its value text.
struct EndPosition {
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    friend auto operator<=>(const EndPosition&, const EndPosition&) = default;
};

void attach_trivia(std::vector<YamlNode>& roots, const std::vector<scanner::Comment>& comments, std::string_view text);

// The estimate for one node (walks its subtree; the pass itself computes it bottom-up).
EndPosition max_end_position(const YamlNode& node);

// The node that receives a comment found after every node, at `column`.
YamlNode& foot_comment_owner(YamlNode& node, std::uint32_t column);

}  // namespace corvane::roundtrip
