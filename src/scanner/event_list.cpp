// Building the event list: step the scanner until the stream has ended and hand
// over everything it produced. Events are written by the scanner itself, so
// draining is a move of the finished list.
#include "scanner/event_list.hpp"

#include <algorithm>

#include "scanner/scanner.hpp"

namespace corvane::scanner {

std::size_t initial_event_capacity(std::uint64_t input_length) noexcept {
    // Typical inputs need few regrowths; huge ones do not reserve more than 64 Ki
    // events up front.
    std::uint64_t l = input_length;
    std::uint64_t n =
        std::min<std::uint64_t>(std::max({std::min<std::uint64_t>(l / 2, 4096), l / 8, std::uint64_t{8}}), 65536);
    return static_cast<std::size_t>(n);
}

TokenStream::TokenStream(std::string_view text, ScanOptions options)
    : scanner_(std::make_unique<Scanner>(text, options)), input_length_(text.size()) {}
TokenStream::~TokenStream() = default;
TokenStream::TokenStream(TokenStream&&) noexcept = default;
TokenStream& TokenStream::operator=(TokenStream&&) noexcept = default;

bool TokenStream::has_bom() const noexcept { return scanner_->has_bom(); }

std::expected<EventList, ScanError> collect_events(TokenStream& stream) {
    Scanner& scanner = stream.scanner();
    scanner.output().events.reserve(initial_event_capacity(stream.input_length()));
    if (auto error = scanner.run_to_end()) return std::unexpected(std::move(*error));
    return std::move(scanner.output());
}

std::expected<EventList, ScanError> scan_events(std::string_view text, ScanOptions options) {
    TokenStream stream(text, options);
    return collect_events(stream);
}

}  // namespace corvane::scanner
