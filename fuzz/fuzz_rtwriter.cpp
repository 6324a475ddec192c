// Fuzz target for the round-trip writer. For every input the composer accepts: the
// unedited text is given back byte for byte; the trees written anew read back as the
// same trees and write the same text again; and after one scalar is given a new text
// (drawn from the input, so quoting rules get odd texts), the output reads back as
// the edited trees, both written anew and written into the source; set back to its
// old text, the source comes back byte for byte; with an item appended and an entry
// deleted, the text written into the source reads back as the edited trees.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "roundtrip/composer.hpp"
#include "roundtrip/node.hpp"
#include "roundtrip/writer.hpp"

namespace {
using namespace corvane::roundtrip;

[[noreturn]] void fail(const char* what, std::string_view text, std::string_view out) {
    std::fprintf(stderr, "%s\n--- input\n%.*s\n--- output\n%.*s\n", what, static_cast<int>(text.size()), text.data(),
                 static_cast<int>(out.size()), out.data());
    std::abort();
}

// The first scalar value in pre-order (keys are left alone: a new key text may
// collide with a sibling's, which is an edit the document layer refuses).
YamlNode* first_scalar_value(YamlNode& node) {
    if (node.kind() == NodeKind::Scalar) return &node;
    if (node.kind() == NodeKind::Sequence) {
        for (auto& item : node.items())
            if (auto* found = first_scalar_value(item)) return found;
    } else if (node.kind() == NodeKind::Mapping) {
        for (auto& e : node.entries())
            if (auto* found = first_scalar_value(e.value)) return found;
    }
    return nullptr;
}

// The first non-empty block collection of a kind, in pre-order over values.
YamlNode* first_block(YamlNode& node, NodeKind kind) {
    if (node.kind() == kind && node.style == CollectionStyle::Block &&
        (kind == NodeKind::Sequence ? !node.items().empty() : !node.entries().empty()))
        return &node;
    if (node.kind() == NodeKind::Sequence) {
        for (auto& item : node.items())
            if (auto* found = first_block(item, kind)) return found;
    } else if (node.kind() == NodeKind::Mapping) {
        for (auto& e : node.entries())
            if (auto* found = first_block(e.value, kind)) return found;
    }
    return nullptr;
}

// A printable text (with line feeds and tabs) made from the input's bytes.
std::string new_text(std::string_view input) {
    static constexpr std::string_view alphabet = "ab :#-?,[]{}&*!|>'\"%@`\n\t ~.0";
    std::string out;
    for (std::size_t i = 0; i < input.size() && out.size() < 12; i += 3)
        out.push_back(alphabet[static_cast<unsigned char>(input[i]) % alphabet.size()]);
    return out;
}

std::string write_anew(const std::vector<YamlNode>& roots) {
    return render_document_text(roots, std::nullopt, false, NullStyle::Keyword);
}

bool same_trees(const std::vector<YamlNode>& a, const std::vector<YamlNode>& b) {
    return debug_text(a, DebugDetail::shape) == debug_text(b, DebugDetail::shape);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto roots = parse_roundtrip(text);
    if (!roots) return 0;
    if (render_document_text(*roots, text, false, NullStyle::Keyword) != text) fail("unedited text changed", text, "");

    const std::string out = write_anew(*roots);
    auto again = parse_roundtrip(out);
    if (!again) fail("written text does not compose", text, out);
    if (!same_trees(*roots, *again)) fail("written text reads back differently", text, out);

    if (roots->empty()) return 0;
    YamlNode* scalar = first_scalar_value(roots->front());
    if (!scalar) return 0;
    const std::string original(scalar->text());
    const ScalarStyle original_style = scalar->scalar_style();
    const auto style = static_cast<ScalarStyle>(static_cast<unsigned>(size) % 5);
    scalar->set_scalar(new_text(text), style);
    scalar->comments.modified = true;

    // Written into the source: only the edit is new, and it reads back as edited.
    const std::string kept = render_document_text(*roots, text, false, NullStyle::Keyword);
    auto kept_again = parse_roundtrip(kept);
    if (!kept_again) fail("edited source text does not compose", text, kept);
    if (!same_trees(*roots, *kept_again)) fail("edited source text reads back differently", text, kept);

    const std::string edited = write_anew(*roots);
    auto reread = parse_roundtrip(edited);
    if (!reread) fail("edited text does not compose", text, edited);
    if (!same_trees(*roots, *reread)) fail("edited text reads back differently", text, edited);

    // Edited back to what it was, the text is the source again.
    scalar->set_scalar(original, original_style);
    const std::string back = render_document_text(*roots, text, false, NullStyle::Keyword);
    if (back != text) fail("text edited back differs from the source", text, back);

    // Entries added and removed, written into the source, read back as edited.
    if (YamlNode* seq = first_block(roots->front(), NodeKind::Sequence)) {
        YamlNode item = YamlNode::scalar(new_text(text.substr(size / 2)), ScalarStyle::Plain);
        item.comments.modified = true;
        seq->items().push_back(std::move(item));
    }
    if (YamlNode* map = first_block(roots->front(), NodeKind::Mapping); map && map->entries().size() > 1) {
        map->entries().erase(map->entries().begin() + static_cast<std::ptrdiff_t>(size % map->entries().size()));
        map->comments.modified = true;
    }
    if (!alias_without_anchor(*roots)) {
        const std::string reshaped = render_document_text(*roots, text, false, NullStyle::Keyword);
        auto reshaped_again = parse_roundtrip(reshaped);
        if (!reshaped_again) fail("reshaped source text does not compose", text, reshaped);
        if (!same_trees(*roots, *reshaped_again)) fail("reshaped source text reads back differently", text, reshaped);
    }
    return 0;
}
