// The node trees the walk builds (walk/walk.hpp): the round-trip tree of YamlNodes
// here, the annotated road's direct tree in ffi. What they share lives in TreeBuilder:
// children gathered on shared stacks, positions, and the layout of "-" items. End
// positions come from the children or, for scalars, from counting characters inside
// the scalar only, so a huge one-line document is built in linear time.
//
// `Derived` makes a scalar's node from its event (`make_scalar`) and is told through
// `finish` of each node whose content, span and end are complete, with its
// properties; `finish` returning false stops the walk. A Node offers what YamlNode
// offers: the position fields, kind(), is_collection(), the factories
// mapping/sequence/alias/null_at, items()/entries() and the few trivia fields set here.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "roundtrip/node.hpp"
#include "scanner/reader.hpp"
#include "scanner/records.hpp"
#include "walk/walk.hpp"

namespace corvane::roundtrip {

template <class Derived, class NodeT, class EntryT>
class TreeBuilder {
public:
    using Node = NodeT;
    using Entry = EntryT;
    // A collection being built: where its children begin on the stack, and its own place.
    struct Mark {
        std::size_t base;
        Span span;
        CollectionStyle style;
    };
    static constexpr bool expanded_tags = false;

    // `keep_raw`: block scalars keep their source text, for rewrites.
    TreeBuilder(std::string_view text, bool keep_raw) noexcept : text_(text), keep_raw_(keep_raw) {}

    bool scalar(const scanner::Event& ev, walk::Props&& props, Node& out) {
        out = self().make_scalar(ev);
        out.span = ev.span();
        const std::uint64_t end = ev.end_offset();
        set_scalar_end(out, end);
        const auto style = out.scalar_style();
        if (keep_raw_ && (style == ScalarStyle::Literal || style == ScalarStyle::Folded) && out.span.offset < end &&
            end <= text_.size()) {
            out.set_raw(std::string(text_.substr(out.span.offset, end - out.span.offset)));
        }
        return self().finish(out, std::move(props));
    }

    bool empty(const Span& at, walk::Props&& props, Node& out) {
        out = Node::null_at(at);
        return !props.any() || self().finish(out, std::move(props));
    }

    static bool absent(Node& out) {
        out = Node();
        return true;
    }

    bool alias(const scanner::Event& ev, Node& out) {
        out = Node::alias(std::string(ev.text()));
        out.span = ev.span();
        out.end_at_start();
        return self().finish(out, walk::Props{});
    }

    Mark begin_mapping(const scanner::Event& ev, const walk::Props&, std::size_t) const noexcept {
        return {entry_stack_.size(), ev.span(), ev.flow() ? CollectionStyle::Flow : CollectionStyle::Block};
    }
    Mark begin_sequence(const scanner::Event& ev, const walk::Props&, std::size_t) const noexcept {
        return {item_stack_.size(), ev.span(), ev.flow() ? CollectionStyle::Flow : CollectionStyle::Block};
    }

    bool entry(Mark&, Node& key, Node& value, const walk::EntryInfo& info) {
        entry_stack_.emplace_back(std::move(key), std::move(value));
        if (info.explicit_key) entry_stack_.back().key.explicit_key = true;
        return true;
    }

    // The pad and compact flags remember how an item stood next to its dash.
    bool item(Mark&, Node& item, const walk::ItemInfo& info) {
        if (const Span* dash = info.dash) {
            const bool same_line = item.span.line == dash->line;
            const NodeKind k = item.kind();
            if ((k == NodeKind::Scalar || k == NodeKind::Alias ||
                 (item.is_collection() && item.style == CollectionStyle::Flow)) &&
                same_line && item.span.column > dash->column && !item.anchor() && !item.tag()) {
                item.comments.value_pad = Comments::count(item.span.column - dash->column - 1);
            }
            if (k == NodeKind::Sequence && item.style == CollectionStyle::Block && same_line)
                item.comments.compact = true;
        }
        item_stack_.push_back(std::move(item));
        return true;
    }

    bool end_mapping(Mark& mark, walk::Props&& props, Node& out) {
        out = Node::mapping(take_from(entry_stack_, mark.base), mark.style);
        return end_collection(mark, std::move(props), out);
    }
    bool end_sequence(Mark& mark, walk::Props&& props, Node& out) {
        out = Node::sequence(take_from(item_stack_, mark.base), mark.style);
        return end_collection(mark, std::move(props), out);
    }

    // A flow pair is a flow mapping of one entry, ending where it starts.
    bool pair(Node& key, Node& value, const Span& at, bool explicit_key, Node& out) {
        std::vector<Entry> one;
        one.emplace_back(std::move(key), std::move(value));
        one.back().key.explicit_key = explicit_key;
        out = Node::mapping(std::move(one), CollectionStyle::Flow);
        out.span = at;
        out.end_at_start();
        return self().finish(out, walk::Props{});
    }

    // Every document gives a root, an empty explicit one ("---" and nothing) a Null
    // root: root i is document i on every road.
    bool document(Node& root, bool explicit_start, std::vector<std::string>& directives) {
        root.explicit_start = explicit_start;
        root.set_directives(std::move(directives));
        roots_.push_back(std::move(root));
        return true;
    }

    std::vector<Node>& roots() noexcept { return roots_; }

private:
    static constexpr std::size_t taken_stack_bytes = 64 * 1024;

    Derived& self() noexcept { return static_cast<Derived&>(*this); }

