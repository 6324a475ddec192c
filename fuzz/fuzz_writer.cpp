// Fuzz target for the writers: a value tree and emitter settings made from the
// input bytes are written as YAML, which must read back as the same tree under the
// settings' rules, and as JSON, which must fail exactly for collection keys and
// otherwise read back (as YAML 1.2) as the JSON image of the tree.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "../tests/cpp/encode_gen.hpp"
#include "decode/decoder.hpp"
#include "encode/emitter.hpp"
#include "encode/json_writer.hpp"

namespace {

using namespace encode_test;

bool has_collection_key(const YamlValue& v) {
    switch (v.kind()) {
        case ValueKind::Sequence:
            for (const auto& item : v.items())
                if (has_collection_key(item)) return true;
            return false;
        case ValueKind::Mapping:
            for (const auto& p : v.pairs()) {
                const YamlValue* k = &p.key;
                while (k->is(ValueKind::Tagged)) k = &k->inner();
                if (k->is(ValueKind::Sequence) || k->is(ValueKind::Mapping)) return true;
                if (has_collection_key(p.value)) return true;
            }
            return false;
        case ValueKind::Tagged:
            return has_collection_key(v.inner());
        default:
            return false;
    }
}

[[noreturn]] void fail(const char* what, std::string_view text) {
    std::fprintf(stderr, "%s\n---- output ----\n%.*s\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteSource src(data, size);
    auto settings = gen_settings(src);
    YamlValue value = gen_value(src, 0);

    auto yaml = corvane::encode::emit_document(value, settings);
    if (yaml.empty() || yaml.view().back() != '\n') fail("document does not end with a line feed", yaml.view());
    bool timestamps = settings.mode != corvane::encode::ResolveMode::Yaml12;
    auto decoded = corvane::decode::decode_stream(yaml.view(), settings.mode, {.timestamps = timestamps});
    if (!decoded) fail(decoded.error().message.c_str(), yaml.view());
    if (decoded->documents.size() != 1) fail("not one document", yaml.view());
    if (!same_value(as_written(value, settings), decoded->documents[0]))
        fail(("reads back as " + corvane::decode::yaml_value_debug(decoded->documents[0])).c_str(), yaml.view());

    corvane::encode::JsonSettings js;
    js.indent = settings.indent == 4 ? 4 : settings.flow_style ? 0 : 2;
    js.sort_keys = settings.sort_keys;
    auto json = corvane::encode::to_json_text(value, js);
    if (json.has_value() == has_collection_key(value))
        fail("JSON writer disagrees about collection keys", json ? json->view() : json.error());
    if (json && !yaml_refuses_some_character(json->view())) {
        // JSON is YAML 1.2: the text must read back as the JSON image of the tree.
        // (JSON passes DEL, C1 controls and U+FFFE/U+FFFF through, which a YAML
        // stream may not hold; such texts are left to the JSON tests.)
        auto back = corvane::decode::decode_stream(json->view(), corvane::encode::ResolveMode::Yaml12, {});
        if (!back) fail(back.error().message.c_str(), json->view());
        if (back->documents.size() != 1 || !same_value(*as_json(value, js.sort_keys), back->documents[0]))
            fail("JSON reads back differently", json->view());
    }
    return 0;
}
