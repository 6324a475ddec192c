// The YAML test suite through the composer: every valid case composes, and the
// composed trees, resolved the way a conversion resolves them (aliases meaning the
// most recent definition), agree with the plain decoder's documents.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>

#include "../../fuzz/value_render.hpp"
#include "common/text.hpp"
#include "decode/decoder.hpp"
#include "roundtrip/composer.hpp"
#include "test_support.hpp"

using namespace corvane;
using namespace corvane::roundtrip;
namespace fs = std::filesystem;
using value_render::render_value;

namespace {

using corvane::test_support::read_file;
using corvane::test_support::suite_root;

// Case id to the reason the comparison cannot hold there.
const std::map<std::string, std::string> known_deviations = {};

// Tags as the decoder reads them, for resolving: the "!!" handle and verbatim tags
// expanded (the suite's cases do not redefine "!!").
std::optional<std::string> expanded_tag(const YamlNode& n) {
    // Expands the tag the way the decoder sees it. "!!str" becomes "tag:yaml.org,2002:str", and a
    // verbatim "!<x>" becomes "x" because substr drops the two-character "!<" and the trailing
    // ">". Any other tag is returned as written, and an untagged node gives nullopt.
    const auto& t = n.tag();
    if (!t) return std::nullopt;
    if (t->starts_with("!!")) return "tag:yaml.org,2002:" + t->substr(2);
    if (t->starts_with("!<") && t->ends_with(">")) return t->substr(2, t->size() - 3);
    return *t;
}

// Renders a composed tree in the same text form that render_value gives a decoded document, so the
// two trees compare as strings. anchors_ persists across render calls, and one renderer serves
// every root of a stream, so documents must be rendered in order.
class NodeRenderer {
public:
    std::string render(const YamlNode& n) {
        std::string out;
        // tag_view points into tag, which lives until the end of this call, so the view stays
        // valid for both resolve calls below.
        std::optional<std::string> tag = expanded_tag(n);
        resolver::OptionalTag tag_view;
        if (tag) tag_view = std::string_view(*tag);
        switch (n.kind()) {
            case NodeKind::Alias:
                // An alias renders as whatever text was last stored under its name; operator[]
                // yields an empty string for a name not yet stored.
                return anchors_[std::string(n.text())];
            case NodeKind::Null:
                // An untagged empty node is "null". A tagged one is the empty text resolved under
                // its tag, so an empty "!!str" node renders as an empty string.
                out = tag ? scalar(resolver::resolve_plain_owned(resolver::ResolveMode::Yaml12, "", ScalarStyle::Plain,
                                                                 tag_view))
                          : "null";
                break;
            case NodeKind::Scalar:
                // Resolution uses YAML 1.2 with the node's own style and expanded tag, matching
                // the Yaml12 mode the decoder is run in.
                out = scalar(
                    resolver::resolve_plain_owned(resolver::ResolveMode::Yaml12, n.text(), n.scalar_style(), tag_view));
                break;
            case NodeKind::Sequence:
                out = "[";
                for (const auto& item : n.items()) out += render(item) + ",";
                out += "]";
                break;
            case NodeKind::Mapping:
                out = "{";
                for (const auto& e : n.entries()) {
                    out += render(e.key) + ":";
                    out += render(e.value) + ",";
                }
                out += "}";
                break;
        }
        // Stored only after the content is rendered, so a redefinition overwrites the earlier text
        // and later aliases see the most recent definition.
        if (n.anchor()) anchors_[*n.anchor()] = out;
        return out;
    }

private:
    // Delegates to value_render::scalar_text so scalars are written exactly as render_value writes
    // them.
    static std::string scalar(const resolver::ScalarValue& v) { return value_render::scalar_text(v); }
    std::unordered_map<std::string, std::string> anchors_;
};

}  // namespace

