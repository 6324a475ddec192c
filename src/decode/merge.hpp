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

// Rewrites `value` in place, children first. With `later_wins` (the compatible mode,
// as PyYAML merges) a later "<<" key's pairs replace those of an earlier "<<" key;
// explicit keys win either way.
void resolve_merge_keys(YamlValue& value, bool later_wins = false);

// Canonical key text to position in the pair list being rebuilt.
using MergeIndex = std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>>;

// Merges one merge-key value into `pairs`; returns what could not be merged (values
// that are not mappings), if any.
// With `merged` (one flag per pair: it came from a merge source), a key merged before
// takes the new value instead of keeping the old, and sequence elements are taken
// last to first, so that among them the earlier still wins.
std::optional<YamlValue> expand_merge_source(std::vector<YamlPair>& pairs, MergeIndex& index, YamlValue source,
                                             std::vector<char>* merged = nullptr);

// Turns every merge marker inside `value` into the string "<<".
void normalize_merge_tags(YamlValue& value);

}  // namespace corvane::decode
