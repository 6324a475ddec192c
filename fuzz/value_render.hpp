// One line of text per decoded value, and per resolved scalar, so that two readers'
// results compare as strings and a difference prints as something a person can read.
// Shared by the fuzz target that compares the roads and the suite test that holds the
// composer to the decoder: both must render a value the same way to compare alike.
#pragma once
#include <cmath>
#include <cstdio>
#include <string>

#include "common/recursion.hpp"
#include "common/text.hpp"
#include "decode/value.hpp"
#include "resolver/resolve.hpp"
#include "roundtrip/node.hpp"

namespace corvane::value_render {

inline std::string float_text(double d) {
    if (std::isnan(d)) return "f:nan";
    char buf[40];
    std::snprintf(buf, sizeof buf, "f:%.17g", d);
    return buf;
}

inline std::string scalar_text(const resolver::ScalarValue& v) {
    switch (v.kind) {
        case resolver::ScalarKind::Null:
            return "null";
        case resolver::ScalarKind::Bool:
            return v.boolean ? "true" : "false";
        case resolver::ScalarKind::Int:
            return format("i:{}", v.integer);
        case resolver::ScalarKind::BigInt:
            return "i:" + decode::big_int_digits(v.text);
        case resolver::ScalarKind::Float:
            return float_text(v.floating);
        case resolver::ScalarKind::Str:
            return "s:" + roundtrip::debug_quote(v.text);
    }
    return "?";
}

// Fuzz inputs nest deeply: every level goes through the recursion guard.
inline std::string render_value(const decode::YamlValue& v) {
    using decode::ValueKind;
    switch (v.kind()) {
        case ValueKind::Null:
            return "null";
        case ValueKind::Bool:
            return v.as_bool() ? "true" : "false";
        case ValueKind::Int:
            return format("i:{}", v.as_int());
        case ValueKind::BigInt:
            return "i:" + decode::big_int_digits(v.text().view());
        case ValueKind::Float:
            return float_text(v.as_float());
        case ValueKind::String:
            return "s:" + roundtrip::debug_quote(v.text().view());
        case ValueKind::Timestamp:
            return "timestamp";
        case ValueKind::Shared:
            return guarded([&] { return render_value(v.shared().value); });
        case ValueKind::Tagged:
            return guarded([&] { return render_value(v.inner()); });
        case ValueKind::Sequence: {
            std::string out = "[";
            for (const auto& item : v.items()) out += guarded([&] { return render_value(item); }) + ",";
            return out + "]";
        }
        case ValueKind::Mapping: {
            std::string out = "{";
            for (const auto& p : v.pairs())
                out += guarded([&] { return render_value(p.key) + ":" + render_value(p.value); }) + ",";
            return out + "}";
        }
    }
    return "?";
}

}  // namespace corvane::value_render
