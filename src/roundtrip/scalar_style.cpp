// Style choice for new string scalars; the safety test itself is the writer's.
#include "roundtrip/scalar_style.hpp"

#include "encode/scalar_writer.hpp"
#include "resolver/timestamp.hpp"

namespace corvane::roundtrip {

bool single_quotes_carry(std::string_view text) noexcept {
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

ScalarStyle string_scalar_style(std::string_view text, bool prefer_double_quotes, resolver::ResolveMode mode,
                                bool timestamps) {
    bool quote = encode::plain_needs_quotes(text, mode) || (timestamps && resolver::parse_timestamp(text).has_value());
    if (!quote) return ScalarStyle::Plain;
    if (prefer_double_quotes || !single_quotes_carry(text)) return ScalarStyle::DoubleQuoted;
    return ScalarStyle::SingleQuoted;
}

}  // namespace corvane::roundtrip
