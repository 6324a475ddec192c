// One broken schema rule: what was broken, where in the data (the path from the
// document root) and where in the text. Checks append these in a fixed order; the
// caller reports the first.
#pragma once
#include <string>
#include <string_view>

#include "common/span.hpp"
#include "roundtrip/node.hpp"

namespace corvane::schema {

struct SchemaViolation {
    std::string message;
    std::string path;  // "$", "$.servers[2].port", ...
    Span span;         // of the offending node
    // The document exceeds what the check can read, or the walk went past its work
    // budget: there is no verdict on the document.
    bool over_bound = false;
};

inline SchemaViolation schema_violation_new(const roundtrip::YamlNode& node, std::string path, std::string message) {
    return SchemaViolation{std::move(message), std::move(path), node.span};
}

}  // namespace corvane::schema
