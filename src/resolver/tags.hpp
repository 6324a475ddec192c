// Recognition of the standard tags that force a scalar's type, shared by the rule
// sets of this folder. Exact byte comparison of the short and long forms.
#pragma once
#include <string_view>

namespace corvane::resolver {

bool is_int_tag(std::string_view tag) noexcept;
bool is_null_tag(std::string_view tag) noexcept;
bool is_bool_tag(std::string_view tag) noexcept;
bool is_float_tag(std::string_view tag) noexcept;
bool is_merge_tag(std::string_view tag) noexcept;
// The empty text, "~", "null", "Null" and "NULL".
bool is_null_word(std::string_view text) noexcept;

}  // namespace corvane::resolver
