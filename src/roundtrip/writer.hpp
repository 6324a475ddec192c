// The round-trip writer: node trees back to YAML text in the layout they remember
// (block or flow, scalar styles, comments, blank lines, anchors, tags, directives).
// Writing never fails; every tree has a text.
#pragma once
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/out_buffer.hpp"
#include "encode/settings.hpp"
#include "resolver/resolve.hpp"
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
    // Columns a block mapping under a key stands right of that key (the source's own
    // step when edits are written into it).
    std::size_t indent_step = 2;
};

// One document: directives, "---", the root's head comments, the root, its foot comments.
void emit_document(RoundTripWriter& writer, const YamlNode& root);
// The whole text of an included file: the root's content (never its directive), nulls
// as "null", after a byte-order mark when the root had one.
std::string emit_document_bytes(const YamlNode& root);
// The same written into the included file's own text `file_text` (file `file_id`):
// only what the edits changed is new, and the file's later documents and trailing
// text stay as they are; nothing when the edits cannot be placed into it (write
// `emit_document_bytes` then).
std::optional<std::string> emit_document_bytes_into(const YamlNode& root, std::string_view file_text,
                                                    std::uint32_t file_id,
                                                    resolver::ResolveMode mode = resolver::ResolveMode::Yaml12);
// A node in inline position: scalar, flow collection, alias or null.
void emit_node_value(RoundTripWriter& writer, const YamlNode& node, std::size_t indent);

// Whether the node or anything below it has been edited.
bool node_modified(const YamlNode& node);

// The text of a whole stream of roots: `source` itself while no root is edited;
// after edits the source with only the edited nodes written anew, or, where that
// cannot be done (or would not read back as the trees), every root written anew.
// `upgraded` makes the text declare YAML 1.2.
// `mode`: the rules the document's plain scalars are read by.
std::string render_document_text(std::span<const YamlNode> roots, std::optional<std::string_view> source, bool upgraded,
                                 NullStyle null_style, resolver::ResolveMode mode = resolver::ResolveMode::Yaml12);

// The same, refusing trees whose text would not read: an alias that no anchor before
// it in its document defines gives the error message instead of a text.
std::expected<std::string, std::string> render_document_checked(
    std::span<const YamlNode> roots, std::optional<std::string_view> source, bool upgraded, NullStyle null_style,
    resolver::ResolveMode mode = resolver::ResolveMode::Yaml12);

// The name of the first alias, in writing order, that no anchor before it in its
// document defines (what a directive made is written as the directive and not looked into).
std::optional<std::string> alias_without_anchor(std::span<const YamlNode> roots);

// Root `index` was removed from `roots`: when it was the first, the "%YAML" line it
// carried governed the whole stream, so the new first root takes it over (unless it
// has its own) and the stream keeps reading as it did.
void pass_on_version(const YamlNode& removed, std::vector<YamlNode>& roots, std::size_t index);

// Pieces for writing edited nodes into kept source text (writer_splice.cpp).
// One block mapping entry or sequence item: `indent` spaces, then the entry to the end
// of its last line (no blank lines or comments before it).
void emit_entry_lines(RoundTripWriter& writer, const MappingEntry& entry, std::size_t indent);
void emit_item_lines(RoundTripWriter& writer, const YamlNode& item, std::size_t indent);
// A node in inline position with its tag and anchor in front.
void emit_inline_with_properties(RoundTripWriter& writer, const YamlNode& node, std::size_t indent);
// What a comment's text is written after: "#" alone for an empty text and for one that
// goes on with "#" or "!" (banners such as "##" and "#!" come back as written), else
// "# ".
std::string_view comment_lead(std::string_view text);
// Whether a plain text must be written quoted to read back as itself.
bool plain_needs_quoting(std::string_view text, std::size_t flow_depth);
// Every root written anew, without looking at any source text.
std::string write_stream_anew(std::span<const YamlNode> roots, NullStyle null_style);
// The source with only what the edits changed written anew; nothing when the edited
// trees cannot be placed into it or the text would not read back as them (checked
// over the touched entries where that proves it, else over the whole text).
std::optional<std::string> write_keeping_source(std::span<const YamlNode> roots, std::string_view source,
                                                NullStyle null_style, resolver::ResolveMode mode);
// Whether `text` composes to trees that mean what `roots` mean (same kinds, texts,
// tags, anchors and aliases; layout and quoting that keeps a value may differ).
bool reads_back_as(std::string_view text, std::span<const YamlNode> roots, resolver::ResolveMode mode);

}  // namespace corvane::roundtrip
