// The stream decoder. It walks the collected event list with a cursor and builds the
// value tree of each document; every node goes through one depth-checked entry point.
// Anchored values are remembered by reference (their storage does not move while the
// document is built) and copied only when an alias asks, with owned text shared.
#include "decode/decoder.hpp"

#include <iterator>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "common/hash.hpp"
#include "common/hot.hpp"
#include "common/limits.hpp"
#include "common/panic.hpp"
#include "common/recursion.hpp"
#include "common/text.hpp"
#include "decode/building.hpp"
#include "decode/keys.hpp"
#include "decode/merge.hpp"
#include "decode/messages.hpp"
#include "decode/quick_read.hpp"
#include "resolver/tags.hpp"
#include "resolver/timestamp.hpp"
#include "scanner/event_list.hpp"
#include "walk/directives.hpp"
#include "walk/messages.hpp"
#include "walk/rules.hpp"

namespace corvane::decode {

using resolver::ResolvedKind;
using resolver::ResolveMode;
using scanner::Event;
using scanner::EventKind;
using scanner::ScalarStyle;

namespace {

constexpr std::string_view yaml_prefix = "tag:yaml.org,2002:";
// Root entries are handed to a feed about this many events at a time: few hand-overs,
// and a batch's tree still fits in the cache when it is read back.
constexpr std::size_t feed_batch_events = 4096;
const std::optional<std::string> no_tag;

// A decoded node and the number of value nodes in it (for the alias budget).
struct Node {
    YamlValue value;
    std::uint64_t count = 0;
};

enum class Step : std::uint8_t { Node, None, Fail };

// What an anchor remembers: scalars by value (cheap: text is shared), collections by
// the storage of their children, which stays put while the document is decoded.
struct AnchorEntry {
    ValueKind kind = ValueKind::Null;
    YamlValue scalar;
    const YamlValue* items = nullptr;
    const YamlPair* pairs = nullptr;
    const TaggedValue* box = nullptr;
    std::size_t size = 0;
    std::uint64_t count = 1;

    static AnchorEntry of(const YamlValue& v, std::uint64_t count) {
        AnchorEntry e;
        e.kind = v.kind();
        e.count = count;
        switch (v.kind()) {
            case ValueKind::Sequence:
                e.items = v.items().data();
                e.size = v.items().size();
                break;
            case ValueKind::Mapping:
                e.pairs = v.pairs().data();
                e.size = v.pairs().size();
                break;
            case ValueKind::Tagged:
                e.box = &v.tagged();
                break;
            default:
                e.scalar = v.clone();
                break;
        }
        return e;
    }

    YamlValue copy() const {
        switch (kind) {
            case ValueKind::Sequence: {
                std::vector<YamlValue> out;
                out.reserve(size);
                for (std::size_t i = 0; i < size; ++i) out.push_back(items[i].clone());
                return YamlValue::make_sequence(std::move(out));
            }
            case ValueKind::Mapping: {
                std::vector<YamlPair> out;
                out.reserve(size);
                for (std::size_t i = 0; i < size; ++i) out.push_back({pairs[i].key.clone(), pairs[i].value.clone()});
                return YamlValue::make_mapping(std::move(out));
            }
            case ValueKind::Tagged:
                return YamlValue::make_tagged(box->tag, box->inner.clone());
            default:
                return scalar.clone();
        }
    }
};

using AnchorMap = std::unordered_map<std::string, AnchorEntry, TextHash, std::equal_to<>>;
using FingerprintSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

class Decoder {
public:
    // Over a whole list.
    Decoder(scanner::EventVector& events, ResolveMode mode, const DecodeFlags& flags)
        : ev_(&events), limit_(events.size()), mode_(mode), flags_(flags) {}
    // Over a stream: events are taken as the scan makes them final.
    Decoder(scanner::EventStream& stream, ResolveMode mode, const DecodeFlags& flags)
        : ev_(&stream.window()), stream_(&stream), mode_(mode), flags_(flags) {}

    // The first root's entries go to `feed`; the region, if any, is where their
    // collections live, made free again once they are handed over.
    // `already_fed`: the feed holds entries handed over before this decoder ran, so
    // a merge key of the root comes too late, as after a batch of its own.
    void feed_root(RootFeed* feed, detail::NodeRegion* region, bool already_fed = false) noexcept {
        feed_ = feed;
        region_ = region;
        fed_ = already_fed;
    }

