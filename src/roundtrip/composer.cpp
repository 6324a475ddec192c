// The round-trip trees of texts: the composer's rules (composer_core.hpp) building
// YamlNodes, then the comments attached.
#include "roundtrip/composer.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "roundtrip/composer_core.hpp"
#include "roundtrip/trivia.hpp"
#include "scanner/event_list.hpp"

namespace corvane::roundtrip {

using scanner::Event;
using scanner::EventKind;

LineIndex::LineIndex(std::string_view text) {
    starts_.reserve(16);
    bool bom = text.size() > 2 && text.substr(0, 3) == "\xEF\xBB\xBF";
    starts_.push_back(bom ? 3 : 0);
    const char* p = text.data();
    std::size_t n = text.size();
    if (n == 0) return;
    if (std::memchr(p, '\r', n) == nullptr) {
        // Most texts end their lines with LF alone: found a line at a time.
        for (const char* at = p; (at = static_cast<const char*>(std::memchr(at, '\n', n - (at - p)))) != nullptr;)
            starts_.push_back(static_cast<std::uint64_t>(++at - p));
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] == '\n') {
            starts_.push_back(i + 1);
        } else if (p[i] == '\r') {
            if (i + 1 < n && p[i + 1] == '\n') ++i;  // CRLF counts once
            starts_.push_back(i + 1);
        }
    }
}

std::uint32_t LineIndex::line_of(std::uint64_t offset) const noexcept {
    auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
    if (it == starts_.begin()) return 0;
    return static_cast<std::uint32_t>(it - starts_.begin() - 1);
}

namespace {

ComposeResult compose(std::span<const Event> events, std::string_view text, bool keep_raw = true) {
    NodeTree tree;
    return BasicComposer<NodeTree>(EventSpan(events), text, tree, keep_raw).compose_stream();
}

ComposeResult compose_text(std::string_view text, std::uint32_t file_id, bool bom_by_bytes) {
    auto scanned = scanner::scan_events(text, scanner::ScanOptions{true, file_id});
    if (!scanned) return std::unexpected(std::move(scanned.error()));
    auto roots = compose(scanned->events, text);
    if (!roots) return roots;
    attach_trivia(*roots, scanned->comments, text);
    bool bom = bom_by_bytes ? (text.size() > 2 && text.substr(0, 3) == "\xEF\xBB\xBF") : scanned->has_bom;
    if (!roots->empty() && bom) roots->front().leading_bom = true;
    return roots;
}

}  // namespace

ComposeResult parse_values(std::string_view text, std::uint32_t file_id) {
    auto scanned = scanner::scan_events(text, scanner::ScanOptions{false, file_id});
    if (!scanned) return std::unexpected(std::move(scanned.error()));
    return compose(scanned->events, text, false);
}

ComposeResult compose_events(std::span<const scanner::Event> events, std::string_view text) {
    return compose(events, text);
}

ComposeResult parse_roundtrip(std::string_view text) { return compose_text(text, 0, false); }

ComposeResult parse_roundtrip_include(std::string_view text, std::uint32_t file_id) {
    return compose_text(text, file_id, true);
}

ComposeResult parse_roundtrip_all(std::string_view text) { return compose_text(text, 0, false); }

}  // namespace corvane::roundtrip
