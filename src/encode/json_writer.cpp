// JSON writing. Strings are copied in runs between the bytes that need an escape;
// object keys are turned into text before any of the object is written, so a bad
// key leaves nothing of its object behind.
#include "encode/json_writer.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "common/recursion.hpp"
#include "encode/float_text.hpp"
#include "encode/int_text.hpp"
#include "encode/key_order.hpp"
#include "encode/messages.hpp"
#include "resolver/timestamp.hpp"

namespace corvane::encode {

namespace {

using decode::ValueKind;
using decode::YamlValue;

#if defined(__SSE2__)
// The stops among sixteen bytes of a long text, as json_string_detail::stop_mask
// finds them, with one operation fewer per block: the controls and the quote in
// one test. Flipping bit 1 keeps the controls among 0x00-0x1F and takes the
// quote (0x22) to 0x20, just above them, while the space (0x20) and '!' (0x21)
// move past it. (Inlined into the short names and words of the dict loop, the
// same form measured slower there.)
inline unsigned stop_mask(__m128i v) noexcept {
    const __m128i top = _mm_set1_epi8(0x20);
    const __m128i flipped = _mm_xor_si128(v, _mm_set1_epi8(0x02));
    const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(flipped, top), top),
                                     _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\\')),
                                                  _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xE2)))));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

// Bytes that stop the copy loop: controls, the quote, the backslash and the lead
// byte of U+2028/U+2029 (E2 80 A8/A9).
constexpr std::array<bool, 256> make_stops() {
    std::array<bool, 256> t{};
    for (int b = 0; b < 0x20; ++b) t[b] = true;
    t['"'] = t['\\'] = t[0xE2] = true;
    return t;
}
constexpr auto kStop = make_stops();
constexpr char kHex[] = "0123456789abcdef";

// The second byte of a stop's two-byte escape, or 0 for a stop that has none:
// from a table, so that a text full of line breaks takes one load and one
// well-taken branch per escape rather than an indirect jump through a switch. A
// byte that is no stop maps to itself, never 0, so that the block loop can ask
// one question of the byte it looks at, whether or not that is a stop.
constexpr std::array<char, 256> make_short_escapes() {
    std::array<char, 256> t{};
    for (int b = 0; b < 256; ++b) {
        if (!kStop[static_cast<std::size_t>(b)]) t[static_cast<std::size_t>(b)] = static_cast<char>(b);
    }
    t['"'] = '"';
    t['\\'] = '\\';
    t[0x08] = 'b';
    t['\t'] = 't';
    t['\n'] = 'n';
    t[0x0C] = 'f';
    t['\r'] = 'r';
    return t;
}
constexpr auto kShortEscape = make_short_escapes();

// The escape of the byte at p[i] (a stop) written at `to`; `i` moves past what it
// stands for and the result is past what was written. A lead byte 0xE2 that does
// not start U+2028 or U+2029 is copied as it is.
inline char* write_escape(char* to, const unsigned char* p, std::size_t& i, std::size_t n) noexcept {
    const unsigned char b = p[i++];
    if (const char second = kShortEscape[b]; second != 0) {
        to[0] = '\\';
        to[1] = second;
        return to + 2;
    }
    if (b == 0xE2) {
        if (i + 1 < n && p[i] == 0x80 && (p[i + 1] == 0xA8 || p[i + 1] == 0xA9)) {
            std::memcpy(to, p[i + 1] == 0xA8 ? "\\u2028" : "\\u2029", 6);
            i += 2;
            return to + 6;
        }
        *to = static_cast<char>(b);
        return to + 1;
    }
    const char u[6] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 15]};
    std::memcpy(to, u, 6);
    return to + 6;
}

