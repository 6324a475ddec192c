// The one walk of the node rules: events in, the calls of a builder out. Document
// boundaries and directives, properties, anchors and aliases with their budget,
// the depth limit, keys and the empty nodes the syntax leaves are decided here, once
// for every road; what a node becomes (a value, a round-trip node, an annotated
// object) is the builder's business.
//
// A Builder names `Node` (what it makes of one node, filled through out-parameters)
// and `Mark` (what it keeps while a collection is open), says whether it takes its
// tags expanded (`expanded_tags`) and answers these calls, each returning false to
// stop the walk (the builder knows why). A builder that keeps something per anchor
// names it `Anchored` and answers `anchored(node)`: the walk keeps it in its own
// anchor table and hands it to `alias(event, anchored, out)`, so a name is looked up
// once per alias; other builders answer `alias(event, out)`.
//   scalar(event, props, out)          a scalar, from its event (the cursor is on it)
//   empty(at, props, out)              an empty node standing at `at`
//   absent(out)                        an empty key or value no text stands for
//   alias(event, [anchored,] out)      an alias the walk has found and charged
//   begin_mapping(event, props, depth) / begin_sequence(event, props, depth)
//                                      -> Mark; `event` opens the collection
//   entry(mark, key, value, info)      a pair of the open mapping
//   item(mark, node, info)             an item of the open sequence
//   end_mapping(mark, props, out) / end_sequence(mark, props, out)
//   pair(key, value, at, explicit_key, out)
//                                      a single pair in a flow sequence ("[a: b]")
//   document(root, explicit_start, directives)
//                                      a document's root, with its directives' texts
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/hash.hpp"
#include "common/limits.hpp"
#include "common/recursion.hpp"
#include "common/text.hpp"
#include "resolver/resolve.hpp"
#include "scanner/records.hpp"
#include "walk/directives.hpp"
#include "walk/error.hpp"
#include "walk/events.hpp"
#include "walk/messages.hpp"
#include "walk/rules.hpp"

namespace corvane::walk {

// A node's tag: as readers take it, and as the text spelled it where that differs.
struct NodeTag {
    std::string text;
    std::optional<std::string> written;
};

// The properties written in front of a node.
struct Props {
    // Most nodes have none: only the optionals' flags are set, nothing else is cleared.
    Props() noexcept {}

    // A view of the input text (the scanner never copies a name), which outlives the
    // walk: names cost no allocation, even in a streamed window of events.
    std::optional<std::string_view> anchor;
    std::optional<NodeTag> tag;
    // The tag makes a collection a value of its own, no plain mapping or sequence
    // (told only where complex keys are refused).
    bool tag_boxes_collection = false;
    bool any() const noexcept { return anchor || tag; }
};

// What a mapping entry's call learns besides its two nodes.
struct EntryInfo {
    Span key_span;       // where the key's first event stands
    std::size_t cursor;  // the first event after the entry
    bool explicit_key;   // written after "?"
};

struct WalkOptions {
    // The nodes aliases stand for are charged to limits::max_alias_nodes, counted alike
    // on every road; the round-trip tree, which keeps aliases as references, charges
    // them without being held to the budget.
    bool bound_aliases = true;
    // A mapping or sequence used as a key fails (WalkErrorKind::ComplexKey).
    bool reject_complex_keys = false;
    // The rules tags are read under, for what a tag makes of a collection.
    resolver::ResolveMode mode = resolver::ResolveMode::Yaml12;
};

// What a sequence item's call learns besides its node.
struct ItemInfo {
    const Span* dash;    // the "-" the item follows, if any
    std::size_t cursor;  // the first event after the item
};

enum class Step : std::uint8_t { Node, None, Fail };

template <class Builder, class Events = EventSpan>
class Walk {
public:
    using Node = typename Builder::Node;
    using Mark = typename Builder::Mark;

    Walk(Events events, Builder& builder, WalkOptions options = {})
        : events_(std::move(events)), builder_(builder), options_(options) {}

