// Directory directives. One depth-first listing decides the files and their order
// (names byte-wise, files of a directory before its subdirectories); each file is
// read and walked like an `!include`, so every limit and check applies here too.
#include "directives/include_dir.hpp"

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "common/hash.hpp"
#include "common/limits.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"
#include "directives/decoded.hpp"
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

// Reads and composes the listed files on worker threads while the walk takes them
// in listing order: file ids, budgets, failures and their order stay exactly those
// of reading one file after the other, since the walk judges and registers each
// file itself. Work ahead stops at what the walk could still take (files, bytes,
// nodes left), so the budget bounds it too. Each worker writes only the slots it
// claimed; a slot's state, stored last, hands it to the walk.
class ReadAhead {
public:
    ReadAhead(IncludeContext& ctx, const std::vector<IncludeDirEntry>& entries)
        : entries_(entries),
          root_(ctx.confined),
          include_dir_(ctx.include_dir),
          includes_(ctx.includes),
          values_only_(ctx.values_only),
          plain_values_(ctx.plain_values) {
        std::size_t hardware = std::max(1u, std::thread::hardware_concurrency());
        std::size_t threads = std::min({hardware, limits::max_read_ahead_threads, entries.size() / 16});
        if (entries.size() < limits::min_files_read_ahead || threads < 2) return;
        count_ = std::min<std::uint64_t>(
            entries.size(),
            limits::max_include_files - std::min<std::uint64_t>(ctx.files_loaded, limits::max_include_files));
        bytes_left_ = limits::max_include_total_bytes - std::min(ctx.bytes_read, limits::max_include_total_bytes);
        nodes_left_ = limits::max_directive_nodes - std::min(ctx.nodes_made, limits::max_directive_nodes);
        slots_.resize(count_);
        states_ = std::make_unique<std::atomic<int>[]>(count_);
        // File ids as they come out when each file's walk registers no other file.
        const std::size_t first_id = ctx.file_paths.size();
        for (std::size_t i = 0; i < count_ && first_id + i < UINT32_MAX; ++i)
            slots_[i].expected_id = static_cast<std::uint32_t>(first_id + i);
        root_.prepare();
        pool_.reserve(threads - 1);
        try {
            for (std::size_t t = 1; t < threads; ++t)
                pool_.emplace_back([this, t] {
                    // Workers open and close only descriptors of their own (and
                    // use the listed directories' and the root's, which the copy
                    // holds as well).
                    use_own_descriptor_table();
                    while (claim_one(static_cast<std::uint8_t>(t))) {
                    }
                });
        } catch (const std::system_error&) {
            // No more threads to be had: those started and the walk do the work.
        }
    }
    ~ReadAhead() {
        stop_.store(true);
        pool_.clear();  // joins
    }
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // The file at `index`, read and composed; nullptr when the walk is to read it
    // itself. While it is not done yet, the caller works on the next unclaimed file.
    PrefetchedFile* take(std::size_t index) {
        if (index >= count_) return nullptr;
        for (;;) {
            int state = states_[index].load(std::memory_order_acquire);
            if (state == done) return &slots_[index];
            if (state == skipped) return nullptr;
            if (!claim_one(0)) states_[index].wait(pending, std::memory_order_acquire);
        }
    }

private:
    static constexpr int pending = 0, done = 1, skipped = 2;

    // Claims the next file and settles its slot; false when none is left. Every
    // claimed slot is settled, whatever happens, so the walk never waits in vain.
    bool claim_one(std::uint8_t worker) {
        std::size_t i = next_.fetch_add(1);
        if (i >= count_) return false;
        int state = skipped;
        if (!stop_.load() && bytes_.load() <= bytes_left_ && nodes_.load() <= nodes_left_) {
            try {
                read_one(entries_[i], slots_[i]);
                const std::uint8_t composer = worker == 0 ? read_ahead_by_walk : worker;
                slots_[i].composer = composer;
                for (auto& include : slots_[i].includes) include.file.composer = composer;
                state = done;
            } catch (...) {
                // Out of memory, most likely: the walk reads this file and the
                // rest itself, and meets the failure on its own thread.
                slots_[i] = PrefetchedFile{};
                stop_.store(true);
            }
        }
        states_[i].store(state, std::memory_order_release);
        states_[i].notify_all();
        return true;
    }

