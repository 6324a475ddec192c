// The directives that open a document, read by one rule on every road: the %TAG
// prefixes expand tags alike for the value tree and the node tree, and the same
// streams are refused. A %YAML directive holds one version number and comes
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
#include "walk/error.hpp"

namespace corvane::walk {

// Handle ("!e!", "!!", "!") to prefix, for one document.
using TagHandles = std::unordered_map<std::string, std::string, TextHash, std::equal_to<>>;

// Reads one run of directive events, one event at a time (the decoder meets them in a
// moving window of the stream, the composer in a whole list), adding each %TAG to
// `handles`; each call gives the failure of a directive that breaks a rule.
class DirectiveReader {
public:
    explicit DirectiveReader(TagHandles& handles) : handles_(handles) {}
    std::optional<WalkError> directive(const scanner::Event& e);
    // After the run: `next` is the event that follows it, null at the end of the events.
    std::optional<WalkError> end(const scanner::Event* next) const;

private:
    TagHandles& handles_;
    bool yaml_seen_ = false;
    std::optional<Span> first_;
};

// Reads the run of directive events at `cursor`, moving `cursor` past it.
std::optional<WalkError> read_directives(std::span<const scanner::Event> events, std::size_t& cursor,
                                         TagHandles& handles);

// The named handle a tag is written with ("!e!" of "!e!x"); none for "!x", "!!x",
// verbatim tags and non-specific ones.
std::optional<std::string_view> named_tag_handle(std::string_view tag) noexcept;

// The failure for a tag whose named handle no %TAG of the document defines.
std::optional<WalkError> check_tag_handle(std::string_view tag, Span span, const TagHandles& handles);

// The tag of a Tag event with the document's handles applied: "!!x" and "!x" under
// their prefixes (the standard namespace and "!" when no %TAG names them), a
// named handle under its %TAG, a verbatim standard tag as its short form's long one,
// any other verbatim tag as written. Fails where a named handle is not defined.
std::optional<WalkError> expand_tag(const scanner::Event& tag, const TagHandles& handles, std::string& out);

// Whether a document names another prefix for "!!": its "!!x" tags then are not the
// standard ones, on every road.
inline bool redefines_standard_handle(const TagHandles& handles) noexcept {
    return handles.contains(std::string_view("!!"));
}

}  // namespace corvane::walk
