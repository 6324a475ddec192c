// UTF-8 helpers shared by every reader and writer: decoding one character,
// encoding one, validating a whole text, and the Unicode White_Space set.
#pragma once
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace corvane::utf8 {

// Decodes the character at p (p < end). Returns its byte length and stores the
// code point, or returns 0 for a malformed or truncated sequence.
// ASCII is the caller's fast path; this is for the rest.
int decode(const char* p, const char* end, char32_t& cp) noexcept;

inline int decode(std::string_view s, std::size_t at, char32_t& cp) noexcept {
    return decode(s.data() + at, s.data() + s.size(), cp);
}

void append(std::string& out, char32_t cp);

// Whether every byte is below 0x80, looked at eight at a time.
inline bool is_ascii(std::string_view s) noexcept {
    std::uint64_t high = 0;
    std::size_t at = 0;
    for (; at + 8 <= s.size(); at += 8) {
        std::uint64_t word;
        __builtin_memcpy(&word, s.data() + at, 8);
        high |= word;
    }
    for (; at < s.size(); ++at) high |= static_cast<unsigned char>(s[at]);
    return (high & 0x8080'8080'8080'8080u) == 0;
}

// Why a byte string is not UTF-8. `length` is 1 to 3 for an invalid sequence and
// 0 when the text ends inside a sequence; `valid_up_to` is where the valid prefix ends.
struct Utf8Error {
    std::size_t valid_up_to = 0;
    int length = 0;
    std::string detail() const;  // "invalid utf-8 sequence of ..." / "incomplete utf-8 ..."
};

std::expected<void, Utf8Error> validate(std::string_view bytes) noexcept;

// The Unicode White_Space property (tab to CR, space, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t cp) noexcept;

// Byte length of the run of White_Space characters at the start / end of s.
std::size_t white_space_prefix(std::string_view s) noexcept;
std::size_t white_space_suffix(std::string_view s) noexcept;

inline std::string_view trim_start(std::string_view s) noexcept { return s.substr(white_space_prefix(s)); }
inline std::string_view trim_end(std::string_view s) noexcept { return s.substr(0, s.size() - white_space_suffix(s)); }
inline std::string_view trim(std::string_view s) noexcept { return trim_end(trim_start(s)); }

// The value of one hexadecimal digit of an escape, or -1.
inline int hex_digit_value(int b) noexcept {
    if (b >= '0' && b <= '9') return b - '0';
    if (b >= 'a' && b <= 'f') return b - 'a' + 10;
    if (b >= 'A' && b <= 'F') return b - 'A' + 10;
    return -1;
}
inline bool is_high_surrogate(char32_t cp) noexcept { return cp >= 0xD800 && cp <= 0xDBFF; }
inline bool is_low_surrogate(char32_t cp) noexcept { return cp >= 0xDC00 && cp <= 0xDFFF; }
// The character a high and a low surrogate stand for together (as \u escapes in JSON).
inline char32_t from_surrogates(char32_t high, char32_t low) noexcept {
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

}  // namespace corvane::utf8
