// Test helpers for node trees: a compact one-line rendering of a tree with positions
// and flags, and a check that every node's end line and column agree with its end
// offset counted afresh from the text.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "common/text.hpp"
#include "roundtrip/node.hpp"

namespace corvane::roundtrip::testing {

// Scalar: style letter (P, S, D, L, F), ':' and the text; alias: *name; empty: ~;
// sequence [..], mapping {k: v, ..}, an "f" after the bracket for flow style; then
// "@line:column-end_offset" and the flags that are set.
inline std::string dump(const YamlNode& n) {
    std::string out;
    switch (n.kind()) {
        case NodeKind::Scalar: {
            static const char styles[] = "PSDLF";
            out += styles[static_cast<int>(n.scalar_style())];
            out += ':';
            for (char c : n.text()) out += c == '\n' ? std::string("\\n") : std::string(1, c);
            break;
        }
        case NodeKind::Alias:
            out += "*" + std::string(n.text());
            break;
        case NodeKind::Null:
            out += "~";
            break;
        case NodeKind::Sequence: {
            out += '[';
            for (std::size_t i = 0; i < n.items().size(); ++i) out += (i ? ", " : "") + dump(n.items()[i]);
            out += ']';
            break;
        }
        case NodeKind::Mapping: {
            out += '{';
            for (std::size_t i = 0; i < n.entries().size(); ++i)
                out += (i ? ", " : "") + dump(n.entries()[i].key) + ": " + dump(n.entries()[i].value);
            out += '}';
            break;
        }
    }
    if (n.is_collection() && n.style == CollectionStyle::Flow) out += 'f';
    out += format("@{}:{}-{}", n.span.line, n.span.column, n.end_offset);
    if (n.anchor()) out += "&" + *n.anchor();
    if (n.tag()) out += *n.tag();
    if (n.comments.value_pad) out += format(" pad{}", n.comments.value_pad);
    if (n.comments.compact) out += " compact";
    if (n.explicit_key) out += " ek";
    if (n.explicit_start) out += " es";
    if (n.leading_bom) out += " bom";
    for (const auto& d : n.directives()) out += " %" + d;
    return out;
}

inline std::string dump(const std::vector<YamlNode>& roots) {
    std::string out;
    for (std::size_t i = 0; i < roots.size(); ++i) out += (i ? " | " : "") + dump(roots[i]);
    return out;
}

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
