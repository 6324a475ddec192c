// The search covers exactly the leading run of blank and comment lines: editors
// put the modeline at the top, and a directive or content line ends the header.
#include "schema/modeline.hpp"

#include "common/utf8.hpp"

namespace corvane::schema {

std::optional<std::string> find_schema_modeline(std::string_view text) {
    constexpr std::string_view keyword = "yaml-language-server:";
    constexpr std::string_view key = "$schema=";
    while (!text.empty()) {
        std::size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        text = lf == std::string_view::npos ? std::string_view{} : text.substr(lf + 1);
        if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);

        line = utf8::trim_start(line);
        if (line.empty()) continue;
        // A byte-order mark is neither white space nor "#", so it ends the search too.
        if (line.front() != '#') return std::nullopt;
        line = utf8::trim_start(line.substr(1));
        if (!line.starts_with(keyword)) continue;
        line = utf8::trim_start(line.substr(keyword.size()));
        if (!line.starts_with(key)) continue;
        // An empty reference does not end the search: a later modeline may still give one.
        std::string_view ref = utf8::trim(line.substr(key.size()));
        if (!ref.empty()) return std::string(ref);
    }
    return std::nullopt;
}

}  // namespace corvane::schema
