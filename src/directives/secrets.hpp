// `!secret`: a name looked up in the secrets.yaml files from the directive's own
// directory up to the include directory, each file read and checked once per call.
#pragma once
#include <string>
#include <string_view>

#include "directives/includes.hpp"

namespace corvane::directives {

NodeResult resolve_secret(IncludeContext& ctx, const YamlNode& node, const IncludeStack& stack);

// A parser's message about a secrets.yaml without the pieces of the text some
// messages quote (an alias name, a tag handle, an escape, a character): in that
// file they could be part of a secret.
std::string secrets_file_message(std::string_view message);

// Whether the node or anything below it carries the tag "!secret".
bool contains_secret_tag(const YamlNode& node);
// Exactly five bytes equal to "debug" in ASCII case-insensitive comparison.
bool is_debug_ignore_case(std::string_view text) noexcept;

}  // namespace corvane::directives
