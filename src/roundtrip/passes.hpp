// Passes over composed trees: duplicate mapping keys (as an error or as warnings),
// the YAML 1.1 warnings, and the upgrade of YAML 1.1 plain scalars to a spelling that
// means the same under YAML 1.2. Keys are compared through their fingerprints.
#pragma once
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "resolver/resolve.hpp"
#include "roundtrip/node.hpp"

namespace corvane::roundtrip {

using resolver::ResolveMode;

// The identity of a mapping key: keys Python would find equal get equal texts.
std::string key_fingerprint(const YamlNode& node, ResolveMode mode);

struct DuplicateKeyError {
    std::string message;
    Span span;  // the repeated (later) key
};

// Inside what a !secret produced, keys are named "<secret>", never by their text.
// `files` names the file of each file id; a position in a file other than file 0
// (an included file, a secrets.yaml) is followed by " in {file}" in warnings.
std::optional<DuplicateKeyError> first_duplicate_key_error(std::span<const YamlNode> roots, ResolveMode mode);
std::vector<std::string> duplicate_key_warnings(std::span<const YamlNode> roots, ResolveMode mode,
                                                std::span<const std::string> files = {});
std::vector<std::string> yaml11_warnings(std::span<const YamlNode> roots, ResolveMode mode,
                                         std::span<const std::string> files = {});
// Rewrites the subtree's plain scalars in place so that they read the same under YAML 1.2.
void upgrade_plain_scalars(YamlNode& node, ResolveMode mode);

// How a duplicate key is named in messages: a scalar by its text, anything else by
// the debug text of its kind.
std::string duplicate_key_text(const YamlNode& key);

// Decimal digits of an integral double (exact, any magnitude).
std::string integral_double_text(double value);

}  // namespace corvane::roundtrip
