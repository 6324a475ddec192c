// UTF-8 decoding, encoding and validation. Validation reports the same detail as
// the usual maximal-subpart rule: how many bytes of a bad sequence to skip.
#include "common/utf8.hpp"

#include "common/hot.hpp"
#include "common/text.hpp"

namespace corvane::utf8 {

namespace {
// Continuation bytes have the form 10xxxxxx, so only the top two bits are compared: 0xBF passes,
// while 0xC0 (a lead byte) and 0x41 fail.
inline bool is_continuation(unsigned char b) noexcept { return (b & 0xC0) == 0x80; }

// Shortest-form and surrogate rules for the second byte of 3- and 4-byte sequences.
inline bool second_byte_ok(unsigned char first, unsigned char second) noexcept {
    // The narrowed ranges hold UTF-8's own rules. After E0 a second byte below 0xA0 would encode
    // less than U+0800, and after F0 one below 0x90 would encode less than U+10000. After ED a
    // byte above 0x9F would reach the surrogates U+D800..U+DFFF, and after F4 one above 0x8F would
    // pass U+10FFFF.
    switch (first) {
        case 0xE0:
            return second >= 0xA0 && second <= 0xBF;
        case 0xED:
            return second >= 0x80 && second <= 0x9F;
        case 0xF0:
            return second >= 0x90 && second <= 0xBF;
        case 0xF4:
            return second >= 0x80 && second <= 0x8F;
        default:
            return is_continuation(second);
    }
}
}  // namespace

// p[0] is read before `end` is looked at, so the caller must pass p < end. Lead bytes C0, C1,
// F5..FF and bare continuation bytes fall through to 0. For example, C3 A9 gives (0x03 << 6) |
// 0x29 = U+00E9.
CORVANE_HOT int decode(const char* p, const char* end, char32_t& cp) noexcept {
    auto b0 = static_cast<unsigned char>(p[0]);
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    }
    std::ptrdiff_t avail = end - p;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (avail < 2 || !is_continuation(static_cast<unsigned char>(p[1]))) return 0;
        cp = (char32_t(b0 & 0x1F) << 6) | (static_cast<unsigned char>(p[1]) & 0x3F);
        return 2;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (avail < 3) return 0;
        auto b1 = static_cast<unsigned char>(p[1]), b2 = static_cast<unsigned char>(p[2]);
        if (!second_byte_ok(b0, b1) || !is_continuation(b2)) return 0;
        cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(b1 & 0x3F) << 6) | (b2 & 0x3F);
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (avail < 4) return 0;
        auto b1 = static_cast<unsigned char>(p[1]), b2 = static_cast<unsigned char>(p[2]),
             b3 = static_cast<unsigned char>(p[3]);
        if (!second_byte_ok(b0, b1) || !is_continuation(b2) || !is_continuation(b3)) return 0;
        cp = (char32_t(b0 & 0x07) << 18) | (char32_t(b1 & 0x3F) << 12) | (char32_t(b2 & 0x3F) << 6) | (b3 & 0x3F);
        return 4;
    }
    return 0;
}

// The width is chosen by the code point's size, and each byte after the lead carries six bits. For
// example, U+20AC becomes E2 82 AC.
void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        char b[2] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(b, 2);
    } else if (cp < 0x10000) {
        char b[3] = {static_cast<char>(0xE0 | (cp >> 12)), static_cast<char>(0x80 | ((cp >> 6) & 0x3F)),
                     static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(b, 3);
    } else {
        char b[4] = {static_cast<char>(0xF0 | (cp >> 18)), static_cast<char>(0x80 | ((cp >> 12) & 0x3F)),
                     static_cast<char>(0x80 | ((cp >> 6) & 0x3F)), static_cast<char>(0x80 | (cp & 0x3F))};
        out.append(b, 4);
    }
}

// A length of 0 marks text that ended inside a sequence, as set by validate.
std::string Utf8Error::detail() const {
    if (length == 0) return format("incomplete utf-8 byte sequence from index {}", valid_up_to);
    return format("invalid utf-8 sequence of {} bytes from index {}", length, valid_up_to);
}

// On failure, valid_up_to is the bad sequence's lead byte and length is the number of bytes of its
// longest valid-looking start.
CORVANE_HOT std::expected<void, Utf8Error> validate(std::string_view s) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t n = s.size(), i = 0;
    while (i < n) {
        // ASCII runs dominate real input: skip them eight bytes at a time.
        while (i + 8 <= n) {
            std::uint64_t w;
            __builtin_memcpy(&w, p + i, 8);
            // A set bit of this mask means some byte of the word has its high bit set. The byte
            // loop below then finds which one, starting from the same i.
            if (w & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= n) break;
        unsigned char b0 = p[i];
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        // i is captured by reference, so the error always points at the current lead byte.
        auto fail = [&](int len) { return std::unexpected(Utf8Error{i, len}); };
        int width = (b0 >= 0xC2 && b0 <= 0xDF)   ? 2
                    : (b0 >= 0xE0 && b0 <= 0xEF) ? 3
                    : (b0 >= 0xF0 && b0 <= 0xF4) ? 4
                                                 : 0;
        // A byte that cannot start a sequence is reported alone, as one invalid byte.
        if (width == 0) return fail(1);
        // Running out of text before a bad byte is met makes the error "incomplete" (length 0).
        // For example, E2 82 at the end gives length 0, E2 41 gives 1, and E2 82 41 gives 2.
        if (i + 1 >= n) return fail(0);
        if (width == 2) {
            if (!is_continuation(p[i + 1])) return fail(1);
        } else {
            // For 3- and 4-byte leads this also checks the continuation form of the second byte.
            if (!second_byte_ok(b0, p[i + 1])) return fail(1);
            if (i + 2 >= n) return fail(0);
            if (!is_continuation(p[i + 2])) return fail(2);
            if (width == 4) {
                if (i + 3 >= n) return fail(0);
                if (!is_continuation(p[i + 3])) return fail(3);
            }
        }
        i += width;
    }
    return {};
}

CORVANE_HOT bool is_white_space(char32_t c) noexcept {
    // At or below 0x20, only space and tab..CR count. The range 0x21..0x84 then returns false
    // without the longer list below.
    if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
    if (c < 0x85) return false;
    return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// The scan stops at the first character that is not white space, and also at a malformed sequence,
// which is never trimmed. For example, "\t" followed by U+3000 and then "x" gives 1 + 3 = 4.
CORVANE_HOT std::size_t white_space_prefix(std::string_view s) noexcept {
    std::size_t i = 0;
    while (i < s.size()) {
        // ASCII, nearly always: told apart without decoding.
        if (const auto b = static_cast<unsigned char>(s[i]); b < 0x80) {
            if (b != 0x20 && (b < 0x09 || b > 0x0D)) break;
            ++i;
            continue;
        }
        char32_t cp;
        int len = decode(s, i, cp);
        if (len == 0 || !is_white_space(cp)) break;
        i += len;
    }
    return i;
}

std::size_t white_space_suffix(std::string_view s) noexcept {
    std::size_t end = s.size();
    while (end > 0) {
        // Step back to the start of the last character.
        std::size_t start = end - 1;
        while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        char32_t cp;
        int len = decode(s, start, cp);
        // The loop above steps back over at most three continuation bytes to find a lead byte. The
        // character must then decode to end exactly at `end`. Stray continuation bytes therefore
        // stop the trim. For example, " x" followed by C2 A0 trims 2 bytes.
        if (len == 0 || start + len != end || !is_white_space(cp)) break;
        end = start;
    }
    return s.size() - end;
}

}  // namespace corvane::utf8
