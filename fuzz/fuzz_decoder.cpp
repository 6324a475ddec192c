// Fuzz target for the decoder: any bytes, any mode and flags. Decoding must end in
// documents or one failure, never a crash, and what it hands out must hold the
// tree's promises (no merge markers left, copies equal where NaN allows). Where the
// quick block reader takes the text, the full decoder must build the same tree, and
// so must the compact reading.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "decode/decoder.hpp"
#include "decode/keys.hpp"
#include "decode/quick_read.hpp"

using namespace corvane::decode;

namespace {

bool has_merge_marker(const YamlValue& v) {
    std::vector<const YamlValue*> work{&v};
    while (!work.empty()) {
        const YamlValue* x = work.back();
        work.pop_back();
        if (is_merge_marker(*x)) return true;
        if (x->kind() == ValueKind::Sequence)
            for (auto& item : x->items()) work.push_back(&item);
        if (x->kind() == ValueKind::Mapping)
            for (auto& pair : x->pairs()) {
                work.push_back(&pair.key);
                work.push_back(&pair.value);
            }
        if (x->kind() == ValueKind::Tagged) work.push_back(&x->inner());
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // First byte: mode in the low two bits, then one bit per flag.
    std::uint8_t control = data[0];
    auto mode = corvane::resolver::resolve_mode_from_byte(control & 3);
    DecodeFlags flags{(control & 4) != 0, (control & 8) != 0, (control & 16) != 0, (control & 32) != 0,
                      (control & 64) != 0};
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    if (quick_read_applies(flags)) {
        QuickRead quick = quick_read(text, mode);
        if (quick.document) {
            DecodeFlags full_flags = flags;
            full_flags.full_road = true;
            auto full = decode_stream(text, mode, full_flags);
            if (!full || full->documents.size() != 1 ||
                yaml_value_debug(full->documents.front()) != yaml_value_debug(*quick.document))
                std::abort();
        }
        // The compact reading takes the same texts and reads the same tree.
        CompactRead compact = quick_read_compact(text, mode);
        if (compact.document.has_value() != quick.document.has_value() ||
            (compact.document && yaml_value_debug(compact_to_value(*compact.document, compact.nodes())) !=
                                     yaml_value_debug(*quick.document)))
            std::abort();
    }
    auto result = decode_stream(text, mode, flags);
    if (!result) {
        if (result.error().message.empty()) std::abort();
        return 0;
    }
    for (auto& doc : result->documents) {
        if (has_merge_marker(doc)) std::abort();
        YamlValue copy = doc.clone();
        if (count_nodes(copy) != count_nodes(doc)) std::abort();
        std::string debug = yaml_value_debug(doc);
        if (debug != yaml_value_debug(copy)) std::abort();
        drop_yaml_value_iterative(std::move(copy));
    }
    return 0;
}
