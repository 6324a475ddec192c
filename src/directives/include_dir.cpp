// Directory directives. One depth-first listing decides the files and their order
// (names byte-wise, files of a directory before its subdirectories); each file is
// read and walked like an `!include`, so every limit and check applies here too.
#include "directives/include_dir.hpp"

#include <dirent.h>

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "common/hash.hpp"
#include "common/limits.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"
#include "directives/files.hpp"
#include "directives/messages.hpp"
#include "directives/paths.hpp"
#include "roundtrip/composer.hpp"

namespace corvane::directives {

namespace {
using roundtrip::NodeKind;

// Either the directory to list, or the handler's finished empty result.
struct Prologue {
    std::string argument;
    std::string directory;  // empty when `empty_result` is set
    bool empty_result = false;
};

FileAt file_at(const IncludeDirEntry& entry) {
    return entry.directory ? FileAt{entry.directory->get(), entry.name} : FileAt{};
}

void set_directive_source(YamlNode& made, const YamlNode& directive, std::string_view tag, std::string_view argument) {
    place_at_directive(made, directive);
    made.set_source(roundtrip::IncludeSource{std::string(tag), std::string(argument), std::nullopt});
}

std::expected<Prologue, IncludeFailure> prologue(IncludeContext& ctx, const YamlNode& node, std::string_view tag,
                                                 const IncludeStack& stack) {
    auto argument = directive_argument(ctx, node, tag, stack);
    if (!argument) return std::unexpected(std::move(argument.error()));
    std::uint32_t file_id = node.span.file_id;
    if (auto depth = check_include_depth(ctx, file_id, stack); !depth) return std::unexpected(std::move(depth.error()));
    std::string joined = join_path(base_directory(ctx, file_id), *argument);
    auto directory = check_include_path(ctx, joined, *argument, file_id, stack);
    if (!directory) return std::unexpected(std::move(directory.error()));
    Prologue out{std::string(*argument), std::move(*directory), false};
    // A missing directory, or something that is not one, contributes nothing.
    if (!is_directory(out.directory)) out.empty_result = true;
    return out;
}

// The items of every document of every listed file, each walked with the file on
// the stack.
std::expected<std::vector<YamlNode>, IncludeFailure> list_items(IncludeContext& ctx, const YamlNode& node,
                                                                const std::vector<IncludeDirEntry>& entries,
                                                                const IncludeStack& stack) {
    std::vector<YamlNode> items;
    items.reserve(entries.size());
    for (const auto& entry : entries) {
        auto loaded = load_included_file(ctx, entry.path, std::nullopt, stack, file_at(entry));
        if (!loaded) return std::unexpected(std::move(loaded.error()));
        if (!loaded->directive_free) {
            IncludeStack inner = extended_stack(stack, entry.path, node.span.line);
            for (auto& root : loaded->roots)
                if (auto done = resolve_in_place_guarded(root, ctx, inner); !done)
                    return std::unexpected(std::move(done.error()));
        }
        for (auto& root : loaded->roots) items.push_back(std::move(root));
    }
    return items;
}

std::expected<std::vector<roundtrip::MappingEntry>, IncludeFailure> named_entries(
    IncludeContext& ctx, const YamlNode& node, const std::vector<IncludeDirEntry>& entries, const IncludeStack& stack) {
    std::vector<roundtrip::MappingEntry> out;
    out.reserve(entries.size());
    for (const auto& entry : entries) {
        auto loaded = load_included_file(ctx, entry.path, std::nullopt, stack, file_at(entry));
        if (!loaded) return std::unexpected(std::move(loaded.error()));
        YamlNode value;
        if (!loaded->roots.empty()) {
            value = std::move(loaded->roots.front());
            loaded->roots.clear();
            if (!loaded->directive_free) {
                IncludeStack inner = extended_stack(stack, entry.path, node.span.line);
                if (auto done = resolve_in_place_guarded(value, ctx, inner); !done)
                    return std::unexpected(std::move(done.error()));
            }
        } else {
            value = YamlNode::mapping({});
            place_at_directive(value, node);
        }
        // The key stands at the very start of the file it names.
        YamlNode key = YamlNode::scalar(entry.stem, roundtrip::ScalarStyle::Plain);
        key.span = Span{loaded->file_id, 0, 0, 0};
        key.end_at_start();
        out.push_back(roundtrip::MappingEntry{std::move(key), std::move(value)});
    }
    return out;
}

// Sorts a listing by dir_entry_name_less. The names of one directory mostly share a
// long prefix (item_0001.yaml, item_0002.yaml, ...), so they are ordered by the
// eight bytes that follow the prefix they all share, as one number, and compared
// whole only where those bytes are equal: a listing of thousands of files sorts in
// a fraction of the time name comparisons take.
void sort_by_name(std::vector<DirectoryEntry>& entries) {
    if (entries.size() < 2) return;
    std::string_view first = entries.front().name;
    std::size_t shared = first.size();
    for (const auto& entry : entries) {
        std::string_view name = entry.name;
        std::size_t n = std::min(shared, name.size());
        std::size_t i = 0;
        while (i < n && name[i] == first[i]) ++i;
        shared = i;
    }
    struct Key {
        std::uint64_t bytes;  // big-endian; a name that ends sooner is padded with 0
        std::uint32_t index;
    };
    std::vector<Key> keys;
    keys.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::string_view rest = std::string_view(entries[i].name).substr(shared);
        std::uint64_t bytes = 0;
        for (std::size_t k = 0; k < 8; ++k)
            bytes = (bytes << 8) | (k < rest.size() ? static_cast<unsigned char>(rest[k]) : 0u);
        keys.push_back(Key{bytes, static_cast<std::uint32_t>(i)});
    }
    // Names hold no NUL byte, so equal keys with different names differ past the
    // eighth byte, where the whole names decide; names in a directory are unique.
    std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
        if (a.bytes != b.bytes) return a.bytes < b.bytes;
        return dir_entry_name_less(entries[a.index].name, entries[b.index].name);
    });
    std::vector<DirectoryEntry> sorted;
    sorted.reserve(entries.size());
    for (const Key& key : keys) sorted.push_back(std::move(entries[key.index]));
    entries = std::move(sorted);
}

