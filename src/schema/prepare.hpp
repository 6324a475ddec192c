// Node preparation for schema checks. The checks must see the value the load returns,
// so they read the first document root as the readers build it: every alias replaced
// by a copy of the definition it means (the most recent one before it), merge keys
// applied, and of two equal keys only the later value kept, at the first key's place,
// as a dict keeps it. The caller's tree is only read; a private copy is made only
// when one of those steps would change something. Also here: the views of nodes as
// plain values, read with the rule set of the call.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "common/limits.hpp"
#include "common/span.hpp"
#include "decode/value.hpp"
#include "resolver/resolve.hpp"
#include "roundtrip/node.hpp"

namespace corvane::schema {

using decode::YamlValue;
using resolver::ResolveMode;
using roundtrip::YamlNode;

// Bounds of the expanded copy: aliases followed inside expansions of other aliases
// (at most this deep), and nodes copied for aliases by the whole copy. Past either
// the document cannot be checked, which is an error, never a silently null value.
inline constexpr std::size_t max_alias_hops = limits::max_alias_depth_nodes;
inline constexpr std::uint64_t copy_node_budget = limits::max_anchor_table_nodes;

struct PrepareFailure {
    std::string message;
    Span span;  // of the alias where a bound was reached
};

// The tree to check: nullopt when `root` itself reads as the load returns it (no
// alias, merge key or repeated key anywhere), else the prepared copy.
std::expected<std::optional<YamlNode>, PrepareFailure> prepare_document(const YamlNode& root, ResolveMode mode);

// The decoded value as the dict conversion keeps it: of two equal keys in one mapping
// (as a dict compares them) one entry stays, at the first key's place with the last
// value. Aliases and merge keys are the decoder's already.
void collapse_repeated_keys(YamlValue& value);

// The value of a node without its children: a resolved scalar under `mode` (no
// timestamps), an empty Sequence or Mapping for collections, Null for aliases and
// empty nodes. Strings borrow the node's text: the value must not outlive the node.
YamlValue node_scalar_to_value(const YamlNode& node, ResolveMode mode);

// The secret a node's value came from, looking through every layer of its source (a
// secret can be the whole of an included file); nullptr when it came from none. Nodes
// the check's copy takes from below a secret carry that secret's source themselves.
const roundtrip::IncludeSource* secret_source(const YamlNode& node) noexcept;

// The whole subtree as a value (collection tags dropped); same lifetime rule.
YamlValue node_to_value_guarded(const YamlNode& node, ResolveMode mode);

// A key's identity as a dict compares keys (true, 1 and 1.0 meet).
std::string node_dict_identity(const YamlNode& node, ResolveMode mode);

}  // namespace corvane::schema
