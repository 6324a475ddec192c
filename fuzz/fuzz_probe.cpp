// The leading-line probes on arbitrary bytes: they must never fail or read out of
// bounds, and what they report must be consistent with the text they were given.
#include <cstdint>
#include <string_view>

#include "common/utf8.hpp"
#include "decode/version_probe.hpp"
#include "schema/modeline.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto version = corvane::decode::sniff_yaml_directive(text)) {
        // White space may stand between the "%" and the word, so look for both.
        if (text.find('%') == std::string_view::npos || text.find("YAML") == std::string_view::npos) __builtin_trap();
    }
    if (auto ref = corvane::schema::find_schema_modeline(text)) {
        // A reference is a trimmed, non-empty stretch of one line of the text.
        if (ref->empty() || ref->find('\n') != std::string::npos) __builtin_trap();
        if (corvane::utf8::trim(*ref).size() != ref->size()) __builtin_trap();
        if (text.find(*ref) == std::string_view::npos) __builtin_trap();
    }
    return 0;
}
