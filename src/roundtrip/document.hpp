// The document record behind an editable round-trip load, and the tree operations its
// handles need: finding a node again by path, the node that holds a handle's leading
// comment, node replacement that keeps the trivia, and the checks made before edits.
#pragma once
#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "encode/settings.hpp"
#include "resolver/resolve.hpp"
#include "roundtrip/node.hpp"

namespace corvane::roundtrip {

struct DocumentRecord {
    std::vector<YamlNode> roots;
    // The file table of a load with directives (file 0 is the main text); empty otherwise.
    std::vector<std::string> files;
    std::vector<std::optional<std::string>> file_texts;
    // The input as loaded; handed back as it is while nothing is edited.
    std::optional<std::string> source_text;
    std::optional<std::string> origin;
    bool prefer_double_quotes = true;
    bool upgraded = false;
    bool timestamps = false;
    encode::NullStyle null_style = encode::NullStyle::Blank;
    resolver::ResolveMode resolver_mode = resolver::ResolveMode::Yaml12;
};

// The document text: the source itself while nothing is edited, else written anew.
std::string render_record_text(const DocumentRecord& record);

// The child one segment names (aliases are not followed), or nullptr.
const YamlNode* resolve_path_step(const YamlNode& node, const PathSegment& segment);
YamlNode* resolve_path_step(YamlNode& node, const PathSegment& segment);

// The node a path names, starting at root `root_index` (0 for every handle but
// those made for a later document of a stream), or nullptr.
const YamlNode* resolve_path(std::span<const YamlNode> roots, std::size_t root_index, const Path& path);
YamlNode* resolve_path(std::span<YamlNode> roots, std::size_t root_index, const Path& path);

// The node whose head comments stand above a handle's node: for a path ending in a
// key, that entry's key node, or the mapping itself for its first entry (a comment
// above the first key belongs to the mapping); the node itself otherwise.
YamlNode* comment_target(std::span<YamlNode> roots, std::size_t root_index, const Path& path);

// "scalar", "sequence", "mapping", "alias", "null".
std::string_view kind_word(NodeKind kind) noexcept;

// Whether a tag carried over from a replaced node may stay on `fresh`: custom tags
// always, a standard tag only when it names the type `fresh` has anyway.
bool tag_fits_value(std::string_view tag, const YamlNode& fresh, resolver::ResolveMode mode);
// `fresh` made ready to stand where `old` stands: the comments and anchor of `old`
// (its tag where `tag_fits_value`) and the file it belongs to, marked edited.
YamlNode prepared_replacement(const YamlNode& old, YamlNode fresh, resolver::ResolveMode mode);
// Puts a prepared node in `slot`. With `keep_identity` (an edit through a handle of
// the slot's node) that handle follows to the new node; otherwise handles made for
// the old node find it gone.
void put_in_place(YamlNode& slot, YamlNode prepared, bool keep_identity);
// Both steps at once.
void replace_keeping_trivia(YamlNode& old, YamlNode fresh, resolver::ResolveMode mode);
// Turns the node into an alias of `name`: content, anchor, tag and directive go; the
// comments and position stay.
void turn_into_alias(YamlNode& node, std::string name);

// Comment lines of a text: every piece between line breaks (LF, CR, CRLF), empty ones
// included.
std::vector<std::string> split_comment_lines(std::string_view text);
// Why a text cannot be a comment (a character no reader takes, or a line break in a
// `single_line` comment), or nothing when it can.
std::optional<std::string> comment_text_error(std::string_view text, bool single_line);

// Why a name cannot be an anchor, or nothing when it can.
std::optional<std::string> anchor_name_error(std::string_view name);
// Why node `path` may not become an alias of `name`, or nothing when it may.
std::optional<std::string> alias_placement_error(const YamlNode& first_root, const Path& path, std::string_view name);

// An edit described before it is made, so the anchor check can run on the tree as it
// would be: nodes left out (deleted), one node read in place of another (replaced),
// or one node's anchor changed.
struct EditPreview {
    std::vector<const YamlNode*> removed;
    const YamlNode* replaced = nullptr;
    const YamlNode* replacement = nullptr;
    const YamlNode* reanchored = nullptr;
    std::optional<std::string> new_anchor;
};
// Whether an edit can strand an alias at all: it takes away or renames an anchor
// (only then is the full walk of `stranded_alias` worth making).
bool preview_touches_anchors(const EditPreview& preview);
// The name of an alias the edit would leave with no definition before it in its
// document (aliases already unresolved before the edit are not counted), or nothing.
std::optional<std::string> stranded_alias(std::span<const YamlNode> roots, const EditPreview& preview);
// The message refusing an edit that would strand alias `name`.
std::string stranded_alias_message(std::string_view name, bool deletion);

// Alias names used in the roots, and those of them no anchor there defines.
std::set<std::string, std::less<>> alias_names(std::span<const YamlNode> roots);
std::set<std::string, std::less<>> dangling_alias_names(std::span<const YamlNode> roots);

// The message refusing a deletion that would leave alias `name` without its anchor.
std::string dangling_anchor_message(std::string_view name);

}  // namespace corvane::roundtrip
