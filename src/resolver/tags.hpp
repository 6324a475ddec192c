// Recognition of the standard tags that force a scalar's type, shared by the rule
// sets of this folder. Exact byte comparison of the short and long forms.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace corvane::resolver {

bool is_int_tag(std::string_view tag) noexcept;
bool is_null_tag(std::string_view tag) noexcept;
bool is_bool_tag(std::string_view tag) noexcept;
bool is_float_tag(std::string_view tag) noexcept;
bool is_merge_tag(std::string_view tag) noexcept;
bool is_timestamp_tag(std::string_view tag) noexcept;
// The non-specific tag "!", written short or verbatim ("!<!>"): PyYAML reads both as
// the same tag, which leaves a scalar to be resolved by its text.
bool is_non_specific_tag(std::string_view tag) noexcept;

// The standard tags that the compatible mode builds into values of their own, as PyYAML
// does: bytes, a set, and lists of pairs. Recognised in the long form only.
enum class ConstructedTag : std::uint8_t { None, Binary, Set, Omap, Pairs };
ConstructedTag constructed_tag(std::string_view tag) noexcept;

// The long form inside a verbatim tag "!<tag:yaml.org,2002:NAME>" when NAME is one
// of the standard types (null, bool, int, float, str, seq, map, merge, timestamp,
// binary, set, omap, pairs); nothing for any other text.
std::optional<std::string_view> verbatim_standard_tag(std::string_view tag) noexcept;
// The empty text, "~", "null", "Null" and "NULL".
bool is_null_word(std::string_view text) noexcept;

// True when `s` is one of the literal words. Every scalar is checked against several
// word lists: the lengths are known here, so each test is a size check and a
// fixed-size compare rather than a call. The empty word is matched by size alone: an
// empty view may carry a null pointer, which memcmp must never see, even for no bytes.
template <std::size_t... N>
inline bool equals_any(std::string_view s, const char (&... words)[N]) noexcept {
    return ((s.size() == N - 1 && (N == 1 || std::memcmp(s.data(), words, N - 1) == 0)) || ...);
}

}  // namespace corvane::resolver
