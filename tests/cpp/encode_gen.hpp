// Value trees and writer settings generated from a byte stream, shared by the
// round-trip tests (random bytes) and the writer fuzz target (fuzzer bytes). The
// strings come from a hostile corpus: reserved words, numbers, timestamps,
// indicators, blanks, control characters and line breaks. Only trees that a YAML
// reader can give back are made: no timestamps, tags only around text and
// collections, and no tag directly inside another.
#pragma once
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decode/value.hpp"
#include "encode/key_order.hpp"
#include "encode/settings.hpp"
#include "resolver/resolve.hpp"
#include "resolver/tags.hpp"
#include "resolver/timestamp.hpp"

namespace encode_test {

using corvane::decode::Text;
using corvane::decode::ValueKind;
using corvane::decode::YamlPair;
using corvane::decode::YamlValue;

// Reads bytes in order; past the end every byte is 0, which steers the
// generator towards small leaves, so generation always ends.
class ByteSource {
public:
    // Keeps the pointer and size as given and does not copy the bytes, so the buffer must outlive
    // the source.
    ByteSource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    // Once the end is reached the position stops moving, so every later call keeps returning 0 and
    // exhausted() stays true.
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    // Gives a value in [0, k) by taking one byte modulo k; for example byte 13 with k = 5 gives 3.
    // With k == 0 no byte is read and the result is 0.
    std::size_t below(std::size_t k) { return k == 0 ? 0 : byte() % k; }
    // Folds eight bytes big-endian: the first byte read lands in the top eight bits. If the input
    // runs out partway, zeros fill the low bytes.
    std::uint64_t u64() {
        std::uint64_t v = 0;
        for (int i = 0; i < 8; ++i) v = v << 8 | byte();
        return v;
    }
    bool exhausted() const { return pos_ >= size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Built once on first use and shared by every later call; callers pick a piece by taking a byte
// modulo the list's size.
inline const std::vector<std::string>& hostile_pieces() {
    static const std::vector<std::string> pieces = {
        "a",
        "word",
        "two words",
        "x",
        "yes",
        "Yes",
        "YES",
        "yEs",
        "no",
        "No",
        "NO",
        "on",
        "On",
        "ON",
        "off",
        "Off",
        "OFF",
        "y",
        "Y",
        "n",
        "N",
        "true",
        "True",
        "TRUE",
        "tRUE",
        "false",
        "False",
        "FALSE",
        "null",
        "Null",
        "NULL",
        "nULL",
        "~",
        "<<",
        ".inf",
        ".Inf",
        ".INF",
        "-.inf",
        "+.inf",
        "-.INF",
        ".nan",
        ".NaN",
        ".NAN",
        "nan",
        "inf",
        "0",
        "12",
        "-3",
        "+7",
        "007",
        "0x1F",
        "0X1f",
        "0o17",
        "0b101",
        "1_000",
        "_1000",
        "-_5",
        "0777",
        "09",
        "1e3",
        "1E3",
        "1.0e+5",
        "1.5",
        ".5",
        "5.",
        "-2.5e-3",
        "1:30",
        "190:20:30",
        "1:30.5",
        "-1:30",
        "1:60",
        "9223372036854775808",
        "-9223372036854775809",
        "2001-12-14",
        "2001-1-2",
        "2001-12-14t21:59:43z",
        "2001-12-14 21:59:43.10 -5",
        "2001-12-14T21:59:43Z",
        "2001-12-14T21:59:43+05:30",
        "2001-12-14T21:59:43.",
        "2024-11-32",
        "10:20:30",
        "08901",
        "0O17",
        "0x_",
        "0b_",
        "._",
        "+_",
        " ",
        "  ",
        "\t",
        "\n",
        "\n\n",
        "\r",
        "\r\n",
        ": ",
        ":",
        " #",
        "#",
        "-",
        "- ",
        "-x",
        "--- ",
        "---",
        "...",
        "... ",
        "?",
        "? ",
        "[",
        "]",
        "{",
        "}",
        ",",
        "'",
        "''",
        "\"",
        "\\",
        "!",
        "&",
        "*",
        "|",
        ">",
        "%",
        "@",
        "`",
        "=",
        "_",
        "+",
        ".",
        std::string("\0", 1),
        "\x01",
        "\x08",
        "\x0b",
        "\x0c",
        "\x1b",
        "\x1f",
        "\x7f",
        "\xc2\x80",
        "\xc2\x85",
        "\xc2\x9f",
        "\xc2\xa0",
        "\xe2\x80\xa8",
        "\xe2\x80\xa9",
        "\xef\xbb\xbf",
        "\xef\xbf\xbe",
        "\xef\xbf\xbf",
        "\xc3\xa9",
        "\xf0\x9f\x98\x80",
        "\xe3\x80\x80",
        "the quick brown fox jumps over the lazy dog",
    };
    return pieces;
}

// Joins zero to four pieces, chosen by below(5); a count of 0 yields the empty string.
inline std::string gen_text(ByteSource& src) {
    const auto& pieces = hostile_pieces();
    std::string s;
    std::size_t count = src.below(5);
    for (std::size_t i = 0; i < count; ++i) {
        // Bytes 250 to 255 start a long run instead of a piece, and the byte itself is not used to
        // pick a piece.
        std::uint8_t b = src.byte();
        if (b >= 250) {
            // A long run, for widths and buffer growth.
            s.append(static_cast<std::size_t>(src.byte()) * 4, "ab c"[src.below(4)]);
        } else {
            // Only bytes below 250 reach here, so pieces at index 250 or above could never be
            // picked if the list grew that far.
            s += pieces[b % pieces.size()];
        }
    }
    return s;
}

inline double gen_float(ByteSource& src) {
    static const double edges[] = {0.0,
                                   -0.0,
                                   1.0,
                                   -1.0,
                                   0.1,
                                   0.5,
                                   1e15,
                                   1e16,
                                   1e-4,
                                   1e-5,
                                   1.5e300,
                                   std::numeric_limits<double>::max(),
                                   std::numeric_limits<double>::min(),
                                   std::numeric_limits<double>::denorm_min(),
                                   std::numeric_limits<double>::infinity(),
                                   -std::numeric_limits<double>::infinity(),
                                   std::numeric_limits<double>::quiet_NaN(),
                                   9007199254740993.0};
    // Half the byte range picks an edge value. A byte of 128 or more reads eight more bytes as raw
    // bits, which can form subnormals, infinities or NaNs with any payload.
    std::uint8_t b = src.byte();
    if (b < 128) return edges[b % std::size(edges)];
    return std::bit_cast<double>(src.u64());
}

inline std::int64_t gen_int(ByteSource& src) {
    static const std::int64_t edges[] = {0,
                                         1,
                                         -1,
                                         42,
                                         std::numeric_limits<std::int64_t>::max(),
                                         std::numeric_limits<std::int64_t>::min(),
                                         std::numeric_limits<std::int64_t>::min() + 1,
                                         9007199254740993};
    std::uint8_t b = src.byte();
    if (b < 128) return edges[b % std::size(edges)];
    // The shift spreads magnitudes. A shift of 60 leaves 0 to 15, while a shift of 0 keeps all 64
    // bits, so the cast can give a negative number.
    return static_cast<std::int64_t>(src.u64() >> src.below(64));
}

inline YamlValue gen_big_int(ByteSource& src) {
    static const char* bigs[] = {"9223372036854775808", "-9223372036854775809", "18446744073709551616",
                                 "123456789012345678901234567890", "-99999999999999999999999999"};
    // Each literal lies outside the int64 range, so it can only be held as a BigInt text.
    return YamlValue::make_big_int(Text::owned(bigs[src.below(std::size(bigs))]));
}

inline const char* gen_tag(ByteSource& src) {
    static const char* tags[] = {"!t", "!", "!<tag:example.com,2000:x>", "!foo/bar", "!e%21", "!<!>"};
    // One byte picks the tag text, which is held by Text::owned at each call site.
    return tags[src.below(std::size(tags))];
}

// A date or a date-time, with or without a zone, that exists.
inline YamlValue gen_timestamp(ByteSource& src) {
    using corvane::decode::TimestampValue;
    // Two bytes are read high then low, taken modulo 9999 and raised by one, which keeps the year
    // in 1..9999. Bytes 0x01, 0x02 give 258, so the year is 259.
    auto year = static_cast<std::int32_t>(1 + (static_cast<std::uint32_t>(src.byte()) << 8 | src.byte()) % 9999);
    auto month = static_cast<std::uint8_t>(1 + src.below(12));
    // Days stop at 28 so that every month and year makes a date that exists.
    auto day = static_cast<std::uint8_t>(1 + src.below(28));
    // An odd byte ends here with a date alone. Otherwise a date-time follows, reading more bytes.
    if (src.byte() & 1) return YamlValue::make_timestamp(TimestampValue::date(year, month, day));
    std::optional<std::int32_t> offset;
    // The offset spans -1439..1439; for example u64() returning 0 gives -1439. When the byte is
    // even, the offset stays empty and the time has no zone.
    if (src.byte() & 1) offset = static_cast<std::int32_t>(src.u64() % 2879) - 1439;
    // An odd byte gives whole seconds. Otherwise the fraction is 0..999999, from u64() modulo one
    // million.
    auto micro = static_cast<std::uint32_t>(src.byte() & 1 ? 0 : src.u64() % 1000000);
    return YamlValue::make_timestamp(TimestampValue::date_time(
        year, month, day, static_cast<std::uint8_t>(src.below(24)), static_cast<std::uint8_t>(src.below(60)),
        static_cast<std::uint8_t>(src.below(60)), micro, offset));
}

// Seven cases. Text is most common: case 5 gives text unless its extra byte is below 64, and case
// 6 always gives text. With allow_nan false, a NaN drawn here is replaced by 0.5.
inline YamlValue gen_scalar(ByteSource& src, bool allow_nan = true) {
    switch (src.below(7)) {
        case 0:
            return YamlValue::make_null();
        case 1:
            return YamlValue::make_bool(src.byte() & 1);
        case 2:
            return YamlValue::make_int(gen_int(src));
        case 3:
            return gen_big_int(src);
        case 4: {
            double d = gen_float(src);
            return YamlValue::make_float(allow_nan || !std::isnan(d) ? d : 0.5);
        }
        case 5:
            if (src.byte() < 64) return gen_timestamp(src);
            return YamlValue::make_string(Text::owned(gen_text(src)));
        default:
            return YamlValue::make_string(Text::owned(gen_text(src)));
    }
}

// Declared ahead because gen_collection and gen_value call each other.
inline YamlValue gen_value(ByteSource& src, int depth);

// Keys: scalars, tuples of scalars, tagged text, and now and then a mapping.
inline YamlValue gen_key(ByteSource& src) {
    switch (src.below(8)) {
        case 0: {
            std::vector<YamlValue> items;
            for (std::size_t i = src.below(3); i > 0; --i) items.push_back(gen_scalar(src));
            return YamlValue::make_sequence(std::move(items));
        }
        case 1:
            return YamlValue::make_tagged(Text::owned(gen_tag(src)),
                                          YamlValue::make_string(Text::owned(gen_text(src))));
        case 2: {
            std::vector<YamlPair> pairs;
            // Inside a braced list the key's gen_scalar runs before the value's, so a given input
            // yields the same pair on every compiler.
            if (src.byte() & 1) pairs.push_back({gen_scalar(src), gen_scalar(src)});
            return YamlValue::make_mapping(std::move(pairs));
        }
        default:
            return gen_scalar(src);
    }
}

inline YamlValue gen_collection(ByteSource& src, int depth, bool mapping) {
    // Up to four children, or at most one below depth 4, which keeps deep trees small.
    std::size_t n = src.below(depth > 4 ? 2 : 5);
    if (mapping) {
        std::vector<YamlPair> pairs;
        for (std::size_t i = 0; i < n; ++i) {
            // The key is drawn before the value, so the key's bytes come first in the stream.
            YamlValue k = gen_key(src);
            pairs.push_back({std::move(k), gen_value(src, depth + 1)});
        }
        return YamlValue::make_mapping(std::move(pairs));
    }
    std::vector<YamlValue> items;
    for (std::size_t i = 0; i < n; ++i) items.push_back(gen_value(src, depth + 1));
    return YamlValue::make_sequence(std::move(items));
}

inline YamlValue gen_value(ByteSource& src, int depth) {
    // From depth 8 on, only choices 0 to 5 are possible, all of them gen_scalar, so recursion
    // stops there. Past the end of input, choice is 0 and the byte test fails, which also yields a
    // scalar.
    std::size_t choice = src.below(depth >= 8 ? 6 : 10);
    // Near the root, lean towards collections so that trees get some size.
    if (depth < 3 && choice < 6 && (src.byte() & 3) != 0) choice = 6 + (choice & 1);
    switch (choice) {
        case 6:
        case 7:
            return gen_collection(src, depth, choice == 6);
        case 8: {
            // Tags stand around text or collections only: a tagged number or null
            // reads back as tagged text, by design of the reader.
            const char* t = gen_tag(src);
            if (src.byte() & 1)
                return YamlValue::make_tagged(Text::owned(t), YamlValue::make_string(Text::owned(gen_text(src))));
            // A tagged collection is made at the same depth. Its children still go one level
            // deeper through gen_collection, and the low bit of one byte picks mapping over
            // sequence.
            return YamlValue::make_tagged(Text::owned(t), gen_collection(src, depth, src.byte() & 1));
        }
        case 9:
            return YamlValue::make_string(Text::owned(gen_text(src)));
        default:
            return gen_scalar(src);
    }
}

// Two bytes decide everything. In the first byte, bit 0 sets the indent, the next bits index the
// width and the high nibble sets the null style. The second byte holds the mode in bits 0-1 and
// one flag in each higher bit.
inline corvane::encode::EmitterSettings gen_settings(ByteSource& src) {
    using namespace corvane::encode;
    EmitterSettings s;
    std::uint8_t a = src.byte(), b = src.byte();
    s.indent = (a & 1) ? 4 : 2;
    static const std::uint64_t widths[] = {0, 0, 1, 20, 40, 80};
    // Width comes from (a >> 1) % 6; 0 is listed twice, so it comes up more often. For example a =
    // 0x23 gives 17 % 6 = 5, so 80, together with indent 4 and null style 2.
    s.width = widths[(a >> 1) % std::size(widths)];
    s.null_style = static_cast<NullStyle>((a >> 4) % 3);
    // Mode uses the two low bits modulo 3, so the value 3 wraps to mode 0.
    s.mode = static_cast<ResolveMode>((b & 3) % 3);
    s.sort_keys = b & 4;
    s.flow_style = b & 8;
    s.explicit_start = b & 16;
    s.explicit_end = b & 32;
    // Double quotes are preferred when bit 6 is clear, the reverse of the other flags.
    s.prefer_double_quotes = !(b & 64);
    s.indentless_sequences = b & 128;
    return s;
}

// Equality for round trips: floats by bit pattern (NaN equal to NaN, 0.0 apart
// from -0.0), and the one Int that a reader gives back as a BigInt (-2**63, whose
// magnitude does not fit) counted equal to that BigInt.
inline bool same_value(const YamlValue& a, const YamlValue& b) {
    // When kinds differ, i points at whichever side is the Int, and g at the other. If neither
    // side is an Int, i lands on b and the check fails.
    if (a.kind() != b.kind()) {
        const YamlValue* i = a.is(ValueKind::Int) ? &a : &b;
        const YamlValue* g = a.is(ValueKind::Int) ? &b : &a;
        return i->is(ValueKind::Int) && g->is(ValueKind::BigInt) &&
               i->as_int() == std::numeric_limits<std::int64_t>::min() && g->text() == "-9223372036854775808";
    }
    switch (a.kind()) {
        case ValueKind::Null:
            return true;
        case ValueKind::Bool:
            return a.as_bool() == b.as_bool();
        case ValueKind::Int:
            return a.as_int() == b.as_int();
        case ValueKind::Float:
            // Any two NaNs match whatever their payload; every other float must match bit for bit.
            return (std::isnan(a.as_float()) && std::isnan(b.as_float())) ||
                   std::bit_cast<std::uint64_t>(a.as_float()) == std::bit_cast<std::uint64_t>(b.as_float());
        case ValueKind::BigInt:
        case ValueKind::String:
            return a.text() == b.text();
        case ValueKind::Timestamp:
            return a.as_timestamp() == b.as_timestamp();
        case ValueKind::Sequence: {
            if (a.items().size() != b.items().size()) return false;
            for (std::size_t i = 0; i < a.items().size(); ++i)
                if (!same_value(a.items()[i], b.items()[i])) return false;
            return true;
        }
        case ValueKind::Mapping: {
            if (a.pairs().size() != b.pairs().size()) return false;
            for (std::size_t i = 0; i < a.pairs().size(); ++i)
                if (!same_value(a.pairs()[i].key, b.pairs()[i].key) ||
                    !same_value(a.pairs()[i].value, b.pairs()[i].value))
                    return false;
            return true;
        }
        case ValueKind::Shared:
            // Shared values are compared by the value they hold, not by which node they are.
            return same_value(a.shared().value, b.shared().value);
        case ValueKind::Tagged:
            return a.tag() == b.tag() && same_value(a.inner(), b.inner());
    }
    // Reached only for a kind outside the listed enumerators.
    return false;
}

}  // namespace encode_test

namespace encode_test {

// The tree as a writer with these settings lays it out: with sort_keys every
// mapping (keys' own mappings too) in key order.
// What the compatible mode reads for a scalar under the non-specific tag "!": the text
// read as if it were plain, as PyYAML reads it.
inline YamlValue compat_plain_reading(const YamlValue& inner) {
    namespace resolver = corvane::resolver;
    // Only string inners can change. Any other kind is returned as a copy, so it keeps its kind.
    if (!inner.is(ValueKind::String)) return inner.clone();
    std::string_view text = inner.text().view();
    // The text is resolved in Yaml11Compat mode as a plain scalar under tag "!". Null, bool, int,
    // big int and float readings replace the string.
    auto v = resolver::resolve_plain_owned(resolver::ResolveMode::Yaml11Compat, text, resolver::plain_style, "!");
    switch (v.kind) {
        case resolver::ScalarKind::Null:
            return YamlValue::make_null();
        case resolver::ScalarKind::Bool:
            return YamlValue::make_bool(v.boolean);
        case resolver::ScalarKind::Int:
            return YamlValue::make_int(v.integer);
        case resolver::ScalarKind::BigInt:
            return YamlValue::make_big_int(Text::owned(std::move(v.text)));
        case resolver::ScalarKind::Float:
            return YamlValue::make_float(v.floating);
        case resolver::ScalarKind::Str:
            break;
    }
    // Timestamp rules are checked only after the resolver calls the text a string, and use the
    // PyyamlImplicit rules.
    if (auto t = resolver::parse_timestamp(text, resolver::TimestampRules::PyyamlImplicit))
        return YamlValue::make_timestamp(*t);
    return inner.clone();
}

// Rebuilds the tree rather than changing it. Mapping entries are reordered by sorted_entries under
// the settings, and keys are rewritten too, so a mapping used as a key is ordered as well.
inline YamlValue as_written(const YamlValue& v, const corvane::encode::EmitterSettings& s) {
    switch (v.kind()) {
        case ValueKind::Sequence: {
            std::vector<YamlValue> items;
            for (const auto& item : v.items()) items.push_back(as_written(item, s));
            return YamlValue::make_sequence(std::move(items));
        }
        case ValueKind::Mapping: {
            std::vector<const YamlPair*> order;
            corvane::encode::sorted_entries(s, v.pairs(), order);
            std::vector<YamlPair> pairs;
            for (const YamlPair* p : order) pairs.push_back({as_written(p->key, s), as_written(p->value, s)});
            return YamlValue::make_mapping(std::move(pairs));
        }
        case ValueKind::Tagged: {
            const YamlValue& inner = v.inner();
            // Only a non-collection, untagged inner counts as a scalar; a tag around a collection
            // or another tag is kept.
            bool scalar =
                !inner.is(ValueKind::Sequence) && !inner.is(ValueKind::Mapping) && !inner.is(ValueKind::Tagged);
            // In compat mode, the tag "!" around a scalar is dropped: the value becomes what
            // compat_plain_reading gives.
            if (s.mode == corvane::resolver::ResolveMode::Yaml11Compat &&
                corvane::resolver::is_non_specific_tag(v.tag().view()) && scalar)
                return compat_plain_reading(inner);
            return YamlValue::make_tagged(v.tag(), as_written(inner, s));
        }
        case ValueKind::Timestamp:
            // YAML 1.2 has no timestamps: there the text is a string.
            if (s.mode == corvane::encode::ResolveMode::Yaml12)
                return YamlValue::make_string(Text::owned(corvane::resolver::format_timestamp(v.as_timestamp())));
            // In the other modes the timestamp stays as it is.
            return v.clone();
        default:
            return v.clone();
    }
}

}  // namespace encode_test

#include <optional>

#include "encode/float_text.hpp"

namespace encode_test {

// What a JSON reader should find in the JSON text of `v`: tags looked through,
// non-finite floats as null, every key as text, members sorted by key text when
// asked. Nothing when some key is a collection (the writer refuses those).
inline std::optional<YamlValue> as_json(const YamlValue& v, bool sort) {
    // Tags are looked through at any nesting depth before the kind is checked.
    const YamlValue* x = &v;
    while (x->is(ValueKind::Tagged)) x = &x->inner();
    switch (x->kind()) {
        case ValueKind::Float:
            // Infinities and NaN all become null.
            return std::isfinite(x->as_float()) ? YamlValue::make_float(x->as_float()) : YamlValue::make_null();
        case ValueKind::Sequence: {
            std::vector<YamlValue> items;
            for (const auto& item : x->items()) {
                auto j = as_json(item, sort);
                // A key failure anywhere below makes the whole result empty.
                if (!j) return std::nullopt;
                items.push_back(std::move(*j));
            }
            return YamlValue::make_sequence(std::move(items));
        }
        case ValueKind::Mapping: {
            std::vector<YamlPair> pairs;
            for (const auto& p : x->pairs()) {
                const YamlValue* k = &p.key;
                while (k->is(ValueKind::Tagged)) k = &k->inner();
                std::string text;
                switch (k->kind()) {
                    case ValueKind::Null:
                        text = "null";
                        break;
                    case ValueKind::Bool:
                        text = k->as_bool() ? "true" : "false";
                        break;
                    case ValueKind::Int:
                        text = std::to_string(k->as_int());
                        break;
                    case ValueKind::Float:
                        // Every non-finite key becomes the text "null", the same text as a null
                        // key, so duplicate member names can result.
                        text = std::isfinite(k->as_float()) ? corvane::encode::format_float(k->as_float()) : "null";
                        break;
                    case ValueKind::BigInt:
                    case ValueKind::String:
                        // BigInt keys keep their stored text exactly, for example "+12_3".
                        text = std::string(k->text().view());
                        break;
                    case ValueKind::Timestamp:
                        text = corvane::resolver::format_timestamp(k->as_timestamp());
                        break;
                    default:
                        // Sequence and mapping keys give no result at all.
                        return std::nullopt;
                }
                auto j = as_json(p.value, sort);
                if (!j) return std::nullopt;
                pairs.push_back({YamlValue::make_string(Text::owned(std::move(text))), std::move(*j)});
            }
            // Sorting compares the key texts byte by byte after conversion, so "10" < "9" < "B" <
            // "a". The sort is stable, so equal keys keep their stored order.
            if (sort)
                corvane::encode::stable_merge_sort(pairs, [](const YamlPair& a, const YamlPair& b) {
                    return a.key.text().view() < b.key.text().view();
                });
            return YamlValue::make_mapping(std::move(pairs));
        }
        case ValueKind::Timestamp:
            return YamlValue::make_string(Text::owned(corvane::resolver::format_timestamp(x->as_timestamp())));
        default:
            return x->clone();
    }
}

// DEL, C1 controls (other than U+0085) and U+FFFE/U+FFFF: JSON text may hold them,
// a YAML stream may not.
inline bool yaml_refuses_some_character(std::string_view s) {
    // Scans UTF-8 bytes. The lead byte 0xC2 with a second byte from 0x80 to 0x9F encodes
    // U+0080..U+009F, and 0xEF 0xBF 0xBE/0xBF encodes U+FFFE/U+FFFF.
    for (std::size_t i = 0; i < s.size(); ++i) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b == 0x7F) return true;
        // The length checks keep the look-ahead inside s; a lead byte at the very end is simply
        // skipped.
        if (b == 0xC2 && i + 1 < s.size()) {
            auto c = static_cast<unsigned char>(s[i + 1]);
            // U+0085 (0xC2 0x85) is left out, so it alone among these controls passes.
            if (c >= 0x80 && c <= 0x9F && c != 0x85) return true;
        }
        if (b == 0xEF && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0xBF &&
            static_cast<unsigned char>(s[i + 2]) >= 0xBE)
            return true;
    }
    // Also reached for empty text.
    return false;
}

}  // namespace encode_test