    // Composes a file read ahead (or decodes it, where the load's result is plain
    // objects and that serves), counts its nodes against the budget and notes
    // whether the walk will find anything to do in it.
    void compose_ahead(PrefetchedFile& file, std::uint32_t file_id) {
        if (plain_values_) {
            // The values point into the text: a short one is moved out of its string
            // object first, so that it stays where it is when the object moves.
            if (file.text->capacity() < sizeof(std::string)) file.text->reserve(sizeof(std::string));
            if (auto plain = decode_plain_file(*file.text, file_id, *plain_values_)) {
                file.composed = std::move(plain->roots);
                file.nodes = plain->nodes;
                file.directive_free = true;
                file.decoded = std::move(plain->decoded);
                nodes_ += file.nodes;
                return;
            }
        }
        file.composed = compose_source(values_only_, *file.text, file_id);
        if (file.composed) {
            file.directive_free = true;
            for (const auto& composed_root : *file.composed) {
                TreeSummary summary = summarize_tree(composed_root);
                file.nodes += summary.nodes;
                file.directive_free = file.directive_free && !summary.directive_tags;
            }
        }
        nodes_ += file.nodes;
    }

    void read_one(const IncludeDirEntry& entry, PrefetchedFile& slot) {
        if (entry.directory) {
            auto opened = open_entry(entry.directory->get(), entry.name);
            slot.text = opened ? read_open_text(opened->get(), limits::max_include_file_bytes)
                               : std::unexpected(std::move(opened.error()));
        } else {
            slot.text = read_confined_text(root_, entry.path, limits::max_include_file_bytes);
        }
        if (!slot.text) return;
        bytes_ += slot.text->size();
        compose_ahead(slot, slot.expected_id);
        if (!slot.composed || slot.directive_free || !includes_) return;
        // The files its `!include` nodes name, found as the walk would find them.
        std::vector<std::string_view> arguments;
        for (const auto& composed_root : *slot.composed) include_arguments(composed_root, arguments);
        for (std::string_view argument : arguments) {
            if (utf8::trim(argument).empty() || bytes_.load() > bytes_left_ || nodes_.load() > nodes_left_) continue;
            std::string joined = join_path(parent_path(entry.path).value_or(include_dir_), argument);
            auto target = canonical_path(joined);
            if (!target || !path_within(*target, root_.path())) continue;  // the walk reports it
            PrefetchedFile file;
            file.text = read_confined_text(root_, *target, limits::max_include_file_bytes);
            if (!file.text) continue;
            bytes_ += file.text->size();
            compose_ahead(file, 0);
            slot.includes.push_back(IncludeAhead{std::move(joined), std::move(*target), std::move(file)});
        }
    }

    const std::vector<IncludeDirEntry>& entries_;
    ConfinedRoot& root_;
    const std::string include_dir_;
    const bool includes_;
    const bool values_only_;  // how files are composed (see IncludeContext)
    const std::optional<resolver::ResolveMode> plain_values_;
    std::vector<PrefetchedFile> slots_;
    std::unique_ptr<std::atomic<int>[]> states_;
    std::size_t count_ = 0;
    std::uint64_t bytes_left_ = 0;
    std::uint64_t nodes_left_ = 0;
    // Apart, so that the claims do not slow down the counts and the walk's reads.
    alignas(64) std::atomic<std::size_t> next_{0};
    alignas(64) std::atomic<std::uint64_t> bytes_{0};
    std::atomic<std::uint64_t> nodes_{0};
    std::atomic<bool> stop_{false};
    std::vector<std::jthread> pool_;  // last: joined before the rest goes
};

// The items of every document of every listed file, each walked with the file on
// the stack.
std::expected<std::vector<YamlNode>, IncludeFailure> list_items(IncludeContext& ctx, const YamlNode& node,
                                                                const std::vector<IncludeDirEntry>& entries,
                                                                const IncludeStack& stack) {
    std::vector<YamlNode> items;
    items.reserve(entries.size());
    ReadAhead ahead(ctx, entries);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        PrefetchedFile* read = ahead.take(i);
        auto loaded = load_included_file(ctx, entry.path, std::nullopt, stack, file_at(entry), read);
        if (!loaded) return std::unexpected(std::move(loaded.error()));
        if (!loaded->directive_free) {
            if (read != nullptr) ctx.includes_ahead = std::move(read->includes);
            IncludeStack inner = extended_stack(stack, entry.path, node.span.line);
            for (auto& root : loaded->roots)
                if (auto done = resolve_in_place_guarded(root, ctx, inner); !done)
                    return std::unexpected(std::move(done.error()));
            ctx.includes_ahead.clear();
        }
        for (auto& root : loaded->roots) items.push_back(std::move(root));
    }
    return items;
}

