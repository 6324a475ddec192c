// Identity texts of values used as mapping keys: the duplicate-key fingerprint, where
// keys a Python dict treats as equal meet (true, 1 and 1.0), and the canonical text of
// the merge pass and the schema checks, where only the same variant and content meet.
#pragma once
#include <string>

#include "decode/value.hpp"

namespace corvane::decode {

std::string key_fingerprint_text(const YamlValue& value);
void key_fingerprint_text(std::string& out, const YamlValue& value);

void key_canonical_text(std::string& out, const YamlValue& value);

// The marker a "<<" key leaves between decoding and the merge pass.
inline constexpr std::string_view merge_tag = "tag:yaml.org,2002:merge";
YamlValue merge_key_value();
bool is_merge_marker(const YamlValue& value) noexcept;

}  // namespace corvane::decode
