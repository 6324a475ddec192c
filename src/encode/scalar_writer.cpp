// Scalar writing. `plain_needs_quotes` runs on every string the emitter writes, so
// its common case is one pass over a byte-class table; the resolvers are asked only
// when the first byte could start a number.
#include "encode/scalar_writer.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>

#include "resolver/resolve.hpp"
#include "resolver/timestamp.hpp"

namespace corvane::encode {

namespace {

using resolver::ResolvedKind;

enum : std::uint8_t {
    kExamine = 1,      // may make a plain text unsafe wherever it stands
    kFlow = 2,         // ends a plain scalar inside a flow collection
    kBadFirst = 4,     // an indicator or blank that cannot begin a plain scalar
    kEscape = 8,       // needs a look in a double-quoted body
    kNumberStart = 16  // a plain text starting here may read back as a number
};

constexpr std::array<std::uint8_t, 256> make_classes() {
    std::array<std::uint8_t, 256> t{};
    for (int b = 0; b < 0x20; ++b) t[b] |= kExamine | kEscape;
    t[0x7F] |= kExamine | kEscape;
    // Lead bytes of U+0080..U+009F and of U+FFFE/U+FFFF.
    t[0xC2] |= kExamine | kEscape;
    t[0xEF] |= kExamine | kEscape;
    t['#'] |= kExamine;
    t[':'] |= kExamine;
    t['"'] |= kEscape;
    t['\\'] |= kEscape;
    for (char c : {',', '[', ']', '{', '}'}) t[static_cast<unsigned char>(c)] |= kFlow;
    for (char c :
         {'\t', ' ', '!', '"', '#', '%', '&', '\'', '*', ',', '-', ':', '>', '?', '@', '[', ']', '`', '{', '|', '}'})
        t[static_cast<unsigned char>(c)] |= kBadFirst;
    for (char c = '0'; c <= '9'; ++c) t[static_cast<unsigned char>(c)] |= kNumberStart;
    for (char c : {'-', '.', '+'}) t[static_cast<unsigned char>(c)] |= kNumberStart;
    return t;
}
constexpr auto kClass = make_classes();

inline std::uint8_t byte_class(char c) noexcept { return kClass[static_cast<unsigned char>(c)]; }

// The two-byte C1 controls other than U+0085 (NEL), at a 0xC2 lead byte.
inline bool is_c1_control(const unsigned char* p, std::size_t left) noexcept {
    return left >= 2 && p[1] >= 0x80 && p[1] <= 0x9F && p[1] != 0x85;
}
// U+FFFE or U+FFFF, at a 0xEF lead byte.
inline bool is_non_character(const unsigned char* p, std::size_t left) noexcept {
    return left >= 3 && p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF);
}

struct PlainScan {
    bool unsafe = false;      // some byte rules plain text out wherever it stands
    bool flow_chars = false;  // holds one of , [ ] { }
};

// One pass: control characters, C1 controls, non-characters, " #", ": " and a
// final ":" make plain text unsafe; flow indicators are noted for flow context.
PlainScan scan_plain(std::string_view s) noexcept {
    PlainScan r;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t n = s.size();
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t c = kClass[p[i]];
        if ((c & (kExamine | kFlow)) == 0) continue;
        if (c & kFlow) {
            r.flow_chars = true;
            continue;
        }
        unsigned char b = p[i];
        bool bad = false;
        if (b < 0x20 || b == 0x7F) {
            bad = true;
        } else if (b == '#') {
            bad = i >= 1 && p[i - 1] == ' ';
        } else if (b == ':') {
            bad = i >= 1 && (i + 1 == n || p[i + 1] == ' ');
        } else if (b == 0xC2) {
            bad = is_c1_control(p + i, n - i);
        } else {
            bad = is_non_character(p + i, n - i);
        }
        if (bad) {
            r.unsafe = true;
            return r;
        }
    }
    return r;
}

bool equals_any(std::string_view s, std::initializer_list<std::string_view> words) noexcept {
    for (auto w : words)
        if (s == w) return true;
    return false;
}

