// The results of the annotated and directive roads: a node tree turned into
// annotated containers and scalars that know where they came from, or into plain
// built-in objects. Both apply merge keys, share one object per anchor and hand
// custom tags to the caller's tag callables.
#pragma once
#include <span>
#include <string>

#include "ffi/convert/decode.hpp"
#include "ffi/convert/node.hpp"

namespace corvane::ffi {

struct AnnotateContext {
    // Path texts by file id (already valid UTF-8).
    std::span<const std::string> files;
    ResolveMode mode = ResolveMode::Yaml12;
    // Only the compatible mode reads plain timestamps as dates on these roads.
    bool timestamps = false;
    const ConvertInOptions& options;
    const AnchorTable& table;
    bool annotate_numbers = false;
    AnchorObjects& objects;
};

// Annotated containers and scalars; empty with the exception set on failure.
Ref annotate_guarded(const YamlNode& node, AnnotateContext& ctx);
// Built-in dicts, lists and scalars.
Ref node_to_plain_guarded(const YamlNode& node, AnnotateContext& ctx);

// A tag that is neither a "!!" shorthand nor a long form of the YAML tag namespace.
bool is_custom_tag(std::string_view tag) noexcept;

}  // namespace corvane::ffi
