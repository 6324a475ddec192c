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
// The same text appended to `out`.
void emit_document(const decode::YamlValue& root, const EmitterSettings& settings, OutBuffer& out);

// Room that the text of a tree of `nodes` nodes (keys included) holding
// `text_bytes` bytes of strings most likely fits in: generous, since room that is
// never written costs address space only. Deeply indented text may still need more.
std::size_t yaml_size_hint(std::size_t nodes, std::size_t text_bytes) noexcept;

}  // namespace corvane::encode
