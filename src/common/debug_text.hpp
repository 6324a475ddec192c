// Texts inside debug texts and messages: double-quoted, with the characters a
// reader could not see (controls, format and separator characters, combining
// marks, bytes that are not UTF-8) written as escapes, so a text fits on one line.
#pragma once
#include <string>
#include <string_view>

namespace corvane {

void append_debug_quoted(std::string& out, std::string_view text);

inline std::string debug_quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 2);
    append_debug_quoted(out, text);
    return out;
}

}  // namespace corvane
