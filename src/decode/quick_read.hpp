// The quick block reader: most configuration and data files are one document of
// block mappings and sequences whose scalars are single-line plain or simple quoted
// text. For those it builds the value tree straight from the bytes, a line at a
// time, without the scanner's tokens and events. Anything else (and anything it is
// not sure of) makes it give up, and the caller decodes the text the full way; it
// never reports an error of its own. Where it finishes, the tree is the one the full
// decoder builds from the same text.
#pragma once
#include <cstddef>
#include <optional>
#include <string_view>

#include "decode/decoder.hpp"
#include "decode/value.hpp"
#include "resolver/resolve.hpp"
#include "scanner/records.hpp"

namespace corvane::decode {

struct QuickRead {
    std::optional<YamlValue> document;  // set when the whole text was read
    scanner::TextArena texts;           // the texts it built, which the document views
    std::size_t fed = 0;                // root entries handed to the feed before it gave up
    bool stopped = false;               // the feed refused a batch (as DecodeErrorKind::Stopped)
};

// Whether a call with these switches may take the quick reader: it keeps no
// fingerprints of keys, warns of nothing and tries no timestamps.
inline bool quick_read_applies(const DecodeFlags& flags) noexcept {
    return !flags.full_road && !flags.dup_error && !flags.dup_warn && !flags.yaml11_warn && !flags.timestamps;
}

// Reads `text` as above. With a feed, root entries go to it in batches of about
// `batch_nodes` nodes, as the decoder's RootFeed describes; `region`, if any, is the
// one in scope, rewound after each batch. Entries handed over stay handed over when
// it gives up: the caller's full decode must not hand them again. A feed usually
// takes the interpreter for each batch, which threads loading side by side contend
// for: smaller batches hand it over too often, larger ones hold more of the tree at
// once (and fall out of the cache before they are read back).
QuickRead quick_read(std::string_view text, resolver::ResolveMode mode, RootFeed* feed = nullptr,
                     detail::NodeRegion* region = nullptr, std::size_t batch_nodes = 4096);

}  // namespace corvane::decode
