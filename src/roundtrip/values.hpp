// The pure half of converting nodes to program values: which keys merge, which nodes
// stand for collections, and how an alias finds what it means. The Python half lives
// with the module; it caches one object per table copy (`AnchorTable::find_for` gives
// a stable pointer per definition), so many aliases of one large anchor convert it once.
#pragma once
#include <string>
#include <string_view>

#include "resolver/resolve.hpp"
#include "roundtrip/anchors.hpp"
#include "roundtrip/node.hpp"

namespace corvane::roundtrip {

using resolver::ResolveMode;

// A mapping key that merges: tagged as the merge key (short, long or verbatim form,
// whatever its kind and text), or an untagged plain scalar "<<".
bool is_merge_key(const YamlNode& key) noexcept;
// The same for a key without a tag, from its style and text.
inline bool is_plain_merge_key(scanner::ScalarStyle style, std::string_view text) noexcept {
    return style == scanner::ScalarStyle::Plain && text == "<<";
}

// What a tag as written means to the scalar rules and the standard-tag values: the long
// form for "!!NAME" and for a verbatim standard tag, the text as written for any other.
std::string tag_meaning(std::string_view written);

// Applies the merge keys of a tree whose aliases are expanded (the schema check's
// prepared copy), children first: every mapping with a merge key is rebuilt by the one
// merge rule (decode::MergeBuilder), keys meeting as key_fingerprint says under `mode`.
// Leftovers are kept under a plain "<<" key at the merge key's place in the source.
void apply_merge_keys(YamlNode& node, ResolveMode mode);

// True for a Sequence or Mapping, and for an alias whose table copy is one.
bool node_is_collection(const YamlNode& node, const AnchorTable& table);

// What a node stands for once aliases are followed through the table: the node
// itself, the table copy an alias means, or nullptr for an alias the table does not
// hold. Copies hold no aliases, so one step is enough.
const YamlNode* follow_alias(const YamlNode& node, const AnchorTable& table);

}  // namespace corvane::roundtrip
