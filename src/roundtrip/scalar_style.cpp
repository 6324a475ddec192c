// Style choice for new string scalars; the safety test itself is the writer's.
#include "roundtrip/scalar_style.hpp"

#include "encode/scalar_writer.hpp"
#include "resolver/timestamp.hpp"

namespace corvane::roundtrip {

ScalarStyle string_scalar_style(std::string_view text, bool prefer_double_quotes, resolver::ResolveMode mode,
                                bool timestamps) {
    bool quote = encode::plain_needs_quotes(text, mode) || (timestamps && resolver::parse_timestamp(text).has_value());
    if (!quote) return ScalarStyle::Plain;
    if (prefer_double_quotes || !single_quotes_carry(text)) return ScalarStyle::DoubleQuoted;
    return ScalarStyle::SingleQuoted;
}

}  // namespace corvane::roundtrip
