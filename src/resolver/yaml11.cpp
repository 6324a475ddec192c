// YAML 1.1 scalar rules. The compatible mode reads as PyYAML does (pyyaml.cpp).
#include <charconv>
#include <limits>

#include "resolver/digits.hpp"
#include "resolver/resolve.hpp"
#include "resolver/tags.hpp"

namespace corvane::resolver {

namespace {

// Splits off a leading sign; false when the text is empty or a sign alone.
bool split_sign(std::string_view text, bool& negative, std::string_view& rest) noexcept {
    negative = false;
    rest = text;
    // Both "" and "-" fail, and "+5" gives rest "5". Underscores are not treated as a sign, so
    // "_-1" keeps its "_" in the rest.
    if (rest.empty()) return false;
    if (rest[0] == '+' || rest[0] == '-') {
        negative = rest[0] == '-';
        rest.remove_prefix(1);
    }
    return !rest.empty();
}

// Base 60: pieces of digits joined by ":"; no leading zero on the first piece and
// at most 59 (two digits) in every later one.
std::optional<std::uint64_t> read_sexagesimal(std::string_view body) noexcept {
    // The value builds up as value*60+piece: "1:30" gives 90 and "190:20:30" gives 685230.
    std::uint64_t value = 0;
    bool first = true;
    while (true) {
        std::size_t colon = body.find(':');
        std::string_view piece = body.substr(0, colon);
        // An empty piece, as in "1::2" or a trailing ":", refuses the text.
        if (piece.empty() || !all_of(piece, is_digit)) return std::nullopt;
        std::uint64_t part = 0;
        if (first) {
            // A leading zero on the first piece refuses the text, so "01:30" is not read as base
            // 60.
            if (piece[0] == '0') return std::nullopt;
            auto m = read_magnitude(piece, 10);
            if (!m) return std::nullopt;
            part = *m;
            value = part;
        } else {
            if (piece.size() > 2) return std::nullopt;
            part = static_cast<std::uint64_t>(piece[0] - '0');
            if (piece.size() == 2) part = part * 10 + static_cast<std::uint64_t>(piece[1] - '0');
            if (part > 59) return std::nullopt;
            // Keeps value*60+part within int64_max, so the caller's signed cast stays
            // non-negative.
            if (value > (int64_max - part) / 60) return std::nullopt;
            value = value * 60 + part;
        }
        first = false;
        if (colon == std::string_view::npos) break;
        body.remove_prefix(colon + 1);
    }
    return value;
}

}  // namespace

std::optional<bool> yaml11_bool(std::string_view text, bool compat) noexcept {
    // Only the plain YAML 1.1 rules take the one-letter words: "y" is true there but a string in
    // the compatible mode.
    if (!compat) {
        if (text == "y" || text == "Y") return true;
        if (text == "n" || text == "N") return false;
    }
    if (equals_any(text, "yes", "Yes", "YES", "on", "On", "ON", "true", "True", "TRUE")) return true;
    if (equals_any(text, "no", "No", "NO", "off", "Off", "OFF", "false", "False", "FALSE")) return false;
    return std::nullopt;
}

std::string_view strip_underscores(std::string_view text, std::string& storage) {
    // The returned view points into `storage` whenever the text held an underscore. It is valid
    // only while `storage` lives unchanged. "1_000" gives "1000", and "_" alone gives an empty
    // view.
    if (text.find('_') == std::string_view::npos) return text;
    storage.clear();
    storage.reserve(text.size());
    for (char c : text)
        if (c != '_') storage.push_back(c);
    return storage;
}

std::optional<std::int64_t> yaml11_parse_int(std::string_view text) {
    bool negative;
    std::string_view rest;
    if (!split_sign(text, negative, rest)) return std::nullopt;
    std::string storage;
    // The sign is split off before underscores are removed, so "-_1" reads as -1. Text that is
    // empty after removal, such as "+__", is refused.
    std::string_view body = strip_underscores(rest, storage);
    if (body.empty()) return std::nullopt;
    std::optional<std::uint64_t> magnitude;
    if (body.size() >= 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'X')) {
        if (!all_of(body.substr(2), is_hex)) return std::nullopt;
        magnitude = read_magnitude(body.substr(2), 16);
    } else if (body.size() >= 2 && body[0] == '0' && (body[1] == 'b' || body[1] == 'B')) {
        if (!all_of(body.substr(2), is_bin)) return std::nullopt;
        magnitude = read_magnitude(body.substr(2), 2);
    } else if (body[0] == '0' && all_of(body, is_digit)) {
        if (body.size() == 1) return 0;
        if (!all_of(body.substr(1), is_oct)) return std::nullopt;
        magnitude = read_magnitude(body.substr(1), 8);
    } else if (body.find(':') != std::string_view::npos) {
        magnitude = read_sexagesimal(body);
    } else {
        if (!all_of(body, is_digit)) return std::nullopt;
        magnitude = read_magnitude(body, 10);
    }
    if (!magnitude) return std::nullopt;
    auto v = static_cast<std::int64_t>(*magnitude);
    return negative ? -v : v;
}

