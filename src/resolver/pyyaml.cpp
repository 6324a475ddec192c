// The compatible mode: scalars read exactly as PyYAML's safe loader reads them. The
// shapes follow PyYAML's implicit resolvers (its regular expressions, matched here by
// hand in one pass), the values follow its constructors, including how it sums
// base-60 floats. Where PyYAML's constructor raises, the scalar stays a string.
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "resolver/digits.hpp"
#include "resolver/resolve.hpp"
#include "resolver/tags.hpp"

namespace corvane::resolver {

namespace {

bool is_sign(char c) noexcept { return c == '+' || c == '-'; }

// Skips [0-9_]* from `i`.
std::size_t skip_digits_underscores(std::string_view s, std::size_t i) noexcept {
    while (i < s.size() && (is_digit(s[i]) || s[i] == '_')) ++i;
    return i;
}

// One or more ":" pieces of PyYAML's base-60 shape, ":[0-5]?[0-9]", from `i`; returns
// the position after them, or npos when the first is malformed. A run of digits after
// ":" is taken whole: the pattern cannot stop inside it.
std::size_t skip_sexagesimal_pieces(std::string_view s, std::size_t i) noexcept {
    bool any = false;
    while (i < s.size() && s[i] == ':') {
        std::size_t start = ++i;
        while (i < s.size() && is_digit(s[i])) ++i;
        std::size_t len = i - start;
        if (len == 0 || len > 2 || (len == 2 && s[start] > '5')) return std::string_view::npos;
        any = true;
    }
    return any ? i : std::string_view::npos;
}

// [eE][-+][0-9]+ then the end, or just the end.
bool exponent_then_end(std::string_view s, std::size_t i) noexcept {
    if (i == s.size()) return true;
    if (s[i] != 'e' && s[i] != 'E') return false;
    if (++i >= s.size() || !is_sign(s[i])) return false;
    std::size_t start = ++i;
    while (i < s.size() && is_digit(s[i])) ++i;
    return i > start && i == s.size();
}

// PyYAML's implicit float pattern.
bool float_shape(std::string_view s) noexcept {
    if (s.empty()) return false;
    if (equals_any(s, ".nan", ".NaN", ".NAN")) return true;
    std::size_t i = is_sign(s[0]) ? 1 : 0;
    std::string_view body = s.substr(i);
    if (equals_any(body, ".inf", ".Inf", ".INF")) return true;
    if (i == 0 && s[0] == '.')  // no sign before a leading "."
        return s.size() > 1 && is_digit(s[1]) && exponent_then_end(s, skip_digits_underscores(s, 2));
    if (i >= s.size() || !is_digit(s[i])) return false;
    i = skip_digits_underscores(s, i + 1);
    if (i < s.size() && s[i] == ':') {
        i = skip_sexagesimal_pieces(s, i);
        if (i == std::string_view::npos || i >= s.size() || s[i] != '.') return false;
        return skip_digits_underscores(s, i + 1) == s.size();
    }
    if (i >= s.size() || s[i] != '.') return false;
    return exponent_then_end(s, skip_digits_underscores(s, i + 1));
}

// PyYAML's implicit int pattern.
bool int_shape(std::string_view s) noexcept {
    std::size_t i = !s.empty() && is_sign(s[0]) ? 1 : 0;
    if (i >= s.size()) return false;
    std::string_view body = s.substr(i);
    auto rest_of = [&](std::size_t from, bool (*pred)(char) noexcept) {
        if (from >= body.size()) return false;
        for (std::size_t k = from; k < body.size(); ++k)
            if (body[k] != '_' && !pred(body[k])) return false;
        return true;
    };
    if (body[0] == '0') {
        if (body.size() == 1) return true;
        if (body[1] == 'b') return rest_of(2, [](char c) noexcept { return c == '0' || c == '1'; });
        if (body[1] == 'x') return rest_of(2, is_hex);
        return rest_of(1, [](char c) noexcept { return c >= '0' && c <= '7'; });
    }
    if (!is_digit(body[0])) return false;
    std::size_t j = skip_digits_underscores(body, 1);
    if (j == body.size()) return true;
    return body[j] == ':' && skip_sexagesimal_pieces(body, j) == body.size();
}

// read_magnitude for PyYAML's int(): a value past the int64 maximum (even past 64
// bits) is kept as a value above it, so the caller can tell a big integer from text
// that is no number.
std::optional<std::uint64_t> read_saturating(std::string_view digits, int base) noexcept {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (r.ptr != digits.data() + digits.size()) return std::nullopt;
    if (r.ec == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
    if (r.ec != std::errc()) return std::nullopt;
    return value;
}

// Python's float() on one piece, for the texts PyYAML hands it: ASCII blanks around,
// then the decimal syntax shared by every mode (which takes inf, infinity and nan).
std::optional<double> python_float(std::string_view s) noexcept {
    constexpr std::string_view blanks = " \t\n\r\f\v";
    std::size_t a = s.find_first_not_of(blanks);
    if (a == std::string_view::npos) return std::nullopt;
    s = s.substr(a, s.find_last_not_of(blanks) - a + 1);
    return parse_standard_float(s);
}

// float(60 ** k) as Python computes it: the exact power rounded once. 60^k is
// 15^k * 4^k, and 15^k is exact in 128 bits up to k = 32; beyond that (33 pieces and
// more) the repeated product is close enough. Nothing when Python would overflow.
std::optional<double> power_of_sixty(std::size_t k) noexcept {
    if (k <= 32) {
        unsigned __int128 p = 1;
        for (std::size_t i = 0; i < k; ++i) p *= 15;
        return std::ldexp(static_cast<double>(p), static_cast<int>(2 * k));
    }
    double v = std::pow(60.0, static_cast<double>(k));
    if (std::isinf(v)) return std::nullopt;
    return v;
}

}  // namespace

std::optional<double> pyyaml_float(std::string_view text) {
    std::string storage;
    std::string_view stripped = strip_underscores(text, storage);
    if (stripped.data() != storage.data()) storage.assign(stripped);
    for (char& c : storage)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    std::string_view value = storage;
    if (value.empty()) return std::nullopt;
    double sign = value[0] == '-' ? -1.0 : 1.0;
    if (is_sign(value[0])) value.remove_prefix(1);
    if (value == ".inf") return sign * std::numeric_limits<double>::infinity();
    if (value == ".nan") return std::numeric_limits<double>::quiet_NaN();
    if (value.find(':') == std::string_view::npos) {
        auto f = python_float(value);
        if (!f) return std::nullopt;
        return sign * *f;
    }
    // PyYAML sums the pieces from the last one up, each times float(60 ** k).
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        std::size_t colon = value.find(':', start);
        pieces.push_back(value.substr(start, colon == std::string_view::npos ? colon : colon - start));
        if (colon == std::string_view::npos) break;
        start = colon + 1;
    }
    double sum = 0.0;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        auto piece = python_float(pieces[pieces.size() - 1 - k]);
        auto base = power_of_sixty(k);
        if (!piece || !base) return std::nullopt;
        sum += *piece * *base;
    }
    return sign * sum;
}

