// The directive walk and `!include`. The walk hands each directive node to its
// handler and splices the result in; handlers that read files walk what they read
// themselves, so a result is never walked twice.
#include "directives/includes.hpp"

#include <algorithm>
#include <array>

#include "common/limits.hpp"
#include "common/recursion.hpp"
#include "common/text.hpp"
#include "common/utf8.hpp"
#include "directives/decoded.hpp"
#include "directives/env_var.hpp"
#include "directives/files.hpp"
#include "directives/include_dir.hpp"
#include "directives/messages.hpp"
#include "directives/paths.hpp"
#include "directives/secrets.hpp"
#include "roundtrip/composer.hpp"

namespace corvane::directives {

namespace {
using Status = std::expected<void, IncludeFailure>;
using Handler = NodeResult (*)(IncludeContext&, const YamlNode&, const IncludeStack&);

// Each switch names the context flag that enables a directive: Includes covers the five file and
// directory tags, Secrets covers `!secret`, and EnvVar covers `!env_var`. handler_for maps them to
// ctx.includes, ctx.secrets and ctx.env_var.
enum class Switch : std::uint8_t { Includes, Secrets, EnvVar };
// A row of directive_table holds the exact tag text, the switch that enables it, and the handler
// that walk calls with the tagged node.
struct Directive {
    std::string_view tag;
    Switch flag;
    Handler handler;
};
// Tags are matched by exact comparison. summarize_tree scans this same table, so a row added here
// is both dispatched and counted when deciding whether a loaded file must be walked at all.
constexpr std::array<Directive, 7> directive_table = {{
    {"!include", Switch::Includes, include_file},
    {"!include_dir_list", Switch::Includes, include_dir_list},
    {"!include_dir_named", Switch::Includes, include_dir_named},
    {"!include_dir_merge_list", Switch::Includes, include_dir_merge_list},
    {"!include_dir_merge_named", Switch::Includes, include_dir_merge_named},
    {"!secret", Switch::Secrets, resolve_secret},
    {"!env_var", Switch::EnvVar, resolve_env_var},
}};

// The handler for a node's tag, when it names a directive whose switch is on; any
// other tag (case differs, switch off) is an ordinary tag and stays.
Handler handler_for(const IncludeContext& ctx, const YamlNode& node) {
    const auto& tag = node.tag();
    // Untagged nodes, and tags that do not start with '!' or are under four bytes, are turned away
    // before any comparison. Every tag in the table is longer than that, so no directive is lost
    // here.
    if (!tag || tag->size() < 4 || (*tag)[0] != '!') return nullptr;
    for (const auto& d : directive_table) {
        if (*tag != d.tag) continue;
        // The table's tags are distinct, so the first match settles the answer. A switched-off
        // directive yields nullptr, and walk then treats the node as an ordinary tagged node and
        // descends into its children.
        bool on = d.flag == Switch::Includes ? ctx.includes : d.flag == Switch::Secrets ? ctx.secrets : ctx.env_var;
        return on ? d.handler : nullptr;
    }
    return nullptr;
}

// Either replaces a directive node with its handler's result, or descends into sequence items and
// mapping values. The handler has already walked whatever it read, so a result is not descended
// into again.
Status walk(YamlNode& node, IncludeContext& ctx, const IncludeStack& stack) {
    if (Handler handler = handler_for(ctx, node)) {
        // The stack is passed on unchanged; handlers that read a file push that file themselves
        // before walking its contents.
        auto replaced = handler(ctx, node, stack);
        if (!replaced) return std::unexpected(std::move(replaced.error()));
        // The directive node goes with its tag and comments; its anchor names what
        // replaced it, so an alias of it has the directive's value like any anchored
        // node. (It wins over an anchor the included root carried: that one could only
        // be reached from inside the root itself.)
        if (const auto& anchor = node.anchor()) replaced->set_anchor(anchor);
        // Assigning over the node discards its tag and comments along with the old value, so the
        // directive cannot fire again on a later pass.
        node = std::move(*replaced);
        return {};
    }
    switch (node.kind()) {
        case roundtrip::NodeKind::Sequence:
            for (auto& item : node.items())
                if (auto done = resolve_in_place_guarded(item, ctx, stack); !done) return done;
            break;
        case roundtrip::NodeKind::Mapping:
            // Keys are never resolved: a directive tag on a key stays a tag.
            for (auto& entry : node.entries())
                if (auto done = resolve_in_place_guarded(entry.value, ctx, stack); !done) return done;
            break;
        default:
            break;
    }
    return {};
}
}  // namespace

// Every recursive step of walk, as well as the callers in the directory directives and
// include_file, enters through this wrapper, so `guarded` surrounds each nesting level rather than
// only the outermost call.
std::expected<void, IncludeFailure> resolve_in_place_guarded(YamlNode& node, IncludeContext& ctx,
                                                             const IncludeStack& stack) {
    return guarded([&] { return walk(node, ctx, stack); });
}

// Registers the top-level text as a source file, composes all its documents and walks each with an
// empty stack. The first failure ends the call and discards the roots. Without root_path, the file
// is registered as include_dir joined with "<root>", so base_directory resolves its relative
// arguments against include_dir.
std::expected<std::vector<YamlNode>, IncludeFailure> resolve_includes_root(IncludeContext& ctx, std::string_view text,
                                                                           std::optional<std::string_view> root_path) {
    std::string path = root_path ? std::string(*root_path) : join_path(ctx.include_dir, "<root>");
    std::uint32_t id = register_source_file(ctx, path, std::string(text));
    // Composing from the stored copy in ctx.file_texts rather than from `text` ties every node's
    // span to the registered file id.
    auto composed = compose_source(ctx, ctx.file_texts[id], id);
    if (!composed) return std::unexpected(compose_failure(std::move(composed.error()), std::move(path), {}));
    std::vector<YamlNode> roots = std::move(*composed);
    const IncludeStack empty;
    for (auto& root : roots)
        if (auto done = resolve_in_place_guarded(root, ctx, empty); !done)
            return std::unexpected(std::move(done.error()));
    return roots;
}

std::expected<std::string_view, IncludeFailure> directive_argument(const IncludeContext& ctx, const YamlNode& node,
                                                                   std::string_view tag, const IncludeStack& stack) {
    // The raw scalar text is returned untrimmed. A non-scalar under the tag, or a scalar that is
    // only whitespace, fails with kind Include, naming the file that holds the directive.
    if (node.kind() == roundtrip::NodeKind::Scalar && !utf8::trim(node.text()).empty()) return node.text();
    return std::unexpected(make_failure(IncludeFailureKind::Include, format(messages::needs_argument, tag),
                                        source_file_path(ctx, node.span.file_id), stack));
}

std::expected<void, IncludeFailure> check_include_depth(const IncludeContext& ctx, std::uint32_t file_id,
                                                        const IncludeStack& stack) {
    // stack.size() counts the files currently being included above this directive. The check
    // passes while that count is below max_include_stack and fails once it reaches the limit.
    if (stack.size() < limits::max_include_stack) return {};
    return std::unexpected(make_failure(IncludeFailureKind::Depth,
                                        format(messages::max_depth, limits::max_include_stack),
                                        source_file_path(ctx, file_id), stack));
}

// Relative arguments resolve against the directory of the file holding the directive. An unknown
// file id, or a path with no parent, falls back to include_dir.
std::string base_directory(const IncludeContext& ctx, std::uint32_t file_id) {
    if (file_id < ctx.file_paths.size())
        if (auto parent = parent_path(ctx.file_paths[file_id])) return std::move(*parent);
    return ctx.include_dir;
}

// Returns the canonical path when the target resolves, and otherwise the lexically normalized
// absolute path. In both cases the result must lie within ctx.root, or the call fails with
// Confinement, naming the argument as written.
std::expected<std::string, IncludeFailure> check_include_path(const IncludeContext& ctx, std::string_view joined,
                                                              std::string_view argument, std::uint32_t file_id,
                                                              const IncludeStack& stack) {
    auto outside = [&] {
        return std::unexpected(make_failure(IncludeFailureKind::Confinement, format(messages::outside_root, argument),
                                            source_file_path(ctx, file_id), stack));
    };
    // Judging the canonical form means a link inside the tree that resolves outside ctx.root is
    // rejected.
    if (auto canonical = canonical_path(joined)) {
        if (path_within(*canonical, ctx.root)) return std::move(*canonical);
        return outside();
    }
    // Nothing resolves there (yet): judge the path by its lexical form, so that a
    // missing file inside the directory reads as missing, not as outside.
    std::string absolute(joined);
    // A relative joined path is made absolute from the current directory. If that directory cannot
    // be obtained, the path is normalized as it stands.
    if (joined.empty() || joined[0] != '/')
        if (auto cwd = current_directory()) absolute = join_path(*cwd, joined);
    std::string normal = normalize_path_lexically(absolute);
    if (!path_within(normal, ctx.root)) return outside();
    // A link that exists but leads nowhere is reported as dangling (NotFound), instead of
    // returning a path that a later read would fail on.
    if (is_symlink(joined).value_or(false))
        return std::unexpected(make_failure(IncludeFailureKind::NotFound, format(messages::dangling_link, argument),
                                            source_file_path(ctx, file_id), stack));
    return normal;
}

std::expected<std::string, ReadFailure> read_within_budget(IncludeContext& ctx, std::string_view path, FileAt at) {
    // The cap is the smaller of the per-file limit and what remains of the total budget. With a
    // total of 10 MB, 9.5 MB already read and a 4 MB per-file limit, max_bytes is 0.5 MB. The
    // std::min stops the subtraction from wrapping once bytes_read has passed the total.
    std::uint64_t left = limits::max_include_total_bytes - std::min(ctx.bytes_read, limits::max_include_total_bytes);
    std::uint64_t max_bytes = std::min(limits::max_include_file_bytes, left);
    std::expected<std::string, ReadFailure> text;
    // Entries from a directory listing carry that directory's descriptor and are opened relative
    // to it by name. Every other path goes through the confined read.
    if (at.dir_fd >= 0) {
        auto opened = open_entry(at.dir_fd, at.name);
        if (!opened) return std::unexpected(std::move(opened.error()));
        text = read_open_text(opened->get(), max_bytes);
    } else {
        text = read_confined_text(ctx.confined, path, max_bytes);
    }
    // Only successful reads are charged to ctx.bytes_read.
    if (text) ctx.bytes_read += text->size();
    return text;
}

IncludeFailure budget_failure(const ReadFailure& failure, std::string file, const IncludeStack& stack) {
    std::string message;
    // TooManyEntries means the listing budget ran out. Any other budget failure is blamed on the
    // per-file limit when the reported size exceeds it, and on the total budget otherwise.
    if (failure.kind == ReadFailureKind::TooManyEntries) {
        message = format(messages::max_dir_entries, limits::max_include_dir_entries);
    } else if (failure.size > limits::max_include_file_bytes) {
        message = format(messages::max_file_bytes, failure.size, limits::max_include_file_bytes);
    } else {
        message = format(messages::max_total_bytes, limits::max_include_total_bytes);
    }
    return make_failure(IncludeFailureKind::Include, std::move(message), std::move(file), stack);
}

std::expected<void, IncludeFailure> charge_nodes(IncludeContext& ctx, std::uint64_t nodes, std::string_view file,
                                                 const IncludeStack& stack) {
    // The nodes are added before the check, so the failing file's nodes stay counted. The limit
    // itself is inclusive.
    ctx.nodes_made += nodes;
    if (ctx.nodes_made <= limits::max_directive_nodes) return {};
    return std::unexpected(make_failure(IncludeFailureKind::Include,
                                        format(messages::max_nodes, limits::max_directive_nodes), std::string(file),
                                        stack));
}

// Keys and values are both counted, plus one for each container. For example, the mapping {a: [1,
// 2]} counts 1 + 1 + (1 + 2) = 5.
std::uint64_t count_nodes(const YamlNode& node) {
    return guarded([&]() -> std::uint64_t {
        std::uint64_t n = 1;
        switch (node.kind()) {
            case roundtrip::NodeKind::Sequence:
                for (const auto& item : node.items()) n += count_nodes(item);
                break;
            case roundtrip::NodeKind::Mapping:
                for (const auto& entry : node.entries()) n += count_nodes(entry.key) + count_nodes(entry.value);
                break;
            default:
                break;
        }
        return n;
    });
}

// One pass yields the node count and whether any tag anywhere matches a table tag. Keys are
// included, and the switches are ignored, so this flag may call for a walk that ends up changing
// nothing.
TreeSummary summarize_tree(const YamlNode& node) {
    return guarded([&] {
        TreeSummary summary{1, false};
        if (const auto& tag = node.tag())
            summary.directive_tags =
                std::ranges::any_of(directive_table, [&](const Directive& d) { return *tag == d.tag; });
        auto add = [&](const YamlNode& child) {
            TreeSummary inner = summarize_tree(child);
            summary.nodes += inner.nodes;
            summary.directive_tags = summary.directive_tags || inner.directive_tags;
        };
        switch (node.kind()) {
            case roundtrip::NodeKind::Sequence:
                for (const auto& item : node.items()) add(item);
                break;
            case roundtrip::NodeKind::Mapping:
                for (const auto& entry : node.entries()) {
                    add(entry.key);
                    add(entry.value);
                }
                break;
            default:
                break;
        }
        return summary;
    });
}

std::expected<LoadedFile, IncludeFailure> load_included_file(IncludeContext& ctx, std::string_view path,
                                                             std::optional<std::string_view> argument,
                                                             const IncludeStack& stack, FileAt at) {
    // The file is counted before it is read, so failed reads also use up max_include_files.
    ++ctx.files_loaded;
    if (ctx.files_loaded > limits::max_include_files)
        return std::unexpected(make_failure(IncludeFailureKind::Depth,
                                            format(messages::max_files, limits::max_include_files), std::string(path),
                                            stack));
    std::expected<std::string, ReadFailure> text = read_within_budget(ctx, path, at);
    if (!text) {
        const ReadFailure& failure = text.error();
        // TooLarge comes from the byte budgets and gets a budget message. Other failures name the
        // file by the directive's argument when one was given, and by its path otherwise.
        if (failure.kind == ReadFailureKind::TooLarge)
            return std::unexpected(budget_failure(failure, std::string(path), stack));
        const std::string named = argument ? std::string(*argument) : path_text(path);
        if (failure.outside())
            return std::unexpected(make_failure(IncludeFailureKind::Confinement, format(messages::outside_root, named),
                                                std::string(path), stack));
        return std::unexpected(make_failure(IncludeFailureKind::NotFound,
                                            format(messages::cannot_read_file, named, failure.text), std::string(path),
                                            stack));
    }
    // Plain values point into the text: a short one is moved out of its string
    // object first, so that it stays where it is when the file table grows.
    if (ctx.plain_values && text->capacity() < sizeof(std::string)) text->reserve(sizeof(std::string));
    std::uint32_t id = register_source_file(ctx, std::string(path), std::move(*text));
    const std::string& source = ctx.file_texts[id];
    // When plain decoding succeeds, the file is marked directive_free unconditionally, and its
    // decoded table is stored at its file id, growing ctx.decoded as needed. When decoding returns
    // nothing, the file falls through to a full compose.
    if (ctx.plain_values) {
        if (auto plain = decode_plain_file(source, id, *ctx.plain_values, ctx.walk.reject_complex_keys)) {
            if (auto charged = charge_nodes(ctx, plain->nodes, path, stack); !charged)
                return std::unexpected(charged.error());
            if (ctx.decoded.size() <= id) ctx.decoded.resize(id + 1);
            ctx.decoded[id] = std::move(plain->decoded);
            return LoadedFile{std::move(plain->roots), id, true};
        }
    }
    auto composed = compose_source(ctx, source, id);
    if (!composed) return std::unexpected(compose_failure(std::move(composed.error()), std::string(path), stack));
    TreeSummary summary;
    // Every document is summed, including the ones include_file later drops, so unused documents
    // still count against the node limit.
    for (const auto& root : *composed) {
        TreeSummary one = summarize_tree(root);
        summary.nodes += one.nodes;
        summary.directive_tags = summary.directive_tags || one.directive_tags;
    }
    if (auto charged = charge_nodes(ctx, summary.nodes, path, stack); !charged) return std::unexpected(charged.error());
    return LoadedFile{std::move(*composed), id, !summary.directive_tags};
}

// Returns a copy of the stack with a frame appended for the file about to be walked, recording the
// directive's line. The caller's stack is left untouched, so sibling directives do not see each
// other's frames.
IncludeStack extended_stack(const IncludeStack& stack, std::string path, std::uint32_t line) {
    IncludeStack out;
    out.reserve(stack.size() + 1);
    out = stack;
    out.push_back(IncludeFrame{std::move(path), line});
    return out;
}

// Gives a node built by a handler the directive's own span, for results that no file text backs,
// such as an empty file's mapping or a directory result.
void place_at_directive(YamlNode& made, const YamlNode& directive) {
    made.span = directive.span;
    made.end_at_start();
}

NodeResult include_file(IncludeContext& ctx, const YamlNode& node, const IncludeStack& stack) {
    auto argument = directive_argument(ctx, node, "!include", stack);
    if (!argument) return std::unexpected(std::move(argument.error()));
    std::uint32_t file_id = node.span.file_id;
    if (auto depth = check_include_depth(ctx, file_id, stack); !depth) return std::unexpected(std::move(depth.error()));
    std::string joined = join_path(base_directory(ctx, file_id), *argument);
    auto target = check_include_path(ctx, joined, *argument, file_id, stack);
    if (!target) return std::unexpected(std::move(target.error()));
    // The canonical target is compared with every open frame. For example, when a.yaml includes
    // b.yaml and b.yaml includes a.yaml, the stack at b's directive is [a, b], so a is found and
    // the include fails as Circular.
    for (const auto& frame : stack)
        if (path_equal(frame.path, *target))
            return std::unexpected(
                make_failure(IncludeFailureKind::Circular, format(messages::circular, *argument), *target, stack));
    auto loaded = load_included_file(ctx, *target, *argument, stack);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    YamlNode result;
    if (!loaded->roots.empty()) {
        IncludeStack inner = extended_stack(stack, *target, node.span.line);
        // Only the first document counts; the others go unwalked, so their
        // directives can neither resolve nor fail.
        result = std::move(loaded->roots.front());
        loaded->roots.clear();
        if (!loaded->directive_free)
            if (auto done = resolve_in_place_guarded(result, ctx, inner); !done)
                return std::unexpected(std::move(done.error()));
    } else {
        // A file with no documents contributes an empty mapping, placed at the directive.
        result = YamlNode::mapping({});
        place_at_directive(result, node);
    }
    // A file whose root is itself a directive keeps that directive as the inner layer.
    result.wrap_source(roundtrip::IncludeSource{"!include", std::string(*argument), loaded->file_id});
    return result;
}

}  // namespace corvane::directives
