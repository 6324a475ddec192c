// `!secret`: each secrets.yaml on the way from the directive's directory up to the
// include directory is read once per call, checked, and kept as a table; the first
// table that has the name wins. Values never appear in a message or a warning.
#include "directives/secrets.hpp"

#include <vector>

#include "common/recursion.hpp"
#include "common/text.hpp"
#include "decode/messages.hpp"
#include "directives/files.hpp"
#include "directives/messages.hpp"
#include "directives/paths.hpp"
#include "roundtrip/composer.hpp"
#include "scanner/messages.hpp"
#include "walk/messages.hpp"

namespace corvane::directives {

namespace {
using roundtrip::NodeKind;

// Whether `message` is `pattern` with its "{}" filled in, and if so the pattern with
// every fill replaced by "...".
std::optional<std::string> redacted_fill(std::string_view message, std::string_view pattern) {
    std::vector<std::string_view> literals;
    for (std::size_t hole; (hole = pattern.find("{}")) != std::string_view::npos; pattern.remove_prefix(hole + 2))
        literals.push_back(pattern.substr(0, hole));
    if (literals.empty()) return std::nullopt;  // nothing filled in, nothing to hide
    literals.push_back(pattern);
    if (!message.starts_with(literals.front()) || !message.ends_with(literals.back())) return std::nullopt;
    std::size_t at = literals.front().size();
    if (message.size() - literals.back().size() < at) return std::nullopt;
    std::size_t end = message.size() - literals.back().size();
    for (std::size_t i = 1; i + 1 < literals.size(); ++i) {
        std::size_t found = message.find(literals[i], at);
        if (found == std::string_view::npos || found + literals[i].size() > end) return std::nullopt;
        at = found + literals[i].size();
    }
    std::string out(literals.front());
    for (std::size_t i = 1; i < literals.size(); ++i) {
        out += "...";
        out.append(literals[i]);
    }
    return out;
}

// Where the search for file `file_id`'s secrets starts: the directory of its
// canonical path, else the root. Found once per file, not once per directive.
std::string start_directory(IncludeContext& ctx, std::uint32_t file_id, const std::string& file) {
    auto& dirs = ctx.secret_start_dirs;
    if (file_id < dirs.size() && dirs[file_id]) return *dirs[file_id];
    std::string dir = ctx.root;
    // A file that is no link lies in the canonical form of the directory its path
    // names: that is found once per directory, for the many files a directory holds,
    // where resolving each file's path whole would look up every component again.
    std::string_view name = file_name(file);
    std::optional<std::string> parent = parent_path(file);
    if (!name.empty() && file.ends_with(name) && parent && !parent->empty() && is_symlink(file) == false) {
        auto [known, fresh] = ctx.canonical_directories.try_emplace(*parent);
        if (fresh) known->second = canonical_path(*parent);
        if (known->second) dir = *known->second;
    } else if (auto canonical = canonical_path(file)) {
        if (auto canonical_parent = parent_path(*canonical)) dir = std::move(*canonical_parent);
    }
    if (file_id < ctx.file_paths.size()) {
        if (dirs.size() <= file_id) dirs.resize(std::size_t{file_id} + 1);
        dirs[file_id] = dir;
    }
    return dir;
}

std::expected<SecretsTable, IncludeFailure> load_secrets_table(IncludeContext& ctx, const std::string& path) {
    SecretsTable table;
    // Missing, unreadable, or leading outside the include directory: no secrets here.
    auto canonical = canonical_path(path);
    if (!canonical || !path_within(*canonical, ctx.root)) return table;
    auto text = read_within_budget(ctx, *canonical);
    if (!text) {
        // Past the budget is a failure; any other read error means no secrets here.
        if (text.error().kind == ReadFailureKind::TooLarge)
            return std::unexpected(budget_failure(text.error(), path, {}));
        return table;
    }
    std::uint32_t id = register_source_file(ctx, path, std::move(*text));
    auto composed = compose_source(ctx, ctx.file_texts[id], id);
    auto failure = [&](std::string message) {
        return std::unexpected(make_failure(IncludeFailureKind::Include, std::move(message), path, {}));
    };
    if (!composed)
        return failure(format(messages::invalid_secrets_file, secrets_file_message(composed.error().message)));
    if (composed->empty()) return table;
    YamlNode& root = composed->front();
    if (root.kind() == NodeKind::Null) return table;
    if (root.kind() != NodeKind::Mapping) return failure(std::string(messages::secrets_not_mapping));
    for (auto& entry : root.entries()) {
        if (contains_secret_tag(entry.value)) return failure(std::string(messages::secret_in_secrets_file));
        if (entry.key.kind() != NodeKind::Scalar) continue;
        if (entry.key.text() == "logger") {
            bool debug = entry.value.kind() == NodeKind::Scalar && is_debug_ignore_case(entry.value.text());
            if (!debug) ctx.warnings.emplace_back(messages::logger_warning);
            continue;
        }
        // The last definition in the file wins.
        table.insert_or_assign(std::string(entry.key.text()), std::move(entry.value));
    }
    return table;
}
}  // namespace

std::string secrets_file_message(std::string_view message) {
    for (std::string_view pattern : scanner::message_texts)
        if (auto redacted = redacted_fill(message, pattern)) return std::move(*redacted);
    for (std::string_view pattern :
         {walk::messages::unknown_alias, walk::messages::recursive_alias, walk::messages::max_depth,
          walk::messages::duplicate_tag_directive, walk::messages::undefined_tag_handle, walk::messages::duplicate_key,
          walk::messages::complex_key})
        if (auto redacted = redacted_fill(message, pattern)) return std::move(*redacted);
    return std::string(message);
}

bool contains_secret_tag(const YamlNode& node) {
    if (node.tag() && *node.tag() == "!secret") return true;
    switch (node.kind()) {
        case NodeKind::Sequence:
            for (const auto& item : node.items())
                if (guarded([&] { return contains_secret_tag(item); })) return true;
            return false;
        case NodeKind::Mapping:
            for (const auto& entry : node.entries())
                if (guarded([&] { return contains_secret_tag(entry.key) || contains_secret_tag(entry.value); }))
                    return true;
            return false;
        default:
            return false;
    }
}

bool is_debug_ignore_case(std::string_view text) noexcept {
    if (text.size() != 5) return false;
    constexpr std::string_view debug = "debug";
    for (std::size_t i = 0; i < 5; ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != debug[i]) return false;
    }
    return true;
}

