// Edits on real inputs: the YAML test suite's valid cases and config-like fixtures
// (comments of every shape, CRLF, BOM, indents 1/2/4, indentless sequences, flow
// collections with comments, block scalars, streams, anchors and merge keys). Each
// edit is made as the document layer makes it; the written text must read back as
// the edited trees, and its line diff against the source may touch only the lines of
// the edited node (plus one neighbouring line where a separator has to change).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "roundtrip/composer.hpp"
#include "roundtrip/document.hpp"
#include "roundtrip/scalar_style.hpp"
#include "roundtrip/writer.hpp"
#include "test_support.hpp"

using namespace corvane;
using namespace corvane::roundtrip;
namespace fs = std::filesystem;

namespace {

const fs::path fixture_root = fs::path(CORVANE_SOURCE_DIR) / "tests/data/roundtrip_writer_edits";

struct Input {
    std::string id;
    std::string text;
};

std::vector<Input> inputs() {
    std::vector<Input> out;
    for (const auto& c : test_support::suite_cases()) {
        if (!c.error) out.push_back({c.id, test_support::read_file(c.dir / "in.yaml")});
    }
    std::vector<fs::path> fixtures;
    for (const auto& entry : fs::directory_iterator(fixture_root)) fixtures.push_back(entry.path());
    std::sort(fixtures.begin(), fixtures.end());
    for (const auto& p : fixtures) out.push_back({p.filename().string(), test_support::read_file(p)});
    return out;
}

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t lf = text.find('\n', start);
        std::size_t next = lf == std::string_view::npos ? text.size() : lf + 1;
        lines.push_back(text.substr(start, next - start));
        start = next;
    }
    return lines;
}

// The changed block of a line diff: what is left between the common leading and
// trailing lines. `first` is the 0-based source line where it starts.
struct LineDiff {
    std::size_t first = 0;
    std::size_t removed = 0;
    std::size_t added = 0;
};

LineDiff line_diff(std::string_view before, std::string_view after) {
    auto a = split_lines(before), b = split_lines(after);
    std::size_t p = 0;
    while (p < a.size() && p < b.size() && a[p] == b[p]) ++p;
    std::size_t s = 0;
    while (s < a.size() - p && s < b.size() - p && a[a.size() - 1 - s] == b[b.size() - 1 - s]) ++s;
    return {p, a.size() - p - s, b.size() - p - s};
}

// The source lines an edit may touch, as the edit found them.
struct Touched {
    std::size_t first_line = 0;
    std::size_t last_line = 0;
    bool inserts = false;   // a new entry: only added lines
    bool one_line = false;  // a scalar standing on one line
};

using Edit = std::function<std::optional<Touched>(std::vector<YamlNode>&)>;

template <class F>
void each_node(YamlNode& node, bool in_flow, F&& f) {
    f(node, in_flow);
    if (node.kind() == NodeKind::Sequence) {
        for (auto& item : node.items()) each_node(item, in_flow || node.style == CollectionStyle::Flow, f);
    } else if (node.kind() == NodeKind::Mapping) {
        for (auto& e : node.entries()) each_node(e.value, in_flow || node.style == CollectionStyle::Flow, f);
    }
}

template <class F>
void each_node(std::vector<YamlNode>& roots, F&& f) {
    for (auto& root : roots) each_node(root, false, f);
}

// A value made from a Python string, as the document layer makes it.
YamlNode string_node(std::string text) {
    auto style = string_scalar_style(text, true, resolver::ResolveMode::Yaml12, false);
    return YamlNode::scalar(std::move(text), style);
}

std::size_t last_line_of(const YamlNode& n) {
    std::size_t last = std::max<std::size_t>(n.span.line, n.end_line);
    // A block scalar's end may stand at the start of the line after it.
    if (n.raw() && n.end_column == 0 && n.end_line > n.span.line) last = n.end_line - 1;
    return last;
}

bool editable_scalar(const YamlNode& n) {
    return n.kind() == NodeKind::Scalar && n.scalar_style() != ScalarStyle::Literal &&
           n.scalar_style() != ScalarStyle::Folded && !n.text().empty();
}

