// The RE2 side of schema patterns. Errors are not logged: a bad pattern is the
// schema author's concern and comes back as a violation, not as noise on stderr.
#include "schema/pattern.hpp"

#include <re2/re2.h>

#include "common/text.hpp"
#include "schema/messages.hpp"

namespace corvane::schema {

SchemaPattern::SchemaPattern(std::unique_ptr<re2::RE2> compiled) noexcept : compiled_(std::move(compiled)) {}
SchemaPattern::SchemaPattern(SchemaPattern&&) noexcept = default;
SchemaPattern& SchemaPattern::operator=(SchemaPattern&&) noexcept = default;
SchemaPattern::~SchemaPattern() = default;

bool SchemaPattern::search(std::string_view text) const {
    return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), *compiled_);
}

std::expected<SchemaPattern, std::string> compile_schema_pattern(std::string_view pattern) {
    re2::RE2::Options options;
    options.set_log_errors(false);
    auto compiled = std::make_unique<re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
    if (!compiled->ok()) return std::unexpected(format(messages::invalid_pattern, pattern));
    return SchemaPattern(std::move(compiled));
}

}  // namespace corvane::schema