// Checks only the shape, without any range. Integers too large for `yaml11_parse_int` still pass,
// and the rules then call them BigInt. Base-60 texts such as "1:30" do not pass.
bool yaml11_is_int(std::string_view text) noexcept {
    bool negative;
    std::string_view rest;
    if (!split_sign(text, negative, rest)) return false;
    // Walk the text skipping "_" instead of copying it: the shape is all that counts.
    std::size_t i = 0;
    auto next = [&]() -> int {
        while (i < rest.size() && rest[i] == '_') ++i;
        return i < rest.size() ? static_cast<unsigned char>(rest[i++]) : -1;
    };
    int c0 = next();
    // A text of underscores alone has no first digit.
    if (c0 < 0) return false;
    auto rest_all = [&](bool (*pred)(char) noexcept, bool need_one) {
        bool any = false;
        for (int c = next(); c >= 0; c = next()) {
            if (!pred(static_cast<char>(c))) return false;
            any = true;
        }
        return any || !need_one;
    };
    if (c0 == '0') {
        std::size_t save = i;
        int c1 = next();
        if (c1 < 0) return true;  // "0"
        if (c1 == 'x' || c1 == 'X') return rest_all(is_hex, true);
        if (c1 == 'b' || c1 == 'B') return rest_all(is_bin, true);
        // After a leading "0" with no x or b, reading rewinds to the second character, so every
        // remaining digit must be octal: "07" passes, "09" fails.
        i = save;
        return rest_all(is_oct, true);
    }
    // A single digit 1 to 9 suffices, because no further digit is required.
    if (c0 >= '1' && c0 <= '9') return rest_all(is_digit, false);
    return false;
}

std::optional<double> yaml11_parse_float(std::string_view text) noexcept {
    bool negative;
    std::string_view rest;
    if (!split_sign(text, negative, rest)) return std::nullopt;
    // Only texts with ":" are read here; the other floats go to `parse_standard_float`.
    if (rest.find(':') == std::string_view::npos) return std::nullopt;
    double value = 0.0;
    bool first = true;
    while (true) {
        std::size_t colon = rest.find(':');
        bool last = colon == std::string_view::npos;
        std::string_view piece = rest.substr(0, colon);
        // Only the last piece may carry a ".": "1:30.5" gives 90.5, while "1.5:30" is refused.
        if (!last && piece.find('.') != std::string_view::npos) return std::nullopt;
        if (!first) {
            std::string_view whole = piece.substr(0, piece.find('.'));
            // Every piece after the first must have a whole part below 60, which may carry a "+":
            // "1:+5" gives 65, "1:-5" and "1:60" are refused.
            if (!whole.empty() && whole[0] == '+') whole.remove_prefix(1);
            if (whole.empty() || !all_of(whole, is_digit)) return std::nullopt;
            auto m = read_magnitude(whole, 10);
            if (!m || *m >= 60) return std::nullopt;
        }
        auto part = parse_standard_float(piece);
        if (!part) return std::nullopt;
        // Each piece is parsed as a standard float before it is added, so the first piece may be
        // any such float without a ".".
        value = value * 60.0 + *part;
        first = false;
        if (last) break;
        rest.remove_prefix(colon + 1);
    }
    return negative ? -value : value;
}