ResolvedScalar pyyaml_int(std::string_view text) {
    std::string storage;
    std::string_view value = strip_underscores(text, storage);
    if (value.empty()) return ResolvedScalar::str();
    bool negative = value[0] == '-';
    if (is_sign(value[0])) value.remove_prefix(1);
    if (value == "0") return ResolvedScalar::of_int(0);
    std::optional<std::uint64_t> magnitude;
    if (value.starts_with("0b")) {
        if (!all_of(value.substr(2), is_bin)) return ResolvedScalar::str();
        magnitude = read_saturating(value.substr(2), 2);
    } else if (value.starts_with("0x")) {
        if (!all_of(value.substr(2), is_hex)) return ResolvedScalar::str();
        magnitude = read_saturating(value.substr(2), 16);
    } else if (!value.empty() && value[0] == '0') {
        // int(value, 8) also takes an "0o" prefix.
        std::string_view digits = value.size() > 2 && (value[1] == 'o' || value[1] == 'O') ? value.substr(2) : value;
        if (!all_of(digits, is_oct)) return ResolvedScalar::str();
        magnitude = read_saturating(digits, 8);
    } else if (value.find(':') != std::string_view::npos) {
        std::uint64_t total = 0;
        bool big = false;
        std::size_t start = 0;
        while (true) {
            std::size_t colon = value.find(':', start);
            std::string_view piece = value.substr(start, colon == std::string_view::npos ? colon : colon - start);
            if (piece.empty() || !all_of(piece, is_digit)) return ResolvedScalar::str();
            auto part = read_saturating(piece, 10);
            if (!part || *part > int64_max || total > (int64_max - *part) / 60) big = true;
            if (!big) total = total * 60 + *part;
            if (colon == std::string_view::npos) break;
            start = colon + 1;
        }
        if (big) return ResolvedScalar::big_int();
        magnitude = total;
    } else {
        if (!all_of(value, is_digit)) return ResolvedScalar::str();
        magnitude = read_saturating(value, 10);
    }
    if (!magnitude) return ResolvedScalar::str();
    if (*magnitude > int64_max) return ResolvedScalar::big_int();
    auto v = static_cast<std::int64_t>(*magnitude);
    return ResolvedScalar::of_int(negative ? -v : v);
}

ResolvedScalar resolve_pyyaml(std::string_view text, ScalarStyle style, OptionalTag tag) {
    if (tag) {
        std::string_view t = *tag;
        // The non-specific tag: PyYAML reads the scalar as if it were plain.
        if (is_non_specific_tag(t)) return resolve_pyyaml(text, plain_style, std::nullopt);
        if (is_int_tag(t)) return pyyaml_int(text);
        if (is_null_tag(t)) return ResolvedScalar::null();  // PyYAML ignores the text
        if (is_bool_tag(t)) {
            if (text.size() > 5) return ResolvedScalar::str();
            std::string lower(text);
            for (char& c : lower)
                if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (equals_any(lower, "yes", "true", "on")) return ResolvedScalar::of_bool(true);
            if (equals_any(lower, "no", "false", "off")) return ResolvedScalar::of_bool(false);
            return ResolvedScalar::str();
        }
        if (is_float_tag(t)) {
            auto f = pyyaml_float(text);
            return f ? ResolvedScalar::of_float(*f) : ResolvedScalar::str();
        }
        if (is_merge_tag(t)) return ResolvedScalar::merge();
        return ResolvedScalar::str();
    }
    if (style != plain_style) return ResolvedScalar::str();
    if (is_null_word(text)) return ResolvedScalar::null();
    if (text == "<<") return ResolvedScalar::merge();
    if (auto b = yaml11_bool(text, true)) return ResolvedScalar::of_bool(*b);
    char first = text[0];
    if (!(is_digit(first) || is_sign(first) || first == '.')) return ResolvedScalar::str();
    if (float_shape(text)) {
        auto f = pyyaml_float(text);
        return f ? ResolvedScalar::of_float(*f) : ResolvedScalar::str();
    }
    if (int_shape(text)) return pyyaml_int(text);
    return ResolvedScalar::str();
}

}  // namespace corvane::resolver
