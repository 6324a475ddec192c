// Test helpers for schema checks: schemas are written as YAML flow text and decoded,
// documents are composed, and violations are rendered as "path line:column message".
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.hpp"
#include "decode/decoder.hpp"
#include "roundtrip/composer.hpp"
#include "schema/validate.hpp"

namespace corvane::schema::testing {

// A schema decoded from YAML text; it keeps the text its strings view.
struct SchemaText {
    std::unique_ptr<std::string> text;
    decode::DecodeOutput decoded;
    decode::YamlValue fallback;
    const decode::YamlValue& value() const { return decoded.documents.empty() ? fallback : decoded.documents.front(); }
};

inline SchemaText schema_value(std::string text) {
    SchemaText s{std::make_unique<std::string>(std::move(text)), {}, {}};
    auto out = decode::decode_stream(*s.text, resolver::ResolveMode::Yaml12, decode::DecodeFlags{});
    if (!out || out->documents.empty()) {
        ADD_FAILURE() << "bad schema text: " << *s.text;
        return s;
    }
    s.decoded = std::move(*out);
    return s;
}

inline std::string render(const std::vector<SchemaViolation>& violations) {
    std::string out;
    for (const auto& v : violations) {
        if (!out.empty()) out += "\n";
        out += format("{} {}:{} {}", v.path, v.span.line + 1, v.span.column + 1, v.message);
    }
    return out;
}

inline std::vector<SchemaViolation> check(const std::string& document, const std::string& schema,
                                          resolver::ResolveMode mode = resolver::ResolveMode::Yaml12) {
    auto roots = roundtrip::parse_roundtrip(document);
    if (!roots) {
        ADD_FAILURE() << "bad document: " << document << ": " << roots.error().message;
        return {};
    }
    auto value = schema_value(schema);
    std::string_view texts[] = {document};
    return validate_first_document(*roots, value.value(), mode, texts);
}

}  // namespace corvane::schema::testing