NodeResult run_list(IncludeContext& ctx, const YamlNode& node, std::string_view tag, const IncludeStack& stack) {
    auto start = prologue(ctx, node, tag, stack);
    if (!start) return std::unexpected(std::move(start.error()));
    std::vector<YamlNode> items;
    if (!start->empty_result) {
        auto entries = list_include_dir(ctx, start->directory, node.span.file_id, stack);
        if (!entries) return std::unexpected(std::move(entries.error()));
        auto listed = list_items(ctx, node, *entries, stack);
        if (!listed) return std::unexpected(std::move(listed.error()));
        items = std::move(*listed);
    }
    YamlNode result = YamlNode::sequence(std::move(items));
    set_directive_source(result, node, tag, start->argument);
    return result;
}

NodeResult run_named(IncludeContext& ctx, const YamlNode& node, std::string_view tag, const IncludeStack& stack) {
    auto start = prologue(ctx, node, tag, stack);
    if (!start) return std::unexpected(std::move(start.error()));
    std::vector<roundtrip::MappingEntry> entries;
    if (!start->empty_result) {
        auto listing = list_include_dir(ctx, start->directory, node.span.file_id, stack);
        if (!listing) return std::unexpected(std::move(listing.error()));
        auto named = named_entries(ctx, node, *listing, stack);
        if (!named) return std::unexpected(std::move(named.error()));
        entries = std::move(*named);
    }
    YamlNode result = YamlNode::mapping(std::move(entries));
    set_directive_source(result, node, tag, start->argument);
    return result;
}
}  // namespace

bool dir_entry_name_less(std::string_view a, std::string_view b) noexcept {
    // string_view compares bytes as unsigned char and puts a prefix first.
    return a < b;
}

