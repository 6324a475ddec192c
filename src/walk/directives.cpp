// Directive and tag rules of every road (see directives.hpp).
#include "walk/directives.hpp"

#include <vector>

#include "common/text.hpp"
#include "resolver/tags.hpp"
#include "walk/messages.hpp"

namespace corvane::walk {
namespace {

using scanner::EventKind;

// The prefix "!!x" expands under when no %TAG of the document names "!!".
constexpr std::string_view standard_prefix = "tag:yaml.org,2002:";

// Splits on spaces and tabs only, so runs of blanks give no empty words: "YAML  1.2 # c" gives
// "YAML", "1.2", "#" and "c".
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

// Digits on both sides of the first dot and nowhere else: "1.2" passes, while "1.2.3" fails on its
// second dot, and ".2" and "1." fail on the empty side.
bool is_version_number(std::string_view word) noexcept {
    std::size_t dot = word.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (i != dot && (word[i] < '0' || word[i] > '9')) return false;
    return true;
}

}  // namespace

std::optional<WalkError> DirectiveReader::directive(const scanner::Event& e) {
    // The first directive of the run is where end() reports a run that no "---" follows.
    if (!first_) first_ = e.span();
    auto words = split_words(e.text());
    if (!words.empty() && words[0] == "YAML") {
        std::size_t n = 0;
        while (n < words.size() && words[n][0] != '#') ++n;
        if (n != 2 || !is_version_number(words[1]))
            return WalkError{std::string(messages::invalid_yaml_directive), e.span()};
        // Checked only after the form passes, so a malformed second %YAML reports as invalid
        // rather than duplicate.
        if (yaml_seen_) return WalkError{std::string(messages::duplicate_yaml_directive), e.span()};
        yaml_seen_ = true;
    } else if (!words.empty() && words[0] == "TAG") {
        // A %TAG with fewer than three words, or whose handle does not both start and end with
        // '!', adds no handle and fails nothing; directives of other names are passed over alike.
        if (words.size() >= 3 && words[1].front() == '!' && words[1].back() == '!') {
            // try_emplace keeps the prefix first given; a second %TAG for that handle fails
            // instead.
            auto [at, fresh] = handles_.try_emplace(std::string(words[1]), std::string(words[2]));
            if (!fresh) return WalkError{format(messages::duplicate_tag_directive, words[1]), e.span()};
        }
    }
    return std::nullopt;
}

std::optional<WalkError> DirectiveReader::end(const scanner::Event* next) const {
    // Fails only once a directive was read, when the run is followed by anything but "---" or by
    // the end of the events.
    if (first_ && (next == nullptr || next->kind != EventKind::DocumentStart))
        return WalkError{std::string(messages::directive_without_document), *first_};
    return std::nullopt;
}

std::optional<WalkError> read_directives(std::span<const scanner::Event> events, std::size_t& cursor,
                                         TagHandles& handles) {
    DirectiveReader reader(handles);
    // On a failure, `cursor` stays on the directive that broke the rule.
    for (; cursor < events.size() && events[cursor].kind == EventKind::Directive; ++cursor)
        if (auto failure = reader.directive(events[cursor])) return failure;
    return reader.end(cursor < events.size() ? &events[cursor] : nullptr);
}

std::optional<std::string_view> named_tag_handle(std::string_view tag) noexcept {
    // The second-byte test excludes "!!x" and "!<...>"; "!x" has no second '!' and gives none,
    // while "!e!x" gives "!e!".
    if (tag.size() < 2 || tag[0] != '!' || tag[1] == '!' || tag[1] == '<') return std::nullopt;
    const std::size_t second = tag.find('!', 1);
    if (second == std::string_view::npos) return std::nullopt;
    return tag.substr(0, second + 1);
}

std::optional<WalkError> check_tag_handle(std::string_view tag, Span span, const TagHandles& handles) {
    auto handle = named_tag_handle(tag);
    // Tags without a named handle have nothing to check.
    if (!handle || handles.contains(*handle)) return std::nullopt;
    return WalkError{format(messages::undefined_tag_handle, *handle), span};
}

std::optional<WalkError> expand_tag(const scanner::Event& e, const TagHandles& handles, std::string& out) {
    std::string_view tag = e.text();
    if (tag.starts_with("!<")) {
        // A verbatim standard tag means the standard type, as its short form would.
        auto standard = resolver::verbatim_standard_tag(tag);
        out.assign(standard ? *standard : tag);
        return std::nullopt;
    }
    if (tag.starts_with("!!")) {
        auto it = handles.find(std::string_view("!!"));
        // With no %TAG for "!!", "!!str" becomes "tag:yaml.org,2002:str".
        out.assign(it != handles.end() ? std::string_view(it->second) : standard_prefix);
        out.append(tag.substr(2));
        return std::nullopt;
    }
    if (auto handle = named_tag_handle(tag)) {
        if (auto failure = check_tag_handle(tag, e.span(), handles)) return failure;
        // check_tag_handle passed, so the handle is in the table.
        out.assign(handles.find(*handle)->second);
        out.append(tag.substr(handle->size()));
        return std::nullopt;
    }
    auto it = handles.find(std::string_view("!"));
    // Only a %TAG naming "!" rewrites "!x": under a prefix "P", "!x" becomes "Px" and a lone "!"
    // becomes "P".
    if (!tag.empty() && tag[0] == '!' && it != handles.end()) {
        out.assign(it->second);
        out.append(tag.substr(1));
        return std::nullopt;
    }
    // Without such a %TAG, "!x" and "!" are kept as written.
    out.assign(tag);
    return std::nullopt;
}

}  // namespace corvane::walk
