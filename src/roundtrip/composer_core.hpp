// The composer's rules of structure, shared by every tree it builds: recursive
// descent over the scanner's event list (under the recursion guard). Children are
// moved into their parents; end positions come from the children or, for scalars,
// from counting characters inside the scalar only, so a huge one-line document
// composes in linear time.
//
// `Tree` decides what the nodes are. It names `Node` and `Entry` (a key and a
// value), makes a scalar's node from its event (`scalar`) and is told through
// `finish` of each node whose content, span and end are complete, with the node's
// anchor and tag; `finish` returning false stops the composing. A Node offers what YamlNode offers the composer: the
// position fields, kind(), is_collection(), the factories mapping/sequence/alias/null_at, items()/entries() and the few
// trivia fields composing sets.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/hash.hpp"
#include "common/limits.hpp"
#include "common/recursion.hpp"
#include "common/text.hpp"
#include "roundtrip/composer.hpp"
#include "roundtrip/node.hpp"
#include "scanner/event_list.hpp"
#include "scanner/reader.hpp"
#include "walk/directives.hpp"
#include "walk/error.hpp"
#include "walk/messages.hpp"
#include "walk/rules.hpp"

namespace corvane::roundtrip {

using scanner::Event;
using scanner::EventKind;

// Events by their number in the stream, from a list collected whole.
class EventSpan {
public:
    explicit EventSpan(std::span<const Event> events) noexcept : events_(events) {}
    // Whether event `index` exists; `keep_from` is the first event still needed.
    bool have(std::size_t index, std::size_t) const noexcept { return index < events_.size(); }
    // Valid until the next call to have(); only after have(index) said true.
    const Event& operator[](std::size_t index) const noexcept { return events_[index]; }
    // The events from `index` to the last one at hand.
    std::span<const Event> from(std::size_t index) const noexcept { return events_.subspan(index); }

private:
    std::span<const Event> events_;
};

// Events by their number in the stream, taken from a scan as it makes them final:
// those before the first one still needed are dropped, so a long text never holds
// all of its events at once, nor the texts the scan built for them (every node before
// `keep_from` is made and keeps no view of its event's text). A scan failure ends the
// events where it happened.
class EventWindow {
public:
    explicit EventWindow(scanner::EventStream& stream) noexcept : stream_(stream) {}
    bool have(std::size_t index, std::size_t keep_from) {
        if (index >= limit_) stream_.release_texts_before(keep_from);
        while (index >= limit_) {
            // Read back even when nothing came: events may have been dropped first.
            const bool more = stream_.advance(std::min(keep_from, limit_));
            base_ = stream_.base();
            limit_ = stream_.settled_end();
            if (!more) return index < limit_;
        }
        return true;
    }
    const Event& operator[](std::size_t index) const noexcept { return stream_.window()[index - base_]; }
    // Events before this one are at hand without scanning further.
    std::size_t limit() const noexcept { return limit_; }
    std::span<const Event> from(std::size_t index) const noexcept {
        return std::span<const Event>(stream_.window()).subspan(index - base_, limit_ - index);
    }

private:
    scanner::EventStream& stream_;
    std::size_t base_ = 0;
    std::size_t limit_ = 0;
};

// A node's tag: as readers take it, and as the text spelled it where that differs.
struct NodeTag {
    std::string text;
    std::optional<std::string> written;
};

// The round-trip tree: YamlNodes keeping their anchor and tag as written.
struct NodeTree {
    using Node = YamlNode;
    using Entry = MappingEntry;
    static YamlNode scalar(const Event& ev) { return YamlNode::scalar(ev.text(), ev.style()); }
    static bool finish(YamlNode& node, std::optional<std::string> anchor, std::optional<NodeTag> tag) {
        node.set_anchor(std::move(anchor));
        if (tag && tag->written)
            node.set_tag(std::move(tag->text), std::move(*tag->written));
        else
            node.set_tag(tag ? std::optional<std::string>(std::move(tag->text)) : std::nullopt);
        return true;
    }
};

template <class Tree, class Events = EventSpan>
class BasicComposer {
public:
    using Node = typename Tree::Node;
    using Entry = typename Tree::Entry;
    using Result = std::expected<std::vector<Node>, walk::WalkError>;

