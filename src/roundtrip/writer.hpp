// The round-trip writer: node trees back to YAML text in the layout they remember
// (block or flow, scalar styles, comments, blank lines, anchors, tags, directives).
// Writing never fails; every tree has a text.
#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/out_buffer.hpp"
#include "encode/settings.hpp"
#include "roundtrip/node.hpp"

namespace corvane::roundtrip {

using encode::NullStyle;

// The state of one writing run.
struct RoundTripWriter {
    explicit RoundTripWriter(NullStyle style = NullStyle::Keyword) : out(256), null_style(style) {}

    OutBuffer out;
    std::size_t flow_depth = 0;  // flow collections open around the current node
    NullStyle null_style;        // how a null the program made is written
    // Indentation of the block node that holds the scalar written next, -1 for a
    // root: a block scalar's lines must stand deeper, and its indentation digit counts
    // from it (from column 0 for a root, as readers take it).
    std::ptrdiff_t block_parent_indent = -1;
    // The last thing written is a block scalar that keeps its final line feeds: blank
    // lines right after it would join its text.
    bool keep_scalar_open = false;
};

// One document: directives, "---", the root's head comments, the root, its foot comments.
void emit_document(RoundTripWriter& writer, const YamlNode& root);
// The whole text of an included file: the root's content (never its directive), nulls
// as "null", after a byte-order mark when the root had one.
std::string emit_document_bytes(const YamlNode& root);
// A node in inline position: scalar, flow collection, alias or null.
void emit_node_value(RoundTripWriter& writer, const YamlNode& node, std::size_t indent);

// Whether the node or anything below it has been edited.
bool node_modified(const YamlNode& node);

// The text of a whole stream of roots: `source` itself while no root is edited,
// otherwise every root written anew; `upgraded` makes the text declare YAML 1.2.
std::string render_document_text(std::span<const YamlNode> roots, std::optional<std::string_view> source, bool upgraded,
                                 NullStyle null_style);

}  // namespace corvane::roundtrip
