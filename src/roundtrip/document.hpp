// The document record behind an editable round-trip load, and the tree operations its
// handles need: finding a node again by path, the node that holds a handle's leading
// comment, node replacement that keeps the trivia, and the checks made before edits.
#pragma once
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "encode/settings.hpp"
#include "resolver/resolve.hpp"
#include "roundtrip/anchors.hpp"
#include "roundtrip/atomic_file.hpp"
#include "roundtrip/node.hpp"

namespace corvane::roundtrip {

// What lookups keep between calls: the anchor table of the roots, made on first use.
// Readers share a record, hence the lock.
struct LookupCache {
    std::mutex lock;
    std::unique_ptr<AnchorTable> anchors;
    bool anchors_edited = false;  // an edit since the last `after_edit` set an anchor or alias
};

// What saving knows of the files on disk: the stamp of each file of the file table
// when the load read it, the text a save last wrote there (the loaded text stands
// until then), and the stamp of the origin when it was set. A save checks every file
// against this before writing and brings it up to date after; saves of one document
// take turns on the lock (they run under a shared borrow).
struct DiskState {
    std::mutex lock;
    std::vector<std::optional<FileStamp>> file_stamps;
    std::vector<std::optional<std::string>> saved_texts;
    std::optional<std::string> origin_path;
    std::optional<FileStamp> origin_stamp;
};

struct DocumentRecord {
    std::vector<YamlNode> roots;
    // The file table of a load with directives (file 0 is the main text); empty otherwise.
    std::vector<std::string> files;
    std::vector<std::optional<std::string>> file_texts;
    // The input as loaded; handed back as it is while nothing is edited. A view of
    // `source_copy`, or of a text that the record's owner keeps alive and unchanged
    // for as long as the record lives (an immutable input is not copied).
    std::optional<std::string_view> source_text;
    std::unique_ptr<const std::string> source_copy;
    std::optional<std::string> origin;
    bool prefer_double_quotes = true;
    bool upgraded = false;
    bool timestamps = false;
    encode::NullStyle null_style = encode::NullStyle::Blank;
    resolver::ResolveMode resolver_mode = resolver::ResolveMode::Yaml12;
    std::shared_ptr<LookupCache> cache = std::make_shared<LookupCache>();
    std::shared_ptr<DiskState> disk = std::make_shared<DiskState>();
};

// Stamps every file of the record's file table as it is now (right after the load).
void stamp_loaded_files(DocumentRecord& record);
// Stamps the origin as it is now (when it is set).
void stamp_origin(DocumentRecord& record);

// The anchor table of the record's roots: made on first use, kept until an edit can
// have changed it. Valid while the caller holds the document borrowed.
const AnchorTable& anchor_table_of(const DocumentRecord& record);
// Called once every edit is done: drops the anchor table when `note_anchor_edit` was
// called since the last time.
void after_edit(DocumentRecord& record);
// An edit that can make the anchor table wrong: it set, renamed or removed an anchor,
// made or removed an alias, changed a node inside an anchored subtree (whose expanded
// copy the table holds), or moved nodes the table points to.
void note_anchor_edit(DocumentRecord& record);
// Whether the node or anything below it carries an anchor or is an alias.
bool carries_anchor_or_alias(const YamlNode& node);
// Whether a node on the path from the root (the root and the path's end included)
// carries an anchor.
bool path_crosses_anchor(std::span<const YamlNode> roots, std::size_t root_index, const Path& path);

// Keys that paths and lookups name by their text: scalars, and the empty key (`: x`,
// read as null), whose text is empty.
bool key_named_by_text(const YamlNode& key);
// The last entry of a mapping whose key is a scalar with this text, found through the
// mapping's key index (made on first use for long mappings); `repeated` tells whether
// some other entry may have the same text. nullptr when there is none.
const MappingEntry* find_entry_by_text(const YamlNode& mapping, std::string_view text, bool* repeated);
// Keeps the key index true after an entry was appended; `drop_key_index` after any
// other change of the entries.
void index_appended_entry(YamlNode& mapping);
void drop_key_index(YamlNode& mapping);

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

// Whether a tag carried over from a replaced node may stay on `fresh`: a standard tag
// when it names the type `fresh` has anyway, a custom one on text and collections
// (under it, any other scalar would read back as text).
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
