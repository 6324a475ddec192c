// The round-trip trees of texts: the walk of the node rules building YamlNodes
// (composer_core.hpp), then the comments attached.
#include "roundtrip/composer.hpp"

#include <optional>
#include <string>
#include <utility>

#include "common/limits.hpp"
#include "common/text.hpp"
#include "roundtrip/composer_core.hpp"
#include "roundtrip/messages.hpp"
#include "roundtrip/trivia.hpp"
#include "scanner/event_list.hpp"
#include "walk/messages.hpp"

namespace corvane::roundtrip {

using scanner::Event;
using scanner::EventKind;

namespace {

walk::WalkError scan_failure(scanner::ScanError&& error) { return {std::move(error.message), error.span}; }

// Node positions are four bytes wide: a longer text is refused before it is read.
std::optional<walk::WalkError> too_long(std::string_view text) {
    if (text.size() <= limits::max_node_tree_bytes) return std::nullopt;
    return walk::WalkError{format(messages::text_too_long, text.size(), limits::max_node_tree_bytes), Span{}};
}

ComposeResult compose(std::span<const Event> events, std::string_view text, bool keep_raw,
                      const walk::WalkOptions& options) {
    if (auto failure = too_long(text)) return std::unexpected(std::move(*failure));
    NodeTree tree(text, keep_raw);
    walk::Walk<NodeTree> walk(walk::EventSpan(events), tree, options);
    if (auto failure = walk.run()) return std::unexpected(std::move(*failure));
    return std::move(tree.roots());
}

// The events are taken as the scan makes them final: a text's events are never all
// held at once.
ComposeResult compose_text(std::string_view text, std::uint32_t file_id, bool bom_by_bytes,
                           const walk::WalkOptions& options = round_trip_walk) {
    if (auto failure = too_long(text)) return std::unexpected(std::move(*failure));
    scanner::EventStream stream(text, scanner::ScanOptions{true, file_id});
    NodeTree tree(text, true);
    auto failure = walk::Walk<NodeTree, walk::EventWindow>(walk::EventWindow(stream), tree, options).run();
    // A text the scanner refuses is reported for that, wherever in the text the
    // walk stopped: the rest is scanned for it.
    if (failure) stream.finish();
    if (stream.error()) return std::unexpected(scan_failure(scanner::ScanError(*stream.error())));
    if (failure) return std::unexpected(std::move(*failure));
    std::vector<YamlNode>& roots = tree.roots();
    attach_trivia(roots, stream.comments(), text);
    bool bom = bom_by_bytes ? (text.size() > 2 && text.substr(0, 3) == "\xEF\xBB\xBF") : stream.has_bom();
    if (!roots.empty() && bom) roots.front().leading_bom = true;
    return std::move(roots);
}

}  // namespace

ComposeResult parse_values(std::string_view text, std::uint32_t file_id, const ValueReading& reading) {
    auto scanned = scanner::scan_events(text, scanner::ScanOptions{false, file_id});
    if (!scanned) return std::unexpected(scan_failure(std::move(scanned.error())));
    // The plain road's order: a scan failure anywhere, then a second document, then the rest.
    if (reading.single_document)
        if (auto second = walk::second_document_start(scanned->events))
            return std::unexpected(walk::WalkError{std::string(walk::messages::second_document), *second});
    return compose(scanned->events, text, false, reading.walk);
}

ComposeResult compose_events(std::span<const scanner::Event> events, std::string_view text) {
    return compose(events, text, true, round_trip_walk);
}

ComposeResult parse_roundtrip(std::string_view text) { return compose_text(text, 0, false); }

ComposeResult parse_roundtrip_include(std::string_view text, std::uint32_t file_id, const walk::WalkOptions& options) {
    return compose_text(text, file_id, true, options);
}

ComposeResult parse_roundtrip_all(std::string_view text) { return compose_text(text, 0, false); }

}  // namespace corvane::roundtrip