    // The whole stream, each document's root handed to the builder: the failure that
    // stopped it, if any (with an empty message where the builder stopped it).
    std::optional<WalkError> run() {
        std::vector<std::string> directives;
        bool directives_allowed = true;
        while (have(cursor_)) {
            const scanner::Event& ev = events_[cursor_];
            switch (ev.kind) {
                case scanner::EventKind::StreamStart:
                case scanner::EventKind::StreamEnd:
                    ++cursor_;
                    break;
                case scanner::EventKind::DocumentEnd:
                    ++cursor_;
                    directives_allowed = true;
                    break;
                case scanner::EventKind::Directive: {
                    // A document that did not end with "..." runs on to the next "---":
                    // a directive before that belongs to no document.
                    if (!directives_allowed) return WalkError{std::string(messages::directive_not_allowed), ev.span()};
                    const std::size_t first = cursor_;
                    // The run of directives and the event after it, all at hand at once.
                    std::size_t last = cursor_;
                    while (have(last + 1) && events_[last].kind == scanner::EventKind::Directive) ++last;
                    std::size_t read = 0;
                    auto failure = read_directives(events_.from(first), read, handles_);
                    cursor_ = first + read;
                    if (failure) return failure;
                    for (std::size_t i = first; i < cursor_; ++i) directives.emplace_back(events_[i].text());
                    break;
                }
                case scanner::EventKind::DocumentStart: {
                    const Span start = ev.span();
                    ++cursor_;
                    forget_anchors();
                    Node root;
                    Step s = node_guarded(false, root);
                    if (s == Step::Fail) return std::move(error_);
                    // "---" and nothing after it is a document of its own: an empty root.
                    if (s == Step::None && !make_empty(start, Props{}, root)) return std::move(error_);
                    if (!builder_.document(root, true, directives)) return stopped();
                    directives.clear();
                    if (!trailing_check()) return std::move(error_);
                    handles_.clear();
                    directives_allowed = at(scanner::EventKind::DocumentEnd);
                    if (directives_allowed) ++cursor_;
                    break;
                }
                default: {
                    forget_anchors();
                    const std::size_t start = cursor_;
                    Node root;
                    Step s = node_guarded(false, root);
                    if (s == Step::Fail) return std::move(error_);
                    if (s == Step::Node) {
                        if (!builder_.document(root, !directives.empty(), directives)) return stopped();
                        directives.clear();
                        if (!trailing_check()) return std::move(error_);
                    }
                    handles_.clear();
                    if (cursor_ == start) ++cursor_;
                    directives_allowed = false;
                    break;
                }
            }
        }
        return std::nullopt;
    }

    // What the aliases met so far stand for, in nodes, as the budget counts them.
    std::uint64_t alias_nodes() const noexcept { return alias_nodes_; }
    const Events& events() const noexcept { return events_; }
    Events& events() noexcept { return events_; }
    // The %TAG handles of the document being walked.
    const TagHandles& handles() const noexcept { return handles_; }

private:
    // What a node is to the key rules: a plain mapping or sequence, or anything else.
    enum class Shape : std::uint8_t { Other, Sequence, Mapping };
    // What the builder keeps per anchor, if anything.
    struct Nothing {};
    static constexpr bool keeps_anchored = requires { typename Builder::Anchored; };
    template <class B, bool keeps>
    struct AnchoredOf {
        using type = Nothing;
    };
    template <class B>
    struct AnchoredOf<B, true> {
        using type = typename B::Anchored;
    };
    using BuilderAnchored = typename AnchoredOf<Builder, keeps_anchored>::type;

    // What a node named by an anchor stood for: its nodes, for the alias budget, its
    // shape, which its aliases share, and what the builder made of it.
    struct Anchored {
        std::uint64_t nodes;
        Shape shape;
        [[no_unique_address]] BuilderAnchored value;
    };
    // Keyed by views of the input text, like the names in Props.
    using AnchorTable = std::unordered_map<std::string_view, Anchored, TextHash, std::equal_to<>>;

    // Asked about on every event: kept inline whatever the size of the caller.
    [[gnu::always_inline]] bool have(std::size_t index) { return events_.have(index, cursor_); }
    [[gnu::always_inline]] bool at(scanner::EventKind k) { return have(cursor_) && events_[cursor_].kind == k; }
    Span span_at_cursor() { return have(cursor_) ? events_[cursor_].span() : Span{}; }

    Step fail(WalkError failure) {
        if (!error_) error_ = std::move(failure);
        return Step::Fail;
    }
    Step fail(std::string_view message, const Span& span) { return fail(WalkError{std::string(message), span}); }
    // The builder wants no more: the walk unwinds as after a failure, whose record
    // says nothing (the builder knows why it stopped).
    Step stop() { return fail(WalkError{std::string(), Span{}}); }
    std::optional<WalkError> stopped() {
        stop();
        return std::move(error_);
    }

