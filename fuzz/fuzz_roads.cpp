// Fuzz target: one input through every road a load can take — the plain decoder,
// the round-trip composer, the value-only composer of the annotated road, and the
// directive pass with no directive in the text — which must agree on the verdict
// (accepted, or refused with the same message at the same place) and, where they
// accept, on every document's value: aliases meaning their newest anchor, merge
// keys applied, scalars resolved under their tags. Any difference aborts. With
// complex keys refused, the plain and annotated roads must still agree on the verdict.
//
// One difference is by design and passed over: the round-trip tree keeps aliases as
// references and is not held to the alias budget the value roads keep.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/recursion.hpp"
#include "common/text.hpp"
#include "decode/decoder.hpp"
#include "directives/includes.hpp"
#include "roundtrip/composer.hpp"
#include "roundtrip/values.hpp"
#include "value_render.hpp"
#include "walk/messages.hpp"

namespace {
using namespace corvane;
using roundtrip::NodeKind;
using roundtrip::YamlNode;
using value_render::render_value;
using value_render::scalar_text;

// Past this many nodes an expanded node tree is not compared (the decoder's own
// budget is far larger; a fuzz input should not spend its time copying).
constexpr std::size_t expansion_budget = 200'000;

[[noreturn]] void differ(std::string_view what, std::string_view text, const std::string& a, const std::string& b) {
    std::fprintf(stderr, "roads differ (%.*s) on %s:\n  %s\n  %s\n", static_cast<int>(what.size()), what.data(),
                 roundtrip::debug_quote(text).c_str(), a.c_str(), b.c_str());
    std::abort();
}

std::string render(const YamlNode& n) {
    std::optional<std::string> meaning;
    if (n.tag()) meaning = roundtrip::tag_meaning(*n.tag());
    resolver::OptionalTag tag;
    if (meaning) tag = std::string_view(*meaning);
    switch (n.kind()) {
        case NodeKind::Null:
            return tag ? scalar_text(resolver::resolve_plain_owned(resolver::ResolveMode::Yaml12, "",
                                                                   scanner::ScalarStyle::Plain, tag))
                       : "null";
        case NodeKind::Scalar:
            return scalar_text(
                resolver::resolve_plain_owned(resolver::ResolveMode::Yaml12, n.text(), n.scalar_style(), tag));
        case NodeKind::Alias:
            return "alias";  // expanded before rendering
        case NodeKind::Sequence: {
            std::string out = "[";
            for (const auto& item : n.items()) out += guarded([&] { return render(item); }) + ",";
            return out + "]";
        }
        case NodeKind::Mapping: {
            std::string out = "{";
            for (const auto& e : n.entries())
                out += guarded([&] { return render(e.key) + ":" + render(e.value); }) + ",";
            return out + "}";
        }
    }
    return "?";
}

// A copy of a node tree with every alias replaced by a copy of the newest complete
// node carrying its anchor, as the plain road reads it; nothing when the copies would
// pass the budget.
class Expander {
public:
    std::optional<YamlNode> expand(const YamlNode& n) {
        if (++made_ > expansion_budget) return std::nullopt;
        YamlNode out;
        switch (n.kind()) {
            case NodeKind::Alias: {
                auto it = latest_.find(std::string(n.text()));
                if (it == latest_.end()) std::abort();  // the composer refuses unknown aliases
                made_ += count(it->second);
                if (made_ > expansion_budget) return std::nullopt;
                return it->second.clone();
            }
            case NodeKind::Sequence: {
                std::vector<YamlNode> items;
                for (const auto& item : n.items()) {
                    auto copy = guarded([&] { return expand(item); });
                    if (!copy) return std::nullopt;
                    items.push_back(std::move(*copy));
                }
                out = YamlNode::sequence(std::move(items), n.style);
                break;
            }
            case NodeKind::Mapping: {
                std::vector<roundtrip::MappingEntry> entries;
                for (const auto& e : n.entries()) {
                    auto key = guarded([&] { return expand(e.key); });
                    if (!key) return std::nullopt;
                    auto value = guarded([&] { return expand(e.value); });
                    if (!value) return std::nullopt;
                    entries.push_back({std::move(*key), std::move(*value)});
                }
                out = YamlNode::mapping(std::move(entries), n.style);
                break;
            }
            case NodeKind::Scalar:
                out = YamlNode::scalar(std::string(n.text()), n.scalar_style());
                break;
            case NodeKind::Null:
                break;
        }
        out.set_tag(n.tag());
        if (n.anchor()) {
            auto [it, fresh] = latest_.try_emplace(*n.anchor());
            it->second = out.clone();
        }
        return out;
    }

private:
    static std::size_t count(const YamlNode& n) {
        std::size_t total = 1;
        if (n.kind() == NodeKind::Sequence)
            for (const auto& item : n.items()) total += guarded([&] { return count(item); });
        if (n.kind() == NodeKind::Mapping)
            for (const auto& e : n.entries()) total += guarded([&] { return count(e.key) + count(e.value); });
        return total;
    }

