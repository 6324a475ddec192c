// The stream decoder: YAML text to one value tree per document, with every scalar
// resolved under the call's rules, anchors and aliases expanded, tags applied, keys
// checked and merge keys merged; or the one failure that stopped it.
#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "decode/value.hpp"
#include "resolver/resolve.hpp"
#include "scanner/event_list.hpp"
#include "scanner/records.hpp"
#include "walk/rules.hpp"

namespace corvane::decode {

// The per-call switches of decoding (all off by default; callers name the ones they set).
struct DecodeFlags {
    bool dup_error = false;        // a repeated mapping key fails
    bool reject_complex = false;   // a sequence or mapping used as a key fails
    bool timestamps = false;       // untagged plain strings are tried as timestamps
    bool dup_warn = false;         // a repeated mapping key adds a warning (dup_error wins)
    bool yaml11_warn = false;      // scalars that mean something else under YAML 1.2 add a warning
    bool single_document = false;  // a second document fails at its start (see second_document_start)
    bool share_anchors = false;    // anchored nodes become Shared boxes that aliases refer to
    bool node_region = false;      // collections live in one region owned by the output (see DecodeOutput)
    bool full_road = false;        // never the quick block reader: every text is scanned into events
};

// The rule that finds a stream's second document is the walk's (walk/rules.hpp).
using walk::second_document_start;
using walk::SecondDocumentWatch;

// Takes the entries of the first document's root collection while the rest is still
// being decoded, so that a caller can turn them into objects of its own while they are
// fresh and the tree never holds them all. Entries are handed over in order, in
// batches, and only while nothing decoded later can refer back to them: once an
// anchor or a merge key has been met the tree keeps the rest. A root with a tag or an
// anchor of its own is never fed. What was not handed over stays in the document's
// root, which then holds just those entries. What a feed is handed lives only for the
// call: the entries' collections and the texts the scanner built for them are let go
// once it returns.
class RootFeed {
public:
    // False stops the decode with DecodeErrorKind::Stopped; the feed knows why.
    virtual bool take_pairs(std::span<const YamlPair> pairs) = 0;
    virtual bool take_items(std::span<const YamlValue> items) = 0;

protected:
    ~RootFeed() = default;
};

// Decodes a whole stream. The input text must outlive the documents (see DecodeOutput).
// `file_id` goes into every span (0 is the main text; included files have their own).
// With a feed, the first root's entries go to it as described at RootFeed; the decode
// then fails with DecodeErrorKind::Refeed where a merge key of that root comes after
// entries were handed over (their keys would have won over the merged ones): decode
// again without a feed.
std::expected<DecodeOutput, DecodeFailure> decode_stream(std::string_view text, resolver::ResolveMode mode,
                                                         const DecodeFlags& flags, std::uint32_t file_id = 0,
                                                         RootFeed* feed = nullptr);

// The same with the events taken through a window of about `window` events
// (scanner::EventStream); decode_stream uses the default. Small windows serve tests.
std::expected<DecodeOutput, DecodeFailure> decode_stream_windowed(std::string_view text, resolver::ResolveMode mode,
                                                                  const DecodeFlags& flags, std::uint32_t file_id,
                                                                  std::size_t window, RootFeed* feed = nullptr);

// Decodes an event list already collected; takes the texts out of its events and keeps
// its arena alive in the output.
std::expected<DecodeOutput, DecodeFailure> decode_events(scanner::EventList&& events, resolver::ResolveMode mode,
                                                         const DecodeFlags& flags);

// True for tags the decoder keeps as `Tagged` (walk/rules.hpp).
using walk::is_custom_tag;
// Whether a custom tag reaches the caller's tag callables: all do but the non-specific
// tag ("!", "!<!>") on a scalar in the compatible mode, which PyYAML reads as no tag.
bool is_handed_tag(resolver::ResolveMode mode, std::string_view tag, bool scalar_node) noexcept;

// Moves the text out of the Scalar event at `index`, leaving empty text behind. Any
// other event there is an internal invariant failure (throws InternalError).
std::string_view take_scalar(scanner::EventVector& events, std::size_t index);

}  // namespace corvane::decode