    // A document's root ends it: only a marker, a directive or the end of the
    // stream may follow.
    bool trailing_check() {
        if (!have(cursor_) || may_follow_root(events_[cursor_].kind)) return true;
        fail(trailing_content_at(events_[cursor_].span()));
        return false;
    }

    void forget_anchors() {
        anchors_.clear();
        open_anchors_.clear();
    }

    // Registered once the node is made: an alias inside a node to its own anchor is
    // not yet known, and the newest definition of a name wins.
    void remember(std::optional<std::string_view> anchor, std::uint64_t nodes, Shape shape, const Node& made) {
        shape_ = shape;
        if (!anchor) return;
        Anchored named{nodes, shape, {}};
        if constexpr (keeps_anchored) named.value = builder_.anchored(made);
        anchors_.insert_or_assign(*anchor, std::move(named));
    }

    // A key whose node (of `shape`) is a plain collection, where those are refused.
    bool complex_key(Shape shape, const Span& at) {
        if (!options_.reject_complex_keys || shape == Shape::Other) return false;
        fail(WalkError{format(messages::complex_key, shape == Shape::Sequence ? "a sequence" : "a mapping"), at,
                       WalkErrorKind::ComplexKey});
        return true;
    }

    // The tag as the builder takes it: expanded under the document's handles, or as
    // written but for "!!x" in a document whose %TAG gives "!!" another prefix: that
    // is no standard tag, so it is kept in its long verbatim form, which every later
    // reader takes for what it is (and which is written back as it was written).
    // The handle was checked before: expanding refuses nothing.
    void read_tag(const scanner::Event& ev, Props& props) {
        NodeTag& tag = props.tag.emplace();
        if constexpr (Builder::expanded_tags) {
            expand_tag(ev, handles_, tag.text);
            if (options_.reject_complex_keys)
                props.tag_boxes_collection = tag_boxes_collection(options_.mode, tag.text);
            return;
        }
        if (!ev.text().starts_with("!!") || !redefines_standard_handle(handles_)) {
            tag.text = std::string(ev.text());
        } else {
            std::string expanded;
            expand_tag(ev, handles_, expanded);
            tag.text = "!<" + expanded + ">";
            tag.written = std::string(ev.text());
        }
        if (options_.reject_complex_keys) {
            std::string expanded;
            expand_tag(ev, handles_, expanded);
            props.tag_boxes_collection = tag_boxes_collection(options_.mode, expanded);
        }
    }

    // Most nodes are scalars without properties: they nest nothing, so only the depth
    // limit applies to them, and they are made where they are met, without a call of
    // the walk's own.
    [[gnu::always_inline]] Step node_guarded(bool allow_indentless, Node& out) {
        if (depth_ < limits::max_depth && have(cursor_) && events_[cursor_].kind == scanner::EventKind::Scalar)
            return bare_scalar(out);
        return nested_node(allow_indentless, out);
    }

    [[gnu::noinline]] Step nested_node(bool allow_indentless, Node& out) {
        ++depth_;
        struct Lower {
            std::size_t& d;
            ~Lower() { --d; }
        } lower{depth_};
        if (depth_ > limits::max_depth) return fail(too_deep_at(span_at_cursor()));
        // The stack is consulted on every eighth level only: a level costs far less
        // than the red zone.
        if (depth_ % 8 != 1) return node(allow_indentless, out);
        return guarded([&] { return node(allow_indentless, out); });
    }

    Step node(bool allow_indentless, Node& out) {
        using scanner::EventKind;
        if (!have(cursor_)) return Step::None;
        const scanner::Event& first = events_[cursor_];
        if (first.kind == EventKind::Scalar) return bare_scalar(out);
        const std::uint64_t before = made_;
        // Most collections carry no property either: they are handed the empty
        // properties kept for bare scalars.
        if (first.kind != EventKind::Tag && first.kind != EventKind::Anchor)
            return content_node(first, allow_indentless, std::move(no_props_), before, out);
        Props props;
        while (have(cursor_)) {
            const scanner::Event& ev = events_[cursor_];
            if (ev.kind == EventKind::Tag) {
                if (auto failure = check_tag_handle(ev.text(), ev.span(), handles_)) return fail(std::move(*failure));
                read_tag(ev, props);  // a later tag replaces an earlier one
            } else if (ev.kind == EventKind::Anchor) {
                if (props.anchor) return fail(messages::two_anchors, ev.span());
                props.anchor = ev.text();
            } else {
                break;
            }
            ++cursor_;
        }
        if (!have(cursor_)) return Step::None;

        return content_node(events_[cursor_], allow_indentless, std::move(props), before, out);
    }

