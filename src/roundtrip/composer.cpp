// Recursive descent over the event list. Children are moved into their parents, end
// positions come from the children or, for scalars, from counting characters inside
// the scalar only, so a huge one-line document composes in linear time.
#include "roundtrip/composer.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>

#include "common/hash.hpp"
#include "common/limits.hpp"
#include "common/recursion.hpp"
#include "common/text.hpp"
#include "decode/directives.hpp"
#include "roundtrip/messages.hpp"
#include "roundtrip/trivia.hpp"
#include "scanner/event_list.hpp"

namespace corvane::roundtrip {

using scanner::Event;
using scanner::EventKind;

LineIndex::LineIndex(std::string_view text) {
    starts_.reserve(16);
    bool bom = text.size() > 2 && text.substr(0, 3) == "\xEF\xBB\xBF";
    starts_.push_back(bom ? 3 : 0);
    const char* p = text.data();
    std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (p[i] == '\n') {
            starts_.push_back(i + 1);
        } else if (p[i] == '\r') {
            if (i + 1 < n && p[i + 1] == '\n') ++i;  // CRLF counts once
            starts_.push_back(i + 1);
        }
    }
}

std::uint32_t LineIndex::line_of(std::uint64_t offset) const noexcept {
    auto it = std::upper_bound(starts_.begin(), starts_.end(), offset);
    if (it == starts_.begin()) return 0;
    return static_cast<std::uint32_t>(it - starts_.begin() - 1);
}

namespace {

// Characters (UTF-8 sequences) among the bytes [from, to) of the text.
std::uint32_t count_chars(std::string_view text, std::uint64_t from, std::uint64_t to) {
    to = std::min<std::uint64_t>(to, text.size());
    std::uint32_t count = 0;
    for (std::uint64_t i = from; i < to; ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) ++count;
    return count;
}

bool ends_collection(EventKind k) {
    return k == EventKind::MappingEnd || k == EventKind::SequenceEnd || k == EventKind::BlockEnd;
}

class Composer {
public:
    Composer(std::span<const Event> events, std::string_view text) : events_(events), text_(text), lines_(text) {}

