// Include write-back. One walk over the trees decides, for every file, whether an
// edit lies in its text: a directive node stands in its parent's file (its own
// comments and anchor are edits there), its content in the file the directive names.
// A changed file is written by reading its loaded text again and putting the edited
// nodes in place of the ones they came from, so later documents and trailing
// comments of the file stay as they were. The walks run under the recursion guard.
#include "directives/write_back.hpp"

#include <algorithm>
#include <unordered_map>

#include "common/hash.hpp"
#include "common/recursion.hpp"
#include "common/text.hpp"
#include "directives/files.hpp"
#include "directives/paths.hpp"
#include "roundtrip/composer.hpp"
#include "roundtrip/writer.hpp"

namespace corvane::directives {
namespace {

using roundtrip::IncludeSource;
using roundtrip::MappingEntry;
using roundtrip::NodeKind;

bool is_dir_list(std::string_view tag) { return tag == "!include_dir_list" || tag == "!include_dir_merge_list"; }
bool is_dir_named(std::string_view tag) { return tag == "!include_dir_named" || tag == "!include_dir_merge_named"; }

// An edit of the node's content itself (entries added or removed), as opposed to its
// own comments or anchor.
bool own_content_edited(const YamlNode& node) {
    return node.comments.content_edited || (node.comments.modified && !node.comments.trivia_edited);
}

std::string refusal_text(std::string_view what, std::string_view path) {
    return format("cannot write back the edit at {}: {}", path.empty() ? std::string_view("the root") : path, what);
}

class Planner {
public:
    Planner(std::span<const std::optional<std::string>> file_texts, bool every_file, resolver::ResolveMode mode)
        : file_texts_(file_texts), every_file_(every_file), mode_(mode) {}

    std::vector<WriteBackEntry> files;
    std::optional<WriteBackError> error;

    // Whether the file holding `node`'s text changed through `node` and what lies
    // below it in that same file. Every child is visited, so the files below are
    // all collected.
    bool visit(const YamlNode& node) {
        return guarded([&]() -> bool {
            if (error) return false;
            if (node.source()) return visit_directive(node);
            bool changed = node.comments.modified;
            if (visit_children(node)) changed = true;
            return changed;
        });
    }

    void push_root(std::size_t index, std::size_t count) {
        path_.clear();
        if (count > 1) path_ = format("[{}]", index);
    }

private:
    std::span<const std::optional<std::string>> file_texts_;
    bool every_file_;
    resolver::ResolveMode mode_;
    std::string path_;

    // Appends a path segment for the scope of one child visit.
    class Segment {
    public:
        Segment(std::string& path, std::string_view text) : path_(path), size_(path.size()) { path_.append(text); }
        ~Segment() { path_.resize(size_); }
        Segment(const Segment&) = delete;
        Segment& operator=(const Segment&) = delete;

    private:
        std::string& path_;
        std::size_t size_;
    };

    static std::string key_segment(const YamlNode& key) {
        if (key.kind() == NodeKind::Scalar) return format("[{}]", roundtrip::debug_quote(key.text()));
        return "[<complex key>]";
    }

    bool visit_children(const YamlNode& node) {
        bool changed = false;
        if (node.kind() == NodeKind::Mapping) {
            for (const auto& e : node.entries()) {
                Segment s(path_, key_segment(e.key));
                if (visit(e.key)) changed = true;
                if (visit(e.value)) changed = true;
            }
        } else if (node.kind() == NodeKind::Sequence) {
            const auto& items = node.items();
            for (std::size_t i = 0; i < items.size(); ++i) {
                Segment s(path_, format("[{}]", i));
                if (visit(items[i])) changed = true;
            }
        }
        return changed;
    }

    bool visit_directive(const YamlNode& node) {
        visit_layer(node, *node.source());
        return node.comments.trivia_edited;
    }

    void refuse(std::string_view what) {
        if (error) return;
        WriteBackError e;
        e.kind = WriteBackError::Kind::Refused;
        e.failure.message = refusal_text(what, path_);
        error = std::move(e);
    }

