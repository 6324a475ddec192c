// The directives that open a document, read by one rule on every road: the decoder
// uses the %TAG prefixes to expand tags, the node composer keeps tags as written but
// refuses the same streams. A %YAML directive holds one version number and comes
// once per document, a %TAG handle is defined once per document, directives are
// followed by "---", and a named handle ("!e!x") must be defined by a %TAG.
#pragma once
#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "common/hash.hpp"
#include "common/span.hpp"
#include "scanner/records.hpp"

namespace corvane::decode {

// What may follow a document's root node: a marker, a directive or the end of the
// stream. Anything else is trailing content, on every road.
inline bool may_follow_root(scanner::EventKind kind) noexcept {
    return kind == scanner::EventKind::StreamEnd || kind == scanner::EventKind::DocumentStart ||
           kind == scanner::EventKind::DocumentEnd || kind == scanner::EventKind::Directive;
}

// Handle ("!e!", "!!", "!") to prefix, for one document.
using TagHandles = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

struct DirectiveFailure {
    std::string message;
    Span span;
};

// Reads one run of directive events, one event at a time (the decoder meets them in a
// moving window of the stream, the composer in a whole list), adding each %TAG to
// `handles`; each call gives the failure of a directive that breaks a rule.
class DirectiveReader {
public:
    explicit DirectiveReader(TagHandles& handles) : handles_(handles) {}
    std::optional<DirectiveFailure> directive(const scanner::Event& e);
    // After the run: `next` is the event that follows it, null at the end of the events.
    std::optional<DirectiveFailure> end(const scanner::Event* next) const;

private:
    TagHandles& handles_;
    bool yaml_seen_ = false;
    std::optional<Span> first_;
};

// Reads the run of directive events at `cursor`, moving `cursor` past it.
std::optional<DirectiveFailure> read_directives(std::span<const scanner::Event> events, std::size_t& cursor,
                                                TagHandles& handles);

// The named handle a tag is written with ("!e!" of "!e!x"); none for "!x", "!!x",
// verbatim tags and non-specific ones.
std::optional<std::string_view> named_tag_handle(std::string_view tag) noexcept;

// The failure for a tag whose named handle no %TAG of the document defines.
std::optional<DirectiveFailure> check_tag_handle(std::string_view tag, Span span, const TagHandles& handles);

}  // namespace corvane::decode
