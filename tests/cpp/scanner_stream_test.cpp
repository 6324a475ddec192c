// Events handed over while the scan goes on: every event read once it is final must be
// the event the whole list holds, the window must stay bounded however long the text,
// and decoding from the stream must end exactly as decoding the whole list does
// (the same trees, or the same failure: a scan error first, then a second document,
// then the decoder's own).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "decode/decoder.hpp"
#include "scanner_support.hpp"
#include "test_support.hpp"

namespace {

using namespace corvane::scanner;
namespace decode = corvane::decode;
using corvane::test_support::read_file;
using corvane::test_support::suite_cases;

// Texts of tens of thousands of events whose pieces make the scanner hold events
// back (keys confirmed late, properties before collections it looks back at, a flow
// mapping as key spanning more than a window) or own their texts.
std::string generated(unsigned seed, int pieces) {
    std::mt19937 rng(seed);
    std::string out = "top:\n";
    for (int i = 0; i < pieces; ++i) {
        const std::string n = std::to_string(i);
        switch (rng() % 8) {
            case 0:
                out += "  k" + n + ": v" + n + "\n";
                break;
            case 1:
                out += "  &a" + n + " !t k" + n + ": !!str &b" + n + " v\n";
                break;
            case 2:
                out += "  s" + n + ":\n  - &x" + n + " !m\n    a: 1\n  - !s\n    - [1, {b: 2}]\n  - *x" + n + "\n";
                break;
            case 3:
                out += "  q" + n + ": \"esc\\t" + n + "\"\n  'w" + n + "': 'it''s'\n";
                break;
            case 4:
                out += "  b" + n + ": |\n    line one\n    line " + n + "\n";
                break;
            case 5:
                out += "  ? explicit " + n + "\n  : value\n";
                break;
            case 6:
                out += "  {f" + n + ": 1, g: [a, b]}: flow key\n";
                break;
            default:
                out += "  m" + n + ": plain\n    continued " + n + "\n";
                break;
        }
    }
    // One flow key as long as a key may be, all pending until its ':'.
    out += "  {";
    for (int i = 0; i < 100; ++i) out += "w" + std::to_string(i) + ": " + std::to_string(i) + ", ";
    out += "last: 0}: wide\n";
    return out;
}

// Short flow sequences under plain keys: nothing pending for long.
std::string filler(int lines) {
    std::string out;
    for (int i = 0; i < lines; ++i) out += "f" + std::to_string(i) + ": [x, y]\n";
    return out;
}

std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const auto& c : suite_cases()) out.push_back(read_file(c.dir / "in.yaml"));
    for (unsigned seed = 1; seed <= 3; ++seed) out.push_back(generated(seed, 6000));
    out.push_back(filler(20000));
    return out;
}

TEST(EventStream, FinalEventsAreThoseOfTheWholeList) {
    auto all = texts();
    ASSERT_GT(all.size(), 300u) << "YAML test suite not found";
    for (const std::size_t window : {std::size_t{1}, std::size_t{5}, std::size_t{64}, EventStream::default_window})
        for (const std::string& text : all) {
            auto whole = scan_events(text);
            EventStream stream(text, {}, window);
            std::vector<Event> seen;
            std::size_t widest = 0;
            // Read each event once it is final, then release everything read.
            while (stream.advance(seen.size())) {
                widest = std::max(widest, stream.window().size());
                for (std::uint64_t i = seen.size(); i < stream.settled_end(); ++i)
                    seen.push_back(stream.window()[i - stream.base()]);
            }
            if (!whole) {
                ASSERT_TRUE(stream.error().has_value()) << text.substr(0, 200);
                EXPECT_EQ(*stream.error(), whole.error());
                continue;
            }
            ASSERT_FALSE(stream.error().has_value()) << stream.error()->message;
            ASSERT_EQ(seen.size(), whole->events.size()) << text.substr(0, 200);
            for (std::size_t i = 0; i < seen.size(); ++i)
                ASSERT_EQ(seen[i], whole->events[i])
                    << "event " << i << ": " << seen[i].debug_text() << " vs " << whole->events[i].debug_text();
            // Bounded: only a pending key (the long flow key) holds more than a window.
            if (whole->events.size() > 50000) {
                EXPECT_LT(widest, whole->events.size() / 2);
            }
            if (text.starts_with("f0:")) {
                EXPECT_LE(widest, 4 * window + 16) << whole->events.size();
            }
        }
}

struct Flags {
    const char* name;
    decode::DecodeFlags flags;
};

std::string outcome(const std::expected<decode::DecodeOutput, decode::DecodeFailure>& r) {
    if (!r)
        return "fail " + std::to_string(static_cast<int>(r.error().kind)) + " " + std::to_string(r.error().span.line) +
               ":" + std::to_string(r.error().span.column) + " " + r.error().message;
    std::string out = "ok";
    for (const auto& d : r->documents) out += " | " + decode::yaml_value_debug(d);
    for (const auto& w : r->warnings) out += " ! " + w;
    return out;
}

TEST(EventStream, DecodingEndsAsTheWholeListDoes) {
    decode::DecodeFlags strict;
    strict.dup_error = strict.reject_complex = true;
    decode::DecodeFlags single;
    single.single_document = single.dup_error = true;
    decode::DecodeFlags warn;
    warn.dup_warn = warn.yaml11_warn = warn.timestamps = true;
    const Flags flag_sets[] = {{"default", {}}, {"strict", strict}, {"single", single}, {"warn", warn}};

    // A failure the decoder meets early against one the scan or the stream's shape
    // gives late, beyond the first window.
    const std::string pad = filler(5000);
    std::vector<std::string> all = texts();
    all.push_back("a: 1\na: 2\n" + pad + "bad: [unclosed\n");           // duplicate key, then a scan error
    all.push_back("a: 1\na: 2\n" + pad + "--- second\n");               // duplicate key, then a second document
    all.push_back("a: *nowhere\n" + pad + "--- second\n" + "b: 'x\n");  // unknown alias, second document, scan error
    all.push_back(pad + "--- second\n...\n--- third\n");
    for (const std::size_t window : {std::size_t{1}, std::size_t{6}, EventStream::default_window})
        for (const std::string& text : all) {
            for (const auto& f : flag_sets) {
                auto streamed =
                    decode::decode_stream_windowed(text, corvane::resolver::ResolveMode::Yaml12, f.flags, 0, window);
                std::string expected;
                if (auto whole = scan_events(text))
                    expected = outcome(
                        decode::decode_events(std::move(*whole), corvane::resolver::ResolveMode::Yaml12, f.flags));
                else
                    expected = outcome(std::unexpected(decode::DecodeFailure{whole.error().message, whole.error().span,
                                                                             decode::DecodeErrorKind::Parse}));
                ASSERT_EQ(outcome(streamed), expected)
                    << f.name << ", window " << window << ": " << text.substr(0, 200);
            }
        }
}

}  // namespace