    // Every document gives a root, an empty explicit one ("---" and nothing) a Null
    // root: root i is document i on every road.
    ComposeResult compose_stream() {
        std::vector<YamlNode> roots;
        std::vector<std::string> pending_directives;
        const std::size_t n = events_.size();
        while (cursor_ < n) {
            const Event& ev = events_[cursor_];
            switch (ev.kind) {
                case EventKind::StreamStart:
                case EventKind::StreamEnd:
                    ++cursor_;
                    break;
                case EventKind::Directive: {
                    // The rules every road reads directives and tag handles by; the
                    // tags themselves stay as written.
                    const std::size_t first = cursor_;
                    if (auto failure = decode::read_directives(events_, cursor_, handles_))
                        return std::unexpected(ScanError{std::move(failure->message), failure->span});
                    for (std::size_t i = first; i < cursor_; ++i) pending_directives.emplace_back(events_[i].text());
                    break;
                }
                case EventKind::DocumentStart: {
                    ++cursor_;
                    anchors_.clear();
                    auto node = compose_node_guarded(false);
                    if (error_) return std::unexpected(std::move(*error_));
                    if (node) {
                        node->explicit_start = true;
                        node->set_directives(std::move(pending_directives));
                        roots.push_back(std::move(*node));
                        pending_directives.clear();
                    } else {
                        YamlNode root = YamlNode::null_at(ev.span());
                        root.explicit_start = true;
                        root.set_directives(std::move(pending_directives));
                        roots.push_back(std::move(root));
                        pending_directives.clear();
                    }
                    if (!trailing_check()) return std::unexpected(std::move(*error_));
                    handles_.clear();
                    if (cursor_ < n && events_[cursor_].kind == EventKind::DocumentEnd) ++cursor_;
                    break;
                }
                default: {
                    anchors_.clear();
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

private:
    bool at(EventKind k) const { return cursor_ < events_.size() && events_[cursor_].kind == k; }

    // A document's root ends it: only a marker, a directive or the end of the
    // stream may follow, as every other road requires.
    bool trailing_check() {
        if (cursor_ >= events_.size()) return true;
        switch (events_[cursor_].kind) {
            case EventKind::StreamEnd:
            case EventKind::DocumentStart:
            case EventKind::DocumentEnd:
            case EventKind::Directive:
                return true;
            default:
                fail(messages::trailing_content, events_[cursor_].span());
                return false;
        }
    }

    void fail(std::string_view message, const Span& span) {
        if (!error_) error_ = ScanError{std::string(message), span};
    }

    // End of a collection: the furthest end among its children, whose line and column
    // are already known, so nothing is counted again.
    static void end_from_child(YamlNode& node, const YamlNode& child, bool& any) {
        if (!any || child.end_offset > node.end_offset) {
            node.end_offset = child.end_offset;
            node.end_line = child.end_line;
            node.end_column = child.end_column;
            any = true;
        }
    }

    void set_collection_end(YamlNode& node) {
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

    // A scalar's end: counted from the scalar's own start when it ends on the line it
    // starts on, else from the start of its last line, which lies inside the scalar.
    void set_scalar_end(YamlNode& node, std::uint64_t end) {
        node.end_offset = end;
        // Most scalars end on the line they start on: check that before searching.
        std::uint32_t line = node.span.line;
        const bool same_line = line < lines_.line_count() && lines_.line_start(line) <= end &&
                               (line + 1 == lines_.line_count() || end < lines_.line_start(line + 1));
        if (!same_line) line = lines_.line_of(end);
        std::uint64_t start = lines_.line_start(line);
        node.end_line = line;
        if (start <= node.span.offset && line == node.span.line) {
            node.end_column = node.span.column + count_chars(text_, node.span.offset, end);
        } else {
            node.end_column = end > start ? count_chars(text_, start, end) : 0;
        }
    }

    std::optional<YamlNode> compose_node_guarded(bool allow_indentless) {
        ++depth_;
        struct Lower {
            std::size_t& d;
            ~Lower() { --d; }
        } lower{depth_};
        if (depth_ > limits::max_depth) {
            fail(format(messages::max_depth, limits::max_depth),
                 cursor_ < events_.size() ? events_[cursor_].span() : Span{});
            return std::nullopt;
        }
        return guarded([&] { return compose_node(allow_indentless); });
    }

    std::optional<YamlNode> compose_node(bool allow_indentless) {
        const std::size_t n = events_.size();
        while (cursor_ < n) {
            const Event& ev = events_[cursor_];
            if (ev.kind == EventKind::Tag) {
                if (auto failure = decode::check_tag_handle(ev.text(), ev.span(), handles_)) {
                    fail(failure->message, failure->span);
                    return std::nullopt;
                }
                pending_tag_ = std::string(ev.text());
            } else if (ev.kind == EventKind::Anchor) {
                if (pending_anchor_) {
                    fail(messages::two_anchors, ev.span());
                    return std::nullopt;
                }
                pending_anchor_ = std::string(ev.text());
            } else {
                break;
            }
            ++cursor_;
        }
        // The properties belong to this node and to none of its children.
        std::optional<std::string> tag = std::move(pending_tag_);
        std::optional<std::string> anchor = std::move(pending_anchor_);
        pending_tag_.reset();
        pending_anchor_.reset();
        if (cursor_ >= n) return std::nullopt;

        const Event& ev = events_[cursor_];
        YamlNode node;
        switch (ev.kind) {
            case EventKind::MappingStart: {
                bool flow = ev.flow();
                Span span = ev.span();
                ++cursor_;
                auto entries = compose_mapping(flow);
                if (error_) return std::nullopt;
                node = YamlNode::mapping(std::move(entries), flow ? CollectionStyle::Flow : CollectionStyle::Block);
                node.span = span;
                set_collection_end(node);
                break;
            }
            case EventKind::SequenceStart: {
                bool flow = ev.flow();
                Span span = ev.span();
                ++cursor_;
                auto items = compose_sequence(flow);
                if (error_) return std::nullopt;
                node = YamlNode::sequence(std::move(items), flow ? CollectionStyle::Flow : CollectionStyle::Block);
                node.span = span;
                set_collection_end(node);
                break;
            }
            case EventKind::SequenceEntry:
                if (!allow_indentless) return null_for_properties(std::move(anchor), std::move(tag), ev);
                {
                    Span span = ev.span();
                    auto items = compose_indentless_sequence();
                    if (error_) return std::nullopt;
                    node = YamlNode::sequence(std::move(items));
                    node.span = span;
                    set_collection_end(node);
                }
                break;
            case EventKind::Scalar: {
                node = YamlNode::scalar(std::string(ev.text()), ev.style());
                node.span = ev.span();
                std::uint64_t end = ev.end_offset();
                ++cursor_;
                set_scalar_end(node, end);
                auto style = node.scalar_style();
                if ((style == ScalarStyle::Literal || style == ScalarStyle::Folded) && node.span.offset < end &&
                    end <= text_.size()) {
                    node.set_raw(std::string(text_.substr(node.span.offset, end - node.span.offset)));
                }
                break;
            }
            case EventKind::Alias: {
                if (anchor || tag) {
                    fail(messages::alias_with_properties, ev.span());
                    return std::nullopt;
                }
                if (!anchors_.contains(ev.text())) {
                    fail(format(messages::unknown_alias, ev.text()), ev.span());
                    return std::nullopt;
                }
                node = YamlNode::alias(std::string(ev.text()));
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
        if (anchor) {
            // Registered after the content: an alias inside a node to its own anchor is unknown.
            anchors_.insert(*anchor);
        }
        node.set_anchor(std::move(anchor));
        node.set_tag(std::move(tag));
        return node;
    }

    std::optional<YamlNode> null_for_properties(std::optional<std::string> anchor, std::optional<std::string> tag,
                                                const Event& ev) {
        if (!anchor && !tag) return std::nullopt;
        YamlNode node = YamlNode::null_at(ev.span());
        if (anchor) anchors_.insert(*anchor);
        node.set_anchor(std::move(anchor));
        node.set_tag(std::move(tag));
        return node;
    }

    // Children are gathered on shared stacks and moved into a vector of exactly their
    // number when the collection ends: one allocation per collection, no slack.
    std::vector<MappingEntry> take_entries(std::size_t base) {
        // The outermost collection on the stack takes the stack itself: for one huge
        // collection this saves a second copy of all its children.
        if (base == 0) return std::exchange(entry_stack_, {});
        std::vector<MappingEntry> out;
        out.reserve(entry_stack_.size() - base);
        for (std::size_t i = base; i < entry_stack_.size(); ++i) out.push_back(std::move(entry_stack_[i]));
        entry_stack_.resize(base);
        return out;
    }

    std::vector<YamlNode> take_items(std::size_t base) {
        if (base == 0) return std::exchange(item_stack_, {});
        std::vector<YamlNode> out;
        out.reserve(item_stack_.size() - base);
        for (std::size_t i = base; i < item_stack_.size(); ++i) out.push_back(std::move(item_stack_[i]));
        item_stack_.resize(base);
        return out;
    }

    std::vector<MappingEntry> compose_mapping(bool flow) {
        const std::size_t base = entry_stack_.size();
        compose_mapping_body(flow);
        return error_ ? std::vector<MappingEntry>{} : take_entries(base);
    }

    // Leaves the entries on the entry stack.
    void compose_mapping_body(bool flow) {
        auto& entries = entry_stack_;
        const std::size_t n = events_.size();
        while (cursor_ < n && !error_) {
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
                    auto key = compose_node_guarded(false);
                    if (error_) return;
                    MappingEntry entry{key ? std::move(*key) : YamlNode(), YamlNode()};
                    entry.key.explicit_key = is_explicit;
                    if (at(EventKind::Value)) ++cursor_;
                    auto value = compose_node_guarded(true);
                    if (error_) return;
                    if (value) entry.value = std::move(*value);
                    entries.push_back(std::move(entry));
                    continue;
                }
                default:
                    break;
            }
            // An entry without a key event.
            const std::size_t first = cursor_;
            if (!flow) {
                std::size_t i = first;
                while (i < n && (events_[i].kind == EventKind::Tag || events_[i].kind == EventKind::Anchor)) ++i;
                if (i < n) {
                    const Event& e = events_[i];
                    if (((e.kind == EventKind::MappingStart || e.kind == EventKind::SequenceStart) && !e.flow()) ||
                        e.kind == EventKind::SequenceEntry) {
                        fail(messages::block_collection_key, e.span());
                        return;
                    }
                }
            }
            auto key = compose_node_guarded(false);
            if (error_) return;
            MappingEntry entry{key ? std::move(*key) : YamlNode(), YamlNode()};
            if (at(EventKind::Value)) {
                ++cursor_;
                auto value = compose_node_guarded(true);
                if (error_) return;
                if (value) entry.value = std::move(*value);
            } else if (!flow && events_[first].kind == EventKind::Scalar) {
                fail(messages::expected_colon, events_[first].span());
                return;
            }
            entries.push_back(std::move(entry));
            if (cursor_ == first || cursor_ >= n) return;
        }
        return;
    }

    // One "-" entry: an empty item is a Null at the dash; the pad and compact flags
    // remember how the item stood next to its dash.
    void compose_dash_item(std::vector<YamlNode>& items) {
        const Event& dash = events_[cursor_];
        ++cursor_;
        if (cursor_ < events_.size()) {
            EventKind k = events_[cursor_].kind;
            if (ends_collection(k) || k == EventKind::Key || k == EventKind::SequenceEntry) {
                items.push_back(YamlNode::null_at(dash.span()));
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

    std::vector<YamlNode> compose_sequence(bool flow) {
        const std::size_t base = item_stack_.size();
        compose_sequence_body(flow);
        return error_ ? std::vector<YamlNode>{} : take_items(base);
    }

    void compose_sequence_body(bool flow) {
        auto& items = item_stack_;
        const std::size_t n = events_.size();
        while (cursor_ < n && !error_) {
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
                    if (cursor_ == start || cursor_ >= n) return;
                }
            }
        }
        return;
    }

    std::vector<YamlNode> compose_indentless_sequence() {
        const std::size_t base = item_stack_.size();
        while (!error_ && at(EventKind::SequenceEntry)) compose_dash_item(item_stack_);
        if (!error_ && at(EventKind::MappingEnd)) ++cursor_;
        return error_ ? std::vector<YamlNode>{} : take_items(base);
    }

    static YamlNode single_pair(MappingEntry entry, const Span& at) {
        std::vector<MappingEntry> one;
        one.push_back(std::move(entry));
        YamlNode m = YamlNode::mapping(std::move(one), CollectionStyle::Flow);
        m.span = at;
        m.end_at_start();
        return m;
    }

    // A flow pair ("[a: b]") is a mapping of its own: what it holds sits one level
    // deeper, so pairs nested in pairs count against the depth limit like brackets do.
    std::optional<YamlNode> compose_in_pair() {
        ++depth_;
        auto node = compose_node_guarded(false);
        --depth_;
        return node;
    }

    std::optional<YamlNode> compose_flow_entry(bool flow) {
        if (flow && at(EventKind::Value)) {
            Span v = events_[cursor_].span();
            ++cursor_;
            auto value = compose_in_pair();
            if (error_) return std::nullopt;
            return single_pair({YamlNode::null_at(v), value ? std::move(*value) : YamlNode::null_at(v)}, v);
        }
        if (flow && at(EventKind::Key)) {
            const Event& k = events_[cursor_];
            Span ks = k.span();
            bool is_explicit = k.explicit_key();
            ++cursor_;
            auto key = compose_in_pair();
            if (error_) return std::nullopt;
            MappingEntry entry{key ? std::move(*key) : YamlNode::null_at(ks), YamlNode()};
            entry.key.explicit_key = is_explicit;
            if (at(EventKind::Value)) ++cursor_;
            auto value = compose_in_pair();
            if (error_) return std::nullopt;
            entry.value = value ? std::move(*value) : YamlNode::null_at(ks);
            return single_pair(std::move(entry), ks);
        }
        auto node = compose_node_guarded(false);
        if (error_ || !node) return std::nullopt;
        if (!flow || !at(EventKind::Value)) return node;
        ++cursor_;
        Span ks = node->span;
        auto value = compose_in_pair();
        if (error_) return std::nullopt;
        return single_pair({std::move(*node), value ? std::move(*value) : YamlNode::null_at(ks)}, ks);
    }

    std::span<const Event> events_;
    std::string_view text_;
    LineIndex lines_;
    std::optional<std::string> pending_tag_;
    std::optional<std::string> pending_anchor_;
    std::unordered_set<std::string, TextHash, std::equal_to<>> anchors_;
    decode::TagHandles handles_;  // the %TAG handles of the document being composed
    std::vector<YamlNode> item_stack_;
    std::vector<MappingEntry> entry_stack_;
    std::size_t cursor_ = 0;
    std::size_t depth_ = 0;
    std::optional<ScanError> error_;
};

ComposeResult compose_text(std::string_view text, std::uint32_t file_id, bool bom_by_bytes) {
    auto scanned = scanner::scan_events(text, scanner::ScanOptions{true, file_id});
    if (!scanned) return std::unexpected(std::move(scanned.error()));
    auto roots = Composer(scanned->events, text).compose_stream();
    if (!roots) return roots;
    attach_trivia(*roots, scanned->comments, text);
    bool bom = bom_by_bytes ? (text.size() > 2 && text.substr(0, 3) == "\xEF\xBB\xBF") : scanned->has_bom;
    if (!roots->empty() && bom) roots->front().leading_bom = true;
    return roots;
}

}  // namespace

ComposeResult compose_events(std::span<const scanner::Event> events, std::string_view text) {
    return Composer(events, text).compose_stream();
}

ComposeResult parse_roundtrip(std::string_view text) { return compose_text(text, 0, false); }

ComposeResult parse_roundtrip_include(std::string_view text, std::uint32_t file_id) {
    return compose_text(text, file_id, true);
}

ComposeResult parse_roundtrip_all(std::string_view text) { return compose_text(text, 0, false); }

}  // namespace corvane::roundtrip
