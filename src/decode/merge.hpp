// The merge pass: after decoding, every mapping with "<<" keys is rebuilt with the
// pairs of its merge sources, and every other merge marker becomes the string "<<".
#pragma once
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/hash.hpp"
#include "decode/value.hpp"

namespace corvane::decode {

// Rewrites `value` in place, children first.
void resolve_merge_keys(YamlValue& value);

// Canonical key text to position in the pair list being rebuilt.
using MergeIndex = std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>>;

// Merges one merge-key value into `pairs`; returns what could not be merged (values
// that are not mappings), if any.
std::optional<YamlValue> expand_merge_source(std::vector<YamlPair>& pairs, MergeIndex& index, YamlValue source);

// Turns every merge marker inside `value` into the string "<<".
void normalize_merge_tags(YamlValue& value);

}  // namespace corvane::decode