// Change the n-th scalar value (counting from the end when `from_end`).
Edit change_scalar(std::size_t n, bool from_end, bool flow_only) {
    return [=](std::vector<YamlNode>& roots) -> std::optional<Touched> {
        std::vector<YamlNode*> found;
        each_node(roots, [&](YamlNode& node, bool in_flow) {
            if (editable_scalar(node) && (!flow_only || in_flow)) found.push_back(&node);
        });
        if (found.size() <= n) return std::nullopt;
        YamlNode& node = *found[from_end ? found.size() - 1 - n : n];
        Touched t{node.span.line, last_line_of(node), false, node.span.line == node.end_line};
        replace_keeping_trivia(node, string_node(std::string(node.text()) + " edited"),
                               corvane::resolver::ResolveMode::Yaml12);
        return t;
    };
}

Edit edit_literal() {
    return [](std::vector<YamlNode>& roots) -> std::optional<Touched> {
        YamlNode* target = nullptr;
        each_node(roots, [&](YamlNode& node, bool in_flow) {
            if (!target && !in_flow && node.kind() == NodeKind::Scalar && node.scalar_style() == ScalarStyle::Literal &&
                node.text().find('\n') != std::string_view::npos && !node.text().starts_with(' ') &&
                !node.text().starts_with('\n'))
                target = &node;
        });
        if (!target) return std::nullopt;
        std::string text(target->text());
        text.insert(text.find('\n'), " edited");
        Touched t{target->span.line, last_line_of(*target), false, false};
        replace_keeping_trivia(*target, string_node(std::move(text)), corvane::resolver::ResolveMode::Yaml12);
        return t;
    };
}

Edit add_key() {
    return [](std::vector<YamlNode>& roots) -> std::optional<Touched> {
        YamlNode* target = nullptr;
        each_node(roots, [&](YamlNode& node, bool in_flow) {
            if (!target && !in_flow && node.kind() == NodeKind::Mapping && node.style == CollectionStyle::Block &&
                !node.entries().empty())
                target = &node;
        });
        if (!target) return std::nullopt;
        YamlNode key = string_node("added_key"), value = string_node("added value");
        key.comments.modified = value.comments.modified = true;
        target->entries().push_back({std::move(key), std::move(value)});
        return Touched{0, 0, true, false};
    };
}

Edit append_item() {
    return [](std::vector<YamlNode>& roots) -> std::optional<Touched> {
        YamlNode* target = nullptr;
        each_node(roots, [&](YamlNode& node, bool in_flow) {
            if (!target && !in_flow && node.kind() == NodeKind::Sequence && node.style == CollectionStyle::Block &&
                !node.items().empty())
                target = &node;
        });
        if (!target) return std::nullopt;
        YamlNode item = string_node("appended");
        item.comments.modified = true;
        target->items().push_back(std::move(item));
        return Touched{0, 0, true, false};
    };
}

std::size_t node_first_line(const YamlNode& n) { return n.span.line - n.head_comments().size(); }

// Deletes the second entry of the first block mapping that has one and no aliases
// below it (a deleted anchor is refused by the document layer).
Edit delete_entry() {
    return [](std::vector<YamlNode>& roots) -> std::optional<Touched> {
        if (!alias_names(roots).empty()) return std::nullopt;
        YamlNode* target = nullptr;
        each_node(roots, [&](YamlNode& node, bool in_flow) {
            if (!target && !in_flow && node.kind() == NodeKind::Mapping && node.style == CollectionStyle::Block &&
                node.entries().size() >= 2)
                target = &node;
        });
        if (!target) return std::nullopt;
        auto& e = target->entries()[1];
        if (e.key.kind() == NodeKind::Null) return std::nullopt;
        std::size_t last = std::max(last_line_of(e.key), last_line_of(e.value));
        Touched t{node_first_line(e.key), last, false, false};
        target->entries().erase(target->entries().begin() + 1);
        target->comments.modified = true;
        return t;
    };
}

// Inputs where a new entry goes after an empty node that carries only properties, or
// an empty key: such a node has no place in the text to put the new entry after, so
// the stream is written anew.
const std::set<std::string> wide_diff_cases = {"FH7J", "NHX8", "PW8X"};

struct Tally {
    std::size_t edits = 0, unreadable = 0, outside = 0;
    std::size_t scalar_one_line = 0, scalar_one_line_diffs = 0;
    std::vector<std::string> examples;
    std::set<std::string> wide_seen;
};

std::string write(const std::vector<YamlNode>& roots, std::string_view source) {
    return render_document_text(roots, source, false, NullStyle::Blank);
}

