// The per-call settings of the two writers. `dumps` and `to_json` fill them from
// their option word and arguments; the writers only read them.
#pragma once
#include <cstdint>

#include "resolver/resolve.hpp"

namespace corvane::encode {

using resolver::ResolveMode;

// How null is written; stored as one byte.
enum class NullStyle : std::uint8_t {
    Keyword = 0,  // "null" everywhere
    Blank = 1,    // nothing after "key:" or "-" in block context, "null" elsewhere
    Tilde = 2,    // "~" everywhere
};

struct EmitterSettings {
    std::uint64_t indent = 2;  // every use takes at least 1
    std::uint64_t width = 0;   // preferred line width in bytes; 0: no width handling
    NullStyle null_style = NullStyle::Blank;
    ResolveMode mode = ResolveMode::Yaml12;  // the rules the output must read back under
    bool sort_keys = false;
    bool flow_style = false;
    bool explicit_start = false;
    bool explicit_end = false;
    bool prefer_double_quotes = true;
    bool indentless_sequences = false;
};

struct JsonSettings {
    std::uint64_t indent = 0;  // 0: compact
    bool sort_keys = false;
};

}  // namespace corvane::encode
