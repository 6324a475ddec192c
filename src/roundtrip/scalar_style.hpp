// The quoting of new string scalars made from program values: plain only when the
// text reads back as the same string, single quotes only when they can carry it.
#pragma once
#include <cstddef>
#include <string_view>

#include "encode/scalar_writer.hpp"
#include "resolver/resolve.hpp"
#include "roundtrip/node.hpp"

namespace corvane::roundtrip {

// True when a single-quoted scalar can hold the text (the encoder's rule: no "'" and
// nothing only an escape carries, the line breaks only YAML 1.1 readers know among them).
inline bool single_quotes_carry(std::string_view text) noexcept { return encode::single_quotes_fit(text); }

// `timestamps`: the document's rules read plain timestamps as dates, so a text that
// parses as one must be quoted to stay a string.
ScalarStyle string_scalar_style(std::string_view text, bool prefer_double_quotes, resolver::ResolveMode mode,
                                bool timestamps);

}  // namespace corvane::roundtrip
