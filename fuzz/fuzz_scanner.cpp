// Fuzz target for the scanner: any bytes in, and for UTF-8 input (the scanner's
// contract) the result must be a whole event list or one error with consistent
// positions and views; keeping comments and setting a file id change nothing else.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/utf8.hpp"
#include "scanner/event_list.hpp"
#include "scanner_properties.hpp"

namespace {

[[noreturn]] void report(std::string_view input, const std::string& what) {
    std::fprintf(stderr, "scanner property failed: %s\ninput (%zu bytes):", what.c_str(), input.size());
    for (unsigned char c : input) std::fprintf(stderr, c >= 0x20 && c < 0x7F && c != '\\' ? "%c" : "\\x%02x", c);
    std::fprintf(stderr, "\n");
    std::abort();
}

bool same_events(const corvane::scanner::EventList& a, const corvane::scanner::EventList& b) {
    if (a.events.size() != b.events.size()) return false;
    for (std::size_t i = 0; i < a.events.size(); ++i) {
        const auto &x = a.events[i], &y = b.events[i];
        if (x.debug_text() != y.debug_text() || x.offset() != y.offset() || x.line() != y.line() ||
            x.column() != y.column() || x.end_offset() != y.end_offset() || x.text_owned() != y.text_owned())
            return false;
    }
    return a.has_bom == b.has_bom;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane::scanner;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    auto plain = scan_events(input);
    auto kept = scan_events(input, ScanOptions{.keep_comments = true, .file_id = 3});
    if (!corvane::utf8::validate(input).has_value()) return 0;  // only robustness is asked for here

    if (auto what = scanner_properties::check(input, plain, 0); !what.empty()) report(input, what);
    if (auto what = scanner_properties::check(input, kept, 3); !what.empty()) report(input, "with comments: " + what);
    if (plain.has_value() != kept.has_value()) report(input, "keeping comments changed the outcome");
    if (plain) {
        if (!same_events(*plain, *kept)) report(input, "keeping comments changed the events");
        if (!plain->comments.empty()) report(input, "comments recorded without being asked for");
    } else {
        const auto &a = plain.error(), &b = kept.error();
        if (a.message != b.message || a.span.offset != b.span.offset || a.span.line != b.span.line ||
            a.span.column != b.span.column)
            report(input, "keeping comments changed the error");
    }
    return 0;
}