    void add_unchanged(std::uint32_t id) {
        if (id < file_texts_.size() && file_texts_[id]) {
            files.push_back({id, *file_texts_[id]});
        } else {
            refuse("the included file's text was not kept");
        }
    }

    std::optional<std::vector<YamlNode>> reparse(std::uint32_t id) {
        if (id >= file_texts_.size() || !file_texts_[id]) return std::nullopt;
        auto roots = roundtrip::parse_roundtrip_include(*file_texts_[id], id);
        if (!roots) return std::nullopt;
        return std::move(*roots);
    }

    // The new text of file `id` whose documents are now `roots`: its loaded text with
    // only the edited lines written anew, so its comments, blank lines and indentation
    // stay; laid out anew only where the edits cannot be placed into that text (or a
    // document after the first was edited, which the splice does not take).
    std::string render(std::uint32_t id, const std::vector<YamlNode>& roots) {
        if (auto name = roundtrip::alias_without_anchor(roots)) {
            refuse(format("alias '*{}' has no anchor before it in its file, so the text would not read back", *name));
            return {};
        }
        const bool later_edited = std::any_of(roots.begin() + (roots.empty() ? 0 : 1), roots.end(),
                                              [](const YamlNode& r) { return roundtrip::node_modified(r); });
        if (!roots.empty() && !later_edited && id < file_texts_.size() && file_texts_[id]) {
            if (auto kept = roundtrip::emit_document_bytes_into(roots.front(), *file_texts_[id], id, mode_))
                return std::move(*kept);
        }
        return roundtrip::render_document_text(roots, std::nullopt, false, encode::NullStyle::Keyword);
    }

    // The content of one directive layer. An outer layer names a file whose root is
    // the next layer's directive: that file is unchanged, the content belongs deeper.
    void visit_layer(const YamlNode& node, const IncludeSource& layer) {
        if (layer.inner) {
            if (layer.target_file_id && every_file_) add_unchanged(*layer.target_file_id);
            visit_layer(node, *layer.inner);
            return;
        }
        const std::string_view tag = layer.tag;
        if (tag == "!include" && layer.target_file_id) {
            // The slot is taken first, so a file comes before the files it includes.
            const std::size_t slot = files.size();
            const std::uint32_t id = *layer.target_file_id;
            files.push_back({id, {}});
            const bool changed = visit_children(node) || own_content_edited(node) || file_comments_edited(id, node);
            if (error) return;
            const bool text_kept = id < file_texts_.size() && file_texts_[id];
            if (changed || (every_file_ && !text_kept)) {
                files[slot].bytes = rebuild_include(id, node);
            } else if (every_file_) {
                files[slot].bytes = *file_texts_[id];
            } else {
                files.erase(files.begin() + static_cast<std::ptrdiff_t>(slot));
            }
        } else if (tag == "!secret") {
            if (own_content_edited(node) || any_child_modified(node))
                refuse("the value came from a !secret, which is never written back; assign a new value instead");
        } else if (is_dir_list(tag)) {
            visit_dir_list(node, tag == "!include_dir_merge_list");
        } else if (is_dir_named(tag)) {
            visit_dir_named(node, tag == "!include_dir_merge_named");
        } else {
            (void)visit_children(node);
        }
    }

    // Comments above the first key or after the content of an included file stand in
    // that file: an edit of them is an edit of the file (the node's inline comment
    // stays with the directive, in the including file).
    bool file_comments_edited(std::uint32_t id, const YamlNode& node) {
        if (!node.comments.trivia_edited) return false;
        auto roots = reparse(id);
        if (!roots || roots->empty()) return !node.head_comments().empty() || !node.foot_comments().empty();
        const YamlNode& loaded = roots->front();
        return loaded.head_comments() != node.head_comments() || loaded.foot_comments() != node.foot_comments();
    }