#if defined(__SSE2__)
// The thirty-two bytes at p[i] have been stored as they are at `d`; each stop
// among them (bits of `mask`), one of the two-byte escapes, then gets its escape
// written over it and the rest of the block stored again past the escape. The
// first stop costs no branch on where it falls (with none, k is 32 and what is
// written past the block is written over next or lies past the end), and the next
// block's loads need not wait for it. The rest is read up to thirty-three bytes
// past the block. False, with the text written up to and through its first other
// stop as the narrower loops write it, for a block with another kind of stop, or
// one right after a block without stops.
[[gnu::always_inline]] inline bool patch_escapes(const unsigned char* p, std::size_t& i, std::size_t n, char*& d,
                                                 unsigned mask) noexcept {
    std::size_t grown = 0;
    auto k = static_cast<std::size_t>(__builtin_ctzll(mask | (std::uint64_t{1} << 32)));
    for (;;) {
        const char second = kShortEscape[p[i + k]];
        if (second == 0) [[unlikely]] {
            i += k;
            d = write_escape(d + k + grown, p, i, n);
            return false;
        }
        char* const at = d + k + grown;
        const char escape[2] = {'\\', second};
        std::memcpy(at, escape, 2);
        const __m128i rest_front = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + k + 1));
        const __m128i rest_back = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + k + 17));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 2), rest_front);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at + 18), rest_back);
        grown += mask != 0;
        mask &= mask - 1;
        if (mask == 0) break;
        k = static_cast<std::size_t>(__builtin_ctz(mask));
    }
    d += 32 + grown;
    i += 32;
    return true;
}

// Sixty-four bytes a turn while short of `stop` (so up to 63 bytes past it, and
// three more through a character), as far as the blocks can be patched: a
// run with no stop among them is copied with one test, and in text with a line
// break every few dozen bytes almost every turn holds one, so the test is rarely
// mispredicted either way. Reads up to p[i + 97].
// Its cursor is kept in locals, written back once: through the references, every
// turn went through memory.
[[gnu::always_inline]] inline void escape_blocks_sse2(const unsigned char* p, std::size_t& at, std::size_t stop,
                                                      std::size_t n, char*& to) noexcept {
    std::size_t i = at;
    char* d = to;
    const auto store = [&](std::size_t at, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(d + at), v); };
    while (i < stop && i + 97 <= n) {
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
        const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 32));
        const __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 48));
        const unsigned low = stop_mask(v0) | (stop_mask(v1) << 16);
        const unsigned high = stop_mask(v2) | (stop_mask(v3) << 16);
        store(0, v0);
        store(16, v1);
        if ((low | high) == 0) {
            store(32, v2);
            store(48, v3);
            i += 64;
            d += 64;
            continue;
        }
        if (!patch_escapes(p, i, n, d, low)) continue;
        store(0, v2);
        store(16, v3);
        patch_escapes(p, i, n, d, high);
    }
    at = i;
    to = d;
}

#if defined(__x86_64__) && defined(__GNUC__)
#define CORVANE_AVX2_ESCAPE 1
// stop_mask thirty-two bytes at once.
__attribute__((target("avx2"))) inline unsigned stop_mask_avx2(__m256i v) noexcept {
    const __m256i top = _mm256_set1_epi8(0x20);
    const __m256i flipped = _mm256_xor_si256(v, _mm256_set1_epi8(0x02));
    const __m256i hit =
        _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_max_epu8(flipped, top), top),
                        _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\\')),
                                        _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(0xE2)))));
    return static_cast<unsigned>(_mm256_movemask_epi8(hit));
}
// escape_blocks_sse2 with the blocks tested thirty-two bytes at once, for
// processors that have AVX2.
__attribute__((target("avx2"))) void escape_blocks_avx2(const unsigned char* p, std::size_t& at, std::size_t stop,
                                                        std::size_t n, char*& to) noexcept {
    std::size_t i = at;
    char* d = to;
    while (i < stop && i + 97 <= n) {
        const __m256i low_block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
        const __m256i high_block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i + 32));
        const unsigned low = stop_mask_avx2(low_block);
        const unsigned high = stop_mask_avx2(high_block);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), low_block);
        if ((low | high) == 0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 32), high_block);
            i += 64;
            d += 64;
            continue;
        }
        if (!patch_escapes(p, i, n, d, low)) continue;
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), high_block);
        patch_escapes(p, i, n, d, high);
    }
    at = i;
    to = d;
}
// Asked once, when the module loads.
const bool has_avx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

void escape_blocks(const unsigned char* p, std::size_t& i, std::size_t stop, std::size_t n, char*& d) noexcept {
#if defined(CORVANE_AVX2_ESCAPE)
    if (has_avx2) return escape_blocks_avx2(p, i, stop, n, d);
#endif
    escape_blocks_sse2(p, i, stop, n, d);
}
#endif

