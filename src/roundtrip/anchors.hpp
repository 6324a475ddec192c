// Anchors and paths: which node defines a name, which definition an alias means,
// the table of fully expanded copies the value conversions use, bounded alias
// expansion, detached copies, and the paths of anchors and aliases.
#pragma once
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/hash.hpp"
#include "roundtrip/node.hpp"

namespace corvane::roundtrip {

// What the anchors of some trees define. `first` keeps the first node in pre-order
// that carries each name. An alias means the most recent definition of its name that
// was complete before it (as the decoder reads it); `alias_targets` records that for
// every alias met by the walk. Pointers refer into the walked trees, which must stay
// unchanged while this record is used.
struct AnchorDefinitions {
    std::unordered_map<std::string, const YamlNode*, TextHash, std::equal_to<>> first;
    std::unordered_map<const YamlNode*, const YamlNode*> alias_targets;
    // Most recent completed definition per name, while walking.
    std::unordered_map<std::string, const YamlNode*, TextHash, std::equal_to<>> latest;
    // Every distinct defining node, in the order definitions complete.
    std::vector<const YamlNode*> order;
    // Per defining node, how many nodes it stands for once its aliases are expanded
    // (an alias counts what it names), saturating: what an alias of it costs against
    // the alias budget every reading road charges.
    std::unordered_map<const YamlNode*, std::uint64_t> expanded_nodes;

    // The most recent definition of a name in the walked trees.
    const YamlNode* find(std::string_view name) const;
    // The definition an alias node means: its recorded target, else the most recent
    // definition of its name (an alias the walk did not meet), else nullptr.
    const YamlNode* resolve(const YamlNode& alias) const;
};

// Adds the anchors and aliases of a subtree (first definition wins in `first`).
void collect_anchor_nodes(const YamlNode& node, AnchorDefinitions& definitions);

// Why a bounded copy came out short: an alias chain deeper than the alias depth
// limit, or more nodes than its budget. The short copy holds nulls in those places,
// so it may stand for the real value nowhere.
enum class CopyCut : std::uint8_t { None, Depth, Nodes };

// The message refusing a value a copy cut short would misstate.
std::string copy_cut_message(CopyCut cut);

// A bounded copy's allowance: nodes left to copy, and the first reason it was cut.
struct CopyBudget {
    std::uint64_t nodes = 0;
    CopyCut cut = CopyCut::None;
};

// Anchor name to expanded copies of its definitions. Built from some roots, it refers
// to them: use it only while they are unchanged.
class AnchorTable {
public:
    bool empty() const noexcept { return definitions_.first.empty(); }
    std::size_t size() const noexcept { return definitions_.first.size(); }
    // The copy of the most recent definition of a name.
    const YamlNode* find(std::string_view name) const;
    // The copy of the definition `alias` means (see AnchorDefinitions::resolve).
    const YamlNode* find_for(const YamlNode& alias) const;
    // The copy made for a defining node of the walked trees, if any.
    const YamlNode* copy_of(const YamlNode* definition) const;
    const AnchorDefinitions& definitions() const noexcept { return definitions_; }
    // Nodes copied while building (at most the budget).
    std::uint64_t nodes_copied() const noexcept { return nodes_copied_; }
    // Whether (and why) a copy the table holds came out short.
    CopyCut cut_of(const YamlNode* copy) const;

private:
    friend AnchorTable build_anchor_table(std::span<const YamlNode> roots);
    AnchorDefinitions definitions_;
    std::unordered_map<const YamlNode*, std::unique_ptr<YamlNode>> copies_;
    std::unordered_map<const YamlNode*, CopyCut> cuts_;
    std::uint64_t nodes_copied_ = 0;
};

AnchorTable build_anchor_table(std::span<const YamlNode> roots);

// Bounded copies. `budget` counts down one per copied node; beyond the alias depth
// limit or the budget the node becomes a Null at its position and the budget records
// the cut. A detached copy keeps the directive each node came from, so it is written
// as that directive, never as the value it read.
YamlNode expand_node_guarded(const YamlNode& node, const AnchorDefinitions& definitions, std::size_t alias_depth,
                             CopyBudget& budget);
YamlNode detach_copy_guarded(const YamlNode& node, const AnchorDefinitions& definitions, std::size_t alias_depth,
                             CopyBudget& budget);
// A copy of `node` that reads alone as it reads in its document: every alias whose
// meaning lies outside the subtree (or is another node than the subtree alone would
// give it) becomes a detached copy of what it names. `definitions` are those of the
// whole document.
YamlNode self_contained_copy(const YamlNode& node, const AnchorDefinitions& definitions, CopyBudget& budget);

// The definitions of some trees (every root of a document).
AnchorDefinitions definitions_of(std::span<const YamlNode> roots);
// A detached copy of `node` (every alias expanded) or, with `self_contained`, the
// copy of `self_contained_copy`, made within the anchor table's node budget; the
// message refusing it when it would come out short.
std::expected<YamlNode, std::string> checked_copy(const YamlNode& node, const AnchorDefinitions& definitions,
                                                  bool self_contained);

// Paths (a path walk skips mapping entries whose key is not a scalar).
std::optional<Path> anchor_path(const YamlNode& root, std::string_view name);
// The path of the definition `alias` (a node of the tree under `root`) means: the most
// recent definition of its name completed before it, else the first one.
std::optional<Path> alias_target_path(const YamlNode& root, const YamlNode& alias);
// The same with the definitions already collected (from trees that include `root`).
std::optional<Path> alias_target_path(const YamlNode& root, const YamlNode& alias, const AnchorDefinitions& defs);
void collect_alias_paths(const YamlNode& node, std::string_view name, const Path& start_path, std::vector<Path>& out);
void collect_anchor_paths(const YamlNode& node, const Path& start_path, std::vector<std::pair<std::string, Path>>& out);

}  // namespace corvane::roundtrip