std::expected<std::vector<roundtrip::MappingEntry>, IncludeFailure> named_entries(
    IncludeContext& ctx, const YamlNode& node, const std::vector<IncludeDirEntry>& entries, const IncludeStack& stack) {
    std::vector<roundtrip::MappingEntry> out;
    out.reserve(entries.size());
    ReadAhead ahead(ctx, entries);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& entry = entries[i];
        PrefetchedFile* read = ahead.take(i);
        auto loaded = load_included_file(ctx, entry.path, std::nullopt, stack, file_at(entry), read);
        if (!loaded) return std::unexpected(std::move(loaded.error()));
        YamlNode value;
        if (!loaded->roots.empty()) {
            value = std::move(loaded->roots.front());
            loaded->roots.clear();
            if (!loaded->directive_free) {
                if (read != nullptr) ctx.includes_ahead = std::move(read->includes);
                IncludeStack inner = extended_stack(stack, entry.path, node.span.line);
                if (auto done = resolve_in_place_guarded(value, ctx, inner); !done)
                    return std::unexpected(std::move(done.error()));
                ctx.includes_ahead.clear();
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

// Listings of subdirectories made ahead, by path, until the walk takes them.
using ListedAhead =
    std::unordered_map<std::string, std::expected<DirectoryListing, ReadFailure>, TextHash, std::equal_to<>>;

// Lists the subdirectories just found side by side on a few threads, each sorted;
// the walk takes them in its own order and judges each against the budget as it
// stands then. What is listed ahead stays within the budget's measure: each
// listing takes at most a share of the entries left, and none starts once they
// are spent; a listing cut short is made again by the walk, which then decides.
// The listings held ahead, each with its descriptor open, stay few.
void list_ahead(IncludeContext& ctx, const std::vector<std::string>& subdirectories, ListedAhead& ahead) {
    std::size_t room =
        limits::max_open_listed_directories - std::min(ahead.size(), limits::max_open_listed_directories);
    std::size_t count = std::min(subdirectories.size(), room);
    std::size_t hardware = std::max(1u, std::thread::hardware_concurrency());
    std::size_t threads = std::min({hardware, limits::max_read_ahead_threads, count / 2});
    if (count < limits::min_directories_listed_ahead || threads < 2) return;
    const std::uint64_t cap =
        limits::max_include_dir_entries - std::min(ctx.entries_listed, limits::max_include_dir_entries);
    const std::uint64_t share = std::max<std::uint64_t>(1, cap / threads);
    std::atomic<std::uint64_t> unspent{cap};
    std::vector<std::optional<std::expected<DirectoryListing, ReadFailure>>> listings(count);
    ConfinedRoot& root = ctx.confined;
    root.prepare();
    std::atomic<std::size_t> next{0};
    // Listing threads share the descriptor table: the walk and the readers use
    // what they open.
    auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < count;) {
            if (unspent.load() == 0) continue;  // the walk lists it, and meets the budget
            try {
                std::uint64_t left = share;
                auto listing = list_confined_directory(root, subdirectories[i], left);
                if (!listing && listing.error().kind == ReadFailureKind::TooManyEntries) continue;
                std::uint64_t used = share - left;
                for (std::uint64_t was = unspent.load();
                     !unspent.compare_exchange_weak(was, was - std::min(was, used));) {
                }
                if (listing) sort_by_name(listing->entries);
                listings[i] = std::move(listing);
            } catch (...) {
                // Out of memory, most likely: the walk lists this one itself.
            }
        }
    };
    {
        std::vector<std::jthread> pool;
        pool.reserve(threads - 1);
        try {
            for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
        } catch (const std::system_error&) {
            // No more threads to be had: those started and this one do the work.
        }
        work();
    }
    for (std::size_t i = 0; i < count; ++i)
        if (listings[i]) ahead.emplace(subdirectories[i], std::move(*listings[i]));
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
    ListedAhead ahead;
    while (!work.empty()) {
        std::string dir = std::move(work.back());
        work.pop_back();
        std::uint64_t left =
            limits::max_include_dir_entries - std::min(ctx.entries_listed, limits::max_include_dir_entries);
        std::expected<DirectoryListing, ReadFailure> listing;
        if (auto found = ahead.find(dir); found != ahead.end()) {
            // Listed ahead in full (one cut short is not kept): its count decides
            // here as it would for a listing made now.
            listing = std::move(found->second);
            ahead.erase(found);
            if (listing && listing->entries.size() > left)
                listing = std::unexpected(ReadFailure{{}, ReadFailureKind::TooManyEntries, 0});
            if (listing) {
                ctx.entries_listed += listing->entries.size();
            } else if (listing.error().kind == ReadFailureKind::TooManyEntries) {
                ctx.entries_listed += left;
            }
        } else {
            const std::uint64_t before = left;
            listing = list_confined_directory(ctx.confined, dir, left);
            ctx.entries_listed += before - left;
            if (listing) sort_by_name(listing->entries);
        }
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
        list_ahead(ctx, subdirectories, ahead);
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