    std::expected<DecodeOutput, DecodeFailure> run();
    // Streamed: the stream's second document (single_document), once every event was seen.
    std::optional<Span> second_document() const noexcept { return second_document_; }
    // Streamed: scans the rest of the text, still watching for a second document.
    bool finish_stream() {
        while (pull_more()) {
        }
        return !stream_->error();
    }

private:
    // Events are numbered from the start of the stream; the window holds those from base_.
    bool have(std::size_t index) { return index < limit_ || (stream_ && pull(index)); }
    Event& at(std::size_t index) noexcept { return (*ev_)[index - base_]; }
    bool at_end() { return !have(cursor_); }
    Event& current() noexcept { return at(cursor_); }
    bool current_is(EventKind k) { return have(cursor_) && at(cursor_).kind == k; }
    // Off the fast path: most checks find the event already there.
    [[gnu::noinline]] bool pull(std::size_t index) {
        while (index >= limit_)
            if (!pull_more()) return false;
        return true;
    }
    bool pull_more() {
        const std::size_t seen = limit_;
        if (!stream_->advance(std::min(cursor_, limit_))) return false;
        base_ = stream_->base();
        limit_ = stream_->settled_end();
        if (flags_.single_document && !second_document_)
            for (std::size_t i = seen; i < limit_; ++i)
                if (watch_.feed(at(i))) {
                    second_document_ = at(i).span();
                    break;
                }
        return true;
    }

    Step fail(std::string message, const Span& span, DecodeErrorKind kind = DecodeErrorKind::Parse) {
        failure_ = DecodeFailure{std::move(message), span, kind};
        return Step::Fail;
    }
    Span span_at_cursor() { return at_end() ? Span{} : current().span(); }

    bool run_directives();
    bool trailing_check();
    void reset_document() {
        anchors_.clear();
        tag_handles_.clear();
        open_anchors_.clear();
    }

    Step decode_node_guarded(bool mapping_value, Node& out);
    Step decode_node(bool mapping_value, Node& out);
    Step decode_scalar(const std::optional<std::string>& tag, Node& out);
    Step decode_mapping(bool flow, Node& out);
    Step decode_sequence(bool flow, Node& out);
    Step decode_flow_pair(bool flow, Node& out);
    Step decode_entry_sequence(Node& out);
    // Decodes a node where one must stand: no node gives Null.
    Step decode_or_null(bool mapping_value, Node& out) {
        Step s = decode_node_guarded(mapping_value, out);
        if (s == Step::None) {
            out = Node{YamlValue(), 1};
            return Step::Node;
        }
        return s;
    }

    // A flow pair ("[a: b]") is a mapping of its own: what it holds sits one level
    // deeper, so pairs nested in pairs count against the depth limit like brackets do.
    Step decode_in_pair(Node& out) {
        if (depth_ >= limits::max_depth)
            return fail(format(walk::messages::max_depth, limits::max_depth), span_at_cursor());
        ++depth_;
        Step s = decode_or_null(false, out);
        --depth_;
        return s;
    }

    bool expand_tag(const Event& e, std::string& out);
    // Whether a node keeps its tag in the tree: custom tags; in the compatible mode also
    // the standard tags built into values of their own, but not "!" on a scalar.
    bool keeps_tag(std::string_view tag, bool scalar_node) const noexcept {
        if (mode_ == ResolveMode::Yaml11Compat && resolver::constructed_tag(tag) != resolver::ConstructedTag::None)
            return true;
        return is_handed_tag(mode_, tag, scalar_node);
    }
    // Keys are compared, merged and hashed by value: they never refer to a box.
    void unshare_key(YamlValue& key) const {
        if (flags_.share_anchors && key.kind() >= ValueKind::Sequence) key = key.expanded();
    }
    bool check_alias_budget(std::uint64_t count, const Span& span);
    bool hand_over(std::size_t base, bool mapping);
    bool check_complex(const YamlValue& key, const Span& span);
    bool check_duplicate_key(FingerprintSet& seen, const YamlValue& key, const Span& span);

    std::vector<YamlPair> pair_stack_;
    std::vector<YamlValue> item_stack_;

    RootFeed* feed_ = nullptr;  // cleared once what comes may refer to what went
    detail::NodeRegion* region_ = nullptr;
    bool feed_next_ = false;      // the collection about to be decoded is the fed root
    bool fed_ = false;            // entries were handed over
    std::size_t fed_cursor_ = 0;  // where the last batch ended

