// Regular expressions of schemas ("pattern", "patternProperties"), compiled with RE2
// under its default syntax and limits. RE2 stays behind this wrapper so that only
// one source file sees its headers.
#pragma once
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace corvane::schema {

class SchemaPattern {
public:
    SchemaPattern(SchemaPattern&&) noexcept;
    SchemaPattern& operator=(SchemaPattern&&) noexcept;
    ~SchemaPattern();

    // True when the pattern matches somewhere in `text` (an unanchored search).
    bool search(std::string_view text) const;

private:
    friend std::expected<SchemaPattern, std::string> compile_schema_pattern(std::string_view pattern);
    explicit SchemaPattern(std::unique_ptr<re2::RE2> compiled) noexcept;
    std::unique_ptr<re2::RE2> compiled_;
};

// The pattern with \d, \w and \s (and their negations, inside brackets and out)
// written as the Unicode classes they mean; nothing for a form the engine cannot
// express (\W inside a negated bracket).
std::optional<std::string> unicode_pattern(std::string_view pattern);

// The compiled pattern (its classes read as Unicode ones, as above), or the violation
// message naming it; the engine's own explanation is dropped.
std::expected<SchemaPattern, std::string> compile_schema_pattern(std::string_view pattern);

}  // namespace corvane::schema
