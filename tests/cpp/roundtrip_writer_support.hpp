// Test helper for the round-trip writer: the shape of a tree as a reader sees it
// (kinds, texts, tags, anchors, aliases), leaving out positions, styles and trivia,
// which writing may change without changing what the text means.
#pragma once
#include <string>
#include <vector>

#include "roundtrip/node.hpp"

namespace corvane::roundtrip::testing {

inline void append_shape(std::string& out, const YamlNode& n) {
    if (n.tag()) out += *n.tag() + " ";
    if (n.anchor()) out += "&" + *n.anchor() + " ";
    switch (n.kind()) {
        case NodeKind::Scalar:
            // Plain null words, an empty plain scalar and a null are the same to a reader.
            if (n.scalar_style() == scanner::ScalarStyle::Plain &&
                (n.text().empty() || n.text() == "null" || n.text() == "~")) {
                out += "~";
            } else {
                out += debug_quote(n.text());
            }
            break;
        case NodeKind::Alias:
            out += "*" + std::string(n.text());
            break;
        case NodeKind::Null:
            out += "~";
            break;
        case NodeKind::Sequence:
            out += "[";
            for (const auto& item : n.items()) {
                append_shape(out, item);
                out += ", ";
            }
            out += "]";
            break;
        case NodeKind::Mapping:
            out += "{";
            for (const auto& e : n.entries()) {
                append_shape(out, e.key);
                out += ": ";
                append_shape(out, e.value);
                out += ", ";
            }
            out += "}";
            break;
    }
}

inline std::string shape(const std::vector<YamlNode>& roots) {
    std::string out;
    for (const auto& r : roots) {
        append_shape(out, r);
        out += "\n";
    }
    return out;
}

}  // namespace corvane::roundtrip::testing