    scanner::EventVector* ev_;
    scanner::EventStream* stream_ = nullptr;
    std::size_t base_ = 0;
    std::size_t limit_ = 0;  // events before this are final (all of a whole list)
    SecondDocumentWatch watch_;
    std::optional<Span> second_document_;
    ResolveMode mode_;
    DecodeFlags flags_;
    std::size_t cursor_ = 0;
    std::size_t depth_ = 0;
    std::uint64_t alias_total_ = 0;
    bool merge_seen_ = false;
    AnchorMap anchors_;
    walk::TagHandles tag_handles_;
    walk::OpenAnchors open_anchors_;  // anchors of the collections being decoded
    std::vector<std::string> warnings_;
    DecodeFailure failure_;
};

std::expected<DecodeOutput, DecodeFailure> Decoder::run() {
    DecodeOutput out;
    if (flags_.single_document && !stream_) {
        if (auto second = second_document_start(*ev_))
            return std::unexpected(
                DecodeFailure{std::string(messages::second_document), *second, DecodeErrorKind::Parse});
    }
    bool directives_allowed = true;
    while (!at_end()) {
        Event& e = current();
        switch (e.kind) {
            case EventKind::StreamStart:
            case EventKind::StreamEnd:
                ++cursor_;
                continue;
            case EventKind::DocumentEnd:
                ++cursor_;
                directives_allowed = true;
                continue;
            case EventKind::Directive:
                if (!directives_allowed)
                    return std::unexpected(DecodeFailure{std::string(walk::messages::directive_not_allowed), e.span(),
                                                         DecodeErrorKind::Parse});
                if (!run_directives()) return std::unexpected(std::move(failure_));
                continue;
            case EventKind::DocumentStart: {
                ++cursor_;
                Node root;
                Step s = decode_or_null(false, root);
                feed_ = nullptr;
                if (s == Step::Fail) return std::unexpected(std::move(failure_));
                out.documents.push_back(std::move(root.value));
                if (!trailing_check()) return std::unexpected(std::move(failure_));
                reset_document();
                if (current_is(EventKind::DocumentEnd)) {
                    ++cursor_;
                    directives_allowed = true;
                } else {
                    directives_allowed = false;
                }
                continue;
            }
            default: {
                std::size_t start = cursor_;
                Node root;
                Step s = decode_node_guarded(false, root);
                if (s == Step::Node) feed_ = nullptr;
                if (s == Step::Fail) return std::unexpected(std::move(failure_));
                if (s == Step::Node) {
                    out.documents.push_back(std::move(root.value));
                    if (!trailing_check()) return std::unexpected(std::move(failure_));
                }
                reset_document();
                if (cursor_ == start) ++cursor_;
                directives_allowed = false;
                continue;
            }
        }
    }
    if (merge_seen_)
        for (auto& doc : out.documents) guarded([&] { resolve_merge_keys(doc, mode_ == ResolveMode::Yaml11Compat); });
    out.warnings = std::move(warnings_);
    return out;
}

bool Decoder::run_directives() {
    // Events are looked at one by one: the window may move when the next is pulled.
    walk::DirectiveReader reader(tag_handles_);
    while (current_is(EventKind::Directive)) {
        if (auto failure = reader.directive(current())) {
            fail(std::move(failure->message), failure->span);
            return false;
        }
        ++cursor_;
    }
    if (auto failure = reader.end(at_end() ? nullptr : &current())) {
        fail(std::move(failure->message), failure->span);
        return false;
    }
    return true;
}

bool Decoder::trailing_check() {
    if (at_end() || walk::may_follow_root(current().kind)) return true;
    fail(std::string(walk::messages::trailing_content), current().span());
    return false;
}

Step Decoder::decode_node_guarded(bool mapping_value, Node& out) {
    // A scalar without properties nests nothing: only the depth limit applies to it.
    if (depth_ < limits::max_depth && current_is(EventKind::Scalar)) return decode_scalar(no_tag, out);
    ++depth_;
    if (depth_ > limits::max_depth) {
        --depth_;
        return fail(format(walk::messages::max_depth, limits::max_depth), span_at_cursor());
    }
    // A feed runs its owner's code, which must not find itself on a segment of ours.
    if (depth_ == 1 && feed_ != nullptr && stack_is_low()) feed_ = nullptr;
    // The stack is consulted on every eighth level only: a level costs far less than the red zone.
    Step s =
        (depth_ % 8 == 1) ? guarded([&] { return decode_node(mapping_value, out); }) : decode_node(mapping_value, out);
    --depth_;
    return s;
}

bool Decoder::expand_tag(const Event& e, std::string& out) {
    if (auto failure = walk::expand_tag(e, tag_handles_, out)) {
        fail(std::move(failure->message), failure->span);
        return false;
    }
    return true;
}

bool Decoder::check_alias_budget(std::uint64_t count, const Span& span) {
    if (auto failure = walk::charge_alias(alias_total_, count, span)) {
        fail(std::move(failure->message), failure->span);
        return false;
    }
    return true;
}

Step Decoder::decode_node(bool mapping_value, Node& out) {
    if (at_end()) return Step::None;
    // Most nodes are scalars without properties: nothing to expand, tag or record.
    if (current().kind == EventKind::Scalar) return decode_scalar(no_tag, out);
    std::optional<std::string_view> anchor;
    std::optional<std::string> tag;
    while (!at_end() && (current().kind == EventKind::Anchor || current().kind == EventKind::Tag)) {
        Event& e = current();
        if (e.kind == EventKind::Anchor) {
            if (anchor) return fail(std::string(walk::messages::two_anchors), e.span());
            anchor = e.text();
        } else {
            std::string expanded;
            if (!expand_tag(e, expanded)) return Step::Fail;
            tag = std::move(expanded);  // a later tag replaces an earlier one
        }
        ++cursor_;
    }

    bool have = false;         // `out` holds the node
    bool scalar_node = false;  // and it was read from a scalar (or an empty node)
    if (at_end()) {
        // An anchor alone still stands for a node: an empty one.
        if (!anchor) return Step::None;
        out = Node{YamlValue(), 1};
        have = true;
    }

    if (!have && tag) {
        EventKind k = current().kind;
        if (k != EventKind::MappingStart && k != EventKind::SequenceStart && k != EventKind::Scalar &&
            k != EventKind::Alias) {
            // An empty node with a tag: the tag decides what the empty text means.
            if (mapping_value && k == EventKind::SequenceEntry) {
                if (anchor) open_anchors_.open(*anchor);
                if (decode_entry_sequence(out) == Step::Fail) return Step::Fail;
                if (anchor) open_anchors_.close();
            } else {
                scalar_node = true;
                auto r = *tag == merge_tag
                             ? resolver::ResolvedScalar::merge()
                             : resolver::resolve_scalar(mode_, "", ScalarStyle::Plain, std::string_view(*tag));
                switch (r.kind) {
                    case ResolvedKind::Null:
                        out = Node{YamlValue(), 1};
                        break;
                    case ResolvedKind::Bool:
                        out = Node{YamlValue::make_bool(r.boolean), 1};
                        break;
                    case ResolvedKind::Int:
                        out = Node{YamlValue::make_int(r.integer), 1};
                        break;
                    case ResolvedKind::Float:
                        out = Node{YamlValue::make_float(r.floating), 1};
                        break;
                    case ResolvedKind::BigInt:
                    case ResolvedKind::Str:
                        out = Node{YamlValue::make_string(Text()), 1};
                        break;
                    case ResolvedKind::Merge:
                        out = Node{merge_key_value(), 2};
                        merge_seen_ = true;
                        break;
                }
            }
            have = true;
        }
    }

    if (!have) {
        Event& e = current();
        switch (e.kind) {
            case EventKind::StreamStart:
            case EventKind::Directive:
            case EventKind::Anchor:
            case EventKind::Tag:
                // Not a node of its own: the node is the next one, and an anchor taken
                // here belongs to nothing.
                ++cursor_;
                return decode_node_guarded(mapping_value, out);
            case EventKind::SequenceEntry:
                if (mapping_value) {
                    if (anchor) open_anchors_.open(*anchor);
                    if (decode_entry_sequence(out) == Step::Fail) return Step::Fail;
                    if (anchor) open_anchors_.close();
                    break;
                }
                [[fallthrough]];
            case EventKind::StreamEnd:
            case EventKind::DocumentStart:
            case EventKind::DocumentEnd:
            case EventKind::MappingEnd:
            case EventKind::SequenceEnd:
            case EventKind::BlockEnd:
            case EventKind::Key:
            case EventKind::Value:
            case EventKind::FlowEntry:
                // No node here. An anchor taken in front makes it an empty node (null),
                // recorded under the anchor, rather than making it vanish.
                if (!anchor) return Step::None;
                out = Node{YamlValue(), 1};
                break;
            case EventKind::MappingStart:
            case EventKind::SequenceStart: {
                bool flow = e.flow();
                bool mapping = e.kind == EventKind::MappingStart;
                feed_next_ = depth_ == 1 && feed_ != nullptr && !anchor && !tag;
                ++cursor_;
                if (anchor) open_anchors_.open(*anchor);
                Step s = mapping ? decode_mapping(flow, out) : decode_sequence(flow, out);
                if (s == Step::Fail) return s;
                if (anchor) open_anchors_.close();
                break;
            }
            case EventKind::Alias: {
                if (anchor || tag) return fail(std::string(walk::messages::alias_with_properties), e.span());
                auto it = anchors_.find(e.text());
                if (it == anchors_.end()) {
                    walk::WalkError missing = open_anchors_.missing(e.text(), e.span());
                    return fail(std::move(missing.message), missing.span);
                }
                if (!check_alias_budget(it->second.count, e.span())) return Step::Fail;
                ++cursor_;
                out = Node{it->second.copy(), it->second.count};
                return Step::Node;  // an alias is never tagged nor recorded
            }
            case EventKind::Scalar:
                if (decode_scalar(tag, out) == Step::Fail) return Step::Fail;
                scalar_node = true;
                break;
        }
    }

    if (tag && keeps_tag(*tag, scalar_node)) {
        out.value = YamlValue::make_tagged(Text::owned(std::move(*tag)), std::move(out.value));
        ++out.count;
    }
    if (anchor) {
        if (flags_.share_anchors) out.value = YamlValue::make_shared(std::move(out.value));
        auto entry = AnchorEntry::of(out.value, out.count);
        auto [it, fresh] = anchors_.try_emplace(std::string(*anchor), std::move(entry));
        if (!fresh) it->second = std::move(entry);
    }
    return Step::Node;
}

Step Decoder::decode_scalar(const std::optional<std::string>& tag, Node& out) {
    Event& e = current();
    Span span = e.span();
    ScalarStyle style = e.style();
    std::string_view text = e.take_text();  // the callers stand on a Scalar
    ++cursor_;
    resolver::OptionalTag rtag = tag ? resolver::OptionalTag(*tag) : std::nullopt;
    if (flags_.yaml11_warn) {
        if (auto d = resolver::version_difference(mode_, text, style, rtag))
            warnings_.push_back(format(walk::messages::version_warning, text, d->first, d->second,
                                       static_cast<std::uint64_t>(span.line) + 1,
                                       static_cast<std::uint64_t>(span.column) + 1));
    }
    // The merge tag makes a merge key under every rule set, whatever the text says.
    auto r = tag && *tag == merge_tag ? resolver::ResolvedScalar::merge()
             : tag                    ? resolver::resolve_scalar(mode_, text, style, rtag)
                                      : resolve_untagged(mode_, text, style);
    out.count = 1;
    switch (r.kind) {
        case ResolvedKind::Merge:
            // Under "!" a "<<" stays the key it was written as: that is how a string key
            // "<<" carrying that tag is written back.
            if (!tag || !resolver::is_non_specific_tag(*tag)) {
                out.value = merge_key_value();
                out.count = 2;
                merge_seen_ = true;
                break;
            }
            [[fallthrough]];
        case ResolvedKind::Str:
            // Only these can make a timestamp of a string: most strings skip the call.
            if (flags_.timestamps || (mode_ == ResolveMode::Yaml11Compat && tag))
                if (auto t = resolver::string_timestamp(mode_, flags_.timestamps, text, style, rtag)) {
                    out.value = YamlValue::make_timestamp(*t);
                    break;
                }
            out.value.set_string(Text::borrowed(text));
            break;
        default:
            store_resolved(out.value, r, text);
            break;
    }
    return Step::Node;
}

bool Decoder::check_complex(const YamlValue& key, const Span& span) {
    if (!flags_.reject_complex) return true;
    if (key.kind() != ValueKind::Sequence && key.kind() != ValueKind::Mapping) return true;
    fail(format(messages::complex_key, key.kind() == ValueKind::Sequence ? "a sequence" : "a mapping"), span,
         DecodeErrorKind::ComplexKey);
    return false;
}

bool Decoder::check_duplicate_key(FingerprintSet& seen, const YamlValue& key, const Span& span) {
    if (!flags_.dup_error && !flags_.dup_warn) return true;
    if (is_merge_marker(key)) return true;
    if (seen.insert(key_fingerprint_text(key)).second) return true;
    std::string shown = key.kind() == ValueKind::String ? std::string(key.text().view()) : yaml_value_debug(key);
    if (flags_.dup_error) {
        fail(format(walk::messages::duplicate_key, shown), span, DecodeErrorKind::DuplicateKey);
        return false;
    }
    warnings_.push_back(format(walk::messages::duplicate_key_warning, shown, static_cast<std::uint64_t>(span.line) + 1,
                               static_cast<std::uint64_t>(span.column) + 1));
    return true;
}

bool Decoder::hand_over(std::size_t base, bool mapping) {
    fed_cursor_ = cursor_;
    if (feed_ == nullptr) return true;
    if (!anchors_.empty() || merge_seen_) {
        // An alias or a merge pass may still reach into what is pending: it stays.
        feed_ = nullptr;
        return true;
    }
    const bool taken = mapping ? feed_->take_pairs(std::span<const YamlPair>(pair_stack_).subspan(base))
                               : feed_->take_items(std::span<const YamlValue>(item_stack_).subspan(base));
    if (!taken) {
        fail(std::string(), Span{}, DecodeErrorKind::Stopped);
        return false;
    }
    // Nothing else lives in the region at a root entry's end: the next batch reuses
    // the room while it is still in the cache.
    if (region_ != nullptr) {
        if (mapping)
            release_in_region(std::span<YamlPair>(pair_stack_).subspan(base), *region_);
        else
            release_in_region(std::span<YamlValue>(item_stack_).subspan(base), *region_);
    }
    if (mapping)
        pair_stack_.erase(pair_stack_.begin() + static_cast<std::ptrdiff_t>(base), pair_stack_.end());
    else
        item_stack_.erase(item_stack_.begin() + static_cast<std::ptrdiff_t>(base), item_stack_.end());
    if (region_ != nullptr) region_->rewind();
    // Nor does anything view the texts the scanner built for them any more.
    if (stream_ != nullptr) stream_->release_texts_before(cursor_);
    fed_ = true;
    return true;
}

Step Decoder::decode_mapping(bool flow, Node& out) {
    auto& pairs = pair_stack_;
    const std::size_t base = pairs.size();
    const bool root = std::exchange(feed_next_, false);
    std::uint64_t count = 1;
    FingerprintSet seen;
    auto finish = [&] {
        // Once some entries went, the rest follow: the tree never holds the root whole.
        if (root && fed_ && !hand_over(base, true)) return Step::Fail;
        out = Node{YamlValue::make_mapping(take_from(pairs, base)), count};
        return Step::Node;
    };
    while (!at_end()) {
        if (root && cursor_ - fed_cursor_ >= feed_batch_events && !hand_over(base, true)) return Step::Fail;
        Event& e = current();
        Span key_span = e.span();
        Node key, value;
        bool implicit = false;
        std::size_t key_start = cursor_;
        switch (e.kind) {
            case EventKind::MappingEnd:
            case EventKind::BlockEnd:
                ++cursor_;
                return finish();
            case EventKind::StreamEnd:
            case EventKind::DocumentStart:
            case EventKind::DocumentEnd:
                return finish();
            case EventKind::FlowEntry:
                ++cursor_;
                continue;
            case EventKind::Key:
                ++cursor_;
                // An explicit key may be a run of "-" entries at the "?"'s own column.
                if (decode_or_null(true, key) == Step::Fail) return Step::Fail;
                if (current_is(EventKind::Value)) ++cursor_;
                if (decode_or_null(true, value) == Step::Fail) return Step::Fail;
                break;
            default: {
                implicit = true;
                // Read before looking ahead: taking more events moves them.
                const bool scalar_key = e.kind == EventKind::Scalar;
                if (!flow) {
                    auto have_event = [&](std::size_t i) { return have(i); };
                    auto event_at = [&](std::size_t i) -> const Event& { return at(i); };
                    if (const Event* first = walk::block_collection_key(cursor_, have_event, event_at))
                        return fail(std::string(walk::messages::block_collection_key), first->span());
                }
                if (decode_or_null(false, key) == Step::Fail) return Step::Fail;
                if (current_is(EventKind::Value)) {
                    ++cursor_;
                    if (decode_or_null(true, value) == Step::Fail) return Step::Fail;
                } else if (flow || !scalar_key) {
                    value = Node{YamlValue(), 1};
                } else {
                    return fail(std::string(walk::messages::missing_colon), key_span);
                }
                break;
            }
        }
        unshare_key(key.value);
        // Keys handed over would have won over the merged ones: the tree must see them.
        if (root && fed_ && is_merge_marker(key.value))
            return fail(std::string(messages::merge_after_feed), key_span, DecodeErrorKind::Refeed);
        // Checked only when asked for: the span goes by reference, since copying it to a
        // call right after it was read from the event stalls on the read.
        if (flags_.reject_complex && !check_complex(key.value, key_span)) return Step::Fail;
        if ((flags_.dup_error || flags_.dup_warn) && !check_duplicate_key(seen, key.value, key_span)) return Step::Fail;
        count += key.count + value.count;
        make_room(pairs);
        pairs.emplace_back(std::move(key.value), std::move(value.value));
        if (implicit && cursor_ <= key_start) return finish();
    }
    return finish();
}

Step Decoder::decode_sequence(bool flow, Node& out) {
    auto& items = item_stack_;
    const std::size_t base = items.size();
    const bool root = std::exchange(feed_next_, false);
    std::uint64_t count = 1;
    auto finish = [&] {
        if (root && fed_ && !hand_over(base, false)) return Step::Fail;
        out = Node{YamlValue::make_sequence(take_from(items, base)), count};
        return Step::Node;
    };
    while (!at_end()) {
        if (root && cursor_ - fed_cursor_ >= feed_batch_events && !hand_over(base, false)) return Step::Fail;
        Node item;
        switch (current().kind) {
            case EventKind::SequenceEntry:
            case EventKind::FlowEntry: {
                ++cursor_;
                Step s = decode_flow_pair(flow, item);
                if (s == Step::Fail) return s;
                if (s == Step::Node) {
                    count += item.count;
                    make_room(items);
                    items.push_back(std::move(item.value));
                }
                continue;
            }
            case EventKind::StreamEnd:
            case EventKind::DocumentStart:
            case EventKind::DocumentEnd:
                return finish();
            case EventKind::MappingEnd:
            case EventKind::SequenceEnd:
            case EventKind::BlockEnd:
                ++cursor_;
                return finish();
            default: {
                std::size_t start = cursor_;
                Step s = decode_flow_pair(flow, item);
                if (s == Step::Fail) return s;
                if (s == Step::None) return finish();
                count += item.count;
                make_room(items);
                items.push_back(std::move(item.value));
                if (cursor_ == start) return finish();
                continue;
            }
        }
    }
    return finish();
}

Step Decoder::decode_flow_pair(bool flow, Node& out) {
    if (at_end()) return Step::None;
    if (!flow) {
        switch (current().kind) {
            case EventKind::MappingEnd:
            case EventKind::SequenceEnd:
            case EventKind::BlockEnd:
            case EventKind::SequenceEntry:
                out = Node{YamlValue(), 1};  // an empty entry
                return Step::Node;
            default:
                return decode_node_guarded(false, out);
        }
    }
    Node key, value;
    Span key_span = current().span();
    if (current().kind == EventKind::Key) {
        ++cursor_;
        if (decode_in_pair(key) == Step::Fail) return Step::Fail;
        if (current_is(EventKind::Value)) ++cursor_;
        if (decode_in_pair(value) == Step::Fail) return Step::Fail;
    } else if (current().kind == EventKind::Value) {
        key = Node{YamlValue(), 1};
        ++cursor_;
        if (decode_in_pair(value) == Step::Fail) return Step::Fail;
    } else {
        Step s = decode_node_guarded(false, key);
        if (s != Step::Node) return s;
        if (!current_is(EventKind::Value)) {
            out = std::move(key);
            return Step::Node;
        }
        ++cursor_;
        if (decode_in_pair(value) == Step::Fail) return Step::Fail;
    }
    unshare_key(key.value);
    if (!check_complex(key.value, key_span)) return Step::Fail;
    std::vector<YamlPair> pairs;
    std::uint64_t count = 1 + key.count + value.count;
    pairs.push_back({std::move(key.value), std::move(value.value)});
    out = Node{YamlValue::make_mapping(std::move(pairs)), count};
    return Step::Node;
}

Step Decoder::decode_entry_sequence(Node& out) {
    auto& items = item_stack_;
    const std::size_t base = items.size();
    std::uint64_t count = 1;
    while (current_is(EventKind::SequenceEntry)) {
        ++cursor_;
        if (!at_end()) {
            EventKind k = current().kind;
            if (walk::ends_empty_item(k)) {
                make_room(items);
                items.push_back(YamlValue());
                ++count;
                continue;
            }
        }
        Node item;
        Step s = decode_node_guarded(false, item);
        if (s == Step::Fail) return s;
        if (s == Step::Node) {
            count += item.count;
            make_room(items);
            items.push_back(std::move(item.value));
        }
    }
    out = Node{YamlValue::make_sequence(take_from(items, base)), count};
    return Step::Node;
}

// Passes a feed the root entries after the first `skip`, which it already holds.
// What the decoder keeps instead of handing over starts with entries the feed may
// hold too: drop_from takes those out of the root.
class SkippingFeed final : public RootFeed {
public:
    SkippingFeed(RootFeed* inner, std::size_t skip) noexcept : inner_(inner), left_(skip) {}