    bool end_collection(const Mark& mark, walk::Props&& props, Node& out) {
        out.span = mark.span;
        set_collection_end(out);
        return self().finish(out, std::move(props));
    }

    // Children are gathered on shared stacks and moved into a vector of exactly their
    // number when the collection ends: one allocation per collection, no slack.
    template <class T>
    static std::vector<T> take_from(std::vector<T>& stack, std::size_t base) {
        // The outermost collection on the stack takes the stack itself when it is large:
        // one huge collection is not copied a second time. A small one (each record of
        // a top-level list) is copied out at its size, and the stack keeps its room.
        if (base == 0 && stack.size() * sizeof(T) >= taken_stack_bytes) return std::exchange(stack, {});
        std::vector<T> out;
        out.reserve(stack.size() - base);
        for (std::size_t i = base; i < stack.size(); ++i) out.push_back(std::move(stack[i]));
        stack.resize(base);
        return out;
    }

    // End of a collection: the furthest end among its children, whose line and column
    // are already known, so nothing is counted again.
    static void end_from_child(Node& node, const Node& child, bool& any) {
        if (!any || child.end_offset > node.end_offset) {
            node.end_offset = child.end_offset;
            node.end_line = child.end_line;
            node.end_column = child.end_column;
            any = true;
        }
    }

    void set_collection_end(Node& node) {
        bool any = false;
        if (node.kind() == NodeKind::Sequence) {
            for (const auto& item : node.items()) end_from_child(node, item, any);
        } else {
            for (const auto& e : node.entries()) {
                end_from_child(node, e.key, any);
                end_from_child(node, e.value, any);
            }
        }
        if (!any) node.end_at_start();
    }

    // A scalar's end: its line and column follow from the line breaks inside the
    // scalar itself (LF, CR and CRLF each end a line), counted from its start, so no
    // index of the text's lines is kept and a huge one-line text is read once.
    void set_scalar_end(Node& node, std::uint64_t end) {
        node.end_offset = end;
        const std::uint64_t from = std::min<std::uint64_t>(node.span.offset, text_.size());
        const std::uint64_t stop = std::max(from, std::min<std::uint64_t>(end, text_.size()));
        const char* data = text_.data();
        // Block scalars run to many lines: without a CR among them, the lines are
        // counted and the last one found sixteen bytes at a time.
        if (const std::size_t n = stop - from; n >= 64 && std::memchr(data + from, '\r', n) == nullptr) {
            const auto [breaks, tail] = scanner::count_lines(data + from, n);
            node.end_line = node.span.line + static_cast<std::uint32_t>(breaks);
            node.end_column = static_cast<std::uint32_t>(breaks == 0 ? node.span.column + tail : tail);
            return;
        }
        std::uint32_t breaks = 0;
        std::uint64_t line_start = from;  // where the end's line begins
        std::uint64_t continuations = 0;  // UTF-8 continuation bytes since line_start
        constexpr std::uint64_t ones = 0x0101'0101'0101'0101u;
        constexpr std::uint64_t highs = 0x8080'8080'8080'8080u;
        auto has_byte = [](std::uint64_t word, std::uint64_t pattern) {
            const std::uint64_t v = word ^ pattern;
            return ((v - ones) & ~v & highs) != 0;
        };
        for (std::uint64_t i = from; i < stop;) {
            if (i + 8 <= stop) {
                // Eight bytes at a time while there is no line break among them; a
                // continuation byte has its top bit set and the next one clear.
                std::uint64_t word;
                std::memcpy(&word, data + i, 8);
                if (!has_byte(word, ones * '\n') && !has_byte(word, ones * '\r')) {
                    // One bit per byte at most: moved to the bottom of each byte and
                    // summed by a multiply (the baseline has no population count).
                    continuations += (((word & ~(word << 1) & highs) >> 7) * ones) >> 56;
                    i += 8;
                    continue;
                }
            }
            const char c = data[i];
            if (c == '\n' || c == '\r') {
                if (c == '\r' && i + 1 < text_.size() && data[i + 1] == '\n') {
                    // A CRLF ends its line after the LF, even where that lies past the end.
                    if (i + 1 >= stop) break;
                    ++i;
                }
                ++breaks;
                line_start = i + 1;
                continuations = 0;
            } else if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) {
                ++continuations;
            }
            ++i;
        }
        node.end_line = node.span.line + breaks;
        const auto chars = static_cast<std::uint32_t>(stop - line_start - continuations);
        node.end_column = breaks == 0 ? node.span.column + chars : chars;
    }

    std::string_view text_;
    bool keep_raw_;
    std::vector<Node> item_stack_;
    std::vector<Entry> entry_stack_;
    std::vector<Node> roots_;
};

// The round-trip tree: YamlNodes keeping their anchor and tag as written.
class NodeTree : public TreeBuilder<NodeTree, YamlNode, MappingEntry> {
public:
    using TreeBuilder::TreeBuilder;
    static YamlNode make_scalar(const scanner::Event& ev) { return YamlNode::scalar(ev.text(), ev.style()); }
    static bool finish(YamlNode& node, walk::Props&& props) {
        node.set_anchor(props.anchor ? std::optional<std::string>(*props.anchor) : std::nullopt);
        if (props.tag && props.tag->written)
            node.set_tag(std::move(props.tag->text), std::move(*props.tag->written));
        else
            node.set_tag(props.tag ? std::optional<std::string>(std::move(props.tag->text)) : std::nullopt);
        return true;
    }
};

}  // namespace corvane::roundtrip
