// Test helpers for schema checks: schemas are written as YAML flow text and decoded,
// documents are composed, and violations are rendered as "path line:column message".
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "common/text.hpp"
#include "decode/decoder.hpp"
#include "roundtrip/composer.hpp"
#include "schema/validate.hpp"

namespace corvane::schema::testing {

// The schema text must outlive the value: decoded strings view it.
inline decode::DecodeOutput schema_value(const std::string& text) {
    auto out = decode::decode_stream(text, resolver::ResolveMode::Yaml12, decode::DecodeFlags{});
    if (!out || out->documents.empty()) {
        ADD_FAILURE() << "bad schema text: " << text;
        decode::DecodeOutput empty;
        empty.documents.push_back(decode::YamlValue::make_null());
        return empty;
    }
    return std::move(*out);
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
                                          bool yaml11 = false) {
    auto roots = roundtrip::parse_roundtrip(document);
    if (!roots) {
        ADD_FAILURE() << "bad document: " << document << ": " << roots.error().message;
        return {};
    }
    auto value = schema_value(schema);
    return validate_first_document(*roots, value.documents.front(), yaml11);
}

}  // namespace corvane::schema::testing
