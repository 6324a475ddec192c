// The composer: YAML text to round-trip trees, one root per document. It reads the
// scanner's event list by index, builds nodes by recursive descent (under the
// recursion guard), then hands roots and comments to the trivia pass.
#pragma once
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "roundtrip/node.hpp"
#include "scanner/records.hpp"
#include "walk/error.hpp"
#include "walk/walk.hpp"

namespace corvane::roundtrip {

// A scan failure comes back in the same record as a broken node rule.
using ComposeResult = std::expected<std::vector<YamlNode>, walk::WalkError>;

// How the roads that hand out values read a text: by the node rules every road keeps
// (aliases held to the budget, complex keys refused where asked), and for loads()
// one document only, a second one refused where it begins before any other rule.
struct ValueReading {
    walk::WalkOptions walk;
    bool single_document = false;
};

// The round-trip tree keeps aliases as references: their budget holds it only where
// its values are read.
inline constexpr walk::WalkOptions round_trip_walk{.bound_aliases = false};

// The main text (file id 0): one root per document, an empty explicit document
// ("---" with nothing after it) giving a Null root.
ComposeResult parse_roundtrip(std::string_view text);
// The same for a file read by a directive: every span carries `file_id`.
ComposeResult parse_roundtrip_include(std::string_view text, std::uint32_t file_id,
                                      const walk::WalkOptions& options = round_trip_walk);
// The same roots for the roads that read values and positions only: no comments,
// blank lines or raw block-scalar texts are kept, which saves a pass and a copy.
ComposeResult parse_values(std::string_view text, std::uint32_t file_id = 0, const ValueReading& reading = {});
// The same roots, for loads_all.
ComposeResult parse_roundtrip_all(std::string_view text);

// Composition of an already collected event list (no trivia): `text` is the text the
// events were scanned from (block-scalar raw texts and end columns come from it).
ComposeResult compose_events(std::span<const scanner::Event> events, std::string_view text);

}  // namespace corvane::roundtrip