// Words that read back as null, booleans, special floats, the merge key or the
// document end under some rule set; quoted in every mode.
bool is_reserved_word(std::string_view s, ResolveMode mode) noexcept {
    switch (s.size()) {
        case 1:
            if (s[0] == '~') return true;
            return mode == ResolveMode::Yaml11 && (s[0] == 'y' || s[0] == 'Y' || s[0] == 'n' || s[0] == 'N');
        case 2:
            return equals_any(s, {"no", "No", "NO", "on", "On", "ON", "<<"});
        case 3:
            return equals_any(s, {"yes", "Yes", "YES", "off", "Off", "OFF", "..."});
        case 4:
            return equals_any(
                s, {"null", "Null", "NULL", "true", "True", "TRUE", ".inf", ".Inf", ".INF", ".nan", ".NaN", ".NAN"});
        case 5:
            return equals_any(s, {"false", "False", "FALSE", "-.inf", "-.Inf", "-.INF", "+.inf", "+.Inf", "+.INF"});
        default:
            return false;
    }
}

inline bool is_number_kind(ResolvedKind k) noexcept {
    return k == ResolvedKind::Int || k == ResolvedKind::BigInt || k == ResolvedKind::Float;
}

// Everything after the byte scan: the reserved words, the first and last bytes,
// and what the resolvers make of the text.
bool needs_quotes(std::string_view text, ResolveMode mode, const PlainScan& scan) noexcept {
    if (text.empty()) return true;
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return true;
    if (is_reserved_word(text, mode)) return true;
    if (text.size() >= 4 && text.substr(0, 3) == "..." && (text[3] == ' ' || text[3] == '\t')) return true;
    if (byte_class(text[0]) & kBadFirst) return true;
    if (text.back() == ' ' || text.back() == '\t') return true;
    if (scan.unsafe) return true;

    if ((byte_class(text[0]) & kNumberStart) == 0 && (mode == ResolveMode::Yaml12 || text[0] != '_')) return false;
    // Numbers of any rule set are quoted, so the text reads back as a string whatever
    // rules the reader applies.
    if (is_number_kind(resolver::resolve_yaml12(text, resolver::plain_style, std::nullopt).kind)) return true;
    if (mode == ResolveMode::Yaml12) {
        // Base-60 forms are numbers only under 1.1; a 1.2 reader keeps them as text.
        if (text.find(':') != std::string_view::npos) return false;
        return is_number_kind(resolver::resolve_yaml11(false, text, resolver::plain_style, std::nullopt).kind);
    }
    bool compat = mode != ResolveMode::Yaml11;
    if (is_number_kind(resolver::resolve_yaml11(compat, text, resolver::plain_style, std::nullopt).kind)) return true;
    // The 1.1 readers turn timestamps into dates. The shape test alone misses texts
    // the timestamp reader accepts (a lower-case "t" or "z", trailing blanks), so
    // the reader itself has the last word.
    return looks_like_timestamp(text) || resolver::parse_timestamp(text).has_value();
}

inline bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// Single quotes need text without a quote and without anything that only a
// double-quoted escape can carry.
bool single_quotes_fit(std::string_view text) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char b = p[i];
        if (b == '\'' || b < 0x20 || b == 0x7F) return false;
        if (b == 0xC2 && is_c1_control(p + i, n - i)) return false;
        if (b == 0xEF && is_non_character(p + i, n - i)) return false;
    }
    return true;
}

// Next fold point at or after `from`: a lone space with non-spaces on both sides.
std::size_t next_fold_point(std::string_view s, std::size_t from) noexcept {
    if (s.size() < 3) return std::string_view::npos;
    for (std::size_t i = std::max<std::size_t>(from, 1); i + 2 <= s.size(); ++i) {
        if (s[i] == ' ' && s[i - 1] != ' ' && s[i + 1] != ' ') return i;
    }
    return std::string_view::npos;
}

constexpr char kHex[] = "0123456789abcdef";

