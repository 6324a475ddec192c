// Fingerprint and canonical key texts. Both walk keys recursively under the stack
// guard; BigInt text is compared as a number would be, without "+" and "_".
#include "decode/keys.hpp"

#include <charconv>
#include <cmath>
#include <cstring>

#include "common/recursion.hpp"
#include "decode/decoder.hpp"
#include "resolver/timestamp.hpp"

namespace corvane::decode {

namespace {

template <class T>
void append_number(std::string& out, T v) {
    // Thirty-two bytes hold any 64-bit integer in decimal, so to_chars has room for every type
    // passed here.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

// Copies the bit pattern, so doubles that compare equal but differ in bits, like 0.0 and -0.0, or
// NaNs with different payloads, stay apart.
std::uint64_t bits_of(double d) noexcept {
    std::uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    return bits;
}

// A BigInt as it reads as a number: "+" and "_" carry no meaning.
void append_big_int(std::string& out, std::string_view text) {
    // Drops one leading '+' and every '_': "+1_000" appends "1000", and a '-' is kept.
    std::size_t i = (!text.empty() && text[0] == '+') ? 1 : 0;
    for (; i < text.size(); ++i)
        if (text[i] != '_') out.push_back(text[i]);
}

}  // namespace

// Gives keys that count as equal the same text: Bool uses the "n:" form shared with Int and
// BigInt, so true, 1 and 1.0 all write "n:1", and a String writes its length first, so "ab" is
// "s:2:ab" and a comma inside it cannot end a collection early.
void key_fingerprint_text(std::string& out, const YamlValue& value) {
    switch (value.kind()) {
        case ValueKind::Null:
            out.append("null");
            return;
        case ValueKind::Bool:
            out.append(value.as_bool() ? "n:1" : "n:0");
            return;
        case ValueKind::Int:
            out.append("n:");
            append_number(out, value.as_int());
            return;
        case ValueKind::BigInt:
            out.append("n:");
            append_big_int(out, value.text().view());
            return;
        case ValueKind::Float: {
            double d = value.as_float();
            // Integral doubles in the int64 range meet the integers a dict would equate them with.
            if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
                // The cast is done only inside [-2^63, 2^63), the top excluded since 2^63 has no
                // int64; 3.0 and -0.0 give "n:3" and "n:0", while 0.5, infinities and NaN take the
                // bit form.
                out.append("n:");
                append_number(out, static_cast<std::int64_t>(d));
            } else {
                out.append("f:");
                append_number(out, bits_of(d));
            }
            return;
        }
        case ValueKind::String:
            out.append("s:");
            append_number(out, value.text().size());
            out.push_back(':');
            out.append(value.text().view());
            return;
        case ValueKind::Timestamp:
            out.append("ts:");
            resolver::format_timestamp(out, value.as_timestamp());
            return;
        case ValueKind::Sequence: {
            out.append("seq:[");
            bool first = true;
            for (auto& item : value.items()) {
                if (!first) out.push_back(',');
                first = false;
                // Each nested step goes through guarded, the stack guard; [1, "a"] writes
                // "seq:[n:1,s:1:a]".
                guarded([&] { key_fingerprint_text(out, item); });
            }
            out.push_back(']');
            return;
        }
        case ValueKind::Mapping: {
            out.append("map:{");
            bool first = true;
            for (auto& pair : value.pairs()) {
                if (!first) out.push_back(',');
                first = false;
                // Pairs keep their order, so {a: 1, b: 2} and {b: 2, a: 1} give different texts.
                guarded([&] { key_fingerprint_text(out, pair.key); });
                out.push_back('=');
                guarded([&] { key_fingerprint_text(out, pair.value); });
            }
            out.push_back('}');
            return;
        }
        case ValueKind::Shared:
            // A Shared box is looked through, so an anchored key and its alias give the same text
            // as the plain value.
            key_fingerprint_text(out, value.shared().value);
            return;
        case ValueKind::Tagged:
            // A custom tag makes no other key ("!a k" and "!b k" are one), for duplicates
            // and merges alike: the node trees judge keys so, and every road must agree.
            if (is_custom_tag(value.tag().view())) {
                guarded([&] { key_fingerprint_text(out, value.inner()); });
                return;
            }
            // Any other tag keeps the key apart from the same value untagged.
            out.append("t:");
            out.append(value.tag().view());
            out.push_back(':');
            guarded([&] { key_fingerprint_text(out, value.inner()); });
            return;
    }
}

std::string key_fingerprint_text(const YamlValue& value) {
    std::string out;
    key_fingerprint_text(out, value);
    return out;
}

// Writes a text that tells kinds apart, unlike the fingerprint: each kind opens with its own
// digit, Bool, Int and Float never meet, and custom tags are kept; [1, "a"] gives "7:2:2:1;5:1:a"
// and {a: null} gives "8:1:5:1:a0".
void key_canonical_text(std::string& out, const YamlValue& value) {
    switch (value.kind()) {
        case ValueKind::Null:
            out.push_back('0');
            return;
        case ValueKind::Bool:
            out.append(value.as_bool() ? "11" : "10");
            return;
        case ValueKind::Int:
            out.append("2:");
            append_number(out, value.as_int());
            out.push_back(';');
            return;
        case ValueKind::BigInt:
            out.append("3:");
            append_big_int(out, value.text().view());
            out.push_back(';');
            return;
        case ValueKind::Float:
            out.append("4:");
            // Floats are written by bits, so 0.0 and -0.0 differ here although they meet in the
            // fingerprint.
            append_number(out, bits_of(value.as_float()));
            out.push_back(';');
            return;
        case ValueKind::String:
            out.append("5:");
            append_number(out, value.text().size());
            out.push_back(':');
            out.append(value.text().view());
            return;
        case ValueKind::Timestamp:
            out.append("9:");
            resolver::format_timestamp(out, value.as_timestamp());
            out.push_back(';');
            return;
        case ValueKind::Sequence:
            out.append("7:");
            // The count prefix marks where a collection ends, since its items carry no separators.
            append_number(out, value.items().size());
            out.push_back(':');
            for (auto& item : value.items()) guarded([&] { key_canonical_text(out, item); });
            return;
        case ValueKind::Mapping:
            out.append("8:");
            append_number(out, value.pairs().size());
            out.push_back(':');
            for (auto& pair : value.pairs()) {
                guarded([&] { key_canonical_text(out, pair.key); });
                guarded([&] { key_canonical_text(out, pair.value); });
            }
            return;
        case ValueKind::Shared:
            key_canonical_text(out, value.shared().value);
            return;
        case ValueKind::Tagged:
            out.append("6:");
            // The tag's length tells where the tag ends and the inner text begins.
            append_number(out, value.tag().size());
            out.push_back(':');
            out.append(value.tag().view());
            guarded([&] { key_canonical_text(out, value.inner()); });
            return;
    }
}

// Builds the key that marks a merge; both texts are borrowed rather than owned.
YamlValue merge_key_value() {
    return YamlValue::make_tagged(Text::borrowed(merge_tag), YamlValue::make_string(Text::borrowed("<<")));
}

// Tests the tag alone; the inner value is not looked at.
bool is_merge_marker(const YamlValue& value) noexcept {
    return value.kind() == ValueKind::Tagged && value.tag().view() == merge_tag;
}

}  // namespace corvane::decode
