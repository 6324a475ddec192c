// The trivia pass. Each node's end estimate is returned by the step that visited it,
// so a parent combines its children's answers instead of walking their subtrees again;
// blank lines are counted from a prefix table, not a set.
#include "roundtrip/trivia.hpp"

#include <algorithm>
#include <optional>

#include "common/recursion.hpp"
#include "common/utf8.hpp"
#include "scanner/reader.hpp"

namespace corvane::roundtrip {

namespace {

// Attaches scanned comments and blank-line counts to composed nodes by walking the trees in
// document order. A TriviaPass keeps a cursor into the comment list and the furthest line consumed
// so far. Each node takes the comments on earlier lines as head comments, then its children are
// visited, and then it may claim a trailing comment on its own start line. Every visit returns the
// node's end estimate, so a parent combines its children's answers without walking them again.
// Comments still unclaimed after all roots become foot comments of the node that
// foot_comment_owner picks under the last root.
std::uint32_t line_feeds(std::string_view s) {
    return static_cast<std::uint32_t>(scanner::count_line_feeds(s.data(), s.size()));
}

EndPosition scalar_estimate(const YamlNode& node) {
    std::string_view v = node.text();
    const auto [breaks, tail] = scanner::count_lines(v.data(), v.size());
    if (breaks == 0) return {node.span.line, node.span.column + static_cast<std::uint32_t>(tail)};
    return {node.span.line + static_cast<std::uint32_t>(breaks), static_cast<std::uint32_t>(tail)};
}

bool is_blank_line(std::string_view line) { return utf8::white_space_prefix(line) == line.size(); }

class TriviaPass {
public:
    TriviaPass(const std::vector<scanner::Comment>& comments, std::string_view text)
        : comments_(comments), text_(text) {
        // blank_before_[i]: how many of the lines 0 .. i-1 are blank (lines split at LF only).
        blank_before_.push_back(0);
        // Lines split at LF only, so a final LF leaves one more empty line, which counts as blank.
        // For example, "a\n\nb" gives [0, 0, 1, 1].
        std::size_t start = 0;
        while (true) {
            std::size_t lf = text.find('\n', start);
            std::string_view line =
                text.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
            blank_before_.push_back(blank_before_.back() + (is_blank_line(line) ? 1 : 0));
            if (lf == std::string_view::npos) break;
            start = lf + 1;
        }
    }

    void run(std::vector<YamlNode>& roots) {
        for (auto& root : roots) attach_guarded(root, true);
        if (roots.empty()) return;
        for (; cursor_ < comments_.size(); ++cursor_) {
            const auto& c = comments_[cursor_];
            foot_comment_owner(roots.back(), c.span.column).foot_comments_mut().push_back(c.text);
        }
    }

private:
    // Blank lines strictly between lines a and b.
    std::uint32_t blanks_between(std::uint32_t a, std::uint32_t b) const {
        // Adjacent or reversed lines have nothing between them. Otherwise, with [0, 0, 1, 1], a=0
        // and b=2 give clamp(2) - clamp(1) = 1.
        if (b <= a + 1) return 0;
        // Lines past the text's end read the last count, so large b cannot index out of range.
        auto clamp = [&](std::uint64_t i) {
            return blank_before_[std::min<std::uint64_t>(i, blank_before_.size() - 1)];
        };
        return clamp(b) - clamp(std::uint64_t(a) + 1);
    }

    // prev_line_ only grows and is empty until the first node.
    void raise_prev(std::uint32_t line) { prev_line_ = prev_line_ ? std::max(*prev_line_, line) : line; }

    EndPosition attach_guarded(YamlNode& node, bool inline_allowed) {
        return guarded([&] { return attach(node, inline_allowed); });
    }

