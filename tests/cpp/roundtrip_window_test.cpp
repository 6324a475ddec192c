// The walk fed a window of a streamed scan (EventWindow) must build exactly what it
// builds from the whole event list: same trees, positions and failures. Small windows
// make composing cross window edges everywhere, where a stale event reference or a
// look back past the dropped events would show.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "common/text.hpp"
#include "roundtrip/composer_core.hpp"
#include "scanner/event_list.hpp"
#include "test_support.hpp"

using namespace corvane;
using namespace corvane::roundtrip;

namespace {

template <class Events>
std::string composed(Events events, std::string_view text) {
    NodeTree tree(text, true);
    if (auto failure = walk::Walk<NodeTree, Events>(std::move(events), tree).run())
        return format("error {} at {}", failure->message, debug_text(failure->span));
    std::string out;
    for (const YamlNode& root : tree.roots()) out += debug_text(root) + "\n";
    return out;
}

// Empty when both ways agree (or the text does not scan: the windowed road leaves
// such texts to the whole list); else what differs.
std::string compare(std::string_view text, std::size_t window) {
    auto scanned = scanner::scan_events(text);
    if (!scanned) return {};
    std::string whole = composed(walk::EventSpan(scanned->events), text);
    scanner::EventStream stream(text, {}, window);
    std::string windowed = composed(walk::EventWindow(stream), text);
    if (stream.error()) return "the stream failed where the list did not: " + stream.error()->message;
    if (whole == windowed) return {};
    return "whole list:\n" + whole + "window of " + std::to_string(window) + ":\n" + windowed;
}

}  // namespace

TEST(RoundtripWindow, SuiteAndMutationsComposeAsFromTheWholeList) {
    auto cases = test_support::suite_cases();
    REQUIRE_SUITE(cases);
    std::vector<std::string> seeds;
    for (const auto& c : cases) seeds.push_back(test_support::read_file(c.dir / "in.yaml"));
    std::string long_text = "%YAML 1.2\n---\n";
    for (int i = 0; i < 400; ++i)
        long_text +=
            format("r{}: &a{}\n  list:\n  - [x, {k: v}]\n  - - y\n    - ? z\n  note: |\n    line\n  ref: *a{}\n", i, i,
                   i > 0 ? i - 1 : 0);
    seeds.push_back(long_text);
    std::vector<std::string> texts = seeds;
    std::mt19937_64 rng(20261215);
    const std::string_view pieces = " \n-:?,[]{}&*!#'\"|>ab%";
    for (int round = 0; round < 3000; ++round) {
        std::string text = seeds[rng() % seeds.size()];
        for (int m = 1 + static_cast<int>(rng() % 3); m > 0 && !text.empty(); --m) {
            std::size_t at = rng() % text.size();
            if (rng() % 2 == 0) {
                text.erase(at, 1 + rng() % 3);
            } else {
                text.insert(at, 1, pieces[rng() % pieces.size()]);
            }
        }
        texts.push_back(std::move(text));
    }
    int compared = 0;
    for (const std::string& text : texts) {
        for (std::size_t window : {1, 3, 64}) {
            std::string problem = compare(text, window);
            ASSERT_TRUE(problem.empty()) << debug_quote(text) << "\n" << problem;
        }
        ++compared;
    }
    EXPECT_GT(compared, 3000);
}
