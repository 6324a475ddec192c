// How one string is written so that it reads back as the same string under the
// target rules: plain when safe, quoted (folded at the width when allowed), or as a
// literal block. Shared by the emitter, the node tree and the round-trip writer.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "common/out_buffer.hpp"
#include "encode/settings.hpp"

namespace corvane::encode {

// True when the text must not be written plain under `mode`: when any reader of
// the output (our rule sets, PyYAML, ruamel.yaml, a YAML 1.2 core-schema reader)
// would take it for something other than this string, or fail on it.
bool plain_needs_quotes(std::string_view text, ResolveMode mode) noexcept;

// The date and date-time shapes that the 1.1 writers keep out of plain text.
bool looks_like_timestamp(std::string_view text) noexcept;

// True when the text holds a single space with a non-space on each side, not at
// either end: a place where a quoted scalar can break its line.
bool has_fold_point(std::string_view text) noexcept;

// The escaped body of a double-quoted scalar, appended without the quotes.
void escape_double_quoted(OutBuffer& out, std::string_view text);
void escape_double_quoted(std::string& out, std::string_view text);
std::string escape_double_quoted(std::string_view text);

void write_double_quoted(OutBuffer& out, std::string_view text);
void write_single_quoted(OutBuffer& out, std::string_view text);

// True when single quotes carry the text: no quote, and nothing that only a
// double-quoted escape can carry (controls, C1 controls, the line breaks only YAML 1.1
// readers know, U+FFFE, U+FFFF).
bool single_quotes_fit(std::string_view text) noexcept;
// True when a literal or folded block carries the text's characters as they are: the
// same as single quotes, except that line feeds, tabs and quotes are fine there.
bool block_scalar_fits(std::string_view text) noexcept;
// Whether a key written as `written` may stand as an implicit key: readers count
// its characters up to the ":" against a limit; longer keys must take "? ".
bool fits_implicit_key(std::string_view written) noexcept;

// True when a multi-line text is best written as a literal block.
bool prefers_literal_block(std::string_view text) noexcept;

// The emitter state that scalar writing reads: where to write, the settings, and
// whether a block-mapping key is being written (keys never fold or wrap).
struct ScalarWriter {
    OutBuffer& out;
    const EmitterSettings& settings;
    bool in_key = false;
};

// A string value or key in the style its text and position call for.
void encode_string_scalar(ScalarWriter& w, std::string_view text, bool in_flow);
// The text single- or double-quoted, folded at the width when allowed.
void encode_quoted_scalar(ScalarWriter& w, std::string_view text);
// "|" with its chomping indicator and a line feed, then the lines at indentation n.
void encode_literal_scalar(ScalarWriter& w, std::string_view text, std::size_t n);

}  // namespace corvane::encode