    // The node whose first event past its properties is `ev`.
    Step content_node(const scanner::Event& ev, bool allow_indentless, Props&& props, std::uint64_t before, Node& out) {
        using scanner::EventKind;
        switch (ev.kind) {
            case EventKind::MappingStart:
            case EventKind::SequenceStart: {
                const bool mapping = ev.kind == EventKind::MappingStart;
                const bool flow = ev.flow();
                Mark mark =
                    mapping ? builder_.begin_mapping(ev, props, depth_) : builder_.begin_sequence(ev, props, depth_);
                ++cursor_;
                if (props.anchor) open_anchors_.open(*props.anchor);
                if ((mapping ? mapping_body(flow, mark) : sequence_body(flow, mark)) == Step::Fail) return Step::Fail;
                if (props.anchor) open_anchors_.close();
                return finish_collection(mapping ? Shape::Mapping : Shape::Sequence, mark, std::move(props), before,
                                         out);
            }
            case EventKind::SequenceEntry: {
                if (!allow_indentless) return empty_for_props(std::move(props), ev.span(), out);
                // A run of "-" entries at its key's own column.
                Mark mark = builder_.begin_sequence(ev, props, depth_);
                if (props.anchor) open_anchors_.open(*props.anchor);
                Node item;
                while (at(EventKind::SequenceEntry))
                    if (dash_item(mark, item) == Step::Fail) return Step::Fail;
                if (at(EventKind::MappingEnd)) ++cursor_;
                if (props.anchor) open_anchors_.close();
                return finish_collection(Shape::Sequence, mark, std::move(props), before, out);
            }
            case EventKind::Scalar:
                return scalar(std::move(props), out);
            case EventKind::Alias: {
                if (props.any()) return fail(messages::alias_with_properties, ev.span());
                auto named = anchors_.find(ev.text());
                if (named == anchors_.end()) return fail(open_anchors_.missing(ev.text(), ev.span()));
                // An alias stands for every node of what it names, whether or not the
                // builder copies them.
                made_ = add_alias_nodes(made_, named->second.nodes);
                if (auto failure = charge_alias(alias_nodes_, named->second.nodes, ev.span());
                    failure && options_.bound_aliases)
                    return fail(std::move(*failure));
                shape_ = named->second.shape;
                bool made;
                if constexpr (keeps_anchored)
                    made = builder_.alias(ev, named->second.value, out);
                else
                    made = builder_.alias(ev, out);
                if (!made) return stop();
                ++cursor_;
                return Step::Node;
            }
            case EventKind::StreamStart:
            case EventKind::Directive:
                // Stray stream-level events: skipped; properties seen so far are dropped.
                ++cursor_;
                return node_guarded(allow_indentless, out);
            default:
                // Not consumed. A "," lands here too: it ends an empty node (a lone anchor
                // or tag makes one) and is left to the collection that owns it.
                return empty_for_props(std::move(props), ev.span(), out);
        }
    }

    Step finish_collection(Shape shape, Mark& mark, Props&& props, std::uint64_t before, Node& out) {
        ++made_;
        const std::optional<std::string_view> anchor = props.anchor;
        const Shape seen_as = props.tag_boxes_collection ? Shape::Other : shape;
        const bool made = shape == Shape::Mapping ? builder_.end_mapping(mark, std::move(props), out)
                                                  : builder_.end_sequence(mark, std::move(props), out);
        if (!made) return stop();
        remember(anchor, made_ - before, seen_as, out);
        return Step::Node;
    }

    // A scalar without properties. The builder is handed the empty properties kept for
    // these, which stay empty: a builder takes from properties only what is there.
    [[gnu::always_inline]] Step bare_scalar(Node& out) {
        ++made_;
        shape_ = Shape::Other;
        if (!builder_.scalar(events_[cursor_], std::move(no_props_), out)) return stop();
        ++cursor_;
        return Step::Node;
    }

    Step scalar(Props&& props, Node& out) {
        ++made_;
        const std::optional<std::string_view> anchor = props.anchor;
        if (!builder_.scalar(events_[cursor_], std::move(props), out)) return stop();
        remember(anchor, 1, Shape::Other, out);
        ++cursor_;
        return Step::Node;
    }

