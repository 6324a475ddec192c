// Scalar writing. `plain_needs_quotes` runs on every string the emitter writes, so
// its common case is one pass over a byte-class table; the resolvers are asked only
// when the first byte could start a number.
#include "encode/scalar_writer.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "common/limits.hpp"
#include "resolver/resolve.hpp"
#include "resolver/timestamp.hpp"

namespace corvane::encode {

namespace {

using resolver::ResolvedKind;

enum : std::uint8_t {
    kExamine = 1,       // may make a plain text unsafe wherever it stands
    kFlow = 2,          // ends a plain scalar inside a flow collection
    kBadFirst = 4,      // an indicator or blank that cannot begin a plain scalar
    kEscape = 8,        // needs a look in a double-quoted body
    kNumberStart = 16,  // a plain text starting here may read back as a number or a date
    kNumeric = 32       // may appear in a text that some reader takes for a number or a date
};

constexpr std::array<std::uint8_t, 256> make_classes() {
    std::array<std::uint8_t, 256> t{};
    for (int b = 0; b < 0x20; ++b) t[b] |= kExamine | kEscape;
    t[0x7F] |= kExamine | kEscape;
    // Lead bytes of U+0080..U+009F, of U+2028/U+2029 and of U+FFFE/U+FFFF.
    t[0xC2] |= kExamine | kEscape;
    t[0xE2] |= kExamine | kEscape;
    t[0xEF] |= kExamine | kEscape;
    t['#'] |= kExamine;
    t[':'] |= kExamine;
    t['"'] |= kEscape;
    t['\\'] |= kEscape;
    // "?" too: PyYAML's own scanner ends a plain scalar at it inside a flow collection.
    for (char c : {',', '[', ']', '{', '}', '?'}) t[static_cast<unsigned char>(c)] |= kFlow;
    for (char c :
         {'\t', ' ', '!', '"', '#', '%', '&', '\'', '*', ',', '-', ':', '>', '?', '@', '[', ']', '`', '{', '|', '}'})
        t[static_cast<unsigned char>(c)] |= kBadFirst;
    for (char c = '0'; c <= '9'; ++c) t[static_cast<unsigned char>(c)] |= kNumberStart | kNumeric;
    for (char c : {'-', '.', '+', '_'}) t[static_cast<unsigned char>(c)] |= kNumberStart | kNumeric;
    // Hexadecimal digits, prefixes, exponents, the words inf, infinity and nan that
    // the float readers accept inside sexagesimal pieces, and the date separators.
    for (char c : std::string_view("abcdefABCDEFxXoOiInNtTyYzZ: \t")) t[static_cast<unsigned char>(c)] |= kNumeric;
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
// The line breaks that only YAML 1.1 readers know: U+0085 at a 0xC2 lead byte,
// U+2028 and U+2029 at a 0xE2 lead byte. Written raw, PyYAML and ruamel break the
// scalar there, so they only travel as the escapes \N, \L and \P.
inline bool is_unicode_break(const unsigned char* p, std::size_t left) noexcept {
    if (p[0] == 0xC2) return left >= 2 && p[1] == 0x85;
    return left >= 3 && p[0] == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9);
}
// Anything plain, single-quoted and literal text cannot carry at a lead byte.
inline bool needs_escape_at(const unsigned char* p, std::size_t left) noexcept {
    switch (p[0]) {
        case 0xC2:
            return left >= 2 && p[1] >= 0x80 && p[1] <= 0x9F;  // C1 controls and U+0085
        case 0xE2:
            return is_unicode_break(p, left);
        case 0xEF:
            return is_non_character(p, left);
        default:
            return false;
    }
}

#if defined(__x86_64__) && defined(__GNUC__)
#define CORVANE_AVX2_SCAN 1
// The same test thirty-two bytes at a time, for processors that have AVX2. Sets
// `found` and returns the first such byte, or returns where the fewer than
// thirty-two bytes it left for the narrower loops begin.
__attribute__((target("avx2"))) std::size_t next_control_or_wide_avx2(const unsigned char* p, std::size_t i,
                                                                      std::size_t n, bool& found) noexcept {
    const __m256i space = _mm256_set1_epi8(0x20);
    const __m256i tab = _mm256_set1_epi8('\t');
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i del = _mm256_set1_epi8(0x7F);
    for (; i + 32 <= n; i += 32) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        // Signed: bytes from 0x80 compare below a space too.
        __m256i low = _mm256_cmpgt_epi8(space, v);
        __m256i allowed = _mm256_or_si256(_mm256_cmpeq_epi8(v, tab), _mm256_cmpeq_epi8(v, lf));
        __m256i hit = _mm256_or_si256(_mm256_andnot_si256(allowed, low), _mm256_cmpeq_epi8(v, del));
        if (unsigned mask = static_cast<unsigned>(_mm256_movemask_epi8(hit))) {
            found = true;
            return i + static_cast<std::size_t>(__builtin_ctz(mask));
        }
    }
    return i;
}
// Asked once, when the module loads; the processor does not change under us.
const bool has_avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

// The first byte at or after `i` that is a control character other than tab and
// line feed, DEL, or part of a character beyond ASCII; `n` if there is none. Long
// texts are mostly runs of none of these: thirty-two bytes are tested at a time
// where AVX2 is there, sixteen where SSE2 is.
std::size_t next_control_or_wide(const unsigned char* p, std::size_t i, std::size_t n) noexcept {
#if defined(CORVANE_AVX2_SCAN)
    if (has_avx2 && i < n && n - i >= 32) {
        bool found = false;
        i = next_control_or_wide_avx2(p, i, n, found);
        if (found) return i;
    }
#endif
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i del = _mm_set1_epi8(0x7F);
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        // Signed: bytes from 0x80 compare below a space too.
        __m128i low = _mm_cmplt_epi8(v, space);
        __m128i allowed = _mm_or_si128(_mm_cmpeq_epi8(v, tab), _mm_cmpeq_epi8(v, lf));
        __m128i hit = _mm_or_si128(_mm_andnot_si128(allowed, low), _mm_cmpeq_epi8(v, del));
        if (int mask = _mm_movemask_epi8(hit))
            return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    for (; i < n; ++i) {
        unsigned char b = p[i];
        if (b >= 0x7F || (b < 0x20 && b != '\t' && b != '\n')) return i;
    }
    return n;
}

struct PlainScan {
    bool unsafe = false;      // some byte rules plain text out wherever it stands
    bool flow_chars = false;  // holds one of , [ ] { } ?
    std::uint8_t all = 0xFF;  // the classes every byte has: kNumeric when the text may be a number or date
};

// One pass: control characters, C1 controls, Unicode line breaks, non-characters,
// " #", ": " and a final ":" make plain text unsafe; flow indicators are noted for
// flow context; and whether every byte belongs to the alphabet of numbers and dates,
// so that only such texts are examined further.
PlainScan scan_plain(std::string_view s) noexcept {
    PlainScan r;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t n = s.size();
    for (std::size_t i = 0; i < n; ++i) {
        std::uint8_t c = kClass[p[i]];
        r.all &= c;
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
        } else {
            bad = needs_escape_at(p + i, n - i);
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
// document end under some rule set; quoted in every mode. The one-letter booleans
// of YAML 1.1 are quoted wherever a YAML 1.1 reader may meet the text, that is
// everywhere except in output meant for PyYAML, which reads them as strings.
bool is_reserved_word(std::string_view s, ResolveMode mode) noexcept {
    switch (s.size()) {
        case 1:
            if (s[0] == '~' || s[0] == '=') return true;
            return mode != ResolveMode::Yaml11Compat && (s[0] == 'y' || s[0] == 'Y' || s[0] == 'n' || s[0] == 'N');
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

inline bool is_dec(char c) noexcept { return c >= '0' && c <= '9'; }
inline bool is_dec_or_underscore(char c) noexcept { return is_dec(c) || c == '_'; }
inline bool is_hex_or_underscore(char c) noexcept {
    return is_dec_or_underscore(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The numbers of the readers that share our files, as their patterns define them:
// the YAML 1.2 core schema, PyYAML (YAML 1.1) and ruamel.yaml (YAML 1.2). One walk
// over a superset of their int and float patterns: a sign; 0b, 0o or 0x with
// digits or "_" (upper-case prefixes too); digits and "_" with an optional
// fraction and exponent; a fraction alone; base-60 pieces. A "_" after a sign or
// after a leading point is a number to ruamel, so "+_" and "._" count.
bool reads_as_number_elsewhere(std::string_view s) noexcept {
    std::size_t n = s.size(), i = 0;
    bool sign = s[0] == '+' || s[0] == '-';
    if (sign) ++i;
    if (i == n) return false;
    auto run = [&](bool (*pred)(char) noexcept) {
        std::size_t from = i;
        while (i < n && pred(s[i])) ++i;
        return i - from;
    };
    if (s[i] == '0' && i + 2 <= n) {
        char p = s[i + 1];
        if (p == 'x' || p == 'X') {
            i += 2;
            return run(is_hex_or_underscore) > 0 && i == n;
        }
        if (p == 'b' || p == 'B' || p == 'o' || p == 'O') {
            i += 2;
            return run(is_dec_or_underscore) > 0 && i == n;
        }
    }
    if (s[i] == '.') {
        ++i;
        if (run(is_dec_or_underscore) == 0) return false;
    } else if (is_dec(s[i])) {
        run(is_dec_or_underscore);
        if (i < n && s[i] == ':') {
            // Base 60: pieces of 0 to 59 written with one or two digits, then an
            // optional fraction.
            while (i < n && s[i] == ':') {
                ++i;
                std::size_t digits = run(is_dec);
                if (digits == 0 || digits > 2 || (digits == 2 && s[i - 2] > '5')) return false;
            }
            if (i < n && s[i] == '.') {
                ++i;
                run(is_dec_or_underscore);
            }
            return i == n;
        }
        if (i < n && s[i] == '.') {
            ++i;
            run(is_dec_or_underscore);
        }
    } else if (sign && s[i] == '_') {
        return run(is_dec_or_underscore) > 0 && i == n;
    } else {
        return false;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        if (run(is_dec) == 0) return false;
    }
    return i == n;
}

// Room for the text without "_" that the YAML 1.1 rules see; longer texts with "_"
// are quoted without asking, which costs nothing but a pair of quotes.
constexpr std::size_t kStripRoom = 128;

// What corvane's own rule sets make of a text in the number alphabet. Under YAML
// 1.1 every "_" is dropped before reading; handing over the text without them
// (copied on the stack) reads as much or more as a number, never less.
bool reads_as_number_here(std::string_view text) noexcept {
    if (is_number_kind(resolver::resolve_yaml12(text, resolver::plain_style, std::nullopt).kind)) return true;
    char room[kStripRoom];
    std::string_view seen = text;
    if (text.find('_') != std::string_view::npos) {
        if (text.size() > kStripRoom) return true;
        std::size_t k = 0;
        for (char c : text)
            if (c != '_') room[k++] = c;
        seen = std::string_view(room, k);
        if (seen.empty()) return false;
    }
    for (bool compat : {false, true}) {
        if (is_number_kind(resolver::resolve_yaml11(compat, seen, resolver::plain_style, std::nullopt).kind))
            return true;
    }
    return false;
}

// Everything after the byte scan: the reserved words, the first and last bytes,
// and what any reader makes of the text. A text is quoted when any rule set, ours
// or another reader's, takes it for something other than a string, so the output
// reads back as the same string whoever reads it.
bool needs_quotes(std::string_view text, ResolveMode mode, const PlainScan& scan) noexcept {
    if (text.empty()) return true;
    if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") return true;
    if (is_reserved_word(text, mode)) return true;
    if (text.size() >= 4 && text.substr(0, 3) == "..." && (text[3] == ' ' || text[3] == '\t')) return true;
    if (byte_class(text[0]) & kBadFirst) return true;
    if (text.back() == ' ' || text.back() == '\t') return true;
    if (scan.unsafe) return true;
    if ((byte_class(text[0]) & kNumberStart) == 0 || (scan.all & kNumeric) == 0) return false;
    if (reads_as_number_elsewhere(text)) return true;
    // Dates and times: the YAML 1.1 readers' pattern (a date that does not exist
    // still matches it and makes PyYAML and ruamel raise), and our own reader,
    // which also takes a lower-case "t" or "z" and trailing blanks.
    if (looks_like_timestamp(text) || resolver::parse_timestamp(text).has_value()) return true;
    return reads_as_number_here(text);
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
                } else if (is_unicode_break(p + i, n - i)) {
                    skip = 2;
                    esc[0] = '\\', esc[1] = 'N', len = 2;
                }
                break;
            case 0xE2:
                if (is_unicode_break(p + i, n - i)) {
                    skip = 3;
                    esc[0] = '\\', esc[1] = p[i + 2] == 0xA8 ? 'L' : 'P', len = 2;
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

// The lines of `body` (which does not end in a line feed), each non-empty one
// behind n spaces, with the line feeds between them. This is most of the output
// of long text, so lines are copied thirty-two bytes (two SSE2 steps under one
// test) and then sixteen at a time where SSE2 is there, the copy itself finding
// the line feed. The bytes go straight into the buffer's
// free room, kept in locals so that the stores cannot be taken to change it; each
// request for more room is for bytes that will be written, so a buffer sized to
// the output is never outgrown. The line start of the buffer is left for the
// caller's next line feed to set.
void write_indented_lines(OutBuffer& out, std::string_view body, std::size_t n) {
    const char* s = body.data();
    const char* end = s + body.size();
    char* d = out.tail(0);
    char* limit = d + out.room();
    auto room = [&](std::size_t k) {
        if (static_cast<std::size_t>(limit - d) < k) [[unlikely]] {
            out.commit(static_cast<std::size_t>(d - out.tail(0)));
            d = out.tail(k);
            limit = d + out.room();
        }
    };
    // Each round begins at the start of a line and ends past its line feed.
    while (s < end) {
        if (*s != '\n') {
            room(n);
#if defined(__SSE2__)
            if (n <= 16 && limit - d >= 16) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_set1_epi8(' '));
            } else {
                std::memset(d, ' ', n);
            }
#else
            std::memset(d, ' ', n);
#endif
            d += n;
        }
#if defined(__SSE2__)
        // Branching on the line feed, not computing the step from it, lets the
        // next load start before this one's compare is done.
        bool line_ended = false;
        while (end - s >= 32) {
            room(32);
            const __m128i lf = _mm_set1_epi8('\n');
            __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v0);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), v1);
            unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v0, lf))) |
                            (static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v1, lf))) << 16);
            if (mask != 0) {
                std::size_t k = static_cast<std::size_t>(__builtin_ctz(mask)) + 1;
                s += k;
                d += k;
                line_ended = true;
                break;
            }
            s += 32;
            d += 32;
        }
        if (line_ended) continue;
        while (end - s >= 16) {
            room(16);
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
            int mask = _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
            if (mask != 0) {
                std::size_t k = static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask))) + 1;
                s += k;
                d += k;
                line_ended = true;
                break;
            }
            s += 16;
            d += 16;
        }
        if (line_ended) continue;
