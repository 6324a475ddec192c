// Node preparation for schema checks. The checks read a private copy of the first
// document root in which every alias is replaced by a copy of what it names and every
// merge key has been applied, so they never follow aliases themselves; the caller's
// tree is only read. Also here: the views of nodes as plain values that the checks
// and the merge pass compare.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/hash.hpp"
#include "common/limits.hpp"
#include "decode/value.hpp"
#include "roundtrip/node.hpp"

namespace corvane::schema {

using decode::YamlValue;
using roundtrip::YamlNode;

// Anchor name to the first node (in pre-order, a key's subtree before its value)
// that carries it. Keys and nodes point into the indexed tree.
using AnchorIndex = std::unordered_map<std::string_view, const YamlNode*, TextHash, std::equal_to<>>;

AnchorIndex collect_anchors(const YamlNode& root);

// Bounds of one expanded copy: aliases followed inside expansions of other aliases
// (at most this deep), and nodes copied for aliases by the whole copy.
inline constexpr std::size_t max_alias_hops = limits::max_alias_depth_nodes;
inline constexpr std::uint64_t copy_node_budget = limits::max_anchor_table_nodes;

// The copy of `node` with aliases expanded through `index`. Whatever lies beyond the
// hop depth or the budget, and aliases to names the index lacks, become empty (Null)
// nodes at their position; that is not an error. Collections keep only their tag
// and start; scalars are copied whole.
YamlNode expand_aliases_guarded(const YamlNode& node, const AnchorIndex& index, std::size_t hop_depth,
                                std::uint64_t& budget);

// Applies merge keys in place, children first: a mapping with merge keys gets its
// ordinary entries, then the entries of its merge sources that no earlier entry
// already provides. What cannot be merged (a scalar) stays as a "<<" entry.
void apply_merge_keys_node(YamlNode& node, bool yaml11);

// The value of a node without its children: a resolved scalar (YAML 1.1 rules when
// `yaml11`, else the YAML 1.2 core schema; no timestamps), an empty Sequence or
// Mapping for collections, Null for aliases and empty nodes. Strings borrow the
// node's text: the value must not outlive the node, nor survive its moving.
YamlValue node_scalar_to_value(const YamlNode& node, bool yaml11);

// The whole subtree as a value (collection tags dropped); same lifetime rule.
YamlValue node_to_value_guarded(const YamlNode& node, bool yaml11);

// The identity of a mapping key in the merge pass: the canonical text of its value.
std::string node_fingerprint(const YamlNode& node, bool yaml11);

}  // namespace corvane::schema