// Input bytes escaped per reservation of room: the room is six bytes a byte, the
// most an escape takes, so it must stay small: a small document's buffer would
// otherwise grow for room it never fills.
constexpr std::size_t escape_chunk = 1024;
// Room past six bytes a byte: the block loop may run on past the end of its
// stretch and stores up to a block's width and its patch beyond what it counts.
constexpr std::size_t escape_overrun = 6 * 67 + 128;

void line_break(OutBuffer& out, const JsonSettings& s, std::size_t depth) {
    out.push('\n');
    out.spaces(s.indent * depth);
}

// The member name of a key, or nothing for a collection key.
bool key_text(const YamlValue* key, std::string& storage, std::string_view& text) {
    while (key->is(ValueKind::Tagged)) key = &key->inner();
    switch (key->kind()) {
        case ValueKind::String:
        case ValueKind::BigInt:
            text = key->text().view();
            return true;
        case ValueKind::Null:
            text = "null";
            return true;
        case ValueKind::Bool:
            text = key->as_bool() ? "true" : "false";
            return true;
        case ValueKind::Int: {
            char buf[max_int_text];
            storage.assign(buf, write_int(buf, key->as_int()));
            text = storage;
            return true;
        }
        case ValueKind::Float: {
            OutBuffer tmp;
            write_json_float(tmp, key->as_float());
            storage.assign(tmp.view());
            text = storage;
            return true;
        }
        case ValueKind::Timestamp:
            storage = resolver::format_timestamp(key->as_timestamp());
            text = storage;
            return true;
        default:
            return false;
    }
}

struct Member {
    std::string_view key;
    const YamlValue* value;
};

std::expected<void, std::string> write_value(OutBuffer& out, const YamlValue& value, const JsonSettings& s,
                                             std::size_t depth) {
    switch (value.kind()) {
        case ValueKind::Null:
            out.append_inline("null");
            return {};
        case ValueKind::Bool:
            out.append_inline(value.as_bool() ? "true" : "false");
            return {};
        case ValueKind::Int:
            append_int(out, value.as_int());
            return {};
        case ValueKind::BigInt:
            out.append_inline(value.text().view());
            return {};
        case ValueKind::Float:
            write_json_float(out, value.as_float());
            return {};
        case ValueKind::String:
            write_json_string(out, value.text().view());
            return {};
        case ValueKind::Timestamp:
            write_json_string(out, resolver::format_timestamp(value.as_timestamp()));
            return {};
        case ValueKind::Shared:
            return write_json(out, value.shared().value, s, depth);
        case ValueKind::Tagged:
            return write_json(out, value.inner(), s, depth);
        case ValueKind::Sequence: {
            const auto& items = value.items();
            if (items.empty()) {
                out.append_inline("[]");
                return {};
            }
            out.push('[');
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (i > 0) out.push(',');
                if (s.indent != 0) line_break(out, s, depth + 1);
                if (auto r = write_json(out, items[i], s, depth + 1); !r) return r;
            }
            if (s.indent != 0) line_break(out, s, depth);
            out.push(']');
            return {};
        }
        case ValueKind::Mapping: {
            const auto& pairs = value.pairs();
            if (pairs.empty()) {
                out.append_inline("{}");
                return {};
            }
            // The common object: string keys in stored order, written as they come.
            if (!s.sort_keys) {
                bool all_strings = true;
                for (const auto& p : pairs)
                    if (!p.key.is(ValueKind::String)) {
                        all_strings = false;
                        break;
                    }
                if (all_strings) {
                    out.push('{');
                    for (std::size_t i = 0; i < pairs.size(); ++i) {
                        if (i > 0) out.push(',');
                        if (s.indent != 0) line_break(out, s, depth + 1);
                        write_json_string(out, pairs[i].key.text().view());
                        out.push(':');
                        if (s.indent != 0) out.push(' ');
                        if (auto r = write_json(out, pairs[i].value, s, depth + 1); !r) return r;
                    }
                    if (s.indent != 0) line_break(out, s, depth);
                    out.push('}');
                    return {};
                }
            }
            // Key texts first; numbers, floats and timestamps need storage that does
            // not move while the members refer to it.
            std::vector<std::string> storage(pairs.size());
            std::vector<Member> members;
            members.reserve(pairs.size());
            for (std::size_t i = 0; i < pairs.size(); ++i) {
                std::string_view text;
                if (!key_text(&pairs[i].key, storage[i], text))
                    return std::unexpected(std::string(messages::json_collection_key));
                members.push_back({text, &pairs[i].value});
            }
            if (s.sort_keys && members.size() >= 2)
                stable_merge_sort(members, [](const Member& a, const Member& b) { return a.key < b.key; });
            out.push('{');
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (i > 0) out.push(',');
                if (s.indent != 0) line_break(out, s, depth + 1);
                write_json_string(out, members[i].key);
                out.push(':');
                if (s.indent != 0) out.push(' ');
                if (auto r = write_json(out, *members[i].value, s, depth + 1); !r) return r;
            }
            if (s.indent != 0) line_break(out, s, depth);
            out.push('}');
            return {};
        }
    }
    return {};
}

}  // namespace