    static bool any_child_modified(const YamlNode& node) {
        if (node.kind() == NodeKind::Mapping) {
            for (const auto& e : node.entries())
                if (roundtrip::node_modified(e.key) || roundtrip::node_modified(e.value)) return true;
        } else if (node.kind() == NodeKind::Sequence) {
            for (const auto& item : node.items())
                if (roundtrip::node_modified(item)) return true;
        }
        return false;
    }

    std::string rebuild_include(std::uint32_t id, const YamlNode& node) {
        YamlNode content = node.clone();
        content.set_source(std::nullopt);
        auto roots = reparse(id);
        std::vector<YamlNode> out;
        if (roots) out = std::move(*roots);
        if (out.empty()) {
            out.push_back(std::move(content));
        } else {
            out[0] = std::move(content);
        }
        return render(id, out);
    }

    // Runs of children that came from one file, in listing order.
    template <class Child, class FileOf>
    static std::vector<std::pair<std::uint32_t, std::vector<const Child*>>> runs(const std::vector<Child>& children,
                                                                                 FileOf file_of) {
        std::vector<std::pair<std::uint32_t, std::vector<const Child*>>> out;
        for (const Child& child : children) {
            const std::uint32_t id = file_of(child);
            if (out.empty() || out.back().first != id) out.emplace_back(id, std::vector<const Child*>{});
            out.back().second.push_back(&child);
        }
        return out;
    }

    void visit_dir_list(const YamlNode& node, bool merge) {
        if (own_content_edited(node)) {
            refuse("items were added to or removed from a directory include; edit the files themselves");
            return;
        }
        const auto& items = node.items();
        std::size_t index = 0;
        for (const auto& [id, run] : runs(items, [](const YamlNode& n) { return n.span.file_id; })) {
            bool changed = false;
            for (const YamlNode* item : run) {
                Segment s(path_, format("[{}]", index++));
                if (visit(*item)) changed = true;
            }
            if (error) return;
            if (!changed) {
                if (every_file_) add_unchanged(id);
                continue;
            }
            auto roots = reparse(id);
            std::size_t k = 0;
            bool fits = roots.has_value();
            if (fits) {
                for (YamlNode& root : *roots) {
                    if (merge && root.kind() == NodeKind::Sequence) {
                        for (YamlNode& inner : root.items()) {
                            if (k < run.size()) inner = run[k]->clone();
                            ++k;
                        }
                    } else {
                        if (k < run.size()) root = run[k]->clone();
                        ++k;
                    }
                }
                fits = k == run.size();
            }
            if (!fits) {
                refuse("the items no longer match the file they came from");
                return;
            }
            files.push_back({id, render(id, *roots)});
        }
    }