// Appends the escaped body through `sink(std::string_view)`, copying runs that need
// no escape in one piece.
template <class Sink>
void escape_into(std::string_view text, Sink&& sink) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size();
    std::size_t run = 0;
    char esc[6];
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char b = p[i];
        if ((kClass[b] & kEscape) == 0) continue;
        std::size_t len = 0;
        std::size_t skip = 1;
        switch (b) {
            case 0x00:
                esc[0] = '\\', esc[1] = '0', len = 2;
                break;
            case '\t':
                esc[0] = '\\', esc[1] = 't', len = 2;
                break;
            case '\n':
                esc[0] = '\\', esc[1] = 'n', len = 2;
                break;
            case '\r':
                esc[0] = '\\', esc[1] = 'r', len = 2;
                break;
            case '"':
                esc[0] = '\\', esc[1] = '"', len = 2;
                break;
            case '\\':
                esc[0] = '\\', esc[1] = '\\', len = 2;
                break;
            case 0xC2:
                if (is_c1_control(p + i, n - i)) {
                    b = p[i + 1];
                    skip = 2;
                    esc[0] = '\\', esc[1] = 'x', esc[2] = kHex[b >> 4], esc[3] = kHex[b & 15], len = 4;
                }
                break;
            case 0xEF:
                if (is_non_character(p + i, n - i)) {
                    skip = 3;
                    esc[0] = '\\', esc[1] = 'u', esc[2] = 'f', esc[3] = 'f', esc[4] = 'f';
                    esc[5] = p[i + 2] == 0xBE ? 'e' : 'f';
                    len = 6;
                }
                break;
            default:  // the other C0 controls and DEL
                esc[0] = '\\', esc[1] = 'x', esc[2] = kHex[b >> 4], esc[3] = kHex[b & 15], len = 4;
                break;
        }
        if (len == 0) continue;
        if (i > run) sink(text.substr(run, i - run));
        sink(std::string_view(esc, len));
        i += skip - 1;
        run = i + 1;
    }
    if (run < n) sink(text.substr(run));
}

}  // namespace

bool plain_needs_quotes(std::string_view text, ResolveMode mode) noexcept {
    return needs_quotes(text, mode, scan_plain(text));
}

bool looks_like_timestamp(std::string_view s) noexcept {
    std::size_t n = s.size(), i = 0;
    auto digits = [&](std::size_t lo, std::size_t hi) {
        std::size_t k = 0;
        while (k < hi && i < n && is_digit(s[i])) ++i, ++k;
        return k >= lo;
    };
    auto blanks = [&] {
        while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
    };
    if (n < 5 || !digits(4, 4) || s[4] != '-') return false;
    ++i;
    if (n == 10 && is_digit(s[5]) && is_digit(s[6]) && s[7] == '-' && is_digit(s[8]) && is_digit(s[9])) return true;
    if (!digits(1, 2) || i >= n || s[i] != '-') return false;
    ++i;
    if (!digits(1, 2) || i >= n) return false;
    if (s[i] == 'T' || s[i] == 't') {
        ++i;
    } else if (s[i] == ' ' || s[i] == '\t') {
        blanks();
    } else {
        return false;
    }
    if (!digits(1, 2) || i >= n || s[i] != ':') return false;
    ++i;
    if (!digits(2, 2) || i >= n || s[i] != ':') return false;
    ++i;
    if (!digits(2, 2)) return false;
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && is_digit(s[i])) ++i;
    }
    if (i == n) return true;
    blanks();
    if (i == n) return true;
    if (s[i] == 'Z') return i + 1 == n;
    if (s[i] != '+' && s[i] != '-') return false;
    ++i;
    if (!digits(1, 2)) return false;
    if (i == n) return true;
    if (s[i] != ':') return false;
    ++i;
    return digits(2, 2) && i == n;
}

bool has_fold_point(std::string_view text) noexcept { return next_fold_point(text, 1) != std::string_view::npos; }

void escape_double_quoted(OutBuffer& out, std::string_view text) {
    escape_into(text, [&](std::string_view piece) { out.append_inline(piece); });
}

void escape_double_quoted(std::string& out, std::string_view text) {
    escape_into(text, [&](std::string_view piece) { out.append(piece); });
}

std::string escape_double_quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    escape_double_quoted(out, text);
    return out;
}

void write_double_quoted(OutBuffer& out, std::string_view text) {
    out.push('"');
    escape_double_quoted(out, text);
    out.push('"');
}

