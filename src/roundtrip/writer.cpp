// The round-trip writer. Block collections are written line by line at two spaces per
// level; everything in inline position goes through `emit_node_value`. Unedited block
// scalars are copied from their source text, edited ones are written anew.
#include "roundtrip/writer.hpp"

#include <algorithm>
#include <unordered_set>

#include "common/recursion.hpp"
#include "encode/scalar_writer.hpp"

namespace corvane::roundtrip {
namespace {

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";

void end_line(RoundTripWriter& w) {
    if (w.out.empty() || w.out.back() != '\n') w.out.newline();
}

void emit_comment_line(RoundTripWriter& w, std::string_view text, std::size_t indent) {
    w.keep_scalar_open = false;  // a comment line ends any block scalar
    w.out.spaces(indent);
    w.out.append(comment_lead(text));
    w.out.append(text);
    w.out.newline();
}

void emit_comment_lines(RoundTripWriter& w, const std::vector<std::string>& lines, std::size_t indent) {
    for (const auto& line : lines) emit_comment_line(w, line, indent);
}

void emit_blank_lines(RoundTripWriter& w, std::uint32_t count) {
    for (std::uint32_t i = 0; i < count; ++i) w.out.newline();
}

// Blank lines before an entry or item. Right after a block scalar that keeps its
// final line feeds they would become more of its text, so they are left out there.
void emit_blank_before(RoundTripWriter& w, std::uint32_t count) {
    if (!w.keep_scalar_open) emit_blank_lines(w, count);
    w.keep_scalar_open = false;
}

void emit_inline_comment(RoundTripWriter& w, const YamlNode& node) {
    const auto& comment = node.inline_comment();
    if (!comment) return;
    w.out.spaces(std::max<std::uint32_t>(node.comments.inline_spaces, 1));
    w.out.append(comment_lead(*comment));
    w.out.append(*comment);
}

// Leading spaces of the first line of `text` (from `from`) that holds anything but
// spaces; npos when there is none.
std::size_t first_line_indent(std::string_view text, std::size_t from) {
    for (std::size_t start = from; start < text.size();) {
        auto lf = text.find('\n', start);
        if (lf == std::string_view::npos) lf = text.size();
        std::string_view line = text.substr(start, lf - start);
        const auto spaces = line.find_first_not_of(' ');
        if (spaces != std::string_view::npos && line[spaces] != '\r') return spaces;
        start = lf + 1;
    }
    return std::string_view::npos;
}

// Whether an unedited block scalar is copied from its source text. It is not when the
// copy would read back differently here: when it ended the text without a line feed
// (the line feed that must follow it now would join its value), or when its lines
// would not stand at the indentation its header means under its new parent (the
// parent may have moved; an indentation digit counts from the parent's column).
bool copies_raw(const RoundTripWriter& w, const YamlNode& node) {
    if (!node.raw() || node.comments.modified) return false;
    std::string_view raw = *node.raw();
    // Lines are found by their line feeds below; a lone carriage return also ends a
    // line for a reader, so such a text is written anew.
    for (auto cr = raw.find('\r'); cr != std::string_view::npos; cr = raw.find('\r', cr + 1))
        if (cr + 1 == raw.size() || raw[cr + 1] != '\n') return false;
    const auto first_lf = raw.find('\n');
    if (first_lf == std::string_view::npos) return false;
    const auto last_lf = raw.rfind('\n');
    if (raw.find_first_not_of(" \t", last_lf + 1) != std::string_view::npos) return false;
    // Blanks after the last line feed are the next line's indentation, to be dropped,
    // unless they reach past the content's indentation: then they are content.
    const auto trailing_blanks = static_cast<std::ptrdiff_t>(raw.size() - last_lf - 1);
    const std::string_view header = raw.substr(0, std::min(first_lf, raw.find('#')));
    const auto digit_at = header.find_first_of("123456789");
    const auto source_line = first_line_indent(raw, first_lf + 1);
    if (source_line == std::string_view::npos) {
        // Lines of spaces only. Without a digit they all read as empty wherever they
        // stand. With one, those reaching past the content's indentation are text of
        // spaces, and under a parent at another column the same lines read otherwise:
        // copied only while every line stays empty under the new parent.
        if (trailing_blanks != 0) return false;
        if (digit_at == std::string_view::npos) return true;
        if (node.text().find_first_not_of('\n') != std::string_view::npos) return false;
        const auto content_indent = std::max<std::ptrdiff_t>(w.block_parent_indent, 0) + (header[digit_at] - '0');
        for (std::size_t start = first_lf + 1; start < raw.size();) {
            const auto lf = raw.find('\n', start);
            const auto spaces = raw.find_first_not_of(' ', start);
            if (static_cast<std::ptrdiff_t>(std::min(spaces, lf) - start) > content_indent) return false;
            start = lf + 1;
        }
        return true;
    }
    const auto value_line = first_line_indent(node.text(), 0);
    if (value_line == std::string_view::npos || value_line > source_line) return false;
    // Where the source put the content: the first line's blanks less those of the value.
    const auto content_indent = static_cast<std::ptrdiff_t>(source_line - value_line);
    if (trailing_blanks > content_indent) return false;
    if (digit_at == std::string_view::npos) return content_indent > w.block_parent_indent;
    return std::max<std::ptrdiff_t>(w.block_parent_indent, 0) + (header[digit_at] - '0') == content_indent;
}

// A literal or folded scalar written anew carries its inline comment on its header
// line: after its last line the comment would be read as more of its text.
bool writes_new_block_scalar(const RoundTripWriter& w, const YamlNode& node) {
    if (node.kind() != NodeKind::Scalar || w.flow_depth > 0) return false;
    if (node.scalar_style() != ScalarStyle::Literal && node.scalar_style() != ScalarStyle::Folded) return false;
    return !copies_raw(w, node);
}

void emit_trailing_comment(RoundTripWriter& w, const YamlNode& node) {
    if (!writes_new_block_scalar(w, node)) emit_inline_comment(w, node);
}

// Whether `emit_node_value` writes nothing for this node: an empty plain scalar, or
// an empty value of the source that carries a tag ("null" after a tag such as !!str
// would read back as another value). Properties before it then go out without the
// space that would separate them from a value.
bool writes_nothing(const YamlNode& node) {
    if (node.kind() == NodeKind::Null) return !node.synthetic && node.tag().has_value();
    return node.kind() == NodeKind::Scalar && node.scalar_style() == ScalarStyle::Plain && node.text().empty();
}

void emit_properties_before(RoundTripWriter& w, const YamlNode& node, bool trailing_space) {
    bool first = true;
    auto sep = [&] {
        if (!first) w.out.push(' ');
        first = false;
    };
    // A directive's node carries the directive's tag, written with its target.
    if (node.tag() && !node.source()) {
        sep();
        w.out.append(*node.written_tag());
    }
    if (node.anchor()) {
        sep();
        w.out.push('&');
        w.out.append(*node.anchor());
    }
    if (!first && trailing_space) w.out.push(' ');
}

// Tag and anchor in front of an inline value, each followed by a space.
void emit_scalar_properties(RoundTripWriter& w, const YamlNode& node) { emit_properties_before(w, node, true); }

// The same for a block value or item, whose line may end right after them; there an
// empty value leaves no trailing blank ("key: !!str"). Keys and flow items keep the
// space: a ":" or "," right after a tag or anchor would be read as part of its name.
void emit_block_value_properties(RoundTripWriter& w, const YamlNode& node) {
    emit_properties_before(w, node, !writes_nothing(node));
}

// Tag and anchor after a ":" or "-" whose block content starts on the next line.
void emit_value_properties(RoundTripWriter& w, const YamlNode& node) {
    if (node.tag()) {
        w.out.push(' ');
        w.out.append(*node.written_tag());
    }
    if (node.anchor()) {
        w.out.append(" &");
        w.out.append(*node.anchor());
    }
}

// A root collection's properties on a line of their own, its line comment after
// them or, without them, alone on that line (where it reads back as a comment above).
void emit_root_properties(RoundTripWriter& w, const YamlNode& node) {
    if (!node.tag() && !node.anchor()) {
        if (const auto& comment = node.inline_comment()) emit_comment_line(w, *comment, 0);
        return;
    }
    emit_properties_before(w, node, false);
    emit_inline_comment(w, node);
    w.out.newline();
}

bool plain_must_be_quoted(std::string_view text, std::size_t flow_depth);

// A node a directive made is written as that directive, never as what it read (a
// secret must not reach the text); a target that would not read back plain is quoted.
// The directive's anchor stays with it, so aliases of it still resolve.
void emit_include_directive(RoundTripWriter& w, const YamlNode& node) {
    const IncludeSource& source = *node.source();
    if (const auto& anchor = node.anchor()) {
        w.out.push('&');
        w.out.append(*anchor);
        w.out.push(' ');
    }
    w.out.append(source.tag);
    w.out.push(' ');
    if (source.target.empty() || plain_must_be_quoted(source.target, w.flow_depth)) {
        encode::write_double_quoted(w.out, source.target);
    } else {
        w.out.append(source.target);
    }
}

bool is_block_collection(const YamlNode& node) {
    if (node.style != CollectionStyle::Block) return false;
    if (node.kind() == NodeKind::Sequence) return !node.items().empty();
    if (node.kind() == NodeKind::Mapping) return !node.entries().empty();
    return false;
}

bool is_spaced_line(std::string_view line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

// A literal or folded scalar written anew. The chomping indicator carries the final
// line feeds; a first line that starts with blanks needs an explicit indentation so
// the reader does not take those blanks for indentation. In folded form a single line
// feed between two unindented lines would read back as a space, so those get an
// extra empty line.
void emit_block_scalar(RoundTripWriter& w, const YamlNode& node, std::size_t indent, char indicator) {
    std::string_view text = node.text();
    std::size_t trailing = 0;
    while (trailing < text.size() && text[text.size() - 1 - trailing] == '\n') ++trailing;
    std::string_view rest = text.substr(0, text.size() - trailing);
    w.out.push(indicator);
    if (rest.empty()) {
        // Only line feeds: clipping would drop a lone one, so keep them all.
        w.out.push(trailing == 0 ? '-' : '+');
        emit_inline_comment(w, node);
        w.out.newline();
        emit_blank_lines(w, static_cast<std::uint32_t>(trailing));
        w.keep_scalar_open = trailing > 0;
        return;
    }
    std::string_view first_content = rest;
    while (true) {
        auto lf = first_content.find('\n');
        std::string_view line = first_content.substr(0, lf);
        if (!line.empty() || lf == std::string_view::npos) {
            if (is_spaced_line(line)) {
                // Lines go at indent + 2; the digit counts from the parent's indentation.
                const auto digit =
                    static_cast<std::ptrdiff_t>(indent + 2) - std::max<std::ptrdiff_t>(w.block_parent_indent, 0);
                w.out.push(static_cast<char>('0' + std::clamp<std::ptrdiff_t>(digit, 1, 9)));
            }
            break;
        }
        first_content.remove_prefix(lf + 1);
    }
    if (trailing == 0) w.out.push('-');
    if (trailing >= 2) w.out.push('+');
    emit_inline_comment(w, node);
    w.out.newline();
    std::string_view previous_content;  // last non-empty line, for folding
    bool have_previous = false;
    std::size_t start = 0;
    while (true) {
        auto lf = rest.find('\n', start);
        std::string_view piece = rest.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
        if (piece.empty()) {
            w.out.newline();
        } else {
            if (indicator == '>' && have_previous && !is_spaced_line(previous_content) && !is_spaced_line(piece))
                w.out.newline();
            w.out.spaces(indent + 2);
            w.out.append(piece);
            w.out.newline();
            previous_content = piece;
            have_previous = true;
        }
        if (lf == std::string_view::npos) break;
        start = lf + 1;
    }
    if (trailing >= 2) emit_blank_lines(w, static_cast<std::uint32_t>(trailing - 1));
    w.keep_scalar_open = trailing >= 2;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Whether a plain text cannot stand as written: besides ": ", a final ":" and the
// flow indicators inside flow collections, an edit may bring texts that a reader
// would fold, cut at a comment or take for an indicator, or whose edge blanks it
// would drop. Texts read from plain source never have those shapes.
bool plain_must_be_quoted(std::string_view text, std::size_t flow_depth) {
    if (text.starts_with(byte_order_mark)) return true;
    if (text.find(": ") != std::string_view::npos || text.ends_with(':')) return true;
    if (flow_depth > 0 && text.find_first_of(",[]{}") != std::string_view::npos) return true;
    if (text.find_first_of("\n\r") != std::string_view::npos) return true;
    if (is_blank(text.front()) || is_blank(text.back())) return true;
    if (text.find(" #") != std::string_view::npos || text.find("\t#") != std::string_view::npos ||
        text.find(":\t") != std::string_view::npos)
        return true;
    const char first = text.front();
    if (std::string_view("#,[]{}&*!|>'\"%@`").find(first) != std::string_view::npos) return true;
    if ((first == '-' || first == '?' || first == ':') && (text.size() == 1 || is_blank(text[1]))) return true;
    if ((text.starts_with("---") || text.starts_with("...")) && (text.size() == 3 || is_blank(text[3]))) return true;
    return false;
}

void emit_scalar(RoundTripWriter& w, const YamlNode& node, std::size_t indent) {
    if (copies_raw(w, node)) {
        // The scan of a block scalar may stop inside the indentation of the line after
        // it; those blanks belong to that line, which is written on its own.
        std::string_view raw = *node.raw();
        std::size_t last_lf = raw.rfind('\n');
        if (last_lf != std::string_view::npos && raw.find_first_not_of(" \t", last_lf + 1) == std::string_view::npos)
            raw = raw.substr(0, last_lf + 1);
        w.out.append(raw);
        const std::string_view header = raw.substr(0, std::min(raw.find('\n'), raw.find('#')));
        w.keep_scalar_open = header.find('+') != std::string_view::npos;
        return;
    }
    std::string_view text = node.text();
    auto style = node.scalar_style();
    // Block scalars cannot stand inside a flow collection, nor carry what only an
    // escape carries.
    if ((style == ScalarStyle::Literal || style == ScalarStyle::Folded) &&
        (w.flow_depth > 0 || !encode::block_scalar_fits(text)))
        style = ScalarStyle::DoubleQuoted;
    switch (style) {
        case ScalarStyle::DoubleQuoted:
            encode::write_double_quoted(w.out, text);
            return;
        case ScalarStyle::SingleQuoted:
            // Single quotes cannot carry control characters or the line breaks only
            // YAML 1.1 readers know, and a line feed in them reads back folded: such
            // texts take double quotes and escapes.
            if (text.find('\n') != std::string_view::npos || !encode::block_scalar_fits(text)) {
                encode::write_double_quoted(w.out, text);
            } else {
                encode::write_single_quoted(w.out, text);
            }
            return;
        case ScalarStyle::Literal:
            emit_block_scalar(w, node, indent, '|');
            return;
        case ScalarStyle::Folded:
            emit_block_scalar(w, node, indent, '>');
            return;
        case ScalarStyle::Plain:
            if (text.empty()) return;
            if (plain_must_be_quoted(text, w.flow_depth)) {
                encode::write_double_quoted(w.out, text);
            } else {
                w.out.append(text);
            }
            return;
    }
}

void emit_flow_sequence(RoundTripWriter& w, const YamlNode& node, std::size_t indent) {
    w.out.push('[');
    ++w.flow_depth;
    bool first = true;
    for (const auto& item : node.items()) {
        if (!first) w.out.append_inline(", ");
        first = false;
        emit_scalar_properties(w, item);
        emit_node_value(w, item, indent);
    }
    --w.flow_depth;
    w.out.push(']');
}

void emit_flow_mapping(RoundTripWriter& w, const YamlNode& node, std::size_t indent) {
    w.out.push('{');
    ++w.flow_depth;
    bool first = true;
    for (const auto& entry : node.entries()) {
        if (!first) w.out.append_inline(", ");
        first = false;
        const std::size_t key_start = w.out.size();
        emit_scalar_properties(w, entry.key);
        emit_node_value(w, entry.key, indent);
        if (!encode::fits_implicit_key(w.out.view().substr(key_start))) {
            // Too long for an implicit key: "? " makes it explicit, here as in block.
            std::string written(w.out.view().substr(key_start));
            w.out.truncate(key_start);
            w.out.append_inline("? ");
            w.out.append_inline(written);
        }
        if (entry.key.kind() == NodeKind::Alias) w.out.push(' ');
        w.out.append_inline(": ");
        emit_scalar_properties(w, entry.value);
        emit_node_value(w, entry.value, indent);
    }
    --w.flow_depth;
    w.out.push('}');
}

void emit_block_mapping(RoundTripWriter& w, const std::vector<MappingEntry>& entries, std::size_t indent);
void emit_block_sequence(RoundTripWriter& w, const std::vector<YamlNode>& items, std::size_t indent);
void emit_sequence_item(RoundTripWriter& w, const YamlNode& item, std::size_t indent);

// A null or empty plain scalar that leaves nothing after the ":" or "-": what the
// source had as an empty value, or a null the program made under the blank style.
bool is_empty_block_value(const RoundTripWriter& w, const YamlNode& node) {
    if (node.inline_comment() || node.anchor() || node.tag()) return false;
    if (node.kind() == NodeKind::Null) return !node.synthetic || w.null_style == NullStyle::Blank;
    return node.kind() == NodeKind::Scalar && writes_nothing(node);
}

bool needs_explicit_form(const YamlNode& key) {
    const bool scalar_or_alias = key.kind() == NodeKind::Scalar || key.kind() == NodeKind::Alias;
    if (key.explicit_key && scalar_or_alias) return true;
    if (key.kind() == NodeKind::Scalar &&
        (key.scalar_style() == ScalarStyle::Literal || key.scalar_style() == ScalarStyle::Folded))
        return true;
    return is_block_collection(key);
}

void emit_block_children(RoundTripWriter& w, const YamlNode& node, std::size_t indent) {
    if (node.kind() == NodeKind::Mapping) {
        emit_block_mapping(w, node.entries(), indent);
    } else {
        emit_block_sequence(w, node.items(), indent);
    }
}

void emit_mapping_value(RoundTripWriter& w, const YamlNode& value, std::size_t indent) {
    guarded([&] {
        if (value.source()) {
            w.out.push(' ');
            emit_include_directive(w, value);
            emit_inline_comment(w, value);
            w.out.newline();
            return;
        }
        if (is_block_collection(value)) {
            emit_value_properties(w, value);
            emit_inline_comment(w, value);
            w.out.newline();
            std::size_t inner = indent + (value.kind() == NodeKind::Mapping ? w.indent_step : 2);
            // A sequence whose dashes stood at the key's column stays indentless.
            if (value.kind() == NodeKind::Sequence && value.span.column <= indent) inner = indent;
            emit_comment_lines(w, value.head_comments(), inner);
            emit_block_children(w, value, inner);
            emit_comment_lines(w, value.foot_comments(), inner);
            return;
        }
        if (!value.head_comments().empty()) {
            // Comments that stood between the key and its value: the value follows
            // them on a line of its own, so none is lost.
            w.out.newline();
            emit_comment_lines(w, value.head_comments(), indent + 2);
            w.out.spaces(indent + 2);
            emit_scalar_properties(w, value);
            w.block_parent_indent = static_cast<std::ptrdiff_t>(indent);
            emit_node_value(w, value, indent + 2);
            emit_trailing_comment(w, value);
            end_line(w);
            return;
        }
        if (is_empty_block_value(w, value)) {
            w.out.newline();
            return;
        }
        w.out.spaces(std::max<std::uint32_t>(value.comments.value_pad, 1));
        emit_block_value_properties(w, value);
        w.block_parent_indent = static_cast<std::ptrdiff_t>(indent);
        emit_node_value(w, value, indent);
        emit_trailing_comment(w, value);
        end_line(w);
    });
}

void emit_explicit_key_entry(RoundTripWriter& w, const YamlNode& key, const YamlNode& value, std::size_t indent) {
    w.out.push('?');
    if (is_block_collection(key)) {
        emit_value_properties(w, key);
        w.out.newline();
        emit_block_children(w, key, indent + 2);
    } else {
        w.out.push(' ');
        emit_scalar_properties(w, key);
        w.block_parent_indent = static_cast<std::ptrdiff_t>(indent);
        emit_node_value(w, key, indent);
        end_line(w);
    }
    // An empty value is left out with its ":": a lone ":" line would make a reader
    // take a property at the start of the next key's line for the value's.
    if (is_empty_block_value(w, value) && value.head_comments().empty()) return;
    w.out.spaces(indent);
    w.out.push(':');
    emit_mapping_value(w, value, indent);
}

void emit_entry(RoundTripWriter& w, const MappingEntry& entry, std::size_t indent) {
    if (needs_explicit_form(entry.key)) {
        emit_explicit_key_entry(w, entry.key, entry.value, indent);
        return;
    }
    const std::size_t key_start = w.out.size();
    emit_scalar_properties(w, entry.key);
    emit_node_value(w, entry.key, indent);
    if (!encode::fits_implicit_key(w.out.view().substr(key_start))) {
        // Readers refuse implicit keys past their length limit.
        w.out.truncate(key_start);
        emit_explicit_key_entry(w, entry.key, entry.value, indent);
        return;
    }
    // An alias name may hold ":", so one right after it would be read as part of it.
    if (entry.key.kind() == NodeKind::Alias) w.out.push(' ');
    w.out.push(':');
    emit_mapping_value(w, entry.value, indent);
}

void emit_block_mapping(RoundTripWriter& w, const std::vector<MappingEntry>& entries, std::size_t indent) {
    for (const auto& entry : entries) {
        emit_blank_before(w, entry.key.comments.blank_before);
        emit_comment_lines(w, entry.key.head_comments(), indent);
        w.out.spaces(indent);
        emit_entry(w, entry, indent);
    }
}

void emit_block_sequence(RoundTripWriter& w, const std::vector<YamlNode>& items, std::size_t indent) {
    for (const auto& item : items) {
        emit_blank_before(w, item.comments.blank_before);
        emit_comment_lines(w, item.head_comments(), indent);
        w.out.spaces(indent);
        emit_sequence_item(w, item, indent);
    }
}

void emit_nested_sequence_items(RoundTripWriter& w, const std::vector<YamlNode>& items, std::size_t indent) {
    bool first = true;
    for (const auto& item : items) {
        if (!first) {
            emit_blank_before(w, item.comments.blank_before);
            emit_comment_lines(w, item.head_comments(), indent);
            w.out.spaces(indent);
        }
        first = false;
        emit_sequence_item(w, item, indent);
    }
}

void emit_sequence_item(RoundTripWriter& w, const YamlNode& item, std::size_t indent) {
    guarded([&] {
        const std::size_t inner = indent + 2;
        w.out.push('-');
        if (item.source()) {
            w.out.push(' ');
            emit_include_directive(w, item);
            emit_inline_comment(w, item);
            w.out.newline();
            return;
        }
        // A tag or anchor on the dash line before a compact mapping's first key would
        // belong to that key, so a mapping with properties starts on the next line.
        if (is_block_collection(item) && item.kind() == NodeKind::Mapping && !item.tag() && !item.anchor() &&
            !item.inline_comment()) {
            w.out.push(' ');
            bool first = true;
            for (const auto& entry : item.entries()) {
                if (!first) {
                    emit_blank_before(w, entry.key.comments.blank_before);
                    emit_comment_lines(w, entry.key.head_comments(), inner);
                    w.out.spaces(inner);
                }
                first = false;
                emit_entry(w, entry, inner);
            }
            emit_comment_lines(w, item.foot_comments(), inner);
            return;
        }
        if (item.kind() == NodeKind::Mapping && is_block_collection(item)) {
            emit_value_properties(w, item);
            emit_inline_comment(w, item);
            w.out.newline();
            emit_block_mapping(w, item.entries(), inner);
            emit_comment_lines(w, item.foot_comments(), inner);
            return;
        }
        if (is_block_collection(item)) {
            // Properties must end their line before a nested sequence starts.
            if (item.comments.compact && !item.tag() && !item.anchor() && !item.inline_comment()) {
                w.out.push(' ');
                emit_nested_sequence_items(w, item.items(), inner);
            } else {
                emit_value_properties(w, item);
                emit_inline_comment(w, item);
                w.out.newline();
                emit_block_sequence(w, item.items(), inner);
            }
            emit_comment_lines(w, item.foot_comments(), inner);
            return;
        }
        if (is_empty_block_value(w, item)) {
            w.out.newline();
            return;
        }
        w.out.spaces(std::max<std::uint32_t>(item.comments.value_pad, 1));
        emit_block_value_properties(w, item);
        w.block_parent_indent = static_cast<std::ptrdiff_t>(indent);
        emit_node_value(w, item, inner);
        emit_trailing_comment(w, item);
        end_line(w);
    });
}

bool modified_walk(const YamlNode& node) {
    if (node.comments.modified) return true;
    // Most nodes are leaves: only a walk that goes deeper needs the guard.
    if (!node.is_collection()) return false;
    return guarded([&] {
        if (node.kind() == NodeKind::Mapping) {
            for (const auto& e : node.entries())
                if (modified_walk(e.key) || modified_walk(e.value)) return true;
        } else if (node.kind() == NodeKind::Sequence) {
            for (const auto& item : node.items())
                if (modified_walk(item)) return true;
        }
        return false;
    });
}

// Whether a line holds nothing a reader keeps: blanks, or a comment.
bool is_trivia_line(std::string_view line) {
    std::size_t i = line.find_first_not_of(" \t\r");
    return i == std::string_view::npos || line[i] == '#';
}

// Makes the text declare YAML 1.2: any "%YAML" line among the leading lines goes, one
// "%YAML 1.2" line goes first, and a "---" follows unless the directives already end
// in one. Leading comment and blank lines are passed over like directives, so that
// a "---" after them is taken as the start of the same document.
void declare_yaml_12(std::string& text) {
    const std::size_t p = text.starts_with(byte_order_mark) ? byte_order_mark.size() : 0;
    std::string head;
    std::size_t pos = p;
    bool start_marker = false;
    while (pos < text.size()) {
        std::size_t lf = text.find('\n', pos);
        std::size_t next = lf == std::string::npos ? text.size() : lf + 1;
        std::string_view line(text.data() + pos, next - pos);
        if (line.starts_with("%YAML")) {
            pos = next;
            continue;
        }
        if (line.starts_with("%") || is_trivia_line(line.substr(0, line.find('\n')))) {
            // Comment and blank lines are passed over too: the directives and the
            // "---" after them still belong to the head.
            head.append(line);
            pos = next;
            continue;
        }
        if (line.starts_with("---")) {
            char after = line.size() > 3 ? line[3] : '\n';
            start_marker = after == ' ' || after == '\n' || after == '\r' || after == '\t';
        }
        break;
    }
    std::string out;
    out.reserve(text.size() + 16);
    out.append(text, 0, p);
    out.append("%YAML 1.2\n");
    if (start_marker) {
        out.append(head);
    } else {
        // Without a marker of its own the document starts right after the directives;
        // the leading comments go after our "---" so they stay inside the document.
        std::string directives, trivia;
        std::size_t i = 0;
        while (i < head.size()) {
            std::size_t lf = head.find('\n', i);
            std::size_t next = lf == std::string::npos ? head.size() : lf + 1;
            std::string_view line(head.data() + i, next - i);
            (line.starts_with("%") ? directives : trivia).append(line);
            i = next;
        }
        out.append(directives);
        if (!out.ends_with('\n')) out.push_back('\n');
        out.append("---\n");
        out.append(trivia);
    }
    out.append(text, pos, std::string::npos);
    text = std::move(out);
}

// Whether a block scalar's source text has a content line at column 0.
bool has_unindented_line(std::string_view raw) {
    for (std::size_t lf = raw.find('\n'); lf != std::string_view::npos; lf = raw.find('\n', lf + 1)) {
        if (lf + 1 < raw.size() && raw[lf + 1] != ' ' && raw[lf + 1] != '\n' && raw[lf + 1] != '\r') return true;
    }
    return false;
}

bool needs_end_before_foot(const RoundTripWriter& w, const YamlNode& root) {
    if (root.kind() != NodeKind::Scalar || root.source()) return false;
    if (root.scalar_style() != ScalarStyle::Literal && root.scalar_style() != ScalarStyle::Folded) return false;
    RoundTripWriter probe(w.null_style);  // the root's own context
    if (copies_raw(probe, root)) {
        const std::string_view raw = *root.raw();
        return has_unindented_line(raw) || first_line_indent(raw, raw.find('\n') + 1) == std::string_view::npos;
    }
    return first_line_indent(root.text(), 0) == std::string_view::npos;
}

}  // namespace

std::string_view comment_lead(std::string_view text) {
    return text.empty() || text.front() == '#' || text.front() == '!' ? "#" : "# ";
}

void emit_node_value(RoundTripWriter& w, const YamlNode& node, std::size_t indent) {
    guarded([&] {
        if (node.source()) {
            emit_include_directive(w, node);
            return;
        }
        switch (node.kind()) {
            case NodeKind::Scalar:
                emit_scalar(w, node, indent);
                return;
            case NodeKind::Sequence:
                emit_flow_sequence(w, node, indent);
                return;
            case NodeKind::Mapping:
                emit_flow_mapping(w, node, indent);
                return;
            case NodeKind::Alias:
                w.out.push('*');
                w.out.append(node.text());
                return;
            case NodeKind::Null:
                if (writes_nothing(node)) return;
                w.out.append_inline(w.null_style == NullStyle::Tilde && node.synthetic ? "~" : "null");
                return;
        }
    });
}

void emit_document(RoundTripWriter& w, const YamlNode& root) {
    for (const auto& directive : root.directives()) {
        w.out.push('%');
        w.out.append(directive);
        w.out.newline();
    }
    if (root.explicit_start) w.out.append("---\n");
    emit_comment_lines(w, root.head_comments(), 0);
    if (root.source()) {
        emit_include_directive(w, root);
        emit_inline_comment(w, root);
        w.out.newline();
    } else if (is_block_collection(root)) {
        emit_root_properties(w, root);
        emit_block_children(w, root, 0);
    } else {
        emit_scalar_properties(w, root);
        w.block_parent_indent = -1;
        emit_node_value(w, root, 0);
        emit_trailing_comment(w, root);
        end_line(w);
    }
    // A root block scalar whose lines stand at column 0, or that has no line to fix
    // its indentation, would take comment lines after it for more of its text; an
    // end marker closes it first.
    if (!root.foot_comments().empty() && needs_end_before_foot(w, root)) w.out.append("...\n");
    emit_comment_lines(w, root.foot_comments(), 0);
}

std::string emit_document_bytes(const YamlNode& root) {
    YamlNode copy = root.clone();
    copy.set_source(std::nullopt);
    RoundTripWriter w(NullStyle::Keyword);
    if (copy.leading_bom) w.out.append(byte_order_mark);
    emit_document(w, copy);
    return w.out.str();
}

bool node_modified(const YamlNode& node) { return modified_walk(node); }

std::string write_stream_anew(std::span<const YamlNode> roots, NullStyle null_style) {
    RoundTripWriter w(null_style);
    for (std::size_t i = 0; i < roots.size(); ++i) {
        const YamlNode& root = roots[i];
        if (i == 0) {
            if (root.leading_bom) w.out.append(byte_order_mark);
        } else if (!root.directives().empty()) {
            w.out.append("...\n");
        } else if (!root.explicit_start) {
            w.out.append("---\n");
        }
        emit_document(w, root);
    }
    return w.out.str();
}

namespace {

// Whether a text ends its lines with CR LF: its first line break tells.
bool uses_crlf(std::string_view text) {
    const auto lf = text.find('\n');
    return lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r';
}

// The text with every bare line feed made CR LF (block scalars copied from a CR LF
// source already end their lines so).
std::string with_crlf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out.push_back('\r');
        out.push_back(text[i]);
    }
    return out;
}

bool any_root_modified(std::span<const YamlNode> roots) {
    return std::any_of(roots.begin(), roots.end(), [](const YamlNode& r) { return node_modified(r); });
}

// `edited`: whether any root is (`any_root_modified`), told by the caller that knows.
std::string render_text(std::span<const YamlNode> roots, std::optional<std::string_view> source, bool upgraded,
                        NullStyle null_style, resolver::ResolveMode mode, bool edited) {
    std::string text;
    if (source && !edited) {
        text.assign(*source);
    } else {
        std::optional<std::string> kept;
        // An upgraded document is read by the YAML 1.2 rules once written.
        if (upgraded) mode = resolver::ResolveMode::Yaml12;
        if (source) kept = write_keeping_source(roots, *source, null_style, mode);
        if (kept) {
            text = std::move(*kept);
        } else {
            text = write_stream_anew(roots, null_style);
            if (source && uses_crlf(*source)) text = with_crlf(text);
        }
    }
    if (upgraded) declare_yaml_12(text);
    return text;
}

}  // namespace

std::string render_document_text(std::span<const YamlNode> roots, std::optional<std::string_view> source, bool upgraded,
                                 NullStyle null_style, resolver::ResolveMode mode) {
    return render_text(roots, source, upgraded, null_style, mode, any_root_modified(roots));
}

namespace {

// Names are views into the tree, which stands still while it is written.
void collect_anchors_in_order(const YamlNode& node, std::unordered_set<std::string_view>& defined,
                              std::optional<std::string>& missing) {
    if (missing) return;
    if (node.kind() == NodeKind::Alias) {
        if (!defined.contains(node.text())) missing = std::string(node.text());
        return;
    }
    if (!node.is_collection() || node.source()) {
        if (node.anchor()) defined.insert(*node.anchor());
        return;
    }
    guarded([&] {
        if (node.kind() == NodeKind::Sequence) {
            for (const auto& item : node.items()) collect_anchors_in_order(item, defined, missing);
        } else {
            for (const auto& e : node.entries()) {
                collect_anchors_in_order(e.key, defined, missing);
                collect_anchors_in_order(e.value, defined, missing);
            }
        }
        // A reader knows an anchor once its node is complete.
        if (node.anchor()) defined.insert(*node.anchor());
    });
}

}  // namespace

std::optional<std::string> alias_without_anchor(std::span<const YamlNode> roots) {
    std::optional<std::string> missing;
    for (const auto& root : roots) {
        std::unordered_set<std::string_view> defined;  // anchors do not reach across documents
        collect_anchors_in_order(root, defined, missing);
        if (missing) break;
    }
    return missing;
}

std::expected<std::string, std::string> render_document_checked(std::span<const YamlNode> roots,
                                                                std::optional<std::string_view> source, bool upgraded,
                                                                NullStyle null_style, resolver::ResolveMode mode) {
    const bool edited = any_root_modified(roots);
    if (edited || !source) {
        if (auto name = alias_without_anchor(roots))
            return std::unexpected("cannot write the document: alias '*" + *name +
                                   "' has no anchor before it in its document, so the text would not read back");
    }
    return render_text(roots, source, upgraded, null_style, mode, edited);
}

void pass_on_version(const YamlNode& removed, std::vector<YamlNode>& roots, std::size_t index) {
    if (index != 0 || roots.empty()) return;
    auto is_version = [](const std::string& d) { return d.starts_with("YAML ") || d.starts_with("YAML\t"); };
    const auto& carried = removed.directives();
    auto version = std::find_if(carried.begin(), carried.end(), is_version);
    if (version == carried.end()) return;
    YamlNode& first = roots.front();
    if (std::any_of(first.directives().begin(), first.directives().end(), is_version)) return;
    std::vector<std::string> directives = first.directives();
    directives.insert(directives.begin(), *version);
    first.set_directives(std::move(directives));
    first.explicit_start = true;
}

void emit_entry_lines(RoundTripWriter& w, const MappingEntry& entry, std::size_t indent) {
    w.out.spaces(indent);
    emit_entry(w, entry, indent);
}

void emit_item_lines(RoundTripWriter& w, const YamlNode& item, std::size_t indent) {
    w.out.spaces(indent);
    emit_sequence_item(w, item, indent);
}

void emit_inline_with_properties(RoundTripWriter& w, const YamlNode& node, std::size_t indent) {
    emit_scalar_properties(w, node);
    emit_node_value(w, node, indent);
}

bool plain_needs_quoting(std::string_view text, std::size_t flow_depth) {
    return !text.empty() && plain_must_be_quoted(text, flow_depth);
}

}  // namespace corvane::roundtrip
