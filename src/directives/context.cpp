// The include context's life: built before the main text is composed, filled by the
// directive pass, and consumed at the end, when only the file table survives.
#include "directives/context.hpp"

#include "common/panic.hpp"
#include "common/text.hpp"
#include "decode/decoder.hpp"
#include "directives/files.hpp"
#include "directives/messages.hpp"
#include "directives/paths.hpp"
#include "roundtrip/composer.hpp"
#include "walk/error.hpp"
#include "walk/messages.hpp"

namespace corvane::directives {

IncludeContext new_include_context(std::string include_dir, IncludeFlags flags) {
    IncludeContext ctx;
    auto canonical = canonical_path(include_dir);
    ctx.root = canonical ? std::move(*canonical) : normalize_path_lexically(include_dir);
    ctx.confined = ConfinedRoot(ctx.root);
    ctx.include_dir = std::move(include_dir);
    ctx.includes = flags.includes;
    ctx.secrets = flags.secrets;
    ctx.env_var = flags.env_var;
    return ctx;
}

roundtrip::ComposeResult compose_source(bool values_only, std::string_view text, std::uint32_t file_id) {
    // The composer keeps an alias as a reference, so a text of a few lines can stand
    // for billions of nodes: a text with an anchor (the only way to an alias) is
    // held to the alias-expansion budget the plain road holds every stream to,
    // counted by the decoder itself. Its other verdicts are left to the roads.
    if (text.find('&') != std::string_view::npos) {
        decode::DecodeFlags flags;
        flags.share_anchors = true;
        auto decoded = decode::decode_stream(text, resolver::ResolveMode::Yaml12, flags, file_id);
        if (!decoded && decoded.error().message == walk::messages::alias_bomb) {
            Span at = decoded.error().span;
            at.file_id = file_id;
            return std::unexpected(walk::WalkError{std::move(decoded.error().message), at});
        }
    }
    return values_only ? roundtrip::parse_values(text, file_id) : roundtrip::parse_roundtrip_include(text, file_id);
}

std::uint32_t register_source_file(IncludeContext& ctx, std::string path, std::string text) {
    // File ids are 32-bit in every span; the file-count limit keeps us far below.
    if (ctx.file_paths.size() >= UINT32_MAX) internal_error("file table overflow");
    auto id = static_cast<std::uint32_t>(ctx.file_paths.size());
    ctx.file_paths.push_back(std::move(path));
    ctx.file_texts.push_back(std::move(text));
    return id;
}

std::string source_file_path(const IncludeContext& ctx, std::uint32_t id) {
    if (id < ctx.file_paths.size()) return ctx.file_paths[id];
    return ctx.include_dir;
}

FileTable finish_include_context(IncludeContext& ctx) {
    FileTable table{std::move(ctx.file_paths), std::move(ctx.file_texts), std::move(ctx.decoded),
                    std::move(ctx.leftovers)};
    ctx = IncludeContext{};
    return table;
}

std::string include_chain_message(const IncludeFailure& failure) {
    std::string out = format(messages::failure_in_file, failure.message, path_text(failure.file));
    for (const auto& frame : failure.include_stack)
        out += format(messages::included_from, path_text(frame.path), std::uint64_t{frame.line} + 1);
    return out;
}

IncludeFailure make_failure(IncludeFailureKind kind, std::string message, std::string file, const IncludeStack& stack,
                            std::optional<Span> position) {
    return IncludeFailure{position, std::move(message), std::move(file), stack, kind};
}

}  // namespace corvane::directives