TEST(RoundtripSuite, ComposedTreesAgreeWithTheDecoder) {
    // A missing suite fails the test rather than letting it pass with nothing checked.
    if (!fs::exists(suite_root)) FAIL() << "YAML test suite not found at " << suite_root;
    int valid = 0, compared = 0, error_cases = 0, error_cases_refused = 0;
    std::vector<std::string> failures;
    for (const auto& c : corvane::test_support::suite_cases()) {
        const fs::path& dir = c.dir;
        const std::string& id = c.id;
        std::string yaml = read_file(dir / "in.yaml");
        auto roots = parse_roundtrip_all(yaml);
        // Error cases are only counted; whether the composer refuses enough of them is checked
        // once, after the loop.
        if (c.error) {
            // The composer checks less than the decoder (tag handles, directives), so an
            // error case may compose; most must not.
            ++error_cases;
            if (!roots) ++error_cases_refused;
            continue;
        }
        ++valid;
        std::string problem;
        auto decoded = decode::decode_stream(yaml, resolver::ResolveMode::Yaml12, decode::DecodeFlags{});
        if (!roots) {
            problem = format("does not compose: {} at {}:{}", roots.error().message, roots.error().span.line + 1,
                             roots.error().span.column + 1);
        } else if (!decoded) {
            problem = "decoder refused a valid case: " + decoded.error().message;
        } else if (yaml.find("<<") == std::string::npos) {  // merge keys are applied only by conversions
            ++compared;
            // Document counts are compared first; the documents are then rendered pair by pair
            // until the first mismatch.
            if (roots->size() != decoded->documents.size()) {
                problem = format("{} roots, {} documents", roots->size(), decoded->documents.size());
            } else {
                NodeRenderer renderer;
                for (std::size_t i = 0; i < roots->size() && problem.empty(); ++i) {
                    std::string a = renderer.render((*roots)[i]), b = render_value(decoded->documents[i]);
                    if (a != b) problem = "composed " + a + "\n   decoded " + b;
                }
            }
        }
        // A listed deviation must still fail, so a listed case that now passes is itself reported.
        bool deviation = known_deviations.contains(id);
        if (!problem.empty() && !deviation) failures.push_back(id + ": " + problem);
        if (problem.empty() && deviation) failures.push_back(id + ": listed as a deviation but passes");
    }
    std::printf("valid %d, compared %d, error cases refused %d of %d\n", valid, compared, error_cases_refused,
                error_cases);
    EXPECT_GT(valid, 300);
    EXPECT_GT(compared, 280);
    // Integer division sets the bar: with 80 error cases, 80*3/4 = 60, so at least 61 must be
    // refused.
    EXPECT_GT(error_cases_refused, error_cases * 3 / 4) << error_cases_refused << " of " << error_cases;
    for (const auto& f : failures) ADD_FAILURE() << f;
}

// Mutated suite inputs: wherever the decoder accepts a text, the composer must accept
// it too and agree on every document (merge keys and redefined tag handles aside:
// only conversions apply merges, and node tags are kept as written).
TEST(RoundtripSuite, MutatedInputsAgreeWithTheDecoder) {
    if (!fs::exists(suite_root)) FAIL() << "YAML test suite not found at " << suite_root;
    std::vector<std::string> seeds;
    for (const auto& c : corvane::test_support::suite_cases()) seeds.push_back(read_file(c.dir / "in.yaml"));
    ASSERT_FALSE(seeds.empty());
    // A fixed seed makes every run mutate the same texts, so a failure can be reproduced.
    std::mt19937_64 rng(20261214);
    // Indicator and structure characters plus two letters, chosen so that mutations tend to change
    // the YAML syntax.
    const std::string_view pieces = " \n-:?,[]{}&*!#'\"|>ab%";
    int agreed = 0;
    for (int round = 0; round < 20000; ++round) {
        std::string text = seeds[rng() % seeds.size()];
        // Makes one to four edits per round and stops early once the text is empty, since rng() %
        // text.size() needs a non-empty text.
        for (int m = 1 + static_cast<int>(rng() % 4); m > 0 && !text.empty(); --m) {
            std::size_t at = rng() % text.size();
            switch (rng() % 4) {
                case 0:
                    // Erases one to three bytes; erase clamps the count at the end of the text.
                    text.erase(at, 1 + rng() % 3);
                    break;
                case 1:
                    text.insert(at, 1, pieces[rng() % pieces.size()]);
                    break;
                case 2:
                    text[at] = pieces[rng() % pieces.size()];
                    break;
                default: {
                    const std::string& other = seeds[rng() % seeds.size()];
                    // Splices in up to 19 bytes from another seed; the emptiness check keeps the
                    // modulo off zero, and substr clamps the length.
                    if (!other.empty()) text.insert(at, other.substr(rng() % other.size(), rng() % 20));
                }
            }
        }
        // Merge keys and %TAG directives are skipped because the composer intentionally leaves
        // both unapplied, as noted above.
        if (text.find("<<") != std::string::npos || text.find("%TAG") != std::string::npos) continue;
        auto decoded = decode::decode_stream(text, resolver::ResolveMode::Yaml12, decode::DecodeFlags{});
        // Only texts the decoder accepts are checked; from then on the composer must accept them
        // and agree on every document.
        if (!decoded) continue;
        auto roots = parse_roundtrip_all(text);
        ASSERT_TRUE(roots.has_value()) << debug_quote(text) << ": " << roots.error().message;
        ASSERT_EQ(roots->size(), decoded->documents.size()) << debug_quote(text);
        // A fresh renderer per text keeps anchors from one text out of the next.
        NodeRenderer renderer;
        for (std::size_t i = 0; i < roots->size(); ++i)
            ASSERT_EQ(renderer.render((*roots)[i]), render_value(decoded->documents[i])) << debug_quote(text);
        ++agreed;
    }
    // At least 2000 of the 20000 rounds must reach the comparison, so the mutations cannot quietly
    // reject almost everything.
    EXPECT_GT(agreed, 2000) << agreed;
}