    void visit_dir_named(const YamlNode& node, bool merge) {
        if (own_content_edited(node)) {
            refuse("entries were added to or removed from a directory include; edit the files themselves");
            return;
        }
        const auto& entries = node.entries();
        for (const auto& [id, run] : runs(entries, [](const MappingEntry& e) { return e.key.span.file_id; })) {
            bool changed = false;
            for (const MappingEntry* entry : run) {
                Segment s(path_, key_segment(entry->key));
                // The key of a named include is the file's name: it cannot change.
                if (!merge && roundtrip::node_modified(entry->key)) {
                    refuse("the key of a named directory include is its file's name and cannot be edited");
                    return;
                }
                if (merge && visit(entry->key)) changed = true;
                if (visit(entry->value)) changed = true;
            }
            if (error) return;
            if (!changed) {
                if (every_file_) add_unchanged(id);
                continue;
            }
            auto roots = reparse(id);
            bool fits = roots.has_value();
            if (fits && !merge) {
                fits = run.size() == 1;
                if (fits && roots->empty()) roots->push_back(YamlNode{});
                if (fits) (*roots)[0] = run[0]->value.clone();
            } else if (fits) {
                fits = !roots->empty() && (*roots)[0].kind() == NodeKind::Mapping &&
                       (*roots)[0].entries().size() == run.size();
                if (fits) {
                    auto& target = (*roots)[0].entries();
                    for (std::size_t k = 0; k < run.size(); ++k)
                        target[k] = MappingEntry{run[k]->key.clone(), run[k]->value.clone()};
                }
            }
            if (!fits) {
                refuse("the entries no longer match the file they came from");
                return;
            }
            files.push_back({id, render(id, *roots)});
        }
    }
};

// The key under which two spellings of one path meet: its components.
std::string path_key(std::string_view path) {
    const auto parts = split_path(path);
    std::string key = parts.absolute ? "/" : (parts.leading_dot ? "./" : "");
    for (std::size_t i = 0; i < parts.names.size(); ++i) {
        if (i) key.push_back('/');
        key.append(parts.names[i]);
    }
    return key;
}

WriteBackError conflict_error(std::string_view path) {
    WriteBackError error;
    error.kind = WriteBackError::Kind::Conflict;
    error.failure = make_failure(
        IncludeFailureKind::Include,
        format("'{}' is included more than once with conflicting edits; write-back cannot store two different "
               "versions of one file",
               path_text(path)),
        std::string(path), {});
    return error;
}

// One entry per distinct path; two different texts for one path are a conflict.
std::expected<std::vector<PathWriteBack>, WriteBackError> by_path(std::vector<WriteBackEntry> entries,
                                                                  std::span<const std::string> paths) {
    std::vector<PathWriteBack> result;
    std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> seen;
    for (auto& entry : entries) {
        if (entry.file_id >= paths.size()) continue;
        const std::string& path = paths[entry.file_id];
        auto [it, inserted] = seen.try_emplace(path_key(path), result.size());
        if (inserted) {
            result.push_back({path, std::move(entry.bytes), entry.file_id});
            continue;
        }
        if (result[it->second].bytes != entry.bytes) return std::unexpected(conflict_error(path));
    }
    return result;
}

}  // namespace

std::expected<std::vector<WriteBackEntry>, WriteBackError> collect_file_writes(
    std::span<const YamlNode> roots, std::span<const std::optional<std::string>> file_texts, bool every_file,
    bool& root_file_changed, resolver::ResolveMode mode) {
    Planner planner(file_texts, every_file, mode);
    root_file_changed = false;
    for (std::size_t i = 0; i < roots.size(); ++i) {
        planner.push_root(i, roots.size());
        if (planner.visit(roots[i])) root_file_changed = true;
        if (planner.error) return std::unexpected(std::move(*planner.error));
    }
    return std::move(planner.files);
}

std::expected<std::vector<PathWriteBack>, WriteBackError> collect_include_writebacks(const DocumentRecord& record) {
    if (record.files.empty()) {
        WriteBackError error;
        error.kind = WriteBackError::Kind::NotLoadedWithDirectives;
        error.failure.message = std::string(not_loaded_with_includes_message);
        return std::unexpected(std::move(error));
    }
    bool root_changed = false;
    auto entries = collect_file_writes(record.roots, record.file_texts, true, root_changed, record.resolver_mode);
    if (!entries) return std::unexpected(std::move(entries.error()));
    return by_path(std::move(*entries), record.files);
}

std::expected<std::vector<PathWriteBack>, WriteBackError> plan_save(const DocumentRecord& record,
                                                                    const std::optional<std::string>& path) {
    bool root_changed = false;
    auto entries = collect_file_writes(record.roots, record.file_texts, false, root_changed, record.resolver_mode);
    if (!entries) return std::unexpected(std::move(entries.error()));
    auto files = by_path(std::move(*entries), record.files);
    if (!files) return files;
    std::optional<std::string> target = path;
    if (!target && root_changed) {
        if (!record.origin) {
            WriteBackError error;
            error.kind = WriteBackError::Kind::NeedsPath;
            error.failure.message = std::string(save_needs_path_message);
            return std::unexpected(std::move(error));
        }
        target = record.origin;
    }
    if (target) {
        // The writer's own check: a tree whose text would not read is refused here,
        // before any file of the plan is written.
        std::optional<std::string_view> source;
        if (record.source_text) source = *record.source_text;
        auto text = roundtrip::render_document_checked(record.roots, source, record.upgraded, record.null_style,
                                                       record.resolver_mode);
        if (!text) {
            WriteBackError error;
            error.kind = WriteBackError::Kind::Refused;
            error.failure.message = std::move(text.error());
            return std::unexpected(std::move(error));
        }
        files->push_back({std::move(*target), std::move(*text), std::nullopt});
    }
    return files;
}

namespace {

// The text an included file must hold on disk now: what a save last wrote, else what
// the load read.
const std::optional<std::string>& text_on_disk(const DocumentRecord& record, std::uint32_t id) {
    const auto& saved = record.disk->saved_texts;
    if (id < saved.size() && saved[id]) return saved[id];
    static const std::optional<std::string> none;
    return id < record.file_texts.size() ? record.file_texts[id] : none;
}

// Whether `path` is the file the main text was read from (the load's root path).
bool is_main_file(const DocumentRecord& record, std::string_view path) {
    return !record.files.empty() && !record.disk->file_stamps.empty() && path_equal(path, record.files[0]);
}

}  // namespace

std::vector<PathWriteBack> drop_unedited(std::vector<PathWriteBack> files, const DocumentRecord& record) {
    std::lock_guard lock(record.disk->lock);
    std::erase_if(files, [&](const PathWriteBack& file) {
        if (!file.file_id) return false;
        const auto& held = text_on_disk(record, *file.file_id);
        return held && *held == file.bytes;
    });
    return files;
}

std::expected<void, roundtrip::FilesWriteError> write_plan(std::span<const PathWriteBack> files,
                                                           std::optional<std::string_view> include_dir,
                                                           const DocumentRecord& record) {
    std::optional<std::string> root;
    if (include_dir) root = canonical_path(*include_dir).value_or(std::string(*include_dir));
    roundtrip::DiskState& disk = *record.disk;
    std::lock_guard lock(disk.lock);
    std::vector<roundtrip::FileToWrite> writes;
    writes.reserve(files.size());
    for (const auto& file : files) {
        roundtrip::FileToWrite write{file.path, file.bytes, {}};
        if (file.file_id) {
            // The directory the file was read from, as the load resolved it.
            std::optional<std::string> expected;
            if (file.path.starts_with('/')) expected = parent_path(file.path);
            write.directory_check = [expected, root](std::string_view real) {
                if (expected && !path_equal(real, *expected)) return false;
                return !root || path_within(real, *root);
            };
            const std::uint32_t id = *file.file_id;
            // The same file (no link put in its place) holding the same text.
            if (id < disk.file_stamps.size() && disk.file_stamps[id]) write.expected_stamp = &*disk.file_stamps[id];
            write.stamp_times = false;
            if (const auto& held = text_on_disk(record, id)) write.expected_bytes = *held;
        } else if (is_main_file(record, file.path) && disk.file_stamps[0]) {
            // The file the main text was read from, as the load found it.
            write.expected_stamp = &*disk.file_stamps[0];
        } else if (disk.origin_path && disk.origin_stamp && path_equal(file.path, *disk.origin_path)) {
            write.expected_stamp = &*disk.origin_stamp;
        }
        writes.push_back(std::move(write));
    }
    std::vector<roundtrip::FileStamp> written;
    auto done = roundtrip::write_files_atomic(writes, &written);
    if (!done) return done;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (files[i].file_id) {
            const std::uint32_t id = *files[i].file_id;
            if (disk.file_stamps.size() <= id) disk.file_stamps.resize(id + 1);
            if (disk.saved_texts.size() <= id) disk.saved_texts.resize(id + 1);
            disk.file_stamps[id] = written[i];
            disk.saved_texts[id] = files[i].bytes;
        } else {
            if (is_main_file(record, files[i].path)) disk.file_stamps[0] = written[i];
            if (disk.origin_path && path_equal(files[i].path, *disk.origin_path)) disk.origin_stamp = written[i];
        }
    }
    return done;
}

}  // namespace corvane::directives
