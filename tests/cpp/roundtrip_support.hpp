// Test helper for node trees: a check that every node's end line and column agree
// with its end offset counted afresh from the text.
#pragma once
#include <string>
#include <string_view>
#include <utility>

#include "common/text.hpp"
#include "roundtrip/node.hpp"

namespace corvane::roundtrip::testing {

// Line and column of an offset, counted naively from the start of the text.
inline std::pair<std::uint32_t, std::uint32_t> naive_position(std::string_view text, std::uint64_t offset) {
    std::uint32_t line = 0, column = 0;
    std::size_t i = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
    for (; i < offset && i < text.size(); ++i) {
        char c = text[i];
        if (c == '\n' || (c == '\r' && !(i + 1 < text.size() && text[i + 1] == '\n'))) {
            ++line;
            column = 0;
        } else if (c != '\r' && (static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++column;
        }
    }
    return {line, column};
}

// Empty string when every end position agrees, else the first disagreement.
inline std::string check_end_positions(std::string_view text, const YamlNode& n) {
    auto [line, column] = naive_position(text, n.end_offset);
    if (line != n.end_line || column != n.end_column)
        return format("end {} at {}:{}, counted {}:{}", n.end_offset, n.end_line, n.end_column, line, column);
    if (n.kind() == NodeKind::Sequence) {
        for (const auto& item : n.items())
            if (auto e = check_end_positions(text, item); !e.empty()) return e;
    } else if (n.kind() == NodeKind::Mapping) {
        for (const auto& e : n.entries()) {
            if (auto m = check_end_positions(text, e.key); !m.empty()) return m;
            if (auto m = check_end_positions(text, e.value); !m.empty()) return m;
        }
    }
    return {};
}

}  // namespace corvane::roundtrip::testing
