// The stream decoder: the walk of the node rules (walk/walk.hpp) over the event list
// or a streamed window of it, building the value tree of each document.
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
#include "walk/walk.hpp"

namespace corvane::decode {

using resolver::ResolvedKind;
using resolver::ResolveMode;
using scanner::Event;
using scanner::EventKind;
using scanner::ScalarStyle;

namespace {

// Root entries are handed to a feed about this many events at a time: few hand-overs,
// and a batch's tree still fits in the cache when it is read back.
constexpr std::size_t feed_batch_events = 4096;

// What an anchor remembers: scalars by value (cheap: text is shared), collections by
// the storage of their children, which stays put while the document is decoded.
struct AnchorEntry {
    ValueKind kind = ValueKind::Null;
    YamlValue scalar;
    const YamlValue* items = nullptr;
    const YamlPair* pairs = nullptr;
    const TaggedValue* box = nullptr;
    std::size_t size = 0;

    static AnchorEntry of(const YamlValue& v) {
        AnchorEntry e;
        e.kind = v.kind();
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

using FingerprintSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// The decoder's events: a whole list, or a stream's window of the events the scan
// made final so far, watched for a second document as they come. Scalar events are
// handed out for writing: the decoder moves their texts out.
class DecoderEvents {
public:
    explicit DecoderEvents(scanner::EventVector& events) noexcept : ev_(&events), limit_(events.size()) {}
    DecoderEvents(scanner::EventStream& stream, bool watch) noexcept
        : ev_(&stream.window()), stream_(&stream), watch_documents_(watch) {}

    // Asked before every event the walk reads.
    [[gnu::always_inline]] bool have(std::size_t index, std::size_t keep_from) {
        return index < limit_ || (stream_ != nullptr && pull(index, keep_from));
    }
    Event& operator[](std::size_t index) const noexcept { return (*ev_)[index - base_]; }
    std::span<const Event> from(std::size_t index) const noexcept {
        return std::span<const Event>(*ev_).subspan(index - base_, limit_ - index);
    }

    // Streamed: the stream's second document (single_document), once every event was seen.
    std::optional<Span> second_document() const noexcept { return second_document_; }
    // Streamed: scans the rest of the text, still watching for a second document.
    bool finish_stream() {
        while (pull_more()) {
        }
        return !stream_->error();
    }

private:
    // Off the fast path: most checks find the event already there.
    [[gnu::noinline]] bool pull(std::size_t index, std::size_t keep_from) {
        keep_from_ = keep_from;
        while (index >= limit_)
            if (!pull_more()) return false;
        return true;
    }
    bool pull_more() {
        const std::size_t seen = limit_;
        if (!stream_->advance(std::min(keep_from_, limit_))) return false;
        base_ = stream_->base();
        limit_ = stream_->settled_end();
        if (watch_documents_ && !second_document_)
            for (std::size_t i = seen; i < limit_; ++i)
                if (watch_.feed((*this)[i])) {
                    second_document_ = (*this)[i].span();
                    break;
                }
        return true;
    }

    scanner::EventVector* ev_;
    scanner::EventStream* stream_ = nullptr;
    std::size_t base_ = 0;
    std::size_t limit_ = 0;      // events before this are final (all of a whole list)
    std::size_t keep_from_ = 0;  // the first event the walk still needs
    bool watch_documents_ = false;
    SecondDocumentWatch watch_;
    std::optional<Span> second_document_;
};

// The value tree's builder on the walk of the node rules: every scalar resolved
// under the call's rules, tags applied, anchors remembered by reference (their storage
// does not move while the document is built) and copied only when an alias asks,
// with owned text shared; keys checked, merge keys merged once the stream is read.
class ValueBuilder {
public:
    using Node = YamlValue;
    // An open collection: where its children begin on their stack, whether it is the
    // fed root, and the keys it has seen (when duplicates are looked for).
    struct Mark {
        std::size_t base;
        bool root;
        FingerprintSet seen;
    };
    static constexpr bool expanded_tags = true;
    // Kept in the walk's anchor table, one entry per name.
    using Anchored = AnchorEntry;

    ValueBuilder(ResolveMode mode, const DecodeFlags& flags, scanner::EventStream* stream) noexcept
        : stream_(stream), mode_(mode), flags_(flags) {}

    // The first root's entries go to `feed`; the region, if any, is where their
    // collections live, made free again once they are handed over.
    // `already_fed`: the feed holds entries handed over before this decoder ran, so
    // a merge key of the root comes too late, as after a batch of its own.
    void feed_root(RootFeed* feed, detail::NodeRegion* region, bool already_fed = false) noexcept {
        feed_ = feed;
        region_ = region;
        fed_ = already_fed;
    }

    CORVANE_HOT bool scalar(Event& e, walk::Props&& props, YamlValue& out) {
        const Span& span = e.span();
        const ScalarStyle style = e.style();
        const std::string_view text = e.take_text();
        const std::string* tag = props.tag ? &props.tag->text : nullptr;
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
        switch (r.kind) {
            case ResolvedKind::Merge:
                // Under "!" a "<<" stays the key it was written as: that is how a string key
                // "<<" carrying that tag is written back.
                if (!tag || !resolver::is_non_specific_tag(*tag)) {
                    out = merge_key_value();
                    merge_seen_ = true;
                    break;
                }
                [[fallthrough]];
            case ResolvedKind::Str:
                // Only these can make a timestamp of a string: most strings skip the call.
                if (flags_.timestamps || (mode_ == ResolveMode::Yaml11Compat && tag))
                    if (auto t = resolver::string_timestamp(mode_, flags_.timestamps, text, style, rtag)) {
                        out = YamlValue::make_timestamp(*t);
                        break;
                    }
                out.set_string(Text::borrowed(text));
                break;
            default:
                store_resolved(out, r, text);
                break;
        }
        if (props.any()) finish(std::move(props), true, out);
        return true;
    }

    // An empty node: its tag, if any, decides what the empty text means.
    bool empty(const Span&, walk::Props&& props, YamlValue& out) {
        out = YamlValue();
        if (props.tag) {
            const std::string& tag = props.tag->text;
            auto r = tag == merge_tag ? resolver::ResolvedScalar::merge()
                                      : resolver::resolve_scalar(mode_, "", ScalarStyle::Plain, std::string_view(tag));
            switch (r.kind) {
                case ResolvedKind::Null:
                    break;
                case ResolvedKind::Bool:
                    out = YamlValue::make_bool(r.boolean);
                    break;
                case ResolvedKind::Int:
                    out = YamlValue::make_int(r.integer);
                    break;
                case ResolvedKind::Float:
                    out = YamlValue::make_float(r.floating);
                    break;
                case ResolvedKind::BigInt:
                case ResolvedKind::Str:
                    out = YamlValue::make_string(Text());
                    break;
                case ResolvedKind::Merge:
                    out = merge_key_value();
                    merge_seen_ = true;
                    break;
            }
        }
        if (props.any()) finish(std::move(props), true, out);
        return true;
    }

    static bool absent(YamlValue& out) noexcept {
        out = YamlValue();
        return true;
    }

    // The walk has found the anchor and charged what it stands for.
    bool alias(const Event&, const AnchorEntry& named, YamlValue& out) {
        out = named.copy();
        return true;
    }

    // An anchored node, once made (and boxed, where anchors are shared).
    AnchorEntry anchored(const YamlValue& made) {
        anchored_ = true;
        return AnchorEntry::of(made);
    }

    Mark begin_mapping(const Event&, const walk::Props& props, std::size_t depth) {
        return Mark{pair_stack_.size(), fed_root(props, depth), {}};
    }
    Mark begin_sequence(const Event&, const walk::Props& props, std::size_t depth) {
        return Mark{item_stack_.size(), fed_root(props, depth), {}};
    }

    // Once per entry and item: inline in the walk's loops.
    [[gnu::always_inline]] bool entry(Mark& mark, YamlValue& key, YamlValue& value, const walk::EntryInfo& info) {
        unshare_key(key);
        // Keys handed over would have won over the merged ones: the tree must see them.
        if (mark.root && fed_ && is_merge_marker(key))
            return fail(std::string(messages::merge_after_feed), info.key_span, DecodeErrorKind::Refeed);
        // Checked only when asked for: the span goes by reference, since copying it to a
        // call right after it was read from the event stalls on the read.
        if ((flags_.dup_error || flags_.dup_warn) && !check_duplicate_key(mark.seen, key, info.key_span)) return false;
        make_room(pair_stack_);
        pair_stack_.emplace_back(std::move(key), std::move(value));
        return !mark.root || info.cursor - fed_cursor_ < feed_batch_events || hand_over(mark.base, true, info.cursor);
    }

    [[gnu::always_inline]] bool item(Mark& mark, YamlValue& item, const walk::ItemInfo& info) {
        make_room(item_stack_);
        item_stack_.push_back(std::move(item));
        return !mark.root || info.cursor - fed_cursor_ < feed_batch_events || hand_over(mark.base, false, info.cursor);
    }

    bool end_mapping(Mark& mark, walk::Props&& props, YamlValue& out) {
        // Once some entries went, the rest follow: the tree never holds the root whole.
        if (mark.root && fed_ && !hand_over(mark.base, true, fed_cursor_)) return false;
        out.set_mapping(take_from(pair_stack_, mark.base));
        if (props.any()) finish(std::move(props), false, out);
        return true;
    }
    bool end_sequence(Mark& mark, walk::Props&& props, YamlValue& out) {
        if (mark.root && fed_ && !hand_over(mark.base, false, fed_cursor_)) return false;
        out.set_sequence(take_from(item_stack_, mark.base));
        if (props.any()) finish(std::move(props), false, out);
        return true;
    }

    bool pair(YamlValue& key, YamlValue& value, const Span&, bool, YamlValue& out) {
        unshare_key(key);
        std::vector<YamlPair> pairs;
        pairs.push_back({std::move(key), std::move(value)});
        out = YamlValue::make_mapping(std::move(pairs));
        return true;
    }

    bool document(YamlValue& root, bool, std::vector<std::string>&) {
        feed_ = nullptr;
        anchored_ = false;
        documents_.push_back(std::move(root));
        return true;
    }

    std::expected<DecodeOutput, DecodeFailure> take(std::optional<walk::WalkError> stopped) {
        if (stopped) {
            // An empty message: this builder stopped the walk, and its record says why.
            if (!stopped->message.empty())
                failure_ = DecodeFailure{std::move(stopped->message), stopped->span,
                                         stopped->kind == walk::WalkErrorKind::ComplexKey ? DecodeErrorKind::ComplexKey
                                                                                          : DecodeErrorKind::Parse};
            return std::unexpected(std::move(failure_));
        }
        DecodeOutput out;
        out.documents = std::move(documents_);
        if (merge_seen_)
            for (auto& doc : out.documents)
                guarded([&] { resolve_merge_keys(doc, mode_ == ResolveMode::Yaml11Compat); });
        out.warnings = std::move(warnings_);
        return out;
    }

private:
    bool fail(std::string message, const Span& span, DecodeErrorKind kind) {
        failure_ = DecodeFailure{std::move(message), span, kind};
        return false;
    }

    // The root collection of the first document is fed when it carries no property;
    // a feed runs its owner's code, which must not find itself on a segment of ours.
    bool fed_root(const walk::Props& props, std::size_t depth) noexcept {
        if (depth != 1 || feed_ == nullptr) return false;
        if (stack_is_low()) feed_ = nullptr;
        return feed_ != nullptr && !props.any();
    }

    // Whether a node keeps its tag in the tree: custom tags; in the compatible mode also
    // the standard tags built into values of their own, but not "!" on a scalar.
    bool keeps_tag(std::string_view tag, bool scalar_node) const noexcept {
        if (mode_ == ResolveMode::Yaml11Compat && resolver::constructed_tag(tag) != resolver::ConstructedTag::None)
            return true;
        return is_handed_tag(mode_, tag, scalar_node);
    }

    // The properties of a finished node: its tag kept, its anchored value boxed where
    // aliases share it (the walk remembers it, see anchored).
    void finish(walk::Props&& props, bool scalar_node, YamlValue& out) {
        if (props.tag && keeps_tag(props.tag->text, scalar_node))
            out = YamlValue::make_tagged(Text::owned(std::move(props.tag->text)), std::move(out));
        if (props.anchor && flags_.share_anchors) out = YamlValue::make_shared(std::move(out));
    }

    // Keys are compared, merged and hashed by value: they never refer to a box.
    void unshare_key(YamlValue& key) const {
        if (flags_.share_anchors && key.kind() >= ValueKind::Sequence) key = key.expanded();
    }
    bool hand_over(std::size_t base, bool mapping, std::size_t cursor);
    bool check_duplicate_key(FingerprintSet& seen, const YamlValue& key, const Span& span);

    std::vector<YamlPair> pair_stack_;
    std::vector<YamlValue> item_stack_;
    std::vector<YamlValue> documents_;

    RootFeed* feed_ = nullptr;  // cleared once what comes may refer to what went
    detail::NodeRegion* region_ = nullptr;
    bool fed_ = false;            // entries were handed over
    std::size_t fed_cursor_ = 0;  // where the last batch ended

    scanner::EventStream* stream_;
    ResolveMode mode_;
    DecodeFlags flags_;
    bool merge_seen_ = false;
    bool anchored_ = false;  // the document has an anchored node, which aliases may copy
    std::vector<std::string> warnings_;
    DecodeFailure failure_;
};

walk::WalkOptions walk_options(ResolveMode mode, const DecodeFlags& flags) noexcept {
    walk::WalkOptions options;
    options.reject_complex_keys = flags.reject_complex;
    options.mode = mode;
    return options;
}

bool ValueBuilder::check_duplicate_key(FingerprintSet& seen, const YamlValue& key, const Span& span) {
    if (!flags_.dup_error && !flags_.dup_warn) return true;
    if (is_merge_marker(key)) return true;
    if (seen.insert(key_fingerprint_text(key)).second) return true;
    std::string shown = key.kind() == ValueKind::String ? std::string(key.text().view()) : yaml_value_debug(key);
    if (flags_.dup_error)
        return fail(format(walk::messages::duplicate_key, shown), span, DecodeErrorKind::DuplicateKey);
    warnings_.push_back(format(walk::messages::duplicate_key_warning, shown, static_cast<std::uint64_t>(span.line) + 1,
                               static_cast<std::uint64_t>(span.column) + 1));
    return true;
}

bool ValueBuilder::hand_over(std::size_t base, bool mapping, std::size_t cursor) {
    fed_cursor_ = cursor;
    if (feed_ == nullptr) return true;
    if (anchored_ || merge_seen_) {
        // An alias or a merge pass may still reach into what is pending: it stays.
        feed_ = nullptr;
        return true;
    }
    const bool taken = mapping ? feed_->take_pairs(std::span<const YamlPair>(pair_stack_).subspan(base))
                               : feed_->take_items(std::span<const YamlValue>(item_stack_).subspan(base));
    if (!taken) return fail(std::string(), Span{}, DecodeErrorKind::Stopped);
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
    if (stream_ != nullptr) stream_->release_texts_before(cursor);
    fed_ = true;
    return true;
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
    if (flags.single_document) {
        if (auto second = second_document_start(events.events))
            return std::unexpected(
                DecodeFailure{std::string(walk::messages::second_document), *second, DecodeErrorKind::Parse});
    }
    ValueBuilder builder(mode, flags, nullptr);
    auto result = builder.take(
        walk::Walk<ValueBuilder, DecoderEvents>(DecoderEvents(events.events), builder, walk_options(mode, flags))
            .run());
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

namespace {
// The full road: the text scanned into events and the events walked, for what the
// quick reader does not take. Out of line, so that a load the quick reader finishes
// runs a short function and brings in only the pages of code it uses.
[[gnu::noinline]] CORVANE_HOT std::expected<DecodeOutput, DecodeFailure> decode_full(
    std::string_view text, ResolveMode mode, const DecodeFlags& flags, std::uint32_t file_id, std::size_t window,
    RootFeed* feed, std::unique_ptr<detail::NodeRegion>& region, std::optional<detail::NodeRegion::Scope>& scope,
    std::size_t quick_fed) {
    // The full road hands the feed only the root entries the quick reader did not.
    SkippingFeed skipping(feed, quick_fed);
    if (quick_fed != 0) feed = &skipping;

    scanner::ScanOptions options;
    options.file_id = file_id;
    // The decoder takes the events as the scan makes them final, but the outcome is
    // that of scanning first: a scan error anywhere wins, then a second document
    // (single_document), then whatever the decoder met.
    scanner::EventStream stream(text, options, window);
    ValueBuilder builder(mode, flags, &stream);
    builder.feed_root(feed, region.get(), quick_fed != 0);
    walk::Walk<ValueBuilder, DecoderEvents> walk(DecoderEvents(stream, flags.single_document), builder,
                                                 walk_options(mode, flags));
    auto result = builder.take(walk.run());
    scope.reset();
    if (result && region) result->node_region = std::move(region);
    if (!walk.events().finish_stream()) {
        const scanner::ScanError& error = *stream.error();
        return std::unexpected(DecodeFailure{error.message, error.span, DecodeErrorKind::Parse});
    }
    if (auto second = walk.events().second_document())
        return std::unexpected(
            DecodeFailure{std::string(walk::messages::second_document), *second, DecodeErrorKind::Parse});
    if (result && skipping.left() != 0) skipping.drop_from(result->documents.front());
    if (result && stream.arena().bytes_used() != 0)
        result->text_storage = std::make_shared<scanner::TextArena>(std::move(stream.arena()));
    return result;
}
}  // namespace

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
    return decode_full(text, mode, flags, file_id, window, feed, region, scope, quick_fed);
}

}  // namespace corvane::decode
