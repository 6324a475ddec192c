// The include context's life: built before the main text is composed, filled by the
// directive pass, and consumed at the end, when only the file table survives.
#include "directives/context.hpp"

#include "common/panic.hpp"
#include "common/text.hpp"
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

roundtrip::ComposeResult compose_source(const IncludeContext& ctx, std::string_view text, std::uint32_t file_id) {
    // A round-trip tree keeps an alias as a reference, so a text of a few lines can
    // stand for billions of nodes: the walk holds it to the plain road's budget too.
    if (!ctx.values_only) return roundtrip::parse_roundtrip_include(text, file_id, ctx.walk);
    return roundtrip::parse_values(text, file_id,
                                   roundtrip::ValueReading{ctx.walk, ctx.single_document && file_id == 0});
}

IncludeFailure compose_failure(walk::WalkError&& error, std::string file, const IncludeStack& stack) {
    const auto kind =
        error.kind == walk::WalkErrorKind::ComplexKey ? IncludeFailureKind::ComplexKey : IncludeFailureKind::Parse;
    return make_failure(kind, std::move(error.message), std::move(file), stack, error.span);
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