    bool take_pairs(std::span<const YamlPair> pairs) override { return inner_->take_pairs(skipped(pairs)); }
    bool take_items(std::span<const YamlValue> items) override { return inner_->take_items(skipped(items)); }

    std::size_t left() const noexcept { return left_; }
    void drop_from(YamlValue& root) {
        if (root.is(ValueKind::Mapping)) drop_front(root.pairs());
        if (root.is(ValueKind::Sequence)) drop_front(root.items());
        left_ = 0;
    }

private:
    template <class T>
    std::span<const T> skipped(std::span<const T> entries) noexcept {
        const std::size_t n = std::min(left_, entries.size());
        left_ -= n;
        return entries.subspan(n);
    }
    template <class T>
    void drop_front(std::vector<T>& entries) {
        const std::size_t n = std::min(left_, entries.size());
        entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(n));
    }

    RootFeed* inner_;
    std::size_t left_;
};

}  // namespace

std::optional<Span> second_document_start(std::span<const Event> events) noexcept {
    SecondDocumentWatch watch;
    for (const Event& e : events)
        if (watch.feed(e)) return e.span();
    return std::nullopt;
}

bool is_custom_tag(std::string_view tag) noexcept {
    if (tag.size() < 2) return true;
    return !(tag.starts_with("!!") || tag.starts_with(yaml_prefix));
}