    // Without raw texts the tree is read for its values, which copy what every alias
    // names: that road is held to the alias budget the plain road keeps. The round-trip
    // tree keeps aliases as aliases; its anchor table bounds what it copies.
    BasicComposer(Events events, std::string_view text, Tree& tree, bool keep_raw = true)
        : events_(std::move(events)), text_(text), tree_(tree), keep_raw_(keep_raw), bound_aliases_(!keep_raw) {}

    // Every document gives a root, an empty explicit one ("---" and nothing) a Null
    // root: root i is document i on every road.
    Result compose_stream() {
        std::vector<Node> roots;
        std::vector<std::string> pending_directives;
        while (have(cursor_)) {
            // A copy: composing the document moves the events on.
            const Event ev = events_[cursor_];
            switch (ev.kind) {
                case EventKind::StreamStart:
                case EventKind::StreamEnd:
                    ++cursor_;
                    break;
                case EventKind::Directive: {
                    // The rules every road reads directives and tag handles by; the
                    // tags themselves stay as written.
                    const std::size_t first = cursor_;
                    // The run of directives and the event after it, all at hand at once.
                    std::size_t last = cursor_;
                    while (have(last + 1) && events_[last].kind == EventKind::Directive) ++last;
                    std::size_t read = 0;
                    auto failure = walk::read_directives(events_.from(first), read, handles_);
                    cursor_ = first + read;
                    if (failure) return std::unexpected(std::move(*failure));
                    for (std::size_t i = first; i < cursor_; ++i) pending_directives.emplace_back(events_[i].text());
                    break;
                }
                case EventKind::DocumentStart: {
                    ++cursor_;
                    forget_anchors();
                    auto node = compose_node_guarded(false);
                    if (error_) return std::unexpected(std::move(*error_));
                    if (node) {
                        node->explicit_start = true;
                        node->set_directives(std::move(pending_directives));
                        roots.push_back(std::move(*node));
                        pending_directives.clear();
                    } else {
                        Node root = Node::null_at(ev.span());
                        root.explicit_start = true;
                        root.set_directives(std::move(pending_directives));
                        roots.push_back(std::move(root));
                        pending_directives.clear();
                    }
                    if (!trailing_check()) return std::unexpected(std::move(*error_));
                    handles_.clear();
                    if (at(EventKind::DocumentEnd)) ++cursor_;
                    break;
                }
                default: {
                    forget_anchors();
                    std::size_t start = cursor_;
                    auto node = compose_node_guarded(false);
                    if (error_) return std::unexpected(std::move(*error_));
                    if (node) {
                        node->explicit_start = !pending_directives.empty();
                        node->set_directives(std::move(pending_directives));
                        pending_directives.clear();
                        roots.push_back(std::move(*node));
                        if (!trailing_check()) return std::unexpected(std::move(*error_));
                    }
                    handles_.clear();
                    if (cursor_ == start) ++cursor_;
                    break;
                }
            }
        }
        return roots;
    }

    // The deepest nesting met so far, counted as the depth limit counts it.
    std::size_t deepest() const noexcept { return deepest_; }
    // The nodes the aliases met so far stand for, about as the plain road counts the
    // copies it makes of them.
    std::uint64_t alias_nodes() const noexcept { return alias_nodes_; }
    const Events& events() const noexcept { return events_; }

private:
    bool have(std::size_t index) { return events_.have(index, cursor_); }
    bool at(EventKind k) { return have(cursor_) && events_[cursor_].kind == k; }

    // A document's root ends it: only a marker, a directive or the end of the
    // stream may follow, as every other road requires.
    bool trailing_check() {
        if (!have(cursor_) || walk::may_follow_root(events_[cursor_].kind)) return true;
        fail(walk::trailing_content_at(events_[cursor_].span()));
        return false;
    }

    void forget_anchors() {
        anchors_.clear();
        open_anchors_.clear();
    }

