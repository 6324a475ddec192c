// The rules that turn events into nodes and that every road applies in the same
// words: what may follow a root, which implicit key is a block collection, what
// makes a "-" entry empty, and what an alias may refer to. Each road walks its
// events with its own cursor; these decide for all of them.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/limits.hpp"
#include "common/span.hpp"
#include "common/text.hpp"
#include "resolver/resolve.hpp"
#include "resolver/tags.hpp"
#include "scanner/records.hpp"
#include "walk/error.hpp"
#include "walk/messages.hpp"

namespace corvane::walk {

// What may follow a document's root node: a marker, a directive or the end of the
// stream. Anything else is trailing content.
inline bool may_follow_root(scanner::EventKind kind) noexcept {
    return kind == scanner::EventKind::StreamEnd || kind == scanner::EventKind::DocumentStart ||
           kind == scanner::EventKind::DocumentEnd || kind == scanner::EventKind::Directive;
}

inline WalkError trailing_content_at(const Span& span) {
    return WalkError{std::string(messages::trailing_content), span};
}

inline WalkError too_deep_at(const Span& span) {
    return WalkError{format(messages::max_depth, limits::max_depth), span};
}

// The events after a "-" that leave its item empty: the end of a collection, the
// next entry, or the key or value indicator of the enclosing mapping's next pair
// (": x" after "-" alone gives that pair an empty key; the item stays, as null).
inline bool ends_empty_item(scanner::EventKind kind) noexcept {
    using scanner::EventKind;
    return kind == EventKind::MappingEnd || kind == EventKind::SequenceEnd || kind == EventKind::BlockEnd ||
           kind == EventKind::Key || kind == EventKind::Value || kind == EventKind::SequenceEntry;
}

// An implicit key in a block mapping whose content (past its properties) is a block
// collection breaks the key rules: the event that opens that collection, or null.
// `have(i)` tells whether event i exists and `at(i)` gives it.
template <class Have, class At>
const scanner::Event* block_collection_key(std::size_t i, Have&& have, At&& at) {
    using scanner::EventKind;
    while (have(i) && (at(i).kind == EventKind::Tag || at(i).kind == EventKind::Anchor)) ++i;
    if (!have(i)) return nullptr;
    const scanner::Event& first = at(i);
    if (((first.kind == EventKind::MappingStart || first.kind == EventKind::SequenceStart) && !first.flow()) ||
        first.kind == EventKind::SequenceEntry)
        return &first;
    return nullptr;
}

// The nodes an alias adds to its document, counted against limits::max_alias_nodes:
// the running total, saturating rather than wrapping.
inline std::uint64_t add_alias_nodes(std::uint64_t total, std::uint64_t count) noexcept {
    return count > std::numeric_limits<std::uint64_t>::max() - total ? std::numeric_limits<std::uint64_t>::max()
                                                                     : total + count;
}

// Charges the nodes an alias adds to the stream's running total: the failure once
// the total passes limits::max_alias_nodes, whether or not the road copies them.
inline std::optional<WalkError> charge_alias(std::uint64_t& total, std::uint64_t count, const Span& span) {
    total = add_alias_nodes(total, count);
    if (total <= limits::max_alias_nodes) return std::nullopt;
    return WalkError{std::string(messages::alias_bomb), span};
}

// The anchors of the nodes still being built, innermost last. An alias can only
// refer to a complete node: one naming an open anchor (and no complete node of that
// name) refers to a node that contains it, and says so.
class OpenAnchors {
public:
    void open(std::string_view name) { names_.push_back(name); }
    void close() noexcept { names_.pop_back(); }
    void clear() noexcept { names_.clear(); }

    // The failure of an alias whose name no complete node carries.
    WalkError missing(std::string_view name, const Span& span) const {
        const bool open = std::find(names_.begin(), names_.end(), name) != names_.end();
        return WalkError{format(open ? messages::recursive_alias : messages::unknown_alias, name), span};
    }

private:
    std::vector<std::string_view> names_;
};

// Where the stream's second document begins (its first directive, its "---" or its
// first node), if it has one. Every road that reads one document refuses a stream
// of several at this position; an empty explicit document counts as a document.

// The same rule fed one event at a time, in stream order: the first event for which
// feed returns true is where the second document begins.
class SecondDocumentWatch {
public:
    bool feed(const scanner::Event& e) noexcept {
        using scanner::EventKind;
        // Most events are a node's, inside an open document: they change nothing, and
        // are told apart first, without a jump through the table below.
        const EventKind k = e.kind;
        if (open_ && k != EventKind::StreamStart && k != EventKind::StreamEnd && k != EventKind::DocumentStart &&
            k != EventKind::DocumentEnd && k != EventKind::Directive)
            return false;
        switch (k) {
            case EventKind::StreamStart:
            case EventKind::StreamEnd:
                return false;
            case EventKind::DocumentEnd:
                open_ = false;
                return false;
            case EventKind::Directive:
                if (announced_) return false;
                if (seen_) return true;
                seen_ = announced_ = true;
                open_ = false;
                return false;
            case EventKind::DocumentStart:
                if (announced_) {
                    announced_ = false;
                } else {
                    if (seen_) return true;
                    seen_ = true;
                }
                open_ = true;
                return false;
            default:
                if (open_) return false;
                if (seen_) return true;
                seen_ = open_ = true;
                return false;
        }
    }

private:
    bool seen_ = false;       // a document has begun
    bool open_ = false;       // ... and no "..." has closed it: nodes still belong to it
    bool announced_ = false;  // directives began a document whose "---" is still to come
};

inline std::optional<Span> second_document_start(std::span<const scanner::Event> events) noexcept {
    SecondDocumentWatch watch;
    for (const scanner::Event& e : events)
        if (watch.feed(e)) return e.span();
    return std::nullopt;
}

// True for tags kept apart from the standard ones: anything not in the standard
// namespace after expansion (shorter than 2 bytes, or starting with neither "!!" nor
// the long prefix).
inline bool is_custom_tag(std::string_view tag) noexcept {
    if (tag.size() < 2) return true;
    return !(tag.starts_with("!!") || tag.starts_with("tag:yaml.org,2002:"));
}

// Whether a collection's tag (expanded) makes it a value of its own rather than a
// plain mapping or sequence: custom tags, and in the compatible mode the standard
// tags built into values of their own. Such a collection is no complex key.
inline bool tag_boxes_collection(resolver::ResolveMode mode, std::string_view tag) noexcept {
    return is_custom_tag(tag) || (mode == resolver::ResolveMode::Yaml11Compat &&
                                  resolver::constructed_tag(tag) != resolver::ConstructedTag::None);
}

}  // namespace corvane::walk
