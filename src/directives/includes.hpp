// The directive pass: the entry that composes and resolves a main text, the walk
// that replaces directive nodes, the `!include` directive, and the rules every
// directive shares (argument, depth, base directory, confinement, reading a file).
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "directives/context.hpp"
#include "directives/files.hpp"
#include "roundtrip/composer.hpp"
#include "roundtrip/node.hpp"

namespace corvane::directives {

using NodeResult = std::expected<YamlNode, IncludeFailure>;

// Composes every document of `text` (file 0, registered under `root_path`, or
// include_dir joined with "<root>") and resolves its directives, in document order.
// The first failure ends the call; nothing is partly returned.
std::expected<std::vector<YamlNode>, IncludeFailure> resolve_includes_root(IncludeContext& ctx, std::string_view text,
                                                                           std::optional<std::string_view> root_path);

// In-place form used by the handlers: walks `node` and replaces it where needed.
std::expected<void, IncludeFailure> resolve_in_place_guarded(YamlNode& node, IncludeContext& ctx,
                                                             const IncludeStack& stack);

// A scalar whose text is not blank, else "{tag} needs an argument".
std::expected<std::string_view, IncludeFailure> directive_argument(const IncludeContext& ctx, const YamlNode& node,
                                                                   std::string_view tag, const IncludeStack& stack);
std::expected<void, IncludeFailure> check_include_depth(const IncludeContext& ctx, std::uint32_t file_id,
                                                        const IncludeStack& stack);
// The parent of file `file_id`'s path, or include_dir when there is none.
std::string base_directory(const IncludeContext& ctx, std::uint32_t file_id);
// Confinement: the canonical path when it lies within the root; for a path that
// does not resolve, its absolute lexical form, or NotFound for a dangling link.
std::expected<std::string, IncludeFailure> check_include_path(const IncludeContext& ctx, std::string_view joined,
                                                              std::string_view argument, std::uint32_t file_id,
                                                              const IncludeStack& stack);

// A file named by an entry of a directory that was opened confined: opened relative
// to that directory's descriptor, it needs no further confinement check.
struct FileAt {
    int dir_fd = -1;  // none: open `path` beneath the root
    std::string_view name;
};

// Reads one file against the load's byte budget (per file and in total) and counts
// what was read. TooLarge failures are the budget's; the others are I/O.
std::expected<std::string, ReadFailure> read_within_budget(IncludeContext& ctx, std::string_view path, FileAt at = {});
// The failure for a budget a read, a listing or a directive went past: kind Include,
// message naming the limit, reported against `file`.
IncludeFailure budget_failure(const ReadFailure& failure, std::string file, const IncludeStack& stack);
// Counts `nodes` more produced by directives; past the limit, the failure names `file`.
std::expected<void, IncludeFailure> charge_nodes(IncludeContext& ctx, std::uint64_t nodes, std::string_view file,
                                                 const IncludeStack& stack);
// The nodes of a subtree (the node itself included).
std::uint64_t count_nodes(const YamlNode& node);

struct TreeSummary {
    std::uint64_t nodes = 0;      // the node itself included
    bool directive_tags = false;  // some node is tagged with a directive's tag
};
// One walk for both; a tree without directive tags is left as it is by the pass,
// whichever directives are switched on.
TreeSummary summarize_tree(const YamlNode& node);

struct LoadedFile {
    std::vector<YamlNode> roots;
    std::uint32_t file_id = 0;
    // Known to hold no directive tag, so the walk has nothing to do in it.
    bool directive_free = false;
};
// Counts the attempt against the file limit, reads (against the budget), registers
// and composes one file (or decodes it, where the load's result is plain objects and
// that serves), and charges its nodes. `argument` names the file in messages; none
// names it by the text of its path (made only for a failure).
std::expected<LoadedFile, IncludeFailure> load_included_file(IncludeContext& ctx, std::string_view path,
                                                             std::optional<std::string_view> argument,
                                                             const IncludeStack& stack, FileAt at = {});

NodeResult include_file(IncludeContext& ctx, const YamlNode& node, const IncludeStack& stack);

// A copy of `stack` with one more frame.
IncludeStack extended_stack(const IncludeStack& stack, std::string path, std::uint32_t line);
// Places a node the pass made at the directive: same span, end equal to the start.
void place_at_directive(YamlNode& made, const YamlNode& directive);

}  // namespace corvane::directives
