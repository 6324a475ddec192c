// The JSON writer: a value tree in, compact or indented JSON text out. YAML-only
// values are mapped onto JSON (tags dropped, timestamps as strings, non-finite
// floats as null, scalar keys as their text); a collection used as a key fails.
#pragma once
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "common/out_buffer.hpp"
#include "decode/value.hpp"
#include "encode/json_string.hpp"
#include "encode/settings.hpp"

namespace corvane::encode {

// Appends the JSON text of `value` at nesting `depth` (0 at the root). On failure
// the message is returned and the output holds a partial text to be discarded.
std::expected<void, std::string> write_json(OutBuffer& out, const decode::YamlValue& value,
                                            const JsonSettings& settings, std::size_t depth = 0);

// A size the compact JSON text of a tree will rarely exceed, from what the tree
// holds: `nodes` nodes with `text_bytes` bytes of text. Each node gets room for
// the longest number and its separators; text gets one byte in sixteen for escapes.
std::size_t json_size_hint(std::size_t nodes, std::size_t text_bytes) noexcept;

// The whole JSON text of one value in a fresh buffer (no line feed at the end).
std::expected<OutBuffer, std::string> to_json_text(const decode::YamlValue& value, const JsonSettings& settings);

}  // namespace corvane::encode
