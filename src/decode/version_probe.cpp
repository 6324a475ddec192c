// The version probe reads lines, not tokens: it must answer before we know which
// rules to scan with, and it must never fail, so anything unusual means "none".
#include "decode/version_probe.hpp"

#include "common/hot.hpp"
#include "common/utf8.hpp"

namespace corvane::decode {

namespace {

// Byte length of the run of non-white-space characters at the start of s.
std::size_t word_length(std::string_view s) noexcept {
    std::size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            if (b == ' ' || (b >= 0x09 && b <= 0x0D)) break;
            ++i;
            continue;
        }
        char32_t cp;
        int len = utf8::decode(s, i, cp);
        if (len == 0) {
            ++i;  // not ours to judge; a stray byte is simply part of the word
            continue;
        }
        if (utf8::is_white_space(cp)) break;
        i += len;
    }
    return i;
}

// Splits off the next word, skipping the white space in front of it.
std::string_view next_word(std::string_view& rest) noexcept {
    rest = utf8::trim_start(rest);
    std::size_t n = word_length(rest);
    std::string_view word = rest.substr(0, n);
    rest.remove_prefix(n);
    return word;
}

std::optional<std::uint32_t> decimal_u32(std::string_view digits) noexcept {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
        // Leading zeros are allowed, so length alone cannot bound the value.
        if (value > 0xFFFF'FFFFu) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<YamlVersion> parse_version_word(std::string_view word) noexcept {
    std::size_t dot = word.find('.');
    if (dot == std::string_view::npos) return std::nullopt;
    auto major = decimal_u32(word.substr(0, dot));
    auto minor = decimal_u32(word.substr(dot + 1));
    if (!major || !minor) return std::nullopt;
    return YamlVersion{*major, *minor};
}

}  // namespace

CORVANE_HOT std::optional<YamlVersion> sniff_yaml_directive(std::string_view text) noexcept {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    while (!text.empty()) {
        // Only a line feed ends a line; a CR right before it goes with it.
        std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
        if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);

        line = utf8::trim_start(line);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() != '%') return std::nullopt;

        std::string_view rest = line.substr(1);
        std::string_view name = next_word(rest);
        if (name.empty() || name.front() == '#') continue;  // no directive name: not ours
        if (name != "YAML") continue;                       // %TAG and friends come and go
        std::string_view version = next_word(rest);
        if (version.empty() || version.front() == '#') return std::nullopt;
        return parse_version_word(version);
    }
    return std::nullopt;
}

}  // namespace corvane::decode