bool is_handed_tag(ResolveMode mode, std::string_view tag, bool scalar_node) noexcept {
    return is_custom_tag(tag) &&
           !(mode == ResolveMode::Yaml11Compat && scalar_node && resolver::is_non_specific_tag(tag));
}

std::string_view take_scalar(scanner::EventVector& events, std::size_t index) {
    if (index >= events.size() || events[index].kind != EventKind::Scalar)
        internal_error(format(messages::take_scalar_misuse,
                              index < events.size() ? events[index].debug_text() : std::string("end of events")));
    return events[index].take_text();
}

std::expected<DecodeOutput, DecodeFailure> decode_events(scanner::EventList&& events, ResolveMode mode,
                                                         const DecodeFlags& flags) {
    // Declared before the decoder, so that whatever the decoder still holds is gone first.
    std::unique_ptr<detail::NodeRegion> region;
    std::optional<detail::NodeRegion::Scope> scope;
    if (flags.node_region) scope.emplace((region = std::make_unique<detail::NodeRegion>()).get());
    Decoder decoder(events.events, mode, flags);
    auto result = decoder.run();
    scope.reset();
    if (result && region) result->node_region = std::move(region);
    if (result) {
        // Texts the scanner had to build live in its arena; the documents view them.
        if (events.arena.bytes_used() != 0)
            result->text_storage = std::make_shared<scanner::TextArena>(std::move(events.arena));
    }
    return result;
}