ResolvedScalar resolve_yaml11(bool compat, std::string_view text, ScalarStyle style, OptionalTag tag) {
    // The compatible mode is handled entirely by the PyYAML rules.
    if (compat) return resolve_pyyaml(text, style, tag);
    // Declared at function scope so that views from `strip_underscores` stay valid until the
    // return.
    std::string storage;
    if (tag) {
        std::string_view t = *tag;
        if (is_int_tag(t)) {
            if (auto i = yaml11_parse_int(text)) return ResolvedScalar::of_int(*i);
            // Under the int tag, a too-large integer is BigInt, and text that is no integer stays
            // a string.
            return yaml11_is_int(text) ? ResolvedScalar::big_int() : ResolvedScalar::str();
        }
        if (is_null_tag(t)) return is_null_word(text) ? ResolvedScalar::null() : ResolvedScalar::str();
        if (is_bool_tag(t)) {
            auto b = yaml11_bool(text, compat);
            return b ? ResolvedScalar::of_bool(*b) : ResolvedScalar::str();
        }
        if (is_float_tag(t)) {
            if (auto f = is_special_float(text)) return ResolvedScalar::of_float(*f);
            std::string_view s = strip_underscores(text, storage);
            // The float tag also takes base-60 texts without a ".", such as "1:30", which the
            // untagged reading keeps as an integer.
            auto f = s.find(':') != std::string_view::npos ? yaml11_parse_float(s) : parse_standard_float(s);
            return f ? ResolvedScalar::of_float(*f) : ResolvedScalar::str();
        }
        // The merge tag gives a merge key whatever the text.
        if (is_merge_tag(t)) return ResolvedScalar::merge();
        return ResolvedScalar::str();
    }
    // An untagged scalar that is not plain is always a string, and an empty plain scalar is null.
    if (style != plain_style) return ResolvedScalar::str();
    if (text.empty()) return ResolvedScalar::null();
    // Most plain scalars are words: only these first characters can start anything else.
    switch (text[0]) {
        case '~':
        case '<':
        case 'n':
        case 'N':
        case 'y':
        case 'Y':
        case 'o':
        case 'O':
        case 't':
        case 'T':
        case 'f':
        case 'F':
        case '+':
        case '-':
        case '.':
        // "_" can start a number because underscores are removed after the sign: "_1" is the
        // integer 1.
        case '_':
        case '0':
        case '1':
        case '2':
        case '3':
        case '4':
        case '5':
        case '6':
        case '7':
        case '8':
        case '9':
            break;
        default:
            return ResolvedScalar::str();
    }
    // Words are tried before numbers, and null before merge before bool.
    if (is_null_word(text)) return ResolvedScalar::null();
    if (text == "<<") return ResolvedScalar::merge();
    if (auto b = yaml11_bool(text, compat)) return ResolvedScalar::of_bool(*b);
    char first = text[0];
    // A letter that reached this point without being one of the words, as in "nope", makes a
    // string.
    if (!(is_digit(first) || first == '+' || first == '-' || first == '.' || first == '_'))
        return ResolvedScalar::str();
    // An integer in range comes first, then the integer shape as BigInt, then the special floats.
    if (auto i = yaml11_parse_int(text)) return ResolvedScalar::of_int(*i);
    if (yaml11_is_int(text)) return ResolvedScalar::big_int();
    if (auto f = is_special_float(text)) return ResolvedScalar::of_float(*f);
    std::string_view s = strip_underscores(text, storage);
    // Without ".", "e" or "E" nothing is a float: "12abc" stays a string.
    if (s.find_first_of(".eE") == std::string_view::npos) return ResolvedScalar::str();
    // Only base-60 texts with a "." are floats: "1:30.5" gives 90.5. A ":" without a "." falls to
    // the standard syntax, which refuses texts like "1:3e2".
    if (s.find(':') != std::string_view::npos && s.find('.') != std::string_view::npos) {
        auto f = yaml11_parse_float(s);
        return f ? ResolvedScalar::of_float(*f) : ResolvedScalar::str();
    }
    auto f = parse_standard_float(s);
    return f ? ResolvedScalar::of_float(*f) : ResolvedScalar::str();
}

}  // namespace corvane::resolver