    std::unordered_map<std::string, YamlNode> latest_;
    std::size_t made_ = 0;
};

std::string verdict(const std::string& message, const Span& span) {
    return format("refused: {} at {}:{}", message, span.line, span.column);
}

// What a road made of the text: its verdict and, when it accepted, its documents.
struct Reading {
    std::string verdict = "accepted";
    std::vector<std::string> documents;
    bool compared = true;  // false where the documents were past the expansion budget
};

Reading read_nodes(const roundtrip::ComposeResult& roots) {
    Reading r;
    if (!roots) {
        r.verdict = verdict(roots.error().message, roots.error().span);
        return r;
    }
    for (const auto& root : *roots) {
        Expander expander;  // anchors hold for their own document only
        auto expanded = expander.expand(root);
        if (!expanded) {
            r.compared = false;
            return r;
        }
        roundtrip::apply_merge_keys(*expanded, resolver::ResolveMode::Yaml12);
        r.documents.push_back(render(*expanded));
    }
    return r;
}

void same(std::string_view road, std::string_view text, const Reading& plain, const Reading& other) {
    if (plain.verdict != other.verdict) differ(road, text, plain.verdict, other.verdict);
    if (!plain.compared || !other.compared) return;
    if (plain.documents.size() != other.documents.size())
        differ(road, text, format("{} documents", plain.documents.size()),
               format("{} documents", other.documents.size()));
    for (std::size_t i = 0; i < plain.documents.size(); ++i)
        if (plain.documents[i] != other.documents[i]) differ(road, text, plain.documents[i], other.documents[i]);
}

bool names_a_directive(std::string_view text) {
    for (std::string_view tag : {"!include", "!secret", "!env_var"})
        if (text.find(tag) != std::string_view::npos) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Reading plain;
    bool alias_bomb = false;
    auto decoded = decode::decode_stream(text, resolver::ResolveMode::Yaml12, decode::DecodeFlags{});
    if (!decoded) {
        alias_bomb = decoded.error().message == walk::messages::alias_bomb;
        plain.verdict = verdict(decoded.error().message, decoded.error().span);
    } else {
        for (const auto& document : decoded->documents) plain.documents.push_back(render_value(document));
    }
    decoded = {};
    if (!alias_bomb) same("round trip", text, plain, read_nodes(roundtrip::parse_roundtrip_all(text)));
    same("annotated", text, plain, read_nodes(roundtrip::parse_values(text)));
    {
        decode::DecodeFlags flags;
        flags.reject_complex = true;
        auto strict = decode::decode_stream(text, resolver::ResolveMode::Yaml12, flags);
        roundtrip::ValueReading reading;
        reading.walk.reject_complex_keys = true;
        auto composed = roundtrip::parse_values(text, 0, reading);
        const std::string a = strict ? "accepted" : verdict(strict.error().message, strict.error().span);
        const std::string b = composed ? "accepted" : verdict(composed.error().message, composed.error().span);
        if (a != b) differ("complex keys refused", text, a, b);
    }
    // The directive pass reads one document, as loads does: compared where there is one.
    if (!names_a_directive(text) && plain.documents.size() <= 1) {
        directives::IncludeContext ctx =
            directives::new_include_context(".", directives::IncludeFlags{true, true, true});
        ctx.values_only = true;
        auto roots = directives::resolve_includes_root(ctx, text, std::nullopt);
        if (roots) {
            same("directives", text, plain, read_nodes(roundtrip::ComposeResult(std::move(*roots))));
        } else {
            const auto& failure = roots.error();
            Reading refused;
            refused.verdict = failure.position ? verdict(failure.message, *failure.position) : failure.message;
            same("directives", text, plain, refused);
        }
    }
    return 0;
}