void check_edit(const Input& in, const char* what, const Edit& edit, Tally& tally) {
    auto roots = parse_roundtrip(in.text);
    if (!roots) {
        EXPECT_TRUE(in.id.find('.') == std::string::npos) << "fixture " << in.id << " does not compose";
        return;
    }
    auto touched = edit(*roots);
    if (!touched) return;
    ++tally.edits;
    const std::string out = write(*roots, in.text);
    auto again = parse_roundtrip(out);
    if (!again || debug_text(*again, DebugDetail::shape) != debug_text(*roots, DebugDetail::shape)) {
        ++tally.unreadable;
        ADD_FAILURE() << in.id << " / " << what << ": the written text does not read back as the edited trees\n" << out;
        return;
    }
    const LineDiff d = line_diff(in.text, out);
    bool inside;
    if (touched->inserts) {
        // A new entry adds its lines; the line before it may gain its line break.
        inside = d.removed <= 1 && d.added <= d.removed + 1;
    } else {
        inside =
            d.removed == 0 || (d.first + 1 >= touched->first_line && d.first + d.removed <= touched->last_line + 2 &&
                               d.removed <= touched->last_line - touched->first_line + 2);
    }
    if (!inside && wide_diff_cases.contains(in.id)) tally.wide_seen.insert(in.id);
    if (!inside && !wide_diff_cases.contains(in.id)) {
        ++tally.outside;
        if (tally.examples.size() < 12)
            tally.examples.push_back(in.id + " / " + what + ": -" + std::to_string(d.removed) + " +" +
                                     std::to_string(d.added) + " at line " + std::to_string(d.first + 1));
    }
    if (touched->one_line) {
        ++tally.scalar_one_line;
        if (d.removed == 1 && d.added == 1) ++tally.scalar_one_line_diffs;
    }
}

TEST(RoundtripWriterEditCorpus, EditsTouchOnlyTheirLines) {
    const auto all = inputs();
    ASSERT_GT(all.size(), 200u) << "YAML test suite or fixtures missing";
    const std::vector<std::pair<const char*, Edit>> edits = {
        {"first scalar", change_scalar(0, false, false)},
        {"middle scalar", change_scalar(2, false, false)},
        {"last scalar", change_scalar(0, true, false)},
        {"flow string", change_scalar(0, false, true)},
        {"add key", add_key()},
        {"append item", append_item()},
        {"delete entry", delete_entry()},
        {"edit literal", edit_literal()},
    };
    Tally tally;
    for (const auto& in : all) {
        for (const auto& [what, edit] : edits) check_edit(in, what, edit, tally);
    }
    const double share = tally.scalar_one_line == 0 ? 0.0
                                                    : 100.0 * static_cast<double>(tally.scalar_one_line_diffs) /
                                                          static_cast<double>(tally.scalar_one_line);
    std::printf("edits: %zu, not reading back: %zu, diff outside the edited lines: %zu\n", tally.edits,
                tally.unreadable, tally.outside);
    std::printf("one-line scalar edits with a one-line diff: %zu of %zu (%.1f%%)\n", tally.scalar_one_line_diffs,
                tally.scalar_one_line, share);
    for (const auto& e : tally.examples) std::printf("  %s\n", e.c_str());
    EXPECT_GE(share, 99.0);
    EXPECT_EQ(tally.outside, 0u);
    for (const auto& id : wide_diff_cases)
        EXPECT_TRUE(tally.wide_seen.contains(id)) << id << " no longer needs a wide diff: take it off the list";
}

// Unedited documents come back byte for byte, and so does a document whose edited
// value is set back to what it was.
TEST(RoundtripWriterEditCorpus, EditedBackComesBackByteForByte) {
    for (const auto& in : inputs()) {
        auto roots = parse_roundtrip(in.text);
        if (!roots) continue;
        EXPECT_EQ(write(*roots, in.text), in.text) << in.id;
        YamlNode* target = nullptr;
        each_node(*roots, [&](YamlNode& node, bool) {
            if (!target && editable_scalar(node)) target = &node;
        });
        if (!target) continue;
        const std::string original(target->text());
        const ScalarStyle style = target->scalar_style();
        const std::optional<std::string> tag = target->tag();
        replace_keeping_trivia(*target, string_node(original + " edited"), corvane::resolver::ResolveMode::Yaml12);
        EXPECT_NE(write(*roots, in.text), in.text) << in.id;
        // A string assigned over "!!int 1" drops the tag, so setting the value back
        // sets the tag back too.
        YamlNode back = YamlNode::scalar(original, style);
        back.set_tag(tag);
        replace_keeping_trivia(*target, std::move(back), corvane::resolver::ResolveMode::Yaml12);
        EXPECT_EQ(write(*roots, in.text), in.text) << in.id << " edited back";
    }
}

}  // namespace