NodeResult resolve_secret(IncludeContext& ctx, const YamlNode& node, const IncludeStack& stack) {
    std::string_view name = node.kind() == NodeKind::Scalar ? node.text() : std::string_view{};
    std::string directive_file = source_file_path(ctx, node.span.file_id);
    std::string start = start_directory(ctx, node.span.file_id, directive_file);
    // The tables already met on the way up from this start are asked first; the
    // search goes further up (reading what it has not read) only past them, so every
    // secrets.yaml is read when, and only if, a search first needs it.
    auto [search, fresh] = ctx.secrets_searches.try_emplace(start);
    IncludeContext::SecretsSearch& way = search->second;
    if (fresh) way.next = std::move(start);
    const YamlNode* found = nullptr;
    for (const SecretsTable* table : way.tables) {
        if (auto hit = table->find(name); hit != table->end()) {
            found = &hit->second;
            break;
        }
    }
    while (found == nullptr && !way.complete) {
        const std::string& dir = way.next;
        if (!path_within(dir, ctx.root)) {
            way.complete = true;
            break;
        }
        std::string path = join_path(dir, "secrets.yaml");
        auto cached = ctx.secrets_cache.find(path);
        if (cached == ctx.secrets_cache.end()) {
            auto loaded = load_secrets_table(ctx, path);
            if (!loaded) return std::unexpected(std::move(loaded.error()));
            cached = ctx.secrets_cache.emplace(path, std::move(*loaded)).first;
        }
        way.tables.push_back(&cached->second);
        if (auto hit = cached->second.find(name); hit != cached->second.end()) found = &hit->second;
        auto parent = path_equal(dir, ctx.root) ? std::nullopt : parent_path(dir);
        if (parent) {
            way.next = std::move(*parent);
        } else {
            way.complete = true;
        }
    }
    if (found != nullptr) {
        // Every copy counts: one large secret named many times must not multiply
        // into an unbounded tree.
        if (auto charged = charge_nodes(ctx, count_nodes(*found), directive_file, stack); !charged)
            return std::unexpected(charged.error());
        // The value sits at the directive; what lies below it keeps its secrets.yaml
        // positions. It is not walked: directives inside a secret stay tags.
        YamlNode result = found->clone();
        place_at_directive(result, node);
        result.set_source(roundtrip::IncludeSource{"!secret", std::string(name), std::nullopt});
        return result;
    }
    if (ctx.secret_soft_missing) {
        ctx.missing_secrets.push_back(MissingName{std::string(name), std::move(directive_file), node.span.line});
        // Still the directive: a rewrite must write `!secret name`, not an empty value.
        YamlNode missing = YamlNode::null_at(node.span);
        missing.set_source(roundtrip::IncludeSource{"!secret", std::string(name), std::nullopt});
        return missing;
    }
    return std::unexpected(make_failure(IncludeFailureKind::SecretNotFound, format(messages::secret_not_found, name),
                                        std::move(directive_file), stack, node.span));
}

}  // namespace corvane::directives