std::expected<void, std::string> write_json(OutBuffer& out, const YamlValue& value, const JsonSettings& settings,
                                            std::size_t depth) {
    // Scalars cannot recurse, so only collections pay for the stack check.
    if (value.kind() < ValueKind::Sequence) return write_value(out, value, settings, depth);
    return guarded([&] { return write_value(out, value, settings, depth); });
}

std::size_t json_size_hint(std::size_t nodes, std::size_t text_bytes) noexcept {
    // Room for the longest float or timestamp text with quotes and a separator.
    constexpr std::size_t per_node = 40;
    return nodes * per_node + text_bytes + text_bytes / 16 + 16;
}

// Sixteen bytes are stored at a time as they are, and the output moves on past
// the ones before the first stop among them, so a run without escapes costs one
// load, one test and one store per sixteen bytes; the room reserved past the end
// takes the bytes stored beyond it.
void write_json_string_escaped(OutBuffer& out, std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    out.push('"');
    std::size_t i = 0;
    while (i < n) {
        const std::size_t stop = n - i > escape_chunk ? i + escape_chunk : n;
        char* const base = out.tail(6 * (stop - i) + escape_overrun);
        char* d = base;
#if defined(__SSE2__)
        // Past the blocks just stored when they hold no stop, else past the bytes
        // before the first stop and its escape.
        const auto advance = [&](unsigned mask, std::size_t width) {
            if (mask == 0) {
                i += width;
                d += width;
                return;
            }
            const unsigned clean = static_cast<unsigned>(__builtin_ctz(mask));
            i += clean;
            d = write_escape(d + clean, p, i, n);
        };
        escape_blocks(p, i, stop, n, d);
        while (i + 32 <= stop) {
            const __m128i front = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i back = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 16));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), front);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16), back);
            advance(stop_mask(front) | (stop_mask(back) << 16), 32);
        }
        while (i + 16 <= stop) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
            advance(stop_mask(v), 16);
        }
        // Fewer than sixteen bytes left: the last sixteen of the text tell whether
        // any of them is a stop, and when none is they are copied in two
        // overlapping pieces.
        if (stop == n && i < n && n >= 16) {
            const std::size_t rest = n - i;
            const unsigned mask = stop_mask(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + n - 16)));
            if ((mask >> (16 - rest)) == 0) {
                if (rest >= 8) {
                    std::memcpy(d, p + i, 8);
                    std::memcpy(d + rest - 8, p + n - 8, 8);
                } else if (rest >= 4) {
                    std::memcpy(d, p + i, 4);
                    std::memcpy(d + rest - 4, p + n - 4, 4);
                } else {
                    for (std::size_t k = 0; k < rest; ++k) d[k] = static_cast<char>(p[i + k]);
                }
                d += rest;
                i = n;
            }
        }
        if (stop != n) {
            out.commit(static_cast<std::size_t>(d - base));
            continue;
        }
#endif
        while (i < stop) {
            if (!kStop[p[i]]) {
                *d++ = static_cast<char>(p[i++]);
                continue;
            }
            d = write_escape(d, p, i, n);
        }
        out.commit(static_cast<std::size_t>(d - base));
    }
    out.push('"');
}

std::expected<OutBuffer, std::string> to_json_text(const YamlValue& value, const JsonSettings& settings) {
    OutBuffer out;
    if (auto r = write_json(out, value, settings, 0); !r) return std::unexpected(std::move(r.error()));
    return out;
}

}  // namespace corvane::encode
