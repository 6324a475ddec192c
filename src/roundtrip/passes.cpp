// The tree passes. All four walk the same order: a node, then its items, or each
// entry's key subtree and then its value subtree. They resolve scalars with the tag
// as written and never change anything but scalar texts (the upgrade).
#include "roundtrip/passes.hpp"

#include <bit>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "common/hash.hpp"
#include "common/recursion.hpp"
#include "common/text.hpp"
#include "encode/float_text.hpp"
#include "roundtrip/messages.hpp"
#include "roundtrip/scalar_style.hpp"
#include "roundtrip/values.hpp"
#include "walk/messages.hpp"

namespace corvane::roundtrip {

using resolver::ResolvedKind;
using resolver::ResolvedScalar;

namespace {

resolver::OptionalTag tag_of(const YamlNode& node) {
    if (const auto& t = node.tag()) return std::string_view(*t);
    return std::nullopt;
}

// A Null node reads as an empty plain scalar (its text is empty).
ResolvedScalar resolve(ResolveMode mode, const YamlNode& node) {
    return resolver::resolve_scalar(mode, node.text(), node.scalar_style(), tag_of(node));
}

// The decimal text of a BigInt verdict, read as a number: converted digits for prefixed
// and leading-zero forms, else the text as written without "+" and "_".
std::string big_int_text(std::string_view text) {
    if (auto decimal = resolver::prefixed_int_to_decimal(text)) return *decimal;
    std::string digits;
    digits.reserve(text.size());
    for (char c : text)
        if (c != '+' && c != '_') digits.push_back(c);
    return digits;
}

void append_fingerprint(std::string& out, const YamlNode& node, ResolveMode mode) {
    guarded([&] {
        switch (node.kind()) {
            case NodeKind::Null:
                // A tagged empty node converts to the empty text read under its tag
                // ("!!str" alone is ""), so it is fingerprinted as that scalar.
                if (!node.tag()) {
                    out += "null";
                    return;
                }
                break;
            case NodeKind::Alias:
                out += "alias:";
                out += node.text();
                return;
            case NodeKind::Sequence: {
                out += "seq:[";
                bool first = true;
                for (const auto& item : node.items()) {
                    if (!first) out += ',';
                    first = false;
                    append_fingerprint(out, item, mode);
                }
                out += ']';
                return;
            }
            case NodeKind::Mapping: {
                out += "map:{";
                bool first = true;
                for (const auto& e : node.entries()) {
                    if (!first) out += ',';
                    first = false;
                    append_fingerprint(out, e.key, mode);
                    out += '=';
                    append_fingerprint(out, e.value, mode);
                }
                out += '}';
                return;
            }
            case NodeKind::Scalar:
                break;
        }
        ResolvedScalar r = resolve(mode, node);
        switch (r.kind) {
            case ResolvedKind::Null:
                out += "null";
                return;
            case ResolvedKind::Bool:
                out += r.boolean ? "n:1" : "n:0";
                return;
            case ResolvedKind::Int:
                out += format("n:{}", r.integer);
                return;
            case ResolvedKind::BigInt:
                out += "n:";
                out += big_int_text(node.text());
                return;
            case ResolvedKind::Float: {
                double d = r.floating;
                // Integral floats equal the integer of the same value, whatever its size.
                if (std::isfinite(d) && d == std::trunc(d)) {
                    out += "n:";
                    if (d >= -9223372036854775808.0 && d < 9223372036854775808.0) {
                        out += format("{}", static_cast<std::int64_t>(d));
                    } else {
                        out += integral_double_text(d);
                    }
                    return;
                }
                out += format("f:{}", std::bit_cast<std::uint64_t>(d));
                return;
            }
            case ResolvedKind::Str:
                out += "s:";
                out += node.text();
                return;
            case ResolvedKind::Merge:
                out += "s:<<";
                return;
        }
    });
}

bool from_secret(const YamlNode& node) { return node.source() && node.source()->tag == "!secret"; }

// The shared duplicate walk; `on_duplicate(key, secret)` returns false to stop the
// walk. `secret` holds below a node a !secret produced.
template <class OnDuplicate>
bool duplicate_walk(const YamlNode& node, ResolveMode mode, OnDuplicate& on_duplicate, bool secret = false) {
    secret = secret || from_secret(node);
    return guarded([&]() -> bool {
        if (node.kind() == NodeKind::Sequence) {
            for (const auto& item : node.items())
                if (!duplicate_walk(item, mode, on_duplicate, secret)) return false;
        } else if (node.kind() == NodeKind::Mapping) {
            std::unordered_set<std::string, TextHash, std::equal_to<>> seen;
            for (const auto& e : node.entries()) {
                // Merge keys may repeat; a quoted "<<" is an ordinary key, as on every road.
                if (!is_merge_key(e.key) && !seen.insert(key_fingerprint(e.key, mode)).second) {
                    if (!on_duplicate(e.key, secret)) return false;
                }
                if (!duplicate_walk(e.key, mode, on_duplicate, secret)) return false;
                if (!duplicate_walk(e.value, mode, on_duplicate, secret)) return false;
            }
        }
        return true;
    });
}

// " in {file}" for a position in a file other than the main text, when known.
std::string file_suffix(const Span& span, std::span<const std::string> files) {
    if (span.file_id == 0 || span.file_id >= files.size()) return {};
    return format(messages::in_file, files[span.file_id]);
}

template <class Visit>
void scalar_walk(const YamlNode& node, Visit& visit) {
    // A secret's text must never reach a log record or a message: what a !secret
    // produced is passed over whole.
    if (from_secret(node)) return;
    guarded([&] {
        switch (node.kind()) {
            case NodeKind::Scalar:
                visit(node);
                break;
            case NodeKind::Sequence:
                for (const auto& item : node.items()) scalar_walk(item, visit);
                break;
            case NodeKind::Mapping:
                for (const auto& e : node.entries()) {
                    scalar_walk(e.key, visit);
                    scalar_walk(e.value, visit);
                }
                break;
            default:
                break;
        }
    });
}

// Kinds as the upgrade compares them: the merge key's reading counts as a string.
ResolvedKind upgrade_kind(const ResolvedScalar& r) {
    return r.kind == ResolvedKind::Merge ? ResolvedKind::Str : r.kind;
}

void upgrade_scalar(YamlNode& node, ResolveMode mode) {
    if (node.scalar_style() != ScalarStyle::Plain) return;
    ResolvedScalar a = resolve(mode, node);
    ResolvedScalar b = resolver::resolve_scalar(ResolveMode::Yaml12, node.text(), node.scalar_style(), tag_of(node));
    ResolvedKind ka = upgrade_kind(a), kb = upgrade_kind(b);
    std::optional<std::string> text;
    auto a_text = [&]() -> std::string {
        switch (ka) {
            case ResolvedKind::Null:
                return "null";
            case ResolvedKind::Bool:
                return a.boolean ? "true" : "false";
            case ResolvedKind::Int:
                return format("{}", a.integer);
            case ResolvedKind::BigInt:
                return big_int_text(node.text());
            case ResolvedKind::Float:
                return encode::format_float(a.floating);
            default:
                return std::string(node.text());
        }
    };
    if (ka == kb) {
        bool differ = false;
        switch (ka) {
            case ResolvedKind::Bool:
                differ = a.boolean != b.boolean;
                break;
            case ResolvedKind::Int:
                differ = a.integer != b.integer;
                break;
            case ResolvedKind::BigInt:
                differ = false;
                break;  // same text, read the same way
            case ResolvedKind::Float:
                differ = !(a.floating == b.floating);
                break;
            default:
                break;
        }
        if (differ) text = a_text();
    } else if (ka != ResolvedKind::Str) {
        text = a_text();
    } else if (!node.tag()) {
        // A string under the load's rules that YAML 1.2 reads as something else: quote
        // it, so it stays a string. (With a tag, the tag decides whatever the quoting.)
        node.set_scalar(std::string(node.text()),
                        single_quotes_carry(node.text()) ? ScalarStyle::SingleQuoted : ScalarStyle::DoubleQuoted);
        node.comments.modified = true;
        return;
    }
    if (text) {
        node.set_scalar(std::move(*text), ScalarStyle::Plain);
        node.comments.modified = true;
    }
}

void upgrade_walk(YamlNode& node, ResolveMode mode) {
    guarded([&] {
        switch (node.kind()) {
            case NodeKind::Scalar:
                upgrade_scalar(node, mode);
                break;
            case NodeKind::Sequence:
                for (auto& item : node.items()) upgrade_walk(item, mode);
                break;
            case NodeKind::Mapping:
                for (auto& e : node.entries()) {
                    upgrade_walk(e.key, mode);
                    upgrade_walk(e.value, mode);
                }
                break;
            default:
                break;
        }
    });
}

}  // namespace

std::string key_fingerprint(const YamlNode& node, ResolveMode mode) {
    std::string out;
    append_fingerprint(out, node, mode);
    return out;
}

std::string duplicate_key_text(const YamlNode& key) {
    if (key.kind() == NodeKind::Scalar) return std::string(key.text());
    return debug_text_kind(key);
}

std::optional<DuplicateKeyError> first_duplicate_key_error(std::span<const YamlNode> roots, ResolveMode mode) {
    std::optional<DuplicateKeyError> found;
    auto on_duplicate = [&](const YamlNode& key, bool secret) {
        std::string shown = secret ? std::string(messages::secret_placeholder) : duplicate_key_text(key);
        found = DuplicateKeyError{format(walk::messages::duplicate_key, shown), key.span};
        return false;
    };
    for (const auto& root : roots)
        if (!duplicate_walk(root, mode, on_duplicate)) break;
    return found;
}

std::vector<std::string> duplicate_key_warnings(std::span<const YamlNode> roots, ResolveMode mode,
                                                std::span<const std::string> files) {
    std::vector<std::string> out;
    auto on_duplicate = [&](const YamlNode& key, bool secret) {
        std::string shown = secret ? std::string(messages::secret_placeholder) : duplicate_key_text(key);
        // The file goes with the position, before the closing clause.
        std::string column = format("{}", key.span.column + 1ull) + file_suffix(key.span, files);
        out.push_back(format(walk::messages::duplicate_key_warning, shown, key.span.line + 1ull, column));
        return true;
    };
    for (const auto& root : roots) duplicate_walk(root, mode, on_duplicate);
    return out;
}

std::vector<std::string> yaml11_warnings(std::span<const YamlNode> roots, ResolveMode mode,
                                         std::span<const std::string> files) {
    std::vector<std::string> out;
    auto visit = [&](const YamlNode& node) {
        auto diff = resolver::version_difference(mode, node.text(), node.scalar_style(), tag_of(node));
        if (!diff) return;
        out.push_back(format(walk::messages::version_warning, node.text(), diff->first, diff->second,
                             node.span.line + 1ull, node.span.column + 1ull) +
                      file_suffix(node.span, files));
    };
    for (const auto& root : roots) scalar_walk(root, visit);
    return out;
}

void upgrade_plain_scalars(YamlNode& node, ResolveMode mode) { upgrade_walk(node, mode); }

std::string integral_double_text(double value) {
    if (!std::isfinite(value)) return "0";
    bool negative = std::signbit(value) && value != 0;
    double mag = std::fabs(value);
    int exp = 0;
    double frac = std::frexp(mag, &exp);  // mag = frac * 2^exp, frac in [0.5, 1)
    // mag = mantissa * 2^(exp - 53) with a 53-bit integer mantissa.
    auto mantissa = static_cast<std::uint64_t>(std::ldexp(frac, 53));
    int shift = exp - 53;
    if (shift < 0) {
        mantissa >>= -shift;  // integral, so no bits are lost
        shift = 0;
    }
    // Little-endian limbs of base 10^9, doubled `shift` times.
    std::vector<std::uint32_t> limbs;
    while (mantissa > 0) {
        limbs.push_back(static_cast<std::uint32_t>(mantissa % 1000000000u));
        mantissa /= 1000000000u;
    }
    for (int i = 0; i < shift; ++i) {
        std::uint32_t carry = 0;
        for (auto& limb : limbs) {
            std::uint64_t v = std::uint64_t(limb) * 2 + carry;
            limb = static_cast<std::uint32_t>(v % 1000000000u);
            carry = static_cast<std::uint32_t>(v / 1000000000u);
        }
        if (carry) limbs.push_back(carry);
    }
    if (limbs.empty()) return "0";
    std::string out = negative ? "-" : "";
    out += format("{}", limbs.back());
    for (std::size_t i = limbs.size() - 1; i-- > 0;) {
        std::string part = format("{}", limbs[i]);
        out.append(9 - part.size(), '0');
        out += part;
    }
    return out;
}

}  // namespace corvane::roundtrip
