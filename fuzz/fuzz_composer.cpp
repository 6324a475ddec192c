// Fuzz target: compose any input into round-trip trees (single- and multi-document),
// then run the passes and anchor table over what composed. Nothing may crash, leak
// or trip the sanitizers, and every node end must lie inside the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "roundtrip/anchors.hpp"
#include "roundtrip/composer.hpp"
#include "roundtrip/passes.hpp"

namespace {
using namespace corvane::roundtrip;

void check_ends(const YamlNode& node, std::size_t size) {
    if (node.end_offset > size || node.span.offset > size) std::abort();
    if (node.kind() == NodeKind::Sequence) {
        for (const auto& item : node.items()) check_ends(item, size);
    } else if (node.kind() == NodeKind::Mapping) {
        for (const auto& e : node.entries()) {
            check_ends(e.key, size);
            check_ends(e.value, size);
        }
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto roots = parse_roundtrip(text);
    if (roots) {
        for (const auto& root : *roots) check_ends(root, size);
        auto table = build_anchor_table(*roots);
        (void)table;
        for (auto mode : {ResolveMode::Yaml12, ResolveMode::Yaml11, ResolveMode::Yaml11Compat}) {
            (void)first_duplicate_key_error(*roots, mode);
            (void)duplicate_key_warnings(*roots, mode);
            (void)yaml11_warnings(*roots, mode);
        }
        for (auto& root : *roots) upgrade_plain_scalars(root, ResolveMode::Yaml11);
    }
    auto all = parse_roundtrip_all(text);
    (void)all;
    return 0;
}