std::expected<std::vector<IncludeDirEntry>, IncludeFailure> list_include_dir(IncludeContext& ctx,
                                                                             std::string_view directory,
                                                                             std::uint32_t file_id,
                                                                             const IncludeStack& stack) {
    std::vector<std::string> work{std::string(directory)};
    // A link inside the tree that leads back up would be listed forever: every
    // directory is listed at most once per directive, by its canonical path.
    std::unordered_set<std::string, TextHash, std::equal_to<>> listed;
    if (auto canonical = canonical_path(directory)) listed.insert(std::move(*canonical));
    std::vector<IncludeDirEntry> result;
    std::size_t kept_open = 0;
    while (!work.empty()) {
        std::string dir = std::move(work.back());
        work.pop_back();
        std::uint64_t left =
            limits::max_include_dir_entries - std::min(ctx.entries_listed, limits::max_include_dir_entries);
        const std::uint64_t before = left;
        auto listing = list_confined_directory(ctx.confined, dir, left);
        ctx.entries_listed += before - left;
        if (listing) sort_by_name(listing->entries);
        if (!listing) {
            const ReadFailure& failure = listing.error();
            if (failure.kind == ReadFailureKind::TooManyEntries)
                return std::unexpected(budget_failure(failure, dir, stack));
            if (failure.outside())
                return std::unexpected(make_failure(IncludeFailureKind::Confinement,
                                                    format(messages::outside_root, path_text(dir)), dir, stack));
            return std::unexpected(make_failure(IncludeFailureKind::NotFound,
                                                format(messages::cannot_read_directory, failure.text), dir, stack));
        }
        auto& entries = listing->entries;
        if (result.capacity() < result.size() + entries.size())
            result.reserve(std::max(result.size() + entries.size(), 2 * result.capacity()));
        // The directory was opened beneath the root, so a regular file in it is
        // confined as it stands: it is opened relative to this descriptor with no
        // further check. Links and entries of unknown type take the checked road.
        std::shared_ptr<const UniqueFd> handle;
        std::vector<std::string> subdirectories;
        for (auto& entry : entries) {
            const std::string& name = entry.name;
            if (name[0] == '.') continue;  // hidden entries never take part
            std::string path = join_path(dir, name);
            if (entry.type == DT_DIR) {
                if (!ctx.include_dir_recursive) continue;
                // Not a link, inside a confined directory: its joined path is canonical.
                if (listed.insert(path).second) subdirectories.push_back(std::move(path));
                continue;
            }
            bool regular = entry.type == DT_REG;
            if (!regular && is_directory(path)) {
                if (!ctx.include_dir_recursive) continue;
                auto checked = check_include_path(ctx, path, path_text(path), file_id, stack);
                if (!checked) return std::unexpected(std::move(checked.error()));
                if (listed.insert(*checked).second) subdirectories.push_back(std::move(*checked));
                continue;
            }
            std::string_view extension = file_extension(name);
            if (extension != "yaml" && extension != "yml") continue;
            if (ctx.secrets && name == "secrets.yaml") continue;
            if (regular) {
                if (!handle && kept_open < limits::max_open_listed_directories) {
                    handle = std::make_shared<const UniqueFd>(std::move(listing->fd));
                    ++kept_open;
                }
                if (handle) {
                    std::string stem = path_text(file_stem(name));
                    result.push_back(IncludeDirEntry{std::move(stem), std::move(path), handle, std::move(entry.name)});
                    continue;
                }
            }
            // Checked, not skipped: a file or link that leads outside fails the directive.
            auto checked = check_include_path(ctx, path, path_text(path), file_id, stack);
            if (!checked) return std::unexpected(std::move(checked.error()));
            result.push_back(IncludeDirEntry{path_text(file_stem(name)), std::move(*checked), nullptr, {}});
        }
        work.insert(work.end(), std::make_move_iterator(subdirectories.rbegin()),
                    std::make_move_iterator(subdirectories.rend()));
    }
    return result;
}

NodeResult include_dir_list(IncludeContext& ctx, const YamlNode& node, const IncludeStack& stack) {
    return run_list(ctx, node, "!include_dir_list", stack);
}

NodeResult include_dir_named(IncludeContext& ctx, const YamlNode& node, const IncludeStack& stack) {
    return run_named(ctx, node, "!include_dir_named", stack);
}

NodeResult include_dir_merge_list(IncludeContext& ctx, const YamlNode& node, const IncludeStack& stack) {
    auto listed = run_list(ctx, node, "!include_dir_merge_list", stack);
    if (!listed) return listed;
    std::vector<YamlNode> items;
    std::size_t count = 0;
    for (const auto& item : listed->items()) count += item.kind() == NodeKind::Sequence ? item.items().size() : 1;
    items.reserve(count);
    for (auto& item : listed->items()) {
        if (item.kind() == NodeKind::Sequence) {
            for (auto& inner : item.items()) items.push_back(std::move(inner));
        } else {
            items.push_back(std::move(item));
        }
    }
    YamlNode result = YamlNode::sequence(std::move(items));
    result.span = listed->span;
    result.end_at_start();
    result.set_source(listed->source());
    ctx.leftovers.push_back(std::move(*listed));
    return result;
}

NodeResult include_dir_merge_named(IncludeContext& ctx, const YamlNode& node, const IncludeStack& stack) {
    auto named = run_named(ctx, node, "!include_dir_merge_named", stack);
    if (!named) return named;
    std::vector<roundtrip::MappingEntry> entries;
    std::size_t count = 0;
    for (const auto& entry : named->entries())
        if (entry.value.kind() == NodeKind::Mapping) count += entry.value.entries().size();
    entries.reserve(count);
    for (auto& entry : named->entries()) {
        // Only mappings contribute; the stem key and any other document are dropped.
        if (entry.value.kind() != NodeKind::Mapping) continue;
        for (auto& inner : entry.value.entries()) entries.push_back(std::move(inner));
    }
    YamlNode result = YamlNode::mapping(std::move(entries));
    result.span = named->span;
    result.end_at_start();
    result.set_source(named->source());
    ctx.leftovers.push_back(std::move(*named));
    return result;
}

}  // namespace corvane::directives
