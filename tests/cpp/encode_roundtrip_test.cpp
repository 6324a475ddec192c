// Writing then reading gives the same value: for a table of hostile values and for
// generated trees, under each rule set and each layout option. This is the
// writer's main promise; the byte-exact tables pin the layout itself.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "decode/decoder.hpp"
#include "encode/emitter.hpp"
#include "encode/json_writer.hpp"
#include "encode_gen.hpp"
#include "encode_values.hpp"
#include "test_support.hpp"

using namespace encode_test;
using namespace corvane::encode;

namespace {

struct Layout {
    const char* name;
    void (*apply)(EmitterSettings&);
};

const Layout layouts[] = {
    {"default", [](EmitterSettings&) {}},
    {"indent 4", [](EmitterSettings& s) { s.indent = 4; }},
    {"indentless", [](EmitterSettings& s) { s.indentless_sequences = true; }},
    {"flow", [](EmitterSettings& s) { s.flow_style = true; }},
    {"single quotes", [](EmitterSettings& s) { s.prefer_double_quotes = false; }},
    {"null keyword", [](EmitterSettings& s) { s.null_style = NullStyle::Keyword; }},
    {"null tilde", [](EmitterSettings& s) { s.null_style = NullStyle::Tilde; }},
    {"sort keys", [](EmitterSettings& s) { s.sort_keys = true; }},
    {"explicit start and end", [](EmitterSettings& s) { s.explicit_start = s.explicit_end = true; }},
    {"width 1", [](EmitterSettings& s) { s.width = 1; }},
    {"width 20", [](EmitterSettings& s) { s.width = 20; }},
    {"flow width 20", [](EmitterSettings& s) { s.flow_style = true, s.width = 20; }},
    {"single quotes width 20", [](EmitterSettings& s) { s.prefer_double_quotes = false, s.width = 20; }},
};

const ResolveMode modes[] = {ResolveMode::Yaml12, ResolveMode::Yaml11, ResolveMode::Yaml11Compat};

const char* mode_name(ResolveMode m) {
    return m == ResolveMode::Yaml12 ? "1.2" : m == ResolveMode::Yaml11 ? "1.1" : "compat";
}

// Empty when the text reads back as `value`, else what went wrong.
std::string check_round_trip(const YamlValue& value, const EmitterSettings& s) {
    auto out = emit_document(value, s);
    std::string text = out.str();
    // The 1.1 rule sets are read with timestamps on, as the compatible loader does.
    auto decoded = corvane::decode::decode_stream(text, s.mode, {.timestamps = s.mode != ResolveMode::Yaml12});
    if (!decoded) return "does not read back: " + decoded.error().message + "\n" + text;
    if (decoded->documents.size() != 1) return "not one document\n" + text;
    YamlValue want = as_written(value, s);
    if (!same_value(want, decoded->documents[0]))
        return "reads back as " + corvane::decode::yaml_value_debug(decoded->documents[0]) + "\nwanted " +
               corvane::decode::yaml_value_debug(want) + "\n" + text;
    return {};
}

// Empty when the JSON text of `value` reads back (JSON being YAML 1.2) as the
// JSON image of the tree, else what went wrong.
std::string check_json_round_trip(const YamlValue& value, const JsonSettings& s) {
    auto json = to_json_text(value, s);
    auto want = as_json(value, s.sort_keys);
    if (!json || !want) return json.has_value() == want.has_value() ? "" : "collection keys disagree";
    if (yaml_refuses_some_character(json->view())) return {};
    auto back = corvane::decode::decode_stream(json->view(), ResolveMode::Yaml12, {});
    if (!back) return "does not read back: " + back.error().message + "\n" + json->str();
    if (back->documents.size() != 1 || !same_value(*want, back->documents[0]))
        return "reads back differently\n" + json->str();
    return {};
}

}  // namespace

TEST(WriterRoundTrip, HostileTable) {
    std::vector<YamlValue> values;
    for (const auto& piece : hostile_pieces()) values.push_back(str(piece));
    values.push_back(str(""));
    values.push_back(str("a\nb\n\n"));
    values.push_back(str("\n\nx\n"));
    values.push_back(str("line\n  indented\n\ttabbed\n"));
    values.push_back(str("trailing spaces line  \nnext"));
    values.push_back(str("a\n "));
    values.push_back(str("x\xc2\x85y\xe2\x80\xa8z\n"));
    values.push_back(str(std::string(300, 'w') + " " + std::string(5, 'v')));
    values.push_back(to_value(std::int64_t{-9223372036854775807LL - 1}));
    values.push_back(to_value(std::int64_t{9223372036854775807LL}));
    values.push_back(big("9223372036854775808"));
    values.push_back(big("-9223372036854775809"));
    for (double d :
         {0.0, -0.0, 1e16, 1e15, 1e-5, 5e-324, 1.7976931348623157e308, 0.1, std::numeric_limits<double>::infinity(),
          -std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()})
        values.push_back(to_value(d));
    values.push_back(seq(null_v(), true, "x", seq(), map(), seq(seq(1, 2), seq(null_v())), map(kv("k", null_v()))));
    values.push_back(map(kv(null_v(), 1), kv(true, 2), kv(1.5, 3), kv(seq(1, "a"), 4), kv(map(kv("a", seq())), 5),
                         kv("", null_v()), kv("a: b", seq("x\ny", map(kv("k", "v"))))));
    values.push_back(map(kv("a", 1), kv(tag("!t", "k"), tag("!u", map(kv("x", seq(1))))), kv("b", tag("!", seq(1)))));
    values.push_back(seq(map(kv("a", seq(1, 2)), kv("b", map(kv("c", null_v())))), map(kv(tag("!t", "x"), "y"))));
    values.push_back(tag("!<tag:example.com,2000:app/x>", map(kv("a", "b"))));
    values.push_back(tag("!t", "text\nwith lines\n"));
    values.push_back(seq(tag("!t", seq(1, 2)), tag("!t", str("")), tag("!t", map())));

    for (const auto& v : values) {
        for (ResolveMode mode : modes) {
            for (const auto& layout : layouts) {
                EmitterSettings s;
                s.mode = mode;
                layout.apply(s);
                std::string problem = check_round_trip(v, s);
                EXPECT_EQ(problem, "") << mode_name(mode) << ", " << layout.name;
            }
        }
    }
}