#endif
        // The last bytes, or every line without SSE2: through the next line feed.
        std::size_t left = static_cast<std::size_t>(end - s);
        const void* lf = std::memchr(s, '\n', left);
        std::size_t k = lf != nullptr ? static_cast<std::size_t>(static_cast<const char*>(lf) - s) + 1 : left;
        room(k);
        std::memcpy(d, s, k);
        s += k;
        d += k;
    }
    out.commit(static_cast<std::size_t>(d - out.tail(0)));
}

}  // namespace

bool plain_needs_quotes(std::string_view text, ResolveMode mode) noexcept {
    return needs_quotes(text, mode, scan_plain(text));
}

bool looks_like_timestamp(std::string_view s) noexcept {
    std::size_t n = s.size(), i = 0;
    auto digits = [&](std::size_t lo, std::size_t hi) {
        std::size_t k = 0;
        while (k < hi && i < n && is_dec(s[i])) ++i, ++k;
        return k >= lo;
    };
    auto blanks = [&] {
        while (i < n && (s[i] == ' ' || s[i] == '\t')) ++i;
    };
    if (n < 5 || !digits(4, 4) || s[4] != '-') return false;
    ++i;
    if (n == 10 && is_dec(s[5]) && is_dec(s[6]) && s[7] == '-' && is_dec(s[8]) && is_dec(s[9])) return true;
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
        while (i < n && is_dec(s[i])) ++i;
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

bool single_quotes_fit(std::string_view text) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char b = p[i];
        if (b == '\'' || b < 0x20 || b == 0x7F) return false;
        if (b >= 0xC2 && needs_escape_at(p + i, n - i)) return false;
    }
    return true;
}

bool block_scalar_fits(std::string_view text) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size();
    for (std::size_t i = next_control_or_wide(p, 0, n); i < n; i = next_control_or_wide(p, i + 1, n)) {
        unsigned char b = p[i];
        if (b < 0x20 || b == 0x7F) return false;
        if (needs_escape_at(p + i, n - i)) return false;
    }
    return true;
}

bool fits_implicit_key(std::string_view written) noexcept {
    if (written.size() <= limits::max_implicit_key_chars) return true;
    std::size_t chars = 0;
    for (char c : written) chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return chars <= limits::max_implicit_key_chars;
}

bool prefers_literal_block(std::string_view text) noexcept {
    if (text.find('\n') == std::string_view::npos || !block_scalar_fits(text)) return false;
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
    if (!body.empty()) write_indented_lines(out, body, n);
    // Also the line start that the lines above left behind.
    out.newline();
    for (std::size_t i = 1; i < trailing; ++i) out.newline();
}

}  // namespace corvane::encode
