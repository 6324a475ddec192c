// The results of the annotated and directive roads: a node tree turned into
// annotated containers and scalars that know where they came from, or into plain
// built-in objects. Both apply merge keys, share one object per anchor and hand
// custom tags to the caller's tag callables.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "directives/decoded.hpp"
#include "ffi/convert/decode.hpp"
#include "ffi/convert/node.hpp"

namespace corvane::ffi {

struct AnnotateContext {
    // Path texts by file id (already valid UTF-8).
    std::span<const std::string> files;
    ResolveMode mode = ResolveMode::Yaml12;
    // Plain timestamps read as dates (the compatible mode, or asked for).
    bool timestamps = false;
    const ConvertInOptions& options;
    const AnchorTable& table;
    bool annotate_numbers = false;
    AnchorObjects& objects;
    // Plain values that stand for some collections of the tree, by file id (the
    // plain result only; see directives/decoded.hpp).
    std::span<const std::unique_ptr<directives::DecodedFile>> decoded = {};
};

// What the direct road reads, fixed for the call.
struct DirectContext {
    std::span<const std::string> files;  // path texts by file id
    ResolveMode mode = ResolveMode::Yaml12;
    bool timestamps = false;
    bool annotate_numbers = false;
    bool reject_complex_keys = false;
};
enum class DirectStatus : std::uint8_t { Done, Failed, Unsuitable };
struct DirectResult {
    DirectStatus status;
    Ref result;  // Done: the annotated result; Failed: empty with the exception set
};
// The annotated result of a one-document text straight from its events, with no
// node tree: for texts without custom tags, tags on collections and collection keys,
// where it equals what annotate_guarded makes of the composed tree (one object per
// anchor, shared by its aliases), read by the same node rules. Unsuitable for every
// other text (and for one the rules refuse): the caller then takes the tree road,
// which reports the failure.
DirectResult annotate_text_direct(std::string_view text, const DirectContext& ctx);
// The same for the texts the quick block reader takes (decode/quick_read_core.hpp),
// read straight from the text; Unsuitable for every other.
DirectResult annotate_text_quick(std::string_view text, const DirectContext& ctx);

// Annotated containers and scalars; empty with the exception set on failure.
Ref annotate_guarded(const YamlNode& node, AnnotateContext& ctx);
// Built-in dicts, lists and scalars.
Ref node_to_plain_guarded(const YamlNode& node, AnnotateContext& ctx);

// A tag that is neither a "!!" shorthand nor a long form of the YAML tag namespace.
bool is_custom_tag(std::string_view tag) noexcept;

}  // namespace corvane::ffi
