// Escaping for debug texts; the one implementation every subsystem's debug
// texts and messages quote through.
#include "common/debug_text.hpp"

#include <charconv>
#include <cstdint>

#include "common/utf8.hpp"

namespace corvane {

namespace {

// Combining marks join the character before them when shown, which could be the opening quote or
// an escape, so they are escaped. A code point counts if it lies in any listed range; for example,
// U+0301 lies in 0x0300–0x036F.
bool is_combining_mark(char32_t c) noexcept {
    return (c >= 0x0300 && c <= 0x036F) || (c >= 0x0483 && c <= 0x0489) || (c >= 0x0591 && c <= 0x05BD) ||
           (c >= 0x0610 && c <= 0x061A) || (c >= 0x064B && c <= 0x065F) || (c >= 0x1AB0 && c <= 0x1AFF) ||
           (c >= 0x1DC0 && c <= 0x1DFF) || (c >= 0x20D0 && c <= 0x20FF) || (c >= 0xFE00 && c <= 0xFE0F) ||
           (c >= 0xFE20 && c <= 0xFE2F) || (c >= 0xE0100 && c <= 0xE01EF);
}

// Control, format and separator characters that would hide in a message.
bool is_unprintable(char32_t c) noexcept {
    // This covers the C0 controls, DEL through U+00A0 (the C1 controls and the no-break space),
    // and the soft hyphen.
    if (c < 0x20 || (c >= 0x7F && c <= 0xA0) || c == 0xAD) return true;
    // Surrogates are escaped here, so one that utf8::decode yields is never copied out.
    if (c >= 0xD800 && c <= 0xDFFF) return true;
    if ((c >= 0x2000 && c <= 0x200F) || (c >= 0x2028 && c <= 0x202F) || (c >= 0x205F && c <= 0x206F)) return true;
    if (c == 0x1680 || c == 0x3000 || c == 0xFEFF || c == 0xFFFE || c == 0xFFFF) return true;
    if (c >= 0xE000 && c <= 0xF8FF) return true;  // private use
    if (c >= 0xFFF9 && c <= 0xFFFB) return true;
    if (c >= 0xE0000 && c <= 0xE007F) return true;
    // Any code point whose low 16 bits are FFFE or FFFF matches; for example, 0x1FFFF & 0xFFFE
    // gives 0xFFFE.
    if ((c & 0xFFFE) == 0xFFFE) return true;  // non-characters at the end of every plane
    // Planes 15 and 16 hold only private-use code points.
    if (c >= 0xF0000) return true;            // supplementary private use
    return false;
}

void append_hex_escape(std::string& out, char32_t c) {
    char buf[16];
    auto r = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint32_t>(c), 16);
    out.append("\\u{");
    out.append(buf, r.ptr);
    out.push_back('}');
}

}  // namespace

void append_debug_quoted(std::string& out, std::string_view text) {
    out.push_back('"');
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            switch (b) {
                case '"':
                    out.append("\\\"");
                    break;
                case '\\':
                    out.append("\\\\");
                    break;
                case '\t':
                    out.append("\\t");
                    break;
                case '\r':
                    out.append("\\r");
                    break;
                case '\n':
                    out.append("\\n");
                    break;
                case '\0':
                    out.append("\\0");
                    break;
                default:
                    if (b < 0x20 || b == 0x7F)
                        append_hex_escape(out, b);
                    else
                        out.push_back(static_cast<char>(b));
            }
            ++i;
            continue;
        }
        char32_t cp = 0;
        // n is the length of the sequence starting at i, or 0 when the bytes there are not valid
        // UTF-8.
        int n = utf8::decode(text, i, cp);
        if (n == 0) {  // not UTF-8: show the byte rather than pass it through
            append_hex_escape(out, b);
            ++i;
            continue;
        }
        if (is_unprintable(cp) || is_combining_mark(cp))
            append_hex_escape(out, cp);
        else
            out.append(text.substr(i, n));
        i += n;
    }
    out.push_back('"');
}

}  // namespace corvane