    EndPosition attach(YamlNode& node, bool inline_allowed) {
        const std::uint32_t line = node.span.line;
        const std::uint32_t column = node.span.column;
        std::uint32_t first = line;
        // Blank lines are counted up to the first head comment, so blanks between that comment and
        // the node are not added here.
        if (cursor_ < comments_.size() && comments_[cursor_].span.line < line) first = comments_[cursor_].span.line;
        // The first node of the walk has no previous line and keeps its default blank_before.
        if (prev_line_) node.comments.blank_before = Comments::count(blanks_between(*prev_line_, first));
        // Comments on lines above the node are consumed in list order, each advancing prev_line_.
        while (cursor_ < comments_.size() && comments_[cursor_].span.line < line) {
            node.head_comments_mut().push_back(comments_[cursor_].text);
            raise_prev(comments_[cursor_].span.line);
            ++cursor_;
        }
        raise_prev(line);

        EndPosition estimate{line, column};
        switch (node.kind()) {
            case NodeKind::Sequence: {
                bool any = false;
                for (auto& item : node.items()) {
                    // This has to be claimed before the item's own visit, because the comment lies
                    // on an earlier line and would otherwise become a head comment.
                    if (comment_on_dash_line(item)) {
                        item.set_inline_comment(comments_[cursor_].text);
                        ++cursor_;
                    }
                    EndPosition e = attach_guarded(item, true);
                    estimate = any ? std::max(estimate, e) : e;
                    any = true;
                }
                break;
            }
            case NodeKind::Mapping: {
                bool any = false;
                for (auto& entry : node.entries()) {
                    // A key gets no inline comment; a comment after a key on the same line is left
                    // for the value.
                    EndPosition key_end = attach_guarded(entry.key, false);
                    YamlNode& value = entry.value;
                    if (entry.key.kind() == NodeKind::Scalar && entry.key.scalar_style() == ScalarStyle::Plain &&
                        value.span.line == key_end.line && value.span.column > key_end.column && !value.anchor() &&
                        !value.tag()) {
                        // The pad is recorded only for a plain scalar key, whose estimate is its
                        // text end, and a bare value on that line. For example, key "a" at column
                        // 0 ends at column 1, and a value at column 3 gives a pad of 1.
                        value.comments.value_pad = Comments::count(value.span.column - key_end.column - 1);
                    }
                    // A comment that ends the key's line above a block collection is
                    // that collection's own line comment, where a writer puts it.
                    if (value.is_collection() && value.style == CollectionStyle::Block &&
                        value.span.line > key_end.line && cursor_ < comments_.size() &&
                        comments_[cursor_].span.line == key_end.line &&
                        comments_[cursor_].span.column > key_end.column) {
                        value.set_inline_comment(comments_[cursor_].text);
                        ++cursor_;
                    }
                    EndPosition value_end = attach_guarded(value, true);
                    EndPosition m = std::max(key_end, value_end);
                    estimate = any ? std::max(estimate, m) : m;
                    any = true;
                }
                break;
            }
            case NodeKind::Scalar:
                estimate = scalar_estimate(node);
                break;
            case NodeKind::Alias:
            case NodeKind::Null:
                break;
        }
        std::uint32_t end_line = estimate.line;
        // Raw text, when present, decides how far prev_line_ moves. The returned estimate is
        // unchanged.
        if (const auto& raw = node.raw()) {
            end_line = line + line_feeds(*raw);
        }
        raise_prev(end_line);

        // Only a comment on the node's start line, right of its start column, can be inline.
        // Spaces are recorded only when the estimate ends on that line before it. For example, an
        // end column of 10 and a comment at 12 give 2.
        if (inline_allowed && cursor_ < comments_.size()) {
            const auto& c = comments_[cursor_];
            if (c.span.line == line && c.span.column > column) {
                if (estimate.line == line && estimate.column < c.span.column) {
                    node.comments.inline_spaces = Comments::count(c.span.column - estimate.column);
                }
                node.set_inline_comment(c.text);
                ++cursor_;
            }
        }
        return estimate;
    }

