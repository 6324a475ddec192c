// Fuzz target: a schema and a document in one input, split at the first NUL byte
// (without one, the text is its own schema). The schema is decoded as YAML, the
// document composed, and every check runs under each rule set. Nothing may crash,
// trip the sanitizers, or report a violation without a path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "decode/decoder.hpp"
#include "roundtrip/composer.hpp"
#include "schema/validate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view schema_text = input;
    std::string_view document = input;
    if (std::size_t nul = input.find('\0'); nul != std::string_view::npos) {
        schema_text = input.substr(0, nul);
        document = input.substr(nul + 1);
    }
    auto schema = corvane::decode::decode_stream(schema_text, corvane::resolver::ResolveMode::Yaml12,
                                                 corvane::decode::DecodeFlags{});
    if (!schema || schema->documents.empty()) return 0;
    auto roots = corvane::roundtrip::parse_roundtrip(document);
    if (!roots) return 0;
    using corvane::resolver::ResolveMode;
    std::string_view texts[] = {document};
    for (ResolveMode mode : {ResolveMode::Yaml12, ResolveMode::Yaml11, ResolveMode::Yaml11Compat}) {
        for (const auto& v : corvane::schema::validate_first_document(*roots, schema->documents.front(), mode, texts)) {
            if (v.path.empty() || v.path.front() != '$' || v.message.empty()) std::abort();
        }
    }
    return 0;
}
