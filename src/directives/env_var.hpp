// `!env_var NAME [default words]`: the value of a process environment variable as
// a quoted string. The only place where the module reads the environment.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "directives/includes.hpp"

namespace corvane::directives {

NodeResult resolve_env_var(IncludeContext& ctx, const YamlNode& node, const IncludeStack& stack);

// The argument's words, split at runs of Unicode White_Space.
std::vector<std::string_view> split_words(std::string_view text);
// The variable's value; none when it is unset, its value is not UTF-8, or the name
// could not name a variable (empty, or holding "=" or NUL).
std::optional<std::string> read_env_var(std::string_view name);

}  // namespace corvane::directives
