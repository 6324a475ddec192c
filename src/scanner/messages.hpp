// Every message the scanner can end a scan with, in one table, so they can be
// reviewed together and a test can keep the enum and the texts aligned.
// "{}" marks where the details of one failure go.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace corvane::scanner {

// Each value is the index of its text in message_texts, so the order here and the order of the
// table must match line for line. A new message goes into both at the same position, before
// Count_. Count_ is not a message: it only sizes the table. The uint8_t base leaves room for 256
// values in all.
enum class Message : std::uint8_t {
    DisallowedControl,
    TabIndentation,
    CommentNeedsWhitespace,
    PlainStartsWithComma,
    ReservedIndicator,
    DirectiveNotAllowed,
    ContentAfterDocumentEnd,
    UnclosedFlow,
    NestingTooDeep,
    CloseWithoutOpen,
    // Its text has two placeholders: the closing character comes first, then the opener it failed
    // to match.
    MismatchedFlow,
    // The placeholder takes one of the phrases at the end of this file, such as
    // after_quoted_scalar.
    ContentAfter,
    MultilineFlowKey,
    EmptyFlowEntry,
    FlowUnderIndented,
    MarkerInFlow,
    MissingComma,
    FlowSequenceKeyLines,
    BareDash,
    MultilineKey,
    UnterminatedSingle,
    UnterminatedDouble,
    UnterminatedEscape,
    MarkerInQuoted,
    UnknownEscape,
    InvalidHexDigit,
    IncompleteUnicodeEscape,
    InvalidCodePoint,
    QuotedUnderIndented,
    ContentAfterBlockHeader,
    LeadingEmptyLineTooDeep,
    PropertyUnderIndented,
    ExpectedAnchorName,
    ExpectedAliasName,
    EmptyVerbatimTag,
    UnterminatedVerbatimTag,
    BlockCollectionOnMarkerLine,
    SequenceOnKeyLine,
    EntryAfterProperty,
    EntryPastSequence,
    SequenceItemWithoutEntry,
    MappingOnKeyLine,
    PercentStartsPlain,
    MissingValueIndicator,
    LongImplicitKey,
    CollectionWithoutIndicator,
    InvalidTagCharacter,
    BlockScalarInFlow,
    Count_,
};

// Sized by Count_, the array will not compile with more texts than messages. With fewer it still
// compiles and the trailing entries stay empty, so only comparing the two lists shows the gap.
// Each "{}" is filled with the failure's details by whoever raises it. MismatchedFlow has two
// placeholders, and UnknownEscape's text puts a backslash before its placeholder.
inline constexpr std::array<std::string_view, static_cast<std::size_t>(Message::Count_)> message_texts = {
    "disallowed control character U+{}",
    "a tab cannot be used for indentation",
    "a comment must be preceded by whitespace",
    "a plain scalar cannot start with ','",
    "'{}' is a reserved indicator and cannot start a plain scalar",
    "a directive must start the stream or follow a document-end marker (...)",
    "unexpected content after document-end marker (...)",
    "unclosed flow collection at end of input",
    "maximum nesting depth ({}) exceeded",
    "unexpected '{}' with no open flow collection",
    "mismatched flow collection: '{}' cannot close a '{}'",
    "unexpected content after {}",
    "a multiline flow collection cannot be an implicit mapping key",
    "empty flow entry (stray ',')",
    "flow content must be indented more than its block context",
    "a document marker is not allowed inside a flow collection",
    "missing ',' between flow collection entries",
    "the implicit key of a flow sequence pair must be on one line",
    "a plain scalar cannot be a bare '-' here",
    "an implicit mapping key cannot span multiple lines",
    "unterminated single-quoted scalar",
    "unterminated double-quoted scalar",
    "unterminated escape sequence",
    "a document marker cannot appear inside a quoted scalar",
    "unknown escape character: '\\{}'",
    "invalid hex digit in unicode escape: '{}'",
    "incomplete unicode escape",
    "invalid unicode code point: U+{}",
    "a multi-line quoted scalar must be indented past its block context",
    "unexpected content after block scalar indicator",
    "a leading empty line in a block scalar is indented more than the content",
    "a node property must be indented past its mapping key",
    "expected anchor name",
    "expected alias name",
    "a verbatim tag must not be empty",
    "unterminated verbatim tag: expected '>'",
    "a block collection cannot start on the same line as ---",
    "a block sequence cannot start on the same line as its mapping key",
    "a block sequence entry cannot follow an anchor or tag on the same line",
    "a sequence entry is indented past its sequence",
    "a block sequence item must start with '- '",
    "a block mapping cannot start on the same line as its mapping key",
    "'%' cannot start a plain scalar (quote it; an unrendered template?)",
    "expected ':' after mapping key",
    "an implicit mapping key must end with ':' within {} characters",
    "expected a new key, '?' or ':' before this block collection",
    "invalid character in tag: '{}'",
    "'{}' starts a block scalar, which a flow collection cannot hold",
};

// There is no bounds check, so m must be a real message, never Count_ or an integer cast past it.
// The returned view points into the constant table.
inline constexpr std::string_view message_text(Message m) noexcept {
    return message_texts[static_cast<std::size_t>(m)];
}

// The words that complete Message::ContentAfter.
inline constexpr std::string_view after_flow_collection = "flow collection";
// These phrases complete ContentAfter; for example, finish_quoted gives "unexpected content after
// quoted scalar" when a block-context quoted scalar is followed by anything but blanks and then a
// comment, line break, ':' or the end.
inline constexpr std::string_view after_quoted_scalar = "quoted scalar";

}  // namespace corvane::scanner
