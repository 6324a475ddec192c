// The RE2 side of schema patterns. Errors are not logged: a bad pattern is the
// schema author's concern and comes back as a violation, not as noise on stderr.
#include "schema/pattern.hpp"

#include <re2/re2.h>

#include "common/text.hpp"
#include "schema/messages.hpp"

namespace corvane::schema {

namespace {

// RE2 reads \d, \w and \s as ASCII classes; schema patterns mean the Unicode ones.
// Digits are the decimal digits (Nd); word characters letters, marks, decimal digits
// and connector punctuation (the underscore among them); white space the Unicode
// White_Space characters. Each comes in the two forms a class can take: the items
// that go inside brackets, and a whole class for outside them.
constexpr std::string_view digit_items = "\\p{Nd}";
constexpr std::string_view non_digit_items = "\\P{Nd}";
constexpr std::string_view word_items = "\\p{L}\\p{M}\\p{Nd}\\p{Pc}";
constexpr std::string_view space_items =
    "\\t-\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}";
// Everything but White_Space, as ranges, for inside brackets (where "[^...]" cannot nest).
constexpr std::string_view non_space_items =
    "\\x{0}-\\x{8}\\x{E}-\\x{1F}\\x{21}-\\x{84}\\x{86}-\\x{9F}\\x{A1}-\\x{167F}\\x{1681}-\\x{1FFF}"
    "\\x{200B}-\\x{2027}\\x{202A}-\\x{202E}\\x{2030}-\\x{205E}\\x{2060}-\\x{2FFF}\\x{3001}-\\x{10FFFF}";

// The position just past the first `closing` from `from` on, or the end of the pattern.
std::size_t past(std::string_view pattern, std::string_view closing, std::size_t from) {
    std::size_t at = pattern.find(closing, from);
    return at == std::string_view::npos ? pattern.size() : at + closing.size();
}

// Appends the Unicode form of the shorthand class "\<letter>": its items inside
// brackets, a whole class outside them. False for any other letter, and for "\W"
// inside brackets, whose items cannot be listed (the caller handles it).
bool append_class(char letter, bool inside, std::string& out) {
    std::string_view items;
    bool negated = false;
    switch (letter) {
        case 'd':
            out.append(digit_items);
            return true;
        case 'D':
            out.append(non_digit_items);
            return true;
        case 'w':
            items = word_items;
            break;
        case 'W':
            if (inside) return false;
            items = word_items;
            negated = true;
            break;
        case 's':
            items = space_items;
            break;
        case 'S':
            if (inside) {
                out.append(non_space_items);
                return true;
            }
            items = space_items;
            negated = true;
            break;
        default:
            return false;
    }
    if (!inside) out.append(negated ? "[^" : "[");
    out.append(items);
    if (!inside) out.push_back(']');
    return true;
}

// Translates one bracket expression starting at `at` ("["); returns the position after
// it, or npos for a form RE2 cannot express: "\W" in a negated bracket would need the
// intersection of two classes.
std::size_t translate_bracket(std::string_view pattern, std::size_t at, std::string& out) {
    std::size_t i = at + 1;
    bool negated = i < pattern.size() && pattern[i] == '^';
    if (negated) ++i;
    std::string items;
    bool non_word = false;  // "\W" met: it joins the bracket as an alternative
    // A "]" right after the opening is a literal.
    if (i < pattern.size() && pattern[i] == ']') items.push_back(pattern[i++]);
    while (i < pattern.size() && pattern[i] != ']') {
        char c = pattern[i];
        if (c == '[' && i + 1 < pattern.size() && pattern[i + 1] == ':') {
            std::size_t stop = past(pattern, ":]", i + 2);
            items.append(pattern.substr(i, stop - i));
            i = stop;
            continue;
        }
        if (c != '\\' || i + 1 >= pattern.size()) {
            items.push_back(c);
            ++i;
            continue;
        }
        char letter = pattern[i + 1];
        i += 2;
        if (letter == 'W') {
            if (negated) return std::string_view::npos;
            non_word = true;
        } else if (!append_class(letter, true, items)) {
            items.push_back('\\');
            items.push_back(letter);
        }
    }
    // An unclosed bracket is left for RE2 to refuse.
    bool closed = i < pattern.size();
    if (non_word) {
        out.append("(?:");
        if (!items.empty()) {
            out.append("[");
            out.append(items);
            out.append("]|");
        }
        append_class('W', false, out);
        out.append(closed ? ")" : "");
    } else {
        out.push_back('[');
        if (negated) out.push_back('^');
        out.append(items);
        if (closed) out.push_back(']');
    }
    return closed ? i + 1 : i;
}

}  // namespace

std::optional<std::string> unicode_pattern(std::string_view pattern) {
    std::string out;
    out.reserve(pattern.size());
    std::size_t i = 0;
    while (i < pattern.size()) {
        char c = pattern[i];
        if (c == '[') {
            i = translate_bracket(pattern, i, out);
            if (i == std::string_view::npos) return std::nullopt;
            continue;
        }
        if (c != '\\' || i + 1 >= pattern.size()) {
            out.push_back(c);
            ++i;
            continue;
        }
        char letter = pattern[i + 1];
        i += 2;
        if (letter == 'Q') {
            // Quoted text is literal, shorthand letters included.
            std::size_t stop = past(pattern, "\\E", i);
            out.append("\\Q");
            out.append(pattern.substr(i, stop - i));
            i = stop;
        } else if (!append_class(letter, false, out)) {
            out.push_back('\\');
            out.push_back(letter);
        }
    }
    return out;
}

SchemaPattern::SchemaPattern(std::unique_ptr<re2::RE2> compiled) noexcept : compiled_(std::move(compiled)) {}
SchemaPattern::SchemaPattern(SchemaPattern&&) noexcept = default;
SchemaPattern& SchemaPattern::operator=(SchemaPattern&&) noexcept = default;
SchemaPattern::~SchemaPattern() = default;

bool SchemaPattern::search(std::string_view text) const {
    return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *compiled_);
}

std::expected<SchemaPattern, std::string> compile_schema_pattern(std::string_view pattern) {
    std::optional<std::string> translated = unicode_pattern(pattern);
    if (!translated) return std::unexpected(format(messages::invalid_pattern, pattern));
    re2::RE2::Options options;
    options.set_log_errors(false);
    auto compiled = std::make_unique<re2::RE2>(re2::StringPiece(translated->data(), translated->size()), options);
    if (!compiled->ok()) return std::unexpected(format(messages::invalid_pattern, pattern));
    return SchemaPattern(std::move(compiled));
}

}  // namespace corvane::schema