void write_single_quoted(OutBuffer& out, std::string_view text) {
    out.push('\'');
    std::size_t start = 0;
    for (std::size_t q = text.find('\''); q != std::string_view::npos; q = text.find('\'', q + 1)) {
        out.append(text.substr(start, q + 1 - start));
        out.push('\'');
        start = q + 1;
    }
    out.append(text.substr(start));
    out.push('\'');
}

bool prefers_literal_block(std::string_view text) noexcept {
    std::size_t first_lf = text.find('\n');
    if (first_lf == std::string_view::npos) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char b = p[i];
        if ((kClass[b] & kExamine) == 0) continue;
        if (b == '\t' || b == '\n' || b == '#' || b == ':') continue;
        if (b < 0x20 || b == 0x7F) return false;
        if (b == 0xC2 && is_c1_control(p + i, n - i)) return false;
        if (b == 0xEF && is_non_character(p + i, n - i)) return false;
    }
    // A first line that begins with a blank would be taken for deeper indentation.
    std::size_t first = text.find_first_not_of('\n');
    return first == std::string_view::npos || (text[first] != ' ' && text[first] != '\t');
}

void encode_string_scalar(ScalarWriter& w, std::string_view text, bool in_flow) {
    if (text.empty()) {
        w.out.append_inline(w.settings.prefer_double_quotes ? "\"\"" : "''");
        return;
    }
    PlainScan scan = scan_plain(text);
    if (needs_quotes(text, w.settings.mode, scan) || (in_flow && scan.flow_chars)) {
        encode_quoted_scalar(w, text);
        return;
    }
    std::uint64_t width = w.settings.width;
    if (width != 0 && !w.in_key && w.out.column() + text.size() > width && has_fold_point(text)) {
        encode_quoted_scalar(w, text);
        return;
    }
    // Safe plain text holds no control characters, so no line feed either.
    w.out.append_inline(text);
}

void encode_quoted_scalar(ScalarWriter& w, std::string_view text) {
    bool single = !w.settings.prefer_double_quotes && single_quotes_fit(text);
    std::uint64_t width = w.settings.width;
    if (width == 0 || w.in_key) {
        single ? write_single_quoted(w.out, text) : write_double_quoted(w.out, text);
        return;
    }
    OutBuffer& out = w.out;
    std::size_t indent = std::max<std::size_t>(out.column(), 1);
    std::string body;
    body.reserve(text.size() + 8);
    if (single) {
        for (char c : text) {
            body.push_back(c);
            if (c == '\'') body.push_back('\'');
        }
    } else {
        escape_double_quoted(body, text);
    }
    std::string_view b = body;
    char quote = single ? '\'' : '"';
    out.push(quote);
    std::size_t segment = 0;
    std::size_t k = next_fold_point(b, 1);
    while (k != std::string_view::npos) {
        std::size_t l = next_fold_point(b, k + 2);
        out.append_inline(b.substr(segment, k - segment));
        std::size_t col = out.column() + 1;
        std::size_t next_word = (l == std::string_view::npos ? b.size() : l) - k - 1;
        if (col + next_word > width) {
            out.newline();
            out.spaces(indent);
        } else {
            out.push(' ');
        }
        segment = k + 1;
        k = l;
    }
    out.append_inline(b.substr(segment));
    out.push(quote);
}

void encode_literal_scalar(ScalarWriter& w, std::string_view text, std::size_t n) {
    OutBuffer& out = w.out;
    std::size_t trailing = 0;
    while (trailing < text.size() && text[text.size() - 1 - trailing] == '\n') ++trailing;
    std::string_view body = text.substr(0, text.size() - trailing);
    out.push('|');
    if (trailing == 0) {
        out.push('-');
    } else if (trailing >= 2 || body.empty()) {
        out.push('+');
    }
    out.newline();
    if (body.empty()) {
        out.newline();
    } else {
        std::size_t start = 0;
        while (true) {
            std::size_t lf = body.find('\n', start);
            std::string_view line = body.substr(start, lf == std::string_view::npos ? lf : lf - start);
            if (!line.empty()) {
                out.spaces(n);
                out.append_inline(line);
            }
            out.newline();
            if (lf == std::string_view::npos) break;
            start = lf + 1;
        }
    }
    for (std::size_t i = 1; i < trailing; ++i) out.newline();
}

}  // namespace corvane::encode
