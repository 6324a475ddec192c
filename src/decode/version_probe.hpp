// A look at the leading lines of a text for a `%YAML` directive, made before the
// scanner runs: the declared version alone picks the scalar rules of a load, and
// `yaml_version` reports it. The decoder validates directives fully later on.
#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace corvane::decode {

struct YamlVersion {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;

    friend bool operator==(const YamlVersion&, const YamlVersion&) = default;
};

// The version of the first `%YAML` line among the leading blank, comment and
// directive lines of `text` (UTF-8), or nothing. Never fails: whatever it does not
// recognise reads as "no version".
std::optional<YamlVersion> sniff_yaml_directive(std::string_view text) noexcept;

}  // namespace corvane::decode
