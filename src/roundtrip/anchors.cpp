// Anchor definitions, the expanded-copy table, bounded copies and path walks. Every
// walk runs under the recursion guard: trees edited by programs can nest deeper than
// the composer's limit.
#include "roundtrip/anchors.hpp"

#include "common/limits.hpp"
#include "common/recursion.hpp"
#include "common/text.hpp"
#include "roundtrip/messages.hpp"
#include "walk/rules.hpp"

namespace corvane::roundtrip {

// Depth selects the depth message with the alias depth limit; any other value, None included,
// yields the budget message with the anchor-table node limit.
std::string copy_cut_message(CopyCut cut) {
    if (cut == CopyCut::Depth) return format(messages::alias_too_deep, limits::max_alias_depth_nodes);
    return format(messages::alias_copy_too_large, limits::max_anchor_table_nodes);
}

const YamlNode* AnchorDefinitions::find(std::string_view name) const {
    // The most recent definition: what an alias written at the end would mean.
    auto it = latest.find(name);
    // An unknown name gives nullptr, which AnchorTable::find hands on to copy_of, so that lookup
    // also ends in nullptr.
    return it == latest.end() ? nullptr : it->second;
}

const YamlNode* AnchorDefinitions::resolve(const YamlNode& alias) const {
    // The recorded target wins over the latest definition. In `&a 1`, `*a`, `&a 2`, the alias that
    // collect met keeps the first node, while find("a") after the walk would give the second.
    if (auto it = alias_targets.find(&alias); it != alias_targets.end()) return it->second;
    return find(alias.text());
}

namespace {

// Returns how many nodes the subtree stands for with its aliases expanded.
std::uint64_t collect(const YamlNode& node, AnchorDefinitions& defs) {
    // Each level re-enters through collect itself, so every nested node runs under the recursion
    // guard.
    return guarded([&]() -> std::uint64_t {
        const auto& anchor = node.anchor();
        // `first` is filled before the children are walked, so it holds the pre-order first
        // carrier of each name. An existing entry is never overwritten.
        if (anchor && !defs.first.contains(*anchor)) defs.first.emplace(*anchor, &node);
        std::uint64_t count = 1;
        switch (node.kind()) {
            case NodeKind::Sequence:
                // Child counts are added through walk::add_alias_nodes, which saturates instead of
                // wrapping. Example: `&a [1, 2]` counts 1 + 1 + 1 = 3.
                for (const auto& item : node.items()) count = walk::add_alias_nodes(count, collect(item, defs));
                break;
            case NodeKind::Mapping:
                for (const auto& e : node.entries()) {
                    count = walk::add_alias_nodes(count, collect(e.key, defs));
                    count = walk::add_alias_nodes(count, collect(e.value, defs));
                }
                break;
            case NodeKind::Alias: {
                // `latest` is read before this subtree's own anchor is registered. So in `&a [*a]`
                // the inner alias never points at its enclosing node: it gets an earlier `a`, or
                // no target at all.
                auto it = defs.latest.find(node.text());
                if (it != defs.latest.end()) {
                    defs.alias_targets.emplace(&node, it->second);
                    // An alias replaces its own count of 1 with what its target stands for. After
                    // `&a [1, 2]`, a sequence `[*a, *a]` counts 1 + 3 + 3 = 7. An alias with no
                    // definition yet keeps 1 and gets no alias_targets entry, so resolve later
                    // falls back to find.
                    count = defs.expanded_nodes[it->second];
                }
                break;
            }
            default:
                break;
        }
        // A definition counts for the aliases after it once its content is complete.
        if (anchor) {
            // Registered only after the children, so a redefinition replaces the previous one for
            // every alias that follows it.
            auto it = defs.latest.find(*anchor);
            if (it == defs.latest.end()) {
                defs.latest.emplace(*anchor, &node);
            } else {
                it->second = &node;
            }
            // `order` gets the node when its definition completes, so an inner anchor comes before
            // the anchor enclosing it.
            defs.order.push_back(&node);
            defs.expanded_nodes[&node] = count;
        }
        return count;
    });
}

// Past a limit: a null where the node stood, and the reason kept in the budget.
std::optional<YamlNode> cut_here(const YamlNode& node, std::size_t depth, CopyBudget& budget) {
    // Depth is tested before the budget. A chain past the alias depth limit is cut even with nodes
    // left, and such a cut consumes nothing.
    CopyCut cut = CopyCut::None;
    if (depth > limits::max_alias_depth_nodes) {
        cut = CopyCut::Depth;
    } else if (budget.nodes == 0) {
        cut = CopyCut::Nodes;
    } else {
        // Every copied node costs one unit, the alias node itself included as well as each node
        // its target expands into. With nodes = 2, a node and its first child are copied and the
        // next node becomes a Null marked Nodes.
        --budget.nodes;
        return std::nullopt;
    }
    // Only the first reason survives; later cuts in the same copy leave it unchanged.
    if (budget.cut == CopyCut::None) budget.cut = cut;
    return YamlNode::null_at(node.span);
}

YamlNode replacement_null(const YamlNode& node) { return YamlNode::null_at(node.span); }

YamlNode expand(const YamlNode& node, const AnchorDefinitions& defs, std::size_t depth, CopyBudget& budget) {
    // `depth` counts alias hops, not tree levels: children keep it, and only the alias case adds
    // one.
    if (auto cut = cut_here(node, depth, budget)) return std::move(*cut);
    switch (node.kind()) {
        case NodeKind::Sequence: {
            std::vector<YamlNode> items;
            items.reserve(node.items().size());
            // Children go through expand_node_guarded, so every level re-enters the recursion
            // guard.
            for (const auto& item : node.items()) items.push_back(expand_node_guarded(item, defs, depth, budget));
            // The rebuilt container takes the source's span and tag, but no anchor or comments are
            // set on it.
            YamlNode copy = YamlNode::sequence(std::move(items));
            copy.span = node.span;
            copy.end_at_start();
            copy.set_tag(node.tag());
            return copy;
        }
        case NodeKind::Mapping: {
            std::vector<MappingEntry> entries;
            entries.reserve(node.entries().size());
            for (const auto& e : node.entries()) {
                YamlNode k = expand_node_guarded(e.key, defs, depth, budget);
                YamlNode v = expand_node_guarded(e.value, defs, depth, budget);
                entries.push_back(MappingEntry{std::move(k), std::move(v)});
            }
            YamlNode copy = YamlNode::mapping(std::move(entries));
            copy.span = node.span;
            copy.end_at_start();
            copy.set_tag(node.tag());
            return copy;
        }
        case NodeKind::Alias: {
            const YamlNode* target = defs.resolve(node);
            // An alias with no definition becomes a Null at the alias's own position instead of
            // failing the copy.
            if (target == nullptr) return replacement_null(node);
            return expand_node_guarded(*target, defs, depth + 1, budget);
        }
        case NodeKind::Scalar:
        case NodeKind::Null:
            // Leaves have no children to expand, so a clone is the whole copy.
            return node.clone();
    }
    // Reached only when kind() returns a value outside the five cases above.
    return replacement_null(node);
}

// A detached copy keeps presentation (comments, style) and the directive the node
// came from (a secret stays a reference to the secret), but nothing that ties it to
// its old place (anchor, document directives, root and key flags).
void copy_presentation(const YamlNode& from, YamlNode& to) {
    // Runs after detach has built the node, so these values override whatever the factory set.
    if (from.source()) to.set_source(from.source());
    to.span = from.span;
    to.end_at_start();
    to.set_tag(from.tag());
    to.comments = from.comments;
    to.style = from.style;
    for (const auto& h : from.head_comments()) to.head_comments_mut().push_back(h);
    for (const auto& f : from.foot_comments()) to.foot_comments_mut().push_back(f);
    to.set_inline_comment(from.inline_comment());
    to.set_raw(from.raw());
}

YamlNode detach(const YamlNode& node, const AnchorDefinitions& defs, std::size_t depth, CopyBudget& budget) {
    // A cut returns straight away, so its Null skips copy_presentation and carries only the span.
    if (auto cut = cut_here(node, depth, budget)) return std::move(*cut);
    YamlNode copy;
    switch (node.kind()) {
        case NodeKind::Sequence: {
            std::vector<YamlNode> items;
            items.reserve(node.items().size());
            for (const auto& item : node.items()) items.push_back(detach_copy_guarded(item, defs, depth, budget));
            copy = YamlNode::sequence(std::move(items));
            break;
        }
        case NodeKind::Mapping: {
            std::vector<MappingEntry> entries;
            entries.reserve(node.entries().size());
            for (const auto& e : node.entries()) {
                YamlNode k = detach_copy_guarded(e.key, defs, depth, budget);
                YamlNode v = detach_copy_guarded(e.value, defs, depth, budget);
                entries.push_back(MappingEntry{std::move(k), std::move(v)});
            }
            copy = YamlNode::mapping(std::move(entries));
            break;
        }
        case NodeKind::Alias: {
            // A resolved alias becomes a copy of its target with the target's presentation, not
            // the alias's own. Depth rises by one hop.
            if (const YamlNode* target = defs.resolve(node))
                return detach_copy_guarded(*target, defs, depth + 1, budget);
            break;  // an alias that names nothing becomes a Null in its place
        }
        case NodeKind::Scalar:
            // Scalars are rebuilt from text and style, so the copy starts without an anchor and
            // takes presentation below.
            copy = YamlNode::scalar(node.text(), node.scalar_style());
            break;
        case NodeKind::Null:
            break;
    }
    // Runs for every kind that breaks out of the switch. For an unresolved alias, its comments and
    // span then sit on the Null.
    copy_presentation(node, copy);
    return copy;
}

// Path walk: a node before its children; entries with non-scalar keys are skipped.
template <class Visit>
bool path_walk(const YamlNode& node, Path& path, Visit& visit) {
    return guarded([&]() -> bool {
        // A true from visit stops the walk. It propagates up through every level, and nothing
        // further is visited.
        if (visit(node, path)) return true;
        if (node.kind() == NodeKind::Sequence) {
            const auto& items = node.items();
            for (std::size_t i = 0; i < items.size(); ++i) {
                path.push_back(PathSegment::make_index(i));
                bool stop = path_walk(items[i], path, visit);
                // The segment is popped before the stop check, so `path` is back to its entry
                // state on every return.
                path.pop_back();
                if (stop) return true;
            }
        } else if (node.kind() == NodeKind::Mapping) {
            for (const auto& e : node.entries()) {
                if (e.key.kind() != NodeKind::Scalar) continue;
                std::string key(e.key.text());
                // The key node is visited under a key-node segment and its value under a plain key
                // segment with the same text, so the two get distinct paths.
                path.push_back(PathSegment::make_key_node(key));
                bool stop = path_walk(e.key, path, visit);
                path.pop_back();
                if (stop) return true;
                path.push_back(PathSegment::make_key(std::move(key)));
                stop = path_walk(e.value, path, visit);
                path.pop_back();
                if (stop) return true;
            }
        }
        return false;
    });
}

}  // namespace

// The expanded count is discarded; only the recorded maps matter here.
void collect_anchor_nodes(const YamlNode& node, AnchorDefinitions& definitions) { (void)collect(node, definitions); }

YamlNode expand_node_guarded(const YamlNode& node, const AnchorDefinitions& definitions, std::size_t alias_depth,
                             CopyBudget& budget) {
    return guarded([&] { return expand(node, definitions, alias_depth, budget); });
}

YamlNode detach_copy_guarded(const YamlNode& node, const AnchorDefinitions& definitions, std::size_t alias_depth,
                             CopyBudget& budget) {
    return guarded([&] { return detach(node, definitions, alias_depth, budget); });
}

namespace {

// Walks a clone beside the subtree it was made from (same shape), replacing in the
// clone the aliases that would read differently alone; `local` is what the aliases
// mean when the subtree is read alone, `whole` what they mean in the document.
void make_contained(const YamlNode& original, YamlNode& copy, const AnchorDefinitions& whole,
                    const AnchorDefinitions& local, CopyBudget& budget) {
    // The index pairing below works because `copy` starts as a clone of `original`. Only alias
    // nodes, which have no children, are ever replaced.
    guarded([&] {
        switch (original.kind()) {
            case NodeKind::Alias: {
                const YamlNode* meant = whole.resolve(original);
                auto here = local.alias_targets.find(&original);
                // Two kinds of alias are left as they are: one the whole document cannot resolve,
                // and one that resolves alone to the same node. An alias the local walk never
                // recorded, or one that alone means another definition, is replaced.
                if (meant == nullptr || (here != local.alias_targets.end() && here->second == meant)) return;
                // Alias depth starts at 1, since this copy already stands one hop past the alias.
                // It charges the shared budget.
                YamlNode expanded = detach_copy_guarded(*meant, whole, 1, budget);
                // The alias's own comments stay where the alias stood.
                expanded.comments = copy.comments;
                expanded.set_inline_comment(copy.inline_comment());
                // The alias's head comments are appended after any the definition itself carried;
                // its foot comments are not carried over.
                for (const auto& h : copy.head_comments()) expanded.head_comments_mut().push_back(h);
                expanded.span = copy.span;
                expanded.end_at_start();
                copy = std::move(expanded);
                return;
            }
            case NodeKind::Sequence:
                for (std::size_t i = 0; i < original.items().size(); ++i)
                    make_contained(original.items()[i], copy.items()[i], whole, local, budget);
                return;
            case NodeKind::Mapping:
                for (std::size_t i = 0; i < original.entries().size(); ++i) {
                    make_contained(original.entries()[i].key, copy.entries()[i].key, whole, local, budget);
                    make_contained(original.entries()[i].value, copy.entries()[i].value, whole, local, budget);
                }
                return;
            default:
                return;
        }
    });
}

}  // namespace

YamlNode self_contained_copy(const YamlNode& node, const AnchorDefinitions& definitions, CopyBudget& budget) {
    // `local` sees only the subtree, so an alias whose definition lies outside it gets no local
    // target and is expanded.
    AnchorDefinitions local;
    (void)collect(node, local);
    // The clone is not charged to the budget; only the expanded aliases are.
    YamlNode copy = node.clone();
    make_contained(node, copy, definitions, local, budget);
    return copy;
}

AnchorDefinitions definitions_of(std::span<const YamlNode> roots) {
    AnchorDefinitions definitions;
    // All roots share one record and `latest` carries over, so an alias in a later root can mean a
    // definition from an earlier one.
    for (const YamlNode& root : roots) (void)collect(root, definitions);
    return definitions;
}

std::expected<YamlNode, std::string> checked_copy(const YamlNode& node, const AnchorDefinitions& definitions,
                                                  bool self_contained) {
    // Each call gets a fresh budget. The detached path starts at alias depth 0; the self-contained
    // one starts each expanded alias at 1.
    CopyBudget budget{limits::max_anchor_table_nodes};
    YamlNode copy = self_contained ? self_contained_copy(node, definitions, budget)
                                   : detach_copy_guarded(node, definitions, 0, budget);
    // Any cut refuses the whole copy, and the partial tree with its Nulls is discarded.
    if (budget.cut != CopyCut::None) return std::unexpected(copy_cut_message(budget.cut));
    return copy;
}

AnchorTable build_anchor_table(std::span<const YamlNode> roots) {
    AnchorTable table;
    for (const auto& root : roots) collect(root, table.definitions_);
    // Copies are made for the definitions anything can ask for: the most recent of each
    // name and every definition an alias means, in document order, so which ones a
    // hostile document cuts short is the same in every process.
    std::unordered_map<const YamlNode*, bool> wanted;
    // `latest` and the alias targets may name the same node; the map keeps one mark for each.
    for (const auto& [name, node] : table.definitions_.latest) wanted[node] = true;
    for (const auto& [alias, node] : table.definitions_.alias_targets) wanted[node] = true;
    // One budget serves the whole table. Once it reaches 0, each remaining wanted definition gets
    // a single Null marked Nodes.
    CopyBudget budget{limits::max_anchor_table_nodes};
    for (const YamlNode* def : table.definitions_.order) {
        if (!wanted.contains(def) || table.copies_.contains(def)) continue;
        // The cut reason is reset for each copy so that each records its own; the node count is
        // not reset.
        budget.cut = CopyCut::None;
        auto copy = std::make_unique<YamlNode>(expand_node_guarded(*def, table.definitions_, 0, budget));
        // Keyed by the copy's address, which stays fixed because the copy lives in its unique_ptr.
        if (budget.cut != CopyCut::None) table.cuts_.emplace(copy.get(), budget.cut);
        table.copies_.emplace(def, std::move(copy));
    }
    // Example: with a limit of 1000 and 400 nodes left, 600 were copied.
    table.nodes_copied_ = limits::max_anchor_table_nodes - budget.nodes;
    return table;
}

const YamlNode* AnchorTable::copy_of(const YamlNode* definition) const {
    auto it = copies_.find(definition);
    // A definition that was never wanted, or nullptr, has no copy and yields nullptr.
    return it == copies_.end() ? nullptr : it->second.get();
}

CopyCut AnchorTable::cut_of(const YamlNode* copy) const {
    auto it = cuts_.find(copy);
    return it == cuts_.end() ? CopyCut::None : it->second;
}

const YamlNode* AnchorTable::find(std::string_view name) const { return copy_of(definitions_.find(name)); }

const YamlNode* AnchorTable::find_for(const YamlNode& alias) const { return copy_of(definitions_.resolve(alias)); }

std::optional<Path> anchor_path(const YamlNode& root, std::string_view name) {
    Path path;
    std::optional<Path> found;
    auto visit = [&](const YamlNode& n, const Path& p) {
        // Because the walk visits a node before its children, the first carrier of the name is
        // found, as in `first`, not the latest definition.
        if (n.anchor() && *n.anchor() == name) {
            found = p;
            return true;
        }
        return false;
    };
    path_walk(root, path, visit);
    return found;
}

std::optional<Path> alias_target_path(const YamlNode& root, const YamlNode& alias) {
    AnchorDefinitions defs;
    // Definitions come from this root only, so an alias meaning a definition in another root of
    // the document does not resolve here.
    collect(root, defs);
    return alias_target_path(root, alias, defs);
}

std::optional<Path> alias_target_path(const YamlNode& root, const YamlNode& alias, const AnchorDefinitions& defs) {
    const YamlNode* target = defs.resolve(alias);
    // An unresolved alias gives nullopt without walking.
    if (target == nullptr) return std::nullopt;
    Path path;
    std::optional<Path> found;
    auto visit = [&](const YamlNode& n, const Path& p) {
        if (&n == target) {
            found = p;
            return true;
        }
        return false;
    };
    // A target outside the tree under `root`, or beneath a non-scalar key, is never visited, so
    // the result stays nullopt.
    path_walk(root, path, visit);
    return found;
}

void collect_alias_paths(const YamlNode& node, std::string_view name, const Path& start_path, std::vector<Path>& out) {
    // Starting from a copy of start_path puts the caller's prefix at the front of every reported
    // path.
    Path path = start_path;
    auto visit = [&](const YamlNode& n, const Path& p) {
        // Returning false keeps the walk going over the whole subtree. Aliases under non-scalar
        // keys are not reported.
        if (n.kind() == NodeKind::Alias && n.text() == name) out.push_back(p);
        return false;
    };
    path_walk(node, path, visit);
}

void collect_anchor_paths(const YamlNode& node, const Path& start_path,
                          std::vector<std::pair<std::string, Path>>& out) {
    Path path = start_path;
    auto visit = [&](const YamlNode& n, const Path& p) {
        // Anchors on key nodes are reported too, under their key-node path, in pre-order.
        if (n.anchor()) out.emplace_back(*n.anchor(), p);
        return false;
    };
    path_walk(node, path, visit);
}

}  // namespace corvane::roundtrip