    void fail(walk::WalkError failure) {
        if (!error_) error_ = std::move(failure);
    }
    void fail(std::string_view message, const Span& span) { fail(walk::WalkError{std::string(message), span}); }
    // The tree wants no more: composing unwinds as after a failure, whose record
    // tells the caller nothing (the tree knows why it stopped).
    void stop() {
        if (!error_) error_ = walk::WalkError{std::string(), Span{}};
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

    // Tags stay as written, but for "!!x" in a document whose %TAG gives "!!" another
    // prefix: that is no standard tag, so the node keeps it in its long verbatim form,
    // which every later reader takes for what it is (and writes it as it was written).
    NodeTag tag_as_read(const Event& ev) {
        if (!ev.text().starts_with("!!") || !walk::redefines_standard_handle(handles_))
            return {std::string(ev.text()), std::nullopt};
        std::string expanded;
        walk::expand_tag(ev, handles_, expanded);  // "!!" is no named handle: nothing to refuse
        return {"!<" + expanded + ">", std::string(ev.text())};
    }

    std::optional<Node> compose_node_guarded(bool allow_indentless) {
        ++depth_;
        struct Lower {
            std::size_t& d;
            ~Lower() { --d; }
        } lower{depth_};
        deepest_ = std::max(deepest_, depth_);
        if (depth_ > limits::max_depth) {
            fail(walk::too_deep_at(have(cursor_) ? events_[cursor_].span() : Span{}));
            return std::nullopt;
        }
        // A scalar nests nothing: the stack is checked for nodes that may go deeper.
        if (have(cursor_) && events_[cursor_].kind == EventKind::Scalar) return compose_node(allow_indentless);
        return guarded([&] { return compose_node(allow_indentless); });
    }

    std::optional<Node> compose_node(bool allow_indentless) {
        const std::uint64_t before = made_;
        while (have(cursor_)) {
            const Event& ev = events_[cursor_];
            if (ev.kind == EventKind::Tag) {
                if (auto failure = walk::check_tag_handle(ev.text(), ev.span(), handles_)) {
                    fail(std::move(*failure));
                    return std::nullopt;
                }
                pending_tag_ = tag_as_read(ev);
            } else if (ev.kind == EventKind::Anchor) {
                if (pending_anchor_) {
                    fail(walk::messages::two_anchors, ev.span());
                    return std::nullopt;
                }
                pending_anchor_ = std::string(ev.text());
            } else {
                break;
            }
            ++cursor_;
        }
        // The properties belong to this node and to none of its children.
        std::optional<NodeTag> tag = std::move(pending_tag_);
        std::optional<std::string> anchor = std::move(pending_anchor_);
        pending_tag_.reset();
        pending_anchor_.reset();
        if (!have(cursor_)) return std::nullopt;

        const Event& ev = events_[cursor_];
        Node node;
        switch (ev.kind) {
            case EventKind::MappingStart: {
                bool flow = ev.flow();
                Span span = ev.span();
                ++cursor_;
                if (anchor) open_anchors_.open(*anchor);
                auto entries = compose_mapping(flow);
                if (error_) return std::nullopt;
                if (anchor) open_anchors_.close();
                node = Node::mapping(std::move(entries), flow ? CollectionStyle::Flow : CollectionStyle::Block);
                node.span = span;
                set_collection_end(node);
                break;
            }
            case EventKind::SequenceStart: {
                bool flow = ev.flow();
                Span span = ev.span();
                ++cursor_;
                if (anchor) open_anchors_.open(*anchor);
                auto items = compose_sequence(flow);
                if (error_) return std::nullopt;
                if (anchor) open_anchors_.close();
                node = Node::sequence(std::move(items), flow ? CollectionStyle::Flow : CollectionStyle::Block);
                node.span = span;
                set_collection_end(node);
                break;
            }
            case EventKind::SequenceEntry:
                if (!allow_indentless) return null_for_properties(std::move(anchor), std::move(tag), ev);
                {
                    Span span = ev.span();
                    if (anchor) open_anchors_.open(*anchor);
                    auto items = compose_indentless_sequence();
                    if (error_) return std::nullopt;
                    if (anchor) open_anchors_.close();
                    node = Node::sequence(std::move(items));
                    node.span = span;
                    set_collection_end(node);
                }
                break;
            case EventKind::Scalar:
                return compose_scalar(ev, anchor, tag);
            case EventKind::Alias: {
                if (anchor || tag) {
                    fail(walk::messages::alias_with_properties, ev.span());
                    return std::nullopt;
                }
                auto named = anchors_.find(ev.text());
                if (named == anchors_.end()) {
                    fail(open_anchors_.missing(ev.text(), ev.span()));
                    return std::nullopt;
                }
                made_ = walk::add_alias_nodes(made_, named->second);
                if (auto failure = walk::charge_alias(alias_nodes_, named->second, ev.span());
                    failure && bound_aliases_) {
                    fail(std::move(*failure));
                    return std::nullopt;
                }
                node = Node::alias(std::string(ev.text()));
                node.span = ev.span();
                node.end_at_start();
                ++cursor_;
                break;
            }
            case EventKind::StreamStart:
            case EventKind::Directive:
                // Stray stream-level events: skip them; properties seen so far are dropped.
                ++cursor_;
                return compose_node_guarded(allow_indentless);
            default:
                // Not consumed. A "," lands here too: it ends an empty node (a lone anchor
                // or tag makes a Null) and is left to the collection that owns it.
                return null_for_properties(std::move(anchor), std::move(tag), ev);
        }
        if (node.kind() != NodeKind::Alias) ++made_;
        // Registered after the content: an alias inside a node to its own anchor is unknown.
        if (anchor) anchors_.insert_or_assign(*anchor, made_ - before);
        if (!tree_.finish(node, std::move(anchor), std::move(tag))) stop();
        return node;
    }

    // The commonest node, made in the place it is returned from.
    std::optional<Node> compose_scalar(const Event& ev, std::optional<std::string>& anchor,
                                       std::optional<NodeTag>& tag) {
        std::optional<Node> made(tree_.scalar(ev));
        Node& node = *made;
        node.span = ev.span();
        std::uint64_t end = ev.end_offset();
        ++cursor_;
        set_scalar_end(node, end);
        auto style = node.scalar_style();
        if (keep_raw_ && (style == ScalarStyle::Literal || style == ScalarStyle::Folded) && node.span.offset < end &&
            end <= text_.size()) {
            node.set_raw(std::string(text_.substr(node.span.offset, end - node.span.offset)));
        }
        // Registered after the content, as for every node.
        ++made_;
        if (anchor) anchors_.insert_or_assign(*anchor, std::uint64_t{1});
        if (!tree_.finish(node, std::move(anchor), std::move(tag))) stop();
        return made;
    }

    // An entry's key and value moved once, into their place on the entry stack; an
    // absent one is an empty node.
    void push_entry(std::vector<Entry>& entries, std::optional<Node>& key, std::optional<Node>& value) {
        if (!key) {
            key.emplace();
            ++made_;
        }
        if (!value) {
            value.emplace();
            ++made_;
        }
        entries.emplace_back(std::move(*key), std::move(*value));
    }

    std::optional<Node> null_for_properties(std::optional<std::string> anchor, std::optional<NodeTag> tag,
                                            const Event& ev) {
        if (!anchor && !tag) return std::nullopt;
        Node node = Node::null_at(ev.span());
        ++made_;
        if (anchor) anchors_.insert_or_assign(*anchor, std::uint64_t{1});
        if (!tree_.finish(node, std::move(anchor), std::move(tag))) stop();
        return node;
    }

    // Children are gathered on shared stacks and moved into a vector of exactly their
    // number when the collection ends: one allocation per collection, no slack.
    template <class T>
    static std::vector<T> take_from(std::vector<T>& stack, std::size_t base) {
        // The outermost collection on the stack takes the stack itself: for one huge
        // collection this saves a second copy of all its children.
        if (base == 0) return std::exchange(stack, {});
        std::vector<T> out;
        out.reserve(stack.size() - base);
        for (std::size_t i = base; i < stack.size(); ++i) out.push_back(std::move(stack[i]));
        stack.resize(base);
        return out;
    }
    std::vector<Entry> take_entries(std::size_t base) { return take_from(entry_stack_, base); }
    std::vector<Node> take_items(std::size_t base) { return take_from(item_stack_, base); }

    std::vector<Entry> compose_mapping(bool flow) {
        const std::size_t base = entry_stack_.size();
        compose_mapping_body(flow);
        return error_ ? std::vector<Entry>{} : take_entries(base);
    }

    // Leaves the entries on the entry stack.
    void compose_mapping_body(bool flow) {
        auto& entries = entry_stack_;
        while (!error_ && have(cursor_)) {
            const Event& ev = events_[cursor_];
            switch (ev.kind) {
                case EventKind::FlowEntry:
                    ++cursor_;
                    continue;
                case EventKind::MappingEnd:
                case EventKind::BlockEnd:
                    ++cursor_;
                    return;
                case EventKind::StreamEnd:
                case EventKind::DocumentStart:
                case EventKind::DocumentEnd:
                    return;
                case EventKind::Key: {
                    bool is_explicit = ev.explicit_key();
                    ++cursor_;
                    // An explicit key may be a run of "-" entries at the "?"'s own column.
                    auto key = compose_node_guarded(is_explicit);
                    if (error_) return;
                    if (at(EventKind::Value)) ++cursor_;
                    auto value = compose_node_guarded(true);
                    if (error_) return;
                    push_entry(entries, key, value);
                    entries.back().key.explicit_key = is_explicit;
                    continue;
                }
                default:
                    break;
            }
            // An entry without a key event.
            const std::size_t first = cursor_;
            const EventKind first_kind = ev.kind;
            const Span first_span = ev.span();
            if (!flow) {
                auto have_event = [&](std::size_t i) { return have(i); };
                auto event_at = [&](std::size_t i) -> const Event& { return events_[i]; };
                if (const Event* e = walk::block_collection_key(first, have_event, event_at)) {
                    fail(walk::messages::block_collection_key, e->span());
                    return;
                }
            }
            auto key = compose_node_guarded(false);
            if (error_) return;
            const bool has_value = at(EventKind::Value);
            if (!has_value && !flow && first_kind == EventKind::Scalar) {
                fail(walk::messages::missing_colon, first_span);
                return;
            }
            if (has_value) ++cursor_;
            std::optional<Node> value = has_value ? compose_node_guarded(true) : std::nullopt;
            if (error_) return;
            push_entry(entries, key, value);
            if (cursor_ == first || !have(cursor_)) return;
        }
        return;
    }

    // One "-" entry: an empty item is a Null at the dash; the pad and compact flags
    // remember how the item stood next to its dash.
    void compose_dash_item(std::vector<Node>& items) {
        const Event dash = events_[cursor_];  // a copy: the item moves the events on
        ++cursor_;
        if (have(cursor_)) {
            EventKind k = events_[cursor_].kind;
            if (walk::ends_empty_item(k)) {
                items.push_back(Node::null_at(dash.span()));
                return;
            }
        }
        auto item = compose_node_guarded(false);
        if (error_ || !item) return;
        const bool same_line = item->span.line == dash.line();
        const NodeKind k = item->kind();
        if ((k == NodeKind::Scalar || k == NodeKind::Alias ||
             (item->is_collection() && item->style == CollectionStyle::Flow)) &&
            same_line && item->span.column > dash.column() && !item->anchor() && !item->tag()) {
            item->comments.value_pad = item->span.column - dash.column() - 1;
        }
        if (k == NodeKind::Sequence && item->style == CollectionStyle::Block && same_line)
            item->comments.compact = true;
        items.push_back(std::move(*item));
    }

    std::vector<Node> compose_sequence(bool flow) {
        const std::size_t base = item_stack_.size();
        compose_sequence_body(flow);
        return error_ ? std::vector<Node>{} : take_items(base);
    }

    void compose_sequence_body(bool flow) {
        auto& items = item_stack_;
        while (!error_ && have(cursor_)) {
            const Event& ev = events_[cursor_];
            switch (ev.kind) {
                case EventKind::SequenceEntry:
                    compose_dash_item(items);
                    continue;
                case EventKind::FlowEntry: {
                    ++cursor_;
                    auto item = compose_flow_entry(flow);
                    if (item) items.push_back(std::move(*item));
                    continue;
                }
                case EventKind::StreamEnd:
                case EventKind::DocumentStart:
                case EventKind::DocumentEnd:
                    return;
                case EventKind::MappingEnd:
                case EventKind::SequenceEnd:
                case EventKind::BlockEnd:
                    ++cursor_;
                    return;
                default: {
                    const std::size_t start = cursor_;
                    auto item = compose_flow_entry(flow);
                    if (!item) return;
                    items.push_back(std::move(*item));
                    if (cursor_ == start || !have(cursor_)) return;
                }
            }
        }
        return;
    }

    std::vector<Node> compose_indentless_sequence() {
        const std::size_t base = item_stack_.size();
        while (!error_ && at(EventKind::SequenceEntry)) compose_dash_item(item_stack_);
        if (!error_ && at(EventKind::MappingEnd)) ++cursor_;
        return error_ ? std::vector<Node>{} : take_items(base);
    }

    Node single_pair(Entry entry, const Span& at) {
        std::vector<Entry> one;
        one.push_back(std::move(entry));
        Node m = Node::mapping(std::move(one), CollectionStyle::Flow);
        m.span = at;
        m.end_at_start();
        if (!tree_.finish(m, std::nullopt, std::nullopt)) stop();
        return m;
    }

    // A flow pair ("[a: b]") is a mapping of its own: what it holds sits one level
    // deeper, so pairs nested in pairs count against the depth limit like brackets do.
    std::optional<Node> compose_in_pair() {
        ++depth_;
        auto node = compose_node_guarded(false);
        --depth_;
        return node;
    }

    std::optional<Node> compose_flow_entry(bool flow) {
        if (flow && at(EventKind::Value)) {
            Span v = events_[cursor_].span();
            ++cursor_;
            auto value = compose_in_pair();
            if (error_) return std::nullopt;
            return single_pair({Node::null_at(v), value ? std::move(*value) : Node::null_at(v)}, v);
        }
        if (flow && at(EventKind::Key)) {
            const Event& k = events_[cursor_];
            Span ks = k.span();
            bool is_explicit = k.explicit_key();
            ++cursor_;
            auto key = compose_in_pair();
            if (error_) return std::nullopt;
            Entry entry{key ? std::move(*key) : Node::null_at(ks), Node()};
            entry.key.explicit_key = is_explicit;
            if (at(EventKind::Value)) ++cursor_;
            auto value = compose_in_pair();
            if (error_) return std::nullopt;
            entry.value = value ? std::move(*value) : Node::null_at(ks);
            return single_pair(std::move(entry), ks);
        }
        auto node = compose_node_guarded(false);
        if (error_ || !node) return std::nullopt;
        if (!flow || !at(EventKind::Value)) return node;
        ++cursor_;
        Span ks = node->span;
        auto value = compose_in_pair();
        if (error_) return std::nullopt;
        return single_pair({std::move(*node), value ? std::move(*value) : Node::null_at(ks)}, ks);
    }

    Events events_;
    std::string_view text_;
    Tree& tree_;
    std::optional<NodeTag> pending_tag_;
    std::optional<std::string> pending_anchor_;
    // Anchor name to the nodes its newest node holds, aliases counted as copies.
    std::unordered_map<std::string, std::uint64_t, TextHash, std::equal_to<>> anchors_;
    std::uint64_t made_ = 0;          // nodes made so far, counted as the plain road counts them
    std::uint64_t alias_nodes_ = 0;   // what the aliases met would add as copies
    walk::OpenAnchors open_anchors_;  // anchors of the collections being composed
    walk::TagHandles handles_;        // the %TAG handles of the document being composed
    std::vector<Node> item_stack_;
    std::vector<Entry> entry_stack_;
    std::size_t cursor_ = 0;
    std::size_t depth_ = 0;
    std::size_t deepest_ = 0;
    std::optional<walk::WalkError> error_;
    bool keep_raw_ = true;  // block scalars keep their source text for rewrites
    bool bound_aliases_ = false;
};

}  // namespace corvane::roundtrip