TEST(WriterRoundTrip, GeneratedTrees) {
    std::mt19937_64 rng(1214);
    int failures = 0;
    for (int round = 0; round < 20000 && failures < 5; ++round) {
        std::vector<std::uint8_t> bytes(64 + rng() % 1024);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
        ByteSource src(bytes.data(), bytes.size());
        EmitterSettings s = gen_settings(src);
        YamlValue v = gen_value(src, 0);
        std::string problem = check_round_trip(v, s);
        if (problem.empty()) problem = check_json_round_trip(v, JsonSettings{s.indent, s.sort_keys});
        if (problem.empty() && s.flow_style) problem = check_json_round_trip(v, JsonSettings{0, s.sort_keys});
        if (!problem.empty()) {
            ++failures;
            ADD_FAILURE() << "round " << round << " (" << mode_name(s.mode) << ", indent " << s.indent << ", width "
                          << s.width << ", flow " << s.flow_style << ", sort " << s.sort_keys << "): " << problem;
        }
    }
}

// Symptom: "2001-12-14t21:59:43z" written under the 1.1 rules read back as a date.
// Cause: the timestamp shape took only an upper-case "Z", the reader also "z" and "t".
TEST(WriterRoundTrip, TextTheTimestampReaderAcceptsIsQuoted) {
    const char* texts[] = {"2001-12-14t21:59:43z", "2001-12-14T21:59:43z", "2001-12-14 21:59:43 z",
                           "2001-12-14t21:59:43.5+01:00", "2001-1-5t1:02:03"};
    for (const char* text : texts) {
        for (ResolveMode mode : {ResolveMode::Yaml11, ResolveMode::Yaml11Compat}) {
            EmitterSettings s;
            s.mode = mode;
            auto out = emit_document(map(kv("t", text)), s);
            EXPECT_EQ(out.view(), "t: \"" + std::string(text) + "\"\n") << mode_name(mode);
            EXPECT_EQ(check_round_trip(map(kv("t", text)), s), "") << mode_name(mode);
        }
    }
}

TEST(WriterRoundTrip, DeepTreesDoNotExhaustTheStack) {
    // Flow text and JSON of a 100000-deep sequence; block text of a 3000-deep one
    // (block indentation makes the text grow with the square of the depth).
    auto nest = [](int depth) {
        YamlValue v = to_value(1);
        for (int i = 0; i < depth; ++i) {
            std::vector<YamlValue> items;
            items.push_back(std::move(v));
            v = YamlValue::make_sequence(std::move(items));
        }
        return v;
    };
    YamlValue deep = nest(100000);
    EmitterSettings flow;
    flow.flow_style = true;
    auto text = emit_document(deep, flow);
    EXPECT_EQ(text.size(), 2 * 100000 + 2u);
    EXPECT_EQ(text.view().substr(99998, 6), "[[1]]]");
    auto json = to_json_text(deep, JsonSettings{});
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ(json->size(), 2 * 100000 + 1u);

    YamlValue block = nest(3000);
    auto block_text = emit_document(block, EmitterSettings{});
    EXPECT_EQ(block_text.view().substr(0, 10), "-\n  -\n    ");
    EXPECT_EQ(block_text.view().substr(block_text.size() - 4), "- 1\n");
}

namespace {

// Tags the writer can give back: those written with "!" (an expanded %TAG prefix
// is stored without it and is not tag syntax on its own).
bool tags_start_with_bang(const YamlValue& v) {
    switch (v.kind()) {
        case ValueKind::Sequence:
            for (const auto& item : v.items())
                if (!tags_start_with_bang(item)) return false;
            return true;
        case ValueKind::Mapping:
            for (const auto& p : v.pairs())
                if (!tags_start_with_bang(p.key) || !tags_start_with_bang(p.value)) return false;
            return true;
        case ValueKind::Tagged:
            return v.tag().view().starts_with("!") && tags_start_with_bang(v.inner());
        default:
            return true;
    }
}

}  // namespace

// Every document of the public YAML test suite, decoded under each rule set, is
// written in each layout and must read back as the same tree.
TEST(WriterRoundTrip, TestSuiteDocuments) {
    const auto cases = corvane::test_support::suite_cases();
    REQUIRE_SUITE(cases);
    std::size_t documents = 0;
    for (const auto& c : cases) {
        if (c.error) continue;
        std::string text = corvane::test_support::read_file(c.dir / "in.yaml");
        for (ResolveMode mode : modes) {
            auto decoded = corvane::decode::decode_stream(text, mode, {});
            if (!decoded) continue;
            for (const auto& doc : decoded->documents) {
                if (!tags_start_with_bang(doc)) continue;
                ++documents;
                for (const auto& layout : layouts) {
                    EmitterSettings s;
                    s.mode = mode;
                    layout.apply(s);
                    EXPECT_EQ(check_round_trip(doc, s), "")
                        << c.dir.filename() << ", " << mode_name(mode) << ", " << layout.name;
                }
            }
        }
    }
    EXPECT_GT(documents, 300u);
}
