// Files of a plain directive load read by the plain decoder: taken only where the
// composer would take the text alike, with the node count the budget sees and a
// skeleton whose stand-ins lead to the values they stand for.
#include <gtest/gtest.h>

#include <string>

#include "directives/decoded.hpp"
#include "directives/includes.hpp"
#include "roundtrip/composer.hpp"
#include "test_support.hpp"

namespace corvane::directives {
namespace {

using decode::ValueKind;
using resolver::ResolveMode;
using roundtrip::NodeKind;
using roundtrip::YamlNode;

constexpr std::uint32_t file_id = 7;

// Compares a skeleton root with the composed root it replaces; empty when they agree.
std::string skeleton_problem(const YamlNode& stand, const YamlNode& composed, const DecodedFile& file) {
    auto check_stand_in = [&](const YamlNode& node) -> std::string {
        if (node.span.file_id != file_id) return "stand-in of another file";
        if (file.value(node.span.offset) == nullptr) return "stand-in without a value";
        return "";
    };
    if (auto problem = check_stand_in(stand); !problem.empty()) return problem;
    if (!composed.is_collection()) return stand.kind() == NodeKind::Null ? "" : "scalar root kept a shape";
    if (stand.kind() != composed.kind()) return "root kind differs";
    const decode::YamlValue& value = *file.value(stand.span.offset);
    if (composed.kind() == NodeKind::Mapping) {
        if (stand.entries().size() != composed.entries().size() || value.pairs().size() != composed.entries().size())
            return "entry count differs";
        for (const auto& entry : stand.entries())
            for (const YamlNode* node : {&entry.key, &entry.value})
                if (auto problem = check_stand_in(*node); !problem.empty()) return problem;
    } else {
        if (stand.items().size() != composed.items().size() || value.items().size() != composed.items().size())
            return "item count differs";
        for (const auto& item : stand.items())
            if (auto problem = check_stand_in(item); !problem.empty()) return problem;
    }
    return "";
}

TEST(DirectivesDecoded, SuiteTextsAreDecodedOnlyWhereTheComposerTakesThemAlike) {
    // Every text of the YAML test suite: a text the composer refuses is never
    // decoded (the composer must report it), and a decoded one brings the node count
    // and the root shapes the composed trees have.
    const auto cases = test_support::suite_cases();
    ASSERT_FALSE(cases.empty()) << "YAML test suite not found at " << test_support::suite_root;
    int decoded = 0;
    for (const auto& c : cases) {
        const std::string text = test_support::read_file(c.dir / "in.yaml");
        auto plain = decode_plain_file(text, file_id, ResolveMode::Yaml12);
        if (!plain) continue;
        ++decoded;
        auto composed = roundtrip::parse_values(text, file_id);
        ASSERT_TRUE(composed) << c.id << ": decoded, but the composer refuses it: " << composed.error().message;
        ASSERT_EQ(plain->roots.size(), composed->size()) << c.id;
        std::uint64_t nodes = 0;
        for (std::size_t i = 0; i < composed->size(); ++i) {
            nodes += count_nodes((*composed)[i]);
            EXPECT_EQ(skeleton_problem(plain->roots[i], (*composed)[i], *plain->decoded), "") << c.id << " #" << i;
        }
        EXPECT_EQ(plain->nodes, nodes) << c.id;
    }
    // Most suite texts hold tags or anchors; enough remain to make the comparison count.
    EXPECT_GT(decoded, 60);
}

TEST(DirectivesDecoded, TextsEitherReadingCouldTakeOtherwiseAreLeftToTheComposer) {
    struct Case {
        const char* name;
        std::string text;
        ResolveMode mode = ResolveMode::Yaml12;
    };
    const Case refused[] = {
        {"tag", "value: !custom text here\n"},
        {"standard tag", "value: !!str 12345678901\n"},
        {"anchor and alias", "a: &x [1, 2]\nb: *x\nc: padding\n"},
        {"merge key", "base: {a: 1}\nm:\n  <<: {b: 2}\n  c: 3\n"},
        {"collection key", "? [1, 2]\n: value\nother: padding\n"},
        {"compatible mode", "when: 2001-12-14\nname: padding\n", ResolveMode::Yaml11Compat},
        {"refused by the decoder", "key: [unclosed, list\n"},
        {"inside its string object", "a: 1\n"},
    };
    for (const Case& c : refused) EXPECT_FALSE(decode_plain_file(c.text, file_id, c.mode)) << c.name;

    // A '!' or '&' anywhere refuses the text, quoted too: the check reads bytes, not tokens.
    EXPECT_FALSE(decode_plain_file("message: \"Hello & welcome!\"\n", file_id, ResolveMode::Yaml12));

    const std::string multi = "---\nname: one\nlist: [1, 2.5, true, null, big]\n---\n- a\n- {b: c}\n--- plain\n";
    auto plain = decode_plain_file(multi, file_id, ResolveMode::Yaml11);
    ASSERT_TRUE(plain);
    ASSERT_EQ(plain->roots.size(), 3u);
    EXPECT_EQ(plain->roots[0].kind(), NodeKind::Mapping);
    EXPECT_EQ(plain->roots[1].kind(), NodeKind::Sequence);
    EXPECT_EQ(plain->roots[2].kind(), NodeKind::Null);
    const decode::YamlValue* list = plain->decoded->value(plain->roots[0].entries()[1].value.span.offset);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->kind(), ValueKind::Sequence);
    EXPECT_EQ(list->items().size(), 5u);
    const decode::YamlValue* last = plain->decoded->value(plain->roots[2].span.offset);
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->text().view(), "plain");
    // A node the pass makes for the file itself (a directory mapping's key sits at
    // offset 0 of the file) stands for nothing.
    EXPECT_EQ(plain->decoded->value(0), nullptr);
    EXPECT_EQ(plain->nodes, 10u + 5u + 1u);
}

}  // namespace
}  // namespace corvane::directives
