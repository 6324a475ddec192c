// A source position. Every token, event, comment, error record and node carries one,
// so it lives here rather than in any one subsystem.
#pragma once
#include <cstdint>

namespace corvane {

struct Span {
    std::uint32_t file_id = 0;  // 0 is the main text; includes get their own ids
    std::uint32_t line = 0;     // 0-based; LF, CR and CRLF end a line
    std::uint32_t column = 0;   // 0-based, in characters; a leading BOM is not counted
    std::uint64_t offset = 0;   // 0-based byte offset; a leading BOM is counted

    friend bool operator==(const Span&, const Span&) = default;
};

}  // namespace corvane