    bool make_empty(const Span& at, Props&& props, Node& out) {
        ++made_;
        const std::optional<std::string_view> anchor = props.anchor;
        if (!builder_.empty(at, std::move(props), out)) {
            stop();
            return false;
        }
        remember(anchor, 1, Shape::Other, out);
        return true;
    }

    // No node where properties stand makes an empty one carrying them; with no
    // properties there is no node at all.
    Step empty_for_props(Props&& props, const Span& at, Node& out) {
        if (!props.any()) return Step::None;
        return make_empty(at, std::move(props), out) ? Step::Node : Step::Fail;
    }

    // Where a key or a value must stand: no node is an empty one.
    bool or_absent(Step s, Node& node) {
        if (s != Step::None) return s == Step::Node;
        ++made_;
        shape_ = Shape::Other;
        if (builder_.absent(node)) return true;
        stop();
        return false;
    }

    // The slots a collection's children are made in serve all of them: the builder
    // takes each child away (or it is made afresh over what is left), so a slot is
    // let go once per collection, not once per child.
    Step mapping_body(bool flow, Mark& mark) {
        using scanner::EventKind;
        Node key, value;
        while (have(cursor_)) {
            const scanner::Event& ev = events_[cursor_];
            const EventKind kind = ev.kind;
            // Tested in the order of their frequency: a block mapping is mostly keys,
            // and a chain of tests is better foreseen than a jump through a table.
            if (kind == EventKind::Key) {
                const bool is_explicit = ev.explicit_key();
                const Span key_span = ev.span();
                ++cursor_;
                // An explicit key may be a run of "-" entries at the "?"'s own column.
                if (!or_absent(node_guarded(is_explicit, key), key)) return Step::Fail;
                const Shape key_shape = shape_;
                if (at(EventKind::Value)) ++cursor_;
                if (!or_absent(node_guarded(true, value), value)) return Step::Fail;
                if (complex_key(key_shape, key_span)) return Step::Fail;
                if (!builder_.entry(mark, key, value, EntryInfo{key_span, cursor_, is_explicit})) return stop();
                continue;
            }
            if (kind == EventKind::MappingEnd || kind == EventKind::BlockEnd) {
                ++cursor_;
                return Step::Node;
            }
            if (kind == EventKind::FlowEntry) {
                ++cursor_;
                continue;
            }
            if (kind == EventKind::StreamEnd || kind == EventKind::DocumentStart || kind == EventKind::DocumentEnd)
                return Step::Node;
            // An entry without a key event.
            const std::size_t first = cursor_;
            const EventKind first_kind = ev.kind;
            const Span key_span = ev.span();
            if (!flow) {
                auto have_event = [&](std::size_t i) { return have(i); };
                auto event_at = [&](std::size_t i) -> const scanner::Event& { return events_[i]; };
                if (const scanner::Event* e = block_collection_key(first, have_event, event_at))
                    return fail(messages::block_collection_key, e->span());
            }
            const Step k = node_guarded(false, key);
            if (k == Step::Fail) return Step::Fail;
            const bool has_value = at(EventKind::Value);
            if (!has_value && !flow && first_kind == EventKind::Scalar) return fail(messages::missing_colon, key_span);
            if (!or_absent(k, key)) return Step::Fail;
            const Shape key_shape = shape_;
            if (has_value) ++cursor_;
            if (!or_absent(has_value ? node_guarded(true, value) : Step::None, value)) return Step::Fail;
            if (complex_key(key_shape, key_span)) return Step::Fail;
            if (!builder_.entry(mark, key, value, EntryInfo{key_span, cursor_, false})) return stop();
            if (cursor_ == first || !have(cursor_)) return Step::Node;
        }
        return Step::Node;
    }

    Step sequence_body(bool flow, Mark& mark) {
        using scanner::EventKind;
        Node item;  // see mapping_body
        while (have(cursor_)) {
            // As in mapping_body, a chain of tests, the likeliest first.
            const EventKind kind = events_[cursor_].kind;
            if (kind == EventKind::SequenceEntry) {
                if (dash_item(mark, item) == Step::Fail) return Step::Fail;
                continue;
            }
            if (kind == EventKind::FlowEntry) {
                ++cursor_;
                const Step s = flow_entry(flow, item);
                if (s == Step::Fail) return s;
                if (s == Step::Node && !builder_.item(mark, item, ItemInfo{nullptr, cursor_})) return stop();
                continue;
            }
            if (kind == EventKind::MappingEnd || kind == EventKind::SequenceEnd || kind == EventKind::BlockEnd) {
                ++cursor_;
                return Step::Node;
            }
            if (kind == EventKind::StreamEnd || kind == EventKind::DocumentStart || kind == EventKind::DocumentEnd)
                return Step::Node;
            const std::size_t start = cursor_;
            const Step s = flow_entry(flow, item);
            if (s == Step::Fail) return s;
            if (s == Step::None) return Step::Node;
            if (!builder_.item(mark, item, ItemInfo{nullptr, cursor_})) return stop();
            if (cursor_ == start || !have(cursor_)) return Step::Node;
        }
        return Step::Node;
    }