namespace {
// The quick road's document as the output's only one. Flattened, so that the vector's
// growth code is laid out with the load's own: apart, it was one more page of code to
// fault in on a first call.
[[gnu::flatten]] CORVANE_HOT void add_only_document(std::vector<YamlValue>& documents, YamlValue&& document) {
    documents.push_back(std::move(document));
}
}  // namespace

CORVANE_HOT std::expected<DecodeOutput, DecodeFailure> decode_stream(std::string_view text, ResolveMode mode,
                                                                     const DecodeFlags& flags, std::uint32_t file_id,
                                                                     RootFeed* feed) {
    return decode_stream_windowed(text, mode, flags, file_id, scanner::EventStream::default_window, feed);
}

CORVANE_HOT std::expected<DecodeOutput, DecodeFailure> decode_stream_windowed(std::string_view text, ResolveMode mode,
                                                                              const DecodeFlags& flags,
                                                                              std::uint32_t file_id, std::size_t window,
                                                                              RootFeed* feed) {
    // Declared before the decoders, so that whatever they still hold is gone first.
    std::unique_ptr<detail::NodeRegion> region;
    std::optional<detail::NodeRegion::Scope> scope;
    if (flags.node_region) scope.emplace((region = std::make_unique<detail::NodeRegion>()).get());
    std::size_t quick_fed = 0;
    if (quick_read_applies(flags)) {
        QuickRead quick = quick_read(text, mode, feed, region.get());
        if (quick.stopped) return std::unexpected(DecodeFailure{std::string(), Span{}, DecodeErrorKind::Stopped});
        if (quick.document) {
            DecodeOutput out;
            add_only_document(out.documents, std::move(*quick.document));
            scope.reset();
            out.node_region = std::move(region);
            if (quick.texts.bytes_used() != 0)
                out.text_storage = std::make_shared<scanner::TextArena>(std::move(quick.texts));
            return out;
        }
        quick_fed = quick.fed;
        // Nothing the quick reader made is alive any more.
        if (region) region->rewind();
    }
    // The full road hands the feed only the root entries the quick reader did not.
    SkippingFeed skipping(feed, quick_fed);
    if (quick_fed != 0) feed = &skipping;

    scanner::ScanOptions options;
    options.file_id = file_id;
    // The decoder takes the events as the scan makes them final, but the outcome is
    // that of scanning first: a scan error anywhere wins, then a second document
    // (single_document), then whatever the decoder met.
    scanner::EventStream stream(text, options, window);
    Decoder decoder(stream, mode, flags);
    decoder.feed_root(feed, region.get(), quick_fed != 0);
    auto result = decoder.run();
    scope.reset();
    if (result && region) result->node_region = std::move(region);
    if (!decoder.finish_stream()) {
        const scanner::ScanError& error = *stream.error();
        return std::unexpected(DecodeFailure{error.message, error.span, DecodeErrorKind::Parse});
    }
    if (auto second = decoder.second_document())
        return std::unexpected(DecodeFailure{std::string(messages::second_document), *second, DecodeErrorKind::Parse});
    if (result && skipping.left() != 0) skipping.drop_from(result->documents.front());
    if (result && stream.arena().bytes_used() != 0)
        result->text_storage = std::make_shared<scanner::TextArena>(std::move(stream.arena()));
    return result;
}

}  // namespace corvane::decode
