// `!env_var`: one environment read per directive. The result is a single-quoted
// scalar so that every conversion keeps it a string ("8080" stays text).
#include "directives/env_var.hpp"

#include <cstdlib>

#include "common/text.hpp"
#include "common/utf8.hpp"
#include "directives/messages.hpp"

namespace corvane::directives {

std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0, start = 0;
    bool in_word = false;
    while (i < text.size()) {
        char32_t cp = static_cast<unsigned char>(text[i]);
        int length = 1;
        if (cp >= 0x80) {
            length = utf8::decode(text, i, cp);
            if (length == 0) {  // a stray byte is part of a word
                length = 1;
                cp = 0xFFFD;
            }
        }
        bool blank = utf8::is_white_space(cp);
        if (blank && in_word) {
            words.push_back(text.substr(start, i - start));
            in_word = false;
        } else if (!blank && !in_word) {
            start = i;
            in_word = true;
        }
        i += static_cast<std::size_t>(length);
    }
    if (in_word) words.push_back(text.substr(start));
    return words;
}

std::optional<std::string> read_env_var(std::string_view name) {
    // getenv() would cut a name at a NUL and match "A=B" against the entry "A=B=...".
    if (name.empty() || name.find('\0') != std::string_view::npos || name.find('=') != std::string_view::npos)
        return std::nullopt;
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    std::string out(value);
    if (!utf8::validate(out)) return std::nullopt;
    return out;
}

NodeResult resolve_env_var(IncludeContext& ctx, const YamlNode& node, const IncludeStack& stack) {
    std::string_view argument = node.kind() == roundtrip::NodeKind::Scalar ? node.text() : std::string_view{};
    auto words = split_words(argument);
    std::string value;
    if (words.size() == 1) {
        auto read = read_env_var(words[0]);
        if (!read) {
            std::string file = source_file_path(ctx, node.span.file_id);
            if (ctx.env_var_soft_missing) {
                ctx.missing_env_vars.push_back(MissingName{std::string(words[0]), std::move(file), node.span.line});
                // The null still came from the directive: a rewrite must write it back as one.
                YamlNode missing = YamlNode::null_at(node.span);
                missing.set_source(roundtrip::IncludeSource{"!env_var", std::string(argument), std::nullopt});
                return missing;
            }
            return std::unexpected(make_failure(IncludeFailureKind::EnvVar,
                                                format(messages::env_var_not_defined, words[0]), std::move(file), stack,
                                                node.span));
        }
        value = std::move(*read);
    } else if (words.size() > 1) {
        if (auto read = read_env_var(words[0])) {
            value = std::move(*read);
        } else {
            // The default: the remaining words with single spaces; it never fails.
            for (std::size_t i = 1; i < words.size(); ++i) {
                if (i > 1) value += ' ';
                value.append(words[i]);
            }
        }
    }
    YamlNode result = YamlNode::scalar(std::move(value), roundtrip::ScalarStyle::SingleQuoted);
    place_at_directive(result, node);
    result.set_source(roundtrip::IncludeSource{"!env_var", std::string(argument), std::nullopt});
    return result;
}

}  // namespace corvane::directives