    // One "-" entry, made in `item`; an empty one is an empty node at the dash.
    Step dash_item(Mark& mark, Node& item) {
        const Span dash = events_[cursor_].span();
        ++cursor_;
        if (have(cursor_) && ends_empty_item(events_[cursor_].kind)) {
            if (!make_empty(dash, Props{}, item)) return Step::Fail;
        } else {
            const Step s = node_guarded(false, item);
            if (s != Step::Node) return s;
        }
        return builder_.item(mark, item, ItemInfo{&dash, cursor_}) ? Step::Node : stop();
    }

    // A flow pair ("[a: b]") is a mapping of its own: what it holds sits one level
    // deeper, so pairs nested in pairs count against the depth limit like brackets do.
    Step in_pair(Node& out) {
        ++depth_;
        const Step s = node_guarded(false, out);
        --depth_;
        return s;
    }

    // Either side of a flow pair that no node stands for is empty at the pair.
    bool pair_side(Step s, const Span& at, Node& node) {
        if (s != Step::None) return s == Step::Node;
        return make_empty(at, Props{}, node);
    }

    Step make_pair(Node& key, Node& value, const Span& at, bool explicit_key, Node& out) {
        ++made_;
        shape_ = Shape::Mapping;
        return builder_.pair(key, value, at, explicit_key, out) ? Step::Node : stop();
    }

    Step flow_entry(bool flow, Node& out) {
        using scanner::EventKind;
        if (flow && at(EventKind::Value)) {
            const Span at_value = events_[cursor_].span();
            ++cursor_;
            Node key, value;
            if (!make_empty(at_value, Props{}, key)) return Step::Fail;
            if (!pair_side(in_pair(value), at_value, value)) return Step::Fail;
            return make_pair(key, value, at_value, false, out);
        }
        if (flow && at(EventKind::Key)) {
            const Span key_span = events_[cursor_].span();
            const bool is_explicit = events_[cursor_].explicit_key();
            ++cursor_;
            Node key, value;
            if (!pair_side(in_pair(key), key_span, key)) return Step::Fail;
            const Shape key_shape = shape_;
            if (at(EventKind::Value)) ++cursor_;
            if (!pair_side(in_pair(value), key_span, value)) return Step::Fail;
            if (complex_key(key_shape, key_span)) return Step::Fail;
            return make_pair(key, value, key_span, is_explicit, out);
        }
        if (!flow) return node_guarded(false, out);
        // Should a ':' follow, the pair stands where its key's content does, past its
        // properties; the key is refused as complex at its first event.
        const Span first = span_at_cursor();
        Span key_span = first;
        for (std::size_t i = cursor_; have(i); ++i)
            if (events_[i].kind != EventKind::Tag && events_[i].kind != EventKind::Anchor) {
                key_span = events_[i].span();
                break;
            }
        const Step s = node_guarded(false, out);
        if (s != Step::Node || !at(EventKind::Value)) return s;
        const Shape key_shape = shape_;
        ++cursor_;
        Node key = std::move(out), value;
        if (!pair_side(in_pair(value), key_span, value)) return Step::Fail;
        if (complex_key(key_shape, first)) return Step::Fail;
        return make_pair(key, value, key_span, false, out);
    }

    Events events_;
    Builder& builder_;
    WalkOptions options_;
    AnchorTable anchors_;            // anchor name to the nodes its newest node stands for
    std::uint64_t made_ = 0;         // nodes made so far, aliases counted as copies
    std::uint64_t alias_nodes_ = 0;  // what the aliases met stand for
    OpenAnchors open_anchors_;       // anchors of the collections being walked
    TagHandles handles_;             // the %TAG handles of the document being walked
    std::size_t cursor_ = 0;
    std::size_t depth_ = 0;

    Shape shape_ = Shape::Other;  // the shape of the node made last
    Props no_props_;              // see bare_scalar
    std::optional<WalkError> error_;
};

}  // namespace corvane::walk
