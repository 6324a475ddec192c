// The YAML emitter: one value tree in, UTF-8 YAML text out. It decides the layout
// (block or flow collections, tags, explicit keys, null text, line breaks in flow
// collections at a width) and never fails; it only appends to its buffer.
#pragma once
#include "common/out_buffer.hpp"
#include "decode/value.hpp"
#include "encode/settings.hpp"

namespace corvane::encode {

// Room the output starts with; it doubles as needed.
inline constexpr std::size_t emitter_initial_capacity = 1024;

// The text of one document, ending with a line feed. Runs without the interpreter.
OutBuffer emit_document(const decode::YamlValue& root, const EmitterSettings& settings);

}  // namespace corvane::encode
