// Finds the schema a YAML text names for itself in an editor modeline,
// "# yaml-language-server: $schema=<ref>", among its leading comment lines.
// It only reads text; the reference is neither opened nor checked.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace corvane::schema {

// The trimmed reference, or nothing. Never fails.
std::optional<std::string> find_schema_modeline(std::string_view text);

}  // namespace corvane::schema
