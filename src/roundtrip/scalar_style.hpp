// The quoting of new string scalars made from program values: plain only when the
// text reads back as the same string, single quotes only when they can carry it.
#pragma once
#include <cstddef>
#include <string_view>

#include "resolver/resolve.hpp"
#include "roundtrip/node.hpp"

namespace corvane::roundtrip {

// True when a single-quoted scalar can hold the text: no "'" and none of the
// characters single quotes cannot show (controls, line breaks, DEL, C1 controls other
// than NEL, U+FFFE, U+FFFF).
inline bool single_quotes_carry(std::string_view text) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char b = p[i];
        if (b == '\'' || b < 0x20 || b == 0x7F) return false;
        // C1 controls are C2 80..C2 9F in UTF-8; NEL (C2 85) is allowed.
        if (b == 0xC2 && i + 1 < n && p[i + 1] >= 0x80 && p[i + 1] <= 0x9F && p[i + 1] != 0x85) return false;
        // U+FFFE and U+FFFF are EF BF BE and EF BF BF.
        if (b == 0xEF && i + 2 < n && p[i + 1] == 0xBF && (p[i + 2] == 0xBE || p[i + 2] == 0xBF)) return false;
    }
    return true;
}

// `timestamps`: the document's rules read plain timestamps as dates, so a text that
// parses as one must be quoted to stay a string.
ScalarStyle string_scalar_style(std::string_view text, bool prefer_double_quotes, resolver::ResolveMode mode,
                                bool timestamps);

}  // namespace corvane::roundtrip