    // Whether the next comment ends the line of a dash ("- # c", "- &a # c") whose
    // item, a block collection, starts on a later line: then it is the item's own.
    bool comment_on_dash_line(const YamlNode& item) const {
        // The comment's offset must lie inside the text, because the scan walks back from it.
        if (cursor_ >= comments_.size() || !item.is_collection() || item.style != CollectionStyle::Block) return false;
        const auto& c = comments_[cursor_];
        if (c.span.line >= item.span.line || c.span.offset > text_.size()) return false;
        std::size_t at = c.span.offset;
        bool dash = false;
        // Scanning leftwards to the line start: before the dash, each token must begin with '&' or
        // '!'; the dash must be followed by a blank or the end; anything other than a blank left
        // of the dash fails, including a second dash.
        while (at > 0 && text_[at - 1] != '\n' && text_[at - 1] != '\r') {
            --at;
            const char ch = text_[at];
            if (ch == '-' && (at + 1 == text_.size() || text_[at + 1] == ' ' || text_[at + 1] == '\t')) {
                if (dash) return false;
                dash = true;
            } else if (ch != ' ' && ch != '\t' && !dash) {
                // Properties between the dash and the comment.
                while (at > 0 && text_[at - 1] != ' ' && text_[at - 1] != '\t' && text_[at - 1] != '\n') --at;
                if (text_[at] != '&' && text_[at] != '!') return false;
            } else if (ch != ' ' && ch != '\t') {
                return false;
            }
        }
        return dash;
    }

    // The comment list is held by reference and must outlive the pass.
    const std::vector<scanner::Comment>& comments_;
    std::string_view text_;
    std::vector<std::uint32_t> blank_before_;
    // Index of the next unclaimed comment; every step only moves it forward.
    std::size_t cursor_ = 0;
    std::optional<std::uint32_t> prev_line_;
};

}  // namespace

// Recomputes the estimate over the whole subtree, ignoring raw text. Empty collections, aliases
// and nulls give their start position.
EndPosition max_end_position(const YamlNode& node) {
    return guarded([&]() -> EndPosition {
        switch (node.kind()) {
            case NodeKind::Scalar:
                return scalar_estimate(node);
            case NodeKind::Sequence: {
                if (node.items().empty()) break;
                EndPosition best = max_end_position(node.items().front());
                for (const auto& item : node.items()) best = std::max(best, max_end_position(item));
                return best;
            }
            case NodeKind::Mapping: {
                if (node.entries().empty()) break;
                EndPosition best = max_end_position(node.entries().front().key);
                for (const auto& e : node.entries())
                    best = std::max({best, max_end_position(e.key), max_end_position(e.value)});
                return best;
            }
            case NodeKind::Alias:
            case NodeKind::Null:
                break;
        }
        return EndPosition{node.span.line, node.span.column};
    });
}

// The walk descends into the last item or value while it is a non-empty block collection at or
// left of the comment's column. For example, a comment at column 2 enters a value mapping at
// column 2, but one at column 0 stays with the outer node.
YamlNode& foot_comment_owner(YamlNode& node, std::uint32_t column) {
    // A loop rather than recursion: the walk only ever descends into one child.
    YamlNode* current = &node;
    while (true) {
        YamlNode* last = nullptr;
        if (current->kind() == NodeKind::Sequence && !current->items().empty()) {
            last = &current->items().back();
        } else if (current->kind() == NodeKind::Mapping && !current->entries().empty()) {
            last = &current->entries().back().value;
        }
        if (last == nullptr || !last->is_collection() || last->style != CollectionStyle::Block) return *current;
        bool empty = last->kind() == NodeKind::Sequence ? last->items().empty() : last->entries().empty();
        if (empty || last->span.column > column) return *current;
        current = last;
    }
}

// The temporary pass claims comments strictly in list order, so each comment is attached at most
// once.
void attach_trivia(std::vector<YamlNode>& roots, const std::vector<scanner::Comment>& comments, std::string_view text) {
    TriviaPass(comments, text).run(roots);
}

}  // namespace corvane::roundtrip
