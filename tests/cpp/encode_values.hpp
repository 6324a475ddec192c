// Short builders for value trees in the writer tests: seq(1, "a", null_v()),
// map(kv("a", 1)), tag("!t", "x"). Move-only values rule out initializer lists.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "decode/value.hpp"

namespace encode_test {

using corvane::decode::Text;
using corvane::decode::YamlPair;
using corvane::decode::YamlValue;

// Null has no literal form among the to_value overloads, so it gets its own builder.
inline YamlValue null_v() { return YamlValue::make_null(); }
// Passes an already built value, such as a nested seq(...) or map(...), straight through, which is
// what lets the builders nest.
inline YamlValue to_value(YamlValue v) { return v; }
inline YamlValue to_value(bool b) { return YamlValue::make_bool(b); }
// Without this int overload a literal such as 1 would convert equally well to std::int64_t, double
// and bool, and the call would be ambiguous.
inline YamlValue to_value(int i) { return YamlValue::make_int(i); }
inline YamlValue to_value(std::int64_t i) { return YamlValue::make_int(i); }
inline YamlValue to_value(double d) { return YamlValue::make_float(d); }
// Without this overload a string literal would pick the bool overload, because pointer-to-bool is
// a standard conversion while std::string needs a user-defined one.
inline YamlValue to_value(const char* s) { return YamlValue::make_string(Text::owned(s)); }
inline YamlValue to_value(std::string s) { return YamlValue::make_string(Text::owned(std::move(s))); }
inline YamlValue str(std::string_view s) { return YamlValue::make_string(Text::owned(std::string(s))); }
// Keeps the digits as text, so integers wider than 64 bits can be built.
inline YamlValue big(const char* digits) { return YamlValue::make_big_int(Text::owned(digits)); }

template <class... Ts>
YamlValue seq(Ts&&... items) {
    std::vector<YamlValue> v;
    v.reserve(sizeof...(Ts));
    (v.push_back(to_value(std::forward<Ts>(items))), ...);
    return YamlValue::make_sequence(std::move(v));
}

template <class K, class V>
YamlPair kv(K&& k, V&& v) {
    // Both sides go through to_value, so keys may be numbers, null_v() or nested values as well as
    // strings.
    return YamlPair{to_value(std::forward<K>(k)), to_value(std::forward<V>(v))};
}

template <class... Ps>
YamlValue map(Ps&&... pairs) {
    std::vector<YamlPair> v;
    v.reserve(sizeof...(Ps));
    (v.push_back(std::forward<Ps>(pairs)), ...);
    return YamlValue::make_mapping(std::move(v));
}

template <class V>
YamlValue tag(const char* t, V&& inner) {
    // The inner value is converted like a seq item, so tag("!t", 5) wraps an integer and tag("!t",
    // seq(...)) wraps a sequence.
    return YamlValue::make_tagged(Text::owned(t), to_value(std::forward<V>(inner)));
}

}  // namespace encode_test
