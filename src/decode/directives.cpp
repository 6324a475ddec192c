// Directive rules shared by the decoder and the node composer (see directives.hpp).
#include "decode/directives.hpp"

#include <vector>

#include "common/text.hpp"
#include "decode/messages.hpp"

namespace corvane::decode {
namespace {

using scanner::EventKind;

// Splits on runs of spaces and tabs only, so every word is non-empty: "YAML  1.2" gives {"YAML",
// "1.2"} and an all-blank text gives no words.
std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}

bool is_version_number(std::string_view word) noexcept {
    std::size_t dot = word.find('.');
    // Needs exactly one dot with digits on both sides: "1.2" passes, while ".2" and "1." fail here
    // and "1.2.3" fails in the loop because its second dot is not a digit.
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (i != dot && (word[i] < '0' || word[i] > '9')) return false;
    return true;
}

}  // namespace

std::optional<DirectiveFailure> DirectiveReader::directive(const scanner::Event& e) {
    if (!first_) first_ = e.span();
    auto words = split_words(e.text());
    if (!words.empty() && words[0] == "YAML") {
        // Counts the words before a comment, so "YAML 1.2 # note" gives two and passes while "YAML
        // 1.2 1.3" gives three and fails.
        std::size_t n = 0;
        while (n < words.size() && words[n][0] != '#') ++n;
        if (n != 2 || !is_version_number(words[1]))
            return DirectiveFailure{std::string(messages::invalid_yaml_directive), e.span()};
        if (yaml_seen_) return DirectiveFailure{std::string(messages::duplicate_yaml_directive), e.span()};
        yaml_seen_ = true;
    } else if (!words.empty() && words[0] == "TAG") {
        // A TAG with fewer than three words, or whose handle does not start and end with '!', adds
        // nothing and raises no failure; "!" alone passes as both ends.
        if (words.size() >= 3 && words[1].front() == '!' && words[1].back() == '!') {
            // try_emplace keeps the first prefix of a handle, so a repeat is reported without
            // replacing it.
            auto [at, fresh] = handles_.try_emplace(std::string(words[1]), std::string(words[2]));
            if (!fresh) return DirectiveFailure{format(messages::duplicate_tag_directive, words[1]), e.span()};
        }
    }
    return std::nullopt;
}

// A run fails only when it read at least one directive and the next event is not a DocumentStart,
// including when the events end.
std::optional<DirectiveFailure> DirectiveReader::end(const scanner::Event* next) const {
    if (first_ && (next == nullptr || next->kind != EventKind::DocumentStart))
        return DirectiveFailure{std::string(messages::directive_without_document), *first_};
    return std::nullopt;
}

std::optional<DirectiveFailure> read_directives(std::span<const scanner::Event> events, std::size_t& cursor,
                                                TagHandles& handles) {
    DirectiveReader reader(handles);
    // On a failure, the return comes before the increment, so cursor stays on the failing
    // directive.
    for (; cursor < events.size() && events[cursor].kind == EventKind::Directive; ++cursor)
        if (auto failure = reader.directive(events[cursor])) return failure;
    return reader.end(cursor < events.size() ? &events[cursor] : nullptr);
}

std::optional<std::string_view> named_tag_handle(std::string_view tag) noexcept {
    // Rejects "!", "!!x" and verbatim "!<...>"; "!x" passes this test and is dropped below because
    // no second '!' follows.
    if (tag.size() < 2 || tag[0] != '!' || tag[1] == '!' || tag[1] == '<') return std::nullopt;
    const std::size_t second = tag.find('!', 1);
    if (second == std::string_view::npos) return std::nullopt;
    return tag.substr(0, second + 1);
}

std::optional<DirectiveFailure> check_tag_handle(std::string_view tag, Span span, const TagHandles& handles) {
    auto handle = named_tag_handle(tag);
    if (!handle || handles.contains(*handle)) return std::nullopt;
    return DirectiveFailure{format(messages::undefined_tag_handle, *handle), span};
}

}  // namespace corvane::decode
