// Writing an edited stream into its own source text. Everything the edits left alone
// is copied byte for byte (comments as written, blank lines, indentation, quoting,
// line endings, markers and directives); only edited nodes, and the separators next
// to them, are written anew. The edited trees are matched to the source's own trees
// by the positions their unedited nodes kept: in a single block mapping with its keys
// at column 0 only the top-level entries an edit touched are composed again, from
// their own lines; in any other text the whole source is. A change that cannot be
// placed in a line of its own is widened to its whole entry, then to the enclosing
// one; at a root the caller writes the stream anew instead.
#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "common/recursion.hpp"
#include "encode/scalar_writer.hpp"
#include "roundtrip/composer.hpp"
#include "roundtrip/scalar_style.hpp"
#include "roundtrip/writer.hpp"
#include "scanner/event_list.hpp"

namespace corvane::roundtrip {
namespace {

constexpr std::size_t npos = std::string_view::npos;

struct Patch {
    std::size_t start;
    std::size_t end;
    std::string text;
};

enum class Place : std::uint8_t { Root, Key, BlockValue, BlockItem, Flow };

struct Context {
    Place place = Place::Root;
    std::ptrdiff_t parent_indent = -1;  // column of the key or dash that holds the node
    std::size_t flow_depth = 0;
    // Just past the ":" or "-" that introduces a block value or item in the source,
    // where its properties and line comment go; npos where it is not known.
    std::size_t header_at = std::string_view::npos;
};

bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_break(char c) { return c == '\n' || c == '\r'; }

// A plain text that a reader of the document's rules takes for something other than
// a string.
bool plain_reads_otherwise(std::string_view text, resolver::ResolveMode mode) {
    return encode::plain_needs_quotes(text, mode);
}

bool empty_collection(const YamlNode& n) {
    return (n.kind() == NodeKind::Sequence && n.items().empty()) ||
           (n.kind() == NodeKind::Mapping && n.entries().empty());
}

bool block_style(ScalarStyle s) { return s == ScalarStyle::Literal || s == ScalarStyle::Folded; }

// Whether a block scalar of this style carries the text as it is (the read-back check
// still guards what is written).
bool block_carries(std::string_view text, ScalarStyle style) {
    if (!encode::block_scalar_fits(text)) return false;
    // More-indented lines keep their line breaks in folded text too; only a folded
    // text that is empty has no line to show.
    return style != ScalarStyle::Folded || !text.empty();
}

// The style an edited scalar is written in: the style of the node it replaces where
// that style carries the new value as the same value (a string stays a string).
ScalarStyle effective_style(const YamlNode& e, const YamlNode* o, bool in_flow, resolver::ResolveMode mode) {
    const ScalarStyle s = e.scalar_style();
    if (o == nullptr || o->kind() != NodeKind::Scalar || o->source()) return s;
    const ScalarStyle os = o->scalar_style();
    if (s == os) return s;
    const std::string_view text = e.text();
    const bool string_value = s != ScalarStyle::Plain || !plain_reads_otherwise(text, mode);
    if (!string_value || e.tag()) return s;
    switch (os) {
        case ScalarStyle::Literal:
        case ScalarStyle::Folded:
            return !in_flow && block_carries(text, os) ? os : s;
        case ScalarStyle::SingleQuoted: {
            // A quote is doubled inside single quotes; what else they cannot show is not.
            std::string without(text);
            std::erase(without, '\'');
            return single_quotes_carry(without) ? os : s;
        }
        case ScalarStyle::DoubleQuoted:
            return os;
        case ScalarStyle::Plain:
            return !text.empty() && !plain_reads_otherwise(text, mode) && !plain_needs_quoting(text, in_flow ? 1 : 0)
                       ? os
                       : s;
    }
    return s;
}

bool same_lines(const std::vector<std::string>& a, const std::vector<std::string>& b) { return a == b; }

class Splicer {
public:
    Splicer(std::string_view source, NullStyle null_style, resolver::ResolveMode mode, std::uint32_t file_id)
        : src_(source), null_style_(null_style), mode_(mode), file_id_(file_id) {}

    // `edited` may hold fewer roots than the source: the later documents stay as written.
    bool run(std::span<const YamlNode> edited, std::span<const YamlNode> original, bool all_documents) {
        if (all_documents ? edited.size() != original.size() : edited.size() > original.size()) return false;
        for (const auto& root : original) {
            if (auto step = indent_step(root)) {
                indent_step_ = *step;
                break;
            }
        }
        for (const auto& root : edited) mark_dirty(root);
        for (std::size_t i = 0; i < edited.size(); ++i) {
            if (!patch(edited[i], original[i], Context{})) return false;
        }
        return true;
    }

    // The edited entries of a block mapping root, each over its original (composed
    // from its own lines); every other entry is the source's and stays as written.
    // `originals[i]` is entry i's original, nullptr for an entry no edit touched;
    // the entries from `originals.size()` on are new, and go after the last original
    // one (whose original must be given).
    bool run_entries(const YamlNode& root, std::span<const MappingEntry* const> originals) {
        const auto& entries = root.entries();
        const std::size_t kept = originals.size();
        if (kept == 0 || kept > entries.size() || (kept < entries.size() && originals.back() == nullptr)) return false;
        std::vector<const MappingEntry*> standing(kept);
        for (std::size_t i = 0; i < kept; ++i) standing[i] = originals[i] ? originals[i] : &entries[i];
        if (auto step = indent_step(root, standing)) indent_step_ = *step;
        dirty_.insert(&root);
        for (std::size_t i = 0; i < kept; ++i) {
            if (originals[i] == nullptr) continue;
            mark_dirty(entries[i].key);
            mark_dirty(entries[i].value);
        }
        std::optional<Region> last;
        for (std::size_t i = 0; i < kept; ++i) {
            if (originals[i] == nullptr) continue;
            last = entry_region(*originals[i]);
            if (!patch_child(&entries[i], originals[i], nullptr, nullptr, i == 0, last, Context{})) return false;
        }
        if (kept == entries.size()) return true;
        // The keys stand at column 0.
        if (!last || last->indent != 0 || last->after_dash) return false;
        for (std::size_t i = kept; i < entries.size(); ++i) insert_child(&entries[i], nullptr, 0, last->end);
        return true;
    }

    // Where the comment lines above the line at `start` that are a node's `count`
    // head comments begin, the blank lines among them included.
    std::optional<std::size_t> comments_above(std::size_t start, std::size_t count) const {
        return head_start(start, count);
    }

    // A collection's header and foot are patched around its children's patches;
    // a stable order keeps insertions at one place as they were made.
    std::vector<Patch> sorted_patches() const {
        std::vector<Patch> patches = patches_;
        std::stable_sort(patches.begin(), patches.end(),
                         [](const Patch& a, const Patch& b) { return a.start < b.start; });
        return patches;
    }

    // The source with `patches` (as `sorted_patches` gives them) in place.
    std::optional<std::string> apply(const std::vector<Patch>& patches) const {
        std::string out;
        out.reserve(src_.size() + 64);
        std::size_t at = 0;
        for (const auto& p : patches) {
            if (p.start < at || p.end < p.start || p.end > src_.size()) return std::nullopt;
            out.append(src_.substr(at, p.start - at));
            out.append(p.text);
            at = p.end;
        }
        out.append(src_.substr(at));
        return out;
    }

private:
    // The step of the source's indentation: how far a block mapping under a key
    // stands right of that key, for the first such pair among the first few hundred
    // nodes.
    // `root_entries`, when given, stand for the entries of the root mapping `o`.
    std::optional<std::size_t> indent_step(const YamlNode& o,
                                           std::span<const MappingEntry* const> root_entries = {}) const {
        std::vector<const YamlNode*> work{&o};
        std::vector<const MappingEntry*> entries;
        for (std::size_t seen = 0; seen < work.size() && seen < 512; ++seen) {
            const YamlNode& node = *work[seen];
            if (node.style != CollectionStyle::Block) continue;
            if (node.kind() == NodeKind::Sequence) {
                for (const auto& item : node.items()) work.push_back(&item);
            } else if (node.kind() == NodeKind::Mapping) {
                entries.clear();
                if (seen == 0 && !root_entries.empty()) {
                    entries.assign(root_entries.begin(), root_entries.end());
                } else {
                    for (const auto& e : node.entries()) entries.push_back(&e);
                }
                for (const MappingEntry* entry : entries) {
                    const MappingEntry& e = *entry;
                    const YamlNode& v = e.value;
                    if (v.kind() == NodeKind::Mapping && v.style == CollectionStyle::Block && !v.entries().empty() &&
                        v.span.line > e.key.span.line && v.span.column > e.key.span.column) {
                        const std::size_t step = v.span.column - e.key.span.column;
                        return step <= 8 ? std::optional<std::size_t>(step) : std::nullopt;
                    }
                    work.push_back(&v);
                }
            }
        }
        return std::nullopt;
    }

    // ---- edited trees --------------------------------------------------------------

    // Nodes that are edited or hold an edit. What an included file holds is that
    // file's business: a directive's node counts only its own mark.
    bool mark_dirty(const YamlNode& n) {
        bool dirty = n.comments.modified;
        if (!n.source()) {
            guarded([&] {
                if (n.kind() == NodeKind::Sequence) {
                    for (const auto& item : n.items()) dirty = mark_dirty(item) || dirty;
                } else if (n.kind() == NodeKind::Mapping) {
                    for (const auto& e : n.entries()) {
                        dirty = mark_dirty(e.key) || dirty;
                        dirty = mark_dirty(e.value) || dirty;
                    }
                }
            });
        }
        if (dirty) dirty_.insert(&n);
        return dirty;
    }

    bool dirty(const YamlNode& n) const { return dirty_.contains(&n); }

    // Nodes the program made sit at offset 0 and end there; a node read from offset 0
    // ends past it, so the end tells them apart.
    static bool same_place(const YamlNode& e, const YamlNode& o) {
        return e.kind() == o.kind() && e.span.offset == o.span.offset && e.span.file_id == o.span.file_id &&
               e.span.line == o.span.line && e.span.column == o.span.column && e.end_offset == o.end_offset;
    }

    // ---- source positions ----------------------------------------------------------

    std::size_t line_start(std::size_t off) const {
        std::size_t start = off == 0 ? 0 : src_.find_last_of("\r\n", off - 1);
        start = start == npos || off == 0 ? 0 : start + 1;
        if (start == 0 && src_.starts_with("\xEF\xBB\xBF")) start = 3;
        return start;
    }

    // The end of the line that holds the byte before `off`, its line break included.
    std::size_t line_end_after(std::size_t off) const {
        if (off > 0 && is_break(src_[off - 1]) && !(src_[off - 1] == '\r' && off < src_.size() && src_[off] == '\n'))
            return off;
        std::size_t lf = src_.find_first_of("\r\n", off);
        if (lf == npos) return src_.size();
        return src_[lf] == '\r' && lf + 1 < src_.size() && src_[lf + 1] == '\n' ? lf + 2 : lf + 1;
    }

    // Where the line break of the line holding `off` starts (its "\r" when CRLF).
    std::size_t line_break_at(std::size_t off) const {
        std::size_t at = src_.find_first_of("\r\n", off);
        return at == npos ? src_.size() : at;
    }

    // The line ending of the line at `off` (of the one before, on a last line without one).
    std::string_view eol_near(std::size_t off) const {
        std::size_t at = src_.find_first_of("\r\n", off);
        if (at == npos) at = off == 0 ? npos : src_.find_last_of("\r\n", off - 1);
        if (at == npos) return "\n";
        if (src_[at] == '\n') return at > 0 && src_[at - 1] == '\r' ? "\r\n" : "\n";
        return at + 1 < src_.size() && src_[at + 1] == '\n' ? "\r\n" : "\r";
    }

    bool blanks_only(std::size_t from, std::size_t to) const {
        for (std::size_t i = from; i < to; ++i)
            if (src_[i] != ' ') return false;
        return true;
    }

    // A line that holds only a comment, after spaces.
    bool comment_line(std::size_t start) const {
        std::size_t i = start;
        while (i < src_.size() && is_blank(src_[i])) ++i;
        return i < src_.size() && src_[i] == '#';
    }

    // Byte just past a node's text; nothing when it cannot be told.
    std::optional<std::size_t> node_end(const YamlNode& o) const {
        return guarded([&]() -> std::optional<std::size_t> {
            switch (o.kind()) {
                case NodeKind::Scalar:
                    if (o.end_offset < o.span.offset || o.end_offset > src_.size()) return std::nullopt;
                    return static_cast<std::size_t>(o.end_offset);
                case NodeKind::Alias:
                    return static_cast<std::size_t>(o.span.offset) + 1 + o.text().size();
                case NodeKind::Null:
                    return std::nullopt;
                case NodeKind::Sequence:
                case NodeKind::Mapping:
                    break;
            }
            std::optional<std::size_t> last;
            if (o.kind() == NodeKind::Sequence) {
                if (!o.items().empty()) last = node_end(o.items().back());
            } else if (!o.entries().empty()) {
                const auto& e = o.entries().back();
                last = node_end(e.value);
                if (!last) last = node_end(e.key);
            }
            const std::size_t start = o.span.offset;
            // The single-pair mappings of flow sequences have no braces of their own;
            // they end where they start, unlike any other mapping with an entry.
            const bool single_pair =
                o.kind() == NodeKind::Mapping && o.entries().size() == 1 && o.end_offset == o.span.offset;
            const bool bracketed = o.style == CollectionStyle::Flow && !single_pair && start < src_.size() &&
                                   (src_[start] == '[' || src_[start] == '{');
            if (!bracketed) return last;
            const bool empty = o.kind() == NodeKind::Sequence ? o.items().empty() : o.entries().empty();
            if (!last && !empty) return std::nullopt;
            std::size_t i = last ? *last : start + 1;
            while (i < src_.size()) {
                char c = src_[i];
                if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',') {
                    ++i;
                } else if (c == '#') {
                    i = line_end_after(i + 1);
                } else {
                    break;
                }
            }
            if (i < src_.size() && (src_[i] == ']' || src_[i] == '}')) return i + 1;
            return std::nullopt;
        });
    }

    // Where a node's tag and anchor begin, when they stand on its own line.
    std::optional<std::size_t> properties_start(const YamlNode& o) const {
        int count = (o.anchor() ? 1 : 0) + (o.tag() ? 1 : 0);
        std::size_t p = o.span.offset;
        if (count == 0) return p;
        if (o.kind() == NodeKind::Null) return std::nullopt;
        // A block collection's properties may end the line before its first entry,
        // before a comment there.
        bool may_cross = o.is_collection() && o.style == CollectionStyle::Block;
        while (count-- > 0) {
            while (p > 0 && is_blank(src_[p - 1])) --p;
            if (may_cross && p > 0 && is_break(src_[p - 1])) {
                may_cross = false;
                p = line_start(p - 1);
                const std::size_t stop = line_break_at(p);
                std::size_t hash = p;
                while (hash < stop && !(src_[hash] == '#' && (hash == p || is_blank(src_[hash - 1])))) ++hash;
                p = hash;
                while (p > 0 && is_blank(src_[p - 1])) --p;
            }
            std::size_t q = p;
            while (q > 0 && !is_blank(src_[q - 1]) && !is_break(src_[q - 1])) --q;
            if (q == p || (src_[q] != '&' && src_[q] != '!')) return std::nullopt;
            p = q;
        }
        return p;
    }

    // The end of a node's last line: for a block scalar whose scan stopped inside
    // the next line's indentation, the line break before it.
    std::size_t lines_end(std::size_t content_end, std::size_t node_start) const {
        std::size_t q = content_end;
        while (q > node_start && is_blank(src_[q - 1])) --q;
        if (q > node_start && is_break(src_[q - 1])) return q;
        return line_end_after(content_end);
    }

    // The whole lines of a block entry or item, and the column it starts at.
    struct Region {
        std::size_t start;
        std::size_t end;
        std::size_t indent;
        // The entry starts after a "- " on its line (the first key of a compact
        // mapping item): `start` is the key itself, not the line.
        bool after_dash = false;
    };

    std::optional<Region> entry_region(const MappingEntry& oe) const {
        if (oe.key.kind() == NodeKind::Null) return std::nullopt;
        auto ks = properties_start(oe.key);
        if (!ks) return std::nullopt;
        std::size_t ls = line_start(*ks);
        std::size_t p = ls;
        while (p < *ks && src_[p] == ' ') ++p;
        const std::size_t indent = p - ls;
        bool after_dash = false;
        if (p < *ks) {
            // "? key": the explicit form keeps its "?" at the entry's column.
            after_dash = src_[p] == '-' && !oe.key.explicit_key;
            if (!after_dash && (!oe.key.explicit_key || src_[p] != '?')) return std::nullopt;
            for (std::size_t i = p + 1; i < *ks; ++i)
                if (!is_blank(src_[i])) return std::nullopt;
        }
        if (oe.key.explicit_key && oe.value.kind() == NodeKind::Null) {
            // "? key" alone, or followed by a ":" line with nothing after it.
            auto key_end = node_end(oe.key);
            if (!key_end) return std::nullopt;
            std::size_t end = lines_end(*key_end, *ks);
            std::size_t i = end;
            while (i < src_.size() && src_[i] == ' ') ++i;
            if (i < src_.size() && src_[i] == ':' &&
                (i + 1 == src_.size() || is_blank(src_[i + 1]) || src_[i + 1] == '\n' || src_[i + 1] == '\r'))
                end = line_end_after(i + 1);
            return Region{ls, end, indent};
        }
        auto end = node_end(oe.value);
        if (!end) end = node_end(oe.key);
        if (!end) return std::nullopt;
        const std::size_t from = oe.value.kind() == NodeKind::Null ? *ks : oe.value.span.offset;
        const std::size_t stop = lines_end(*end, std::max<std::size_t>(from, *ks));
        if (after_dash) return Region{*ks, stop, *ks - ls, true};
        return Region{ls, stop, indent};
    }

    std::optional<Region> item_region(const YamlNode& item) const {
        std::size_t dash;
        std::optional<std::size_t> end;
        if (item.kind() == NodeKind::Null) {
            if (item.anchor() || item.tag() || item.span.offset >= src_.size() || src_[item.span.offset] != '-')
                return std::nullopt;
            dash = item.span.offset;
            end = dash + 1;
        } else {
            auto s = properties_start(item);
            if (!s) return std::nullopt;
            std::size_t p = *s;
            while (p > 0 && is_blank(src_[p - 1])) --p;
            if (p > 0 && is_break(src_[p - 1])) {
                // The item starts on a line below its dash, which stands alone.
                p = line_start(p - 1);
                const std::size_t stop = line_break_at(p);
                while (p < stop && src_[p] == ' ') ++p;
                if (p >= stop || src_[p] != '-') return std::nullopt;
                std::size_t after = p + 1;
                while (after < stop && is_blank(src_[after])) ++after;
                if (after != stop) return std::nullopt;
                ++p;
            }
            if (p == 0 || src_[p - 1] != '-') return std::nullopt;
            dash = p - 1;
            end = node_end(item);
        }
        if (!end) return std::nullopt;
        std::size_t ls = line_start(dash);
        if (!blanks_only(ls, dash)) return std::nullopt;
        return Region{ls, lines_end(*end, dash + 1), dash - ls};
    }

    // Where the comment lines above `start` that are a node's head comments begin,
    // the blank lines among and below them included.
    std::optional<std::size_t> head_start(std::size_t start, std::size_t count) const {
        std::size_t at = start;
        for (std::size_t i = 0; i < count; ++i) {
            if (at == 0) return std::nullopt;
            std::size_t prev = line_start(at - 1);
            // Blank lines among them go with them; those above the first stay.
            while (prev > 0 && prev < at && blanks_only_line(prev)) prev = line_start(prev - 1);
            if (!comment_line(prev)) return std::nullopt;
            at = prev;
        }
        return at;
    }

    // ---- writing -------------------------------------------------------------------

    void add(std::size_t start, std::size_t end, std::string text) {
        patches_.push_back({start, end, std::move(text)});
    }

    std::string with_eol(std::string text, std::string_view eol) const {
        if (eol == "\n") return text;
        std::string out;
        out.reserve(text.size() + text.size() / 16);
        for (char c : text) {
            if (c == '\n') {
                out.append(eol);
            } else {
                out.push_back(c);
            }
        }
        return out;
    }

    static void comment_lines(std::string& out, const std::vector<std::string>& lines, std::size_t indent) {
        for (const auto& line : lines) {
            out.append(indent, ' ');
            out.append(comment_lead(line));
            out.append(line);
            out.push_back('\n');
        }
    }

    // A copy of an edited scalar in the style it is written in.
    static YamlNode restyled(const YamlNode& e, ScalarStyle style) {
        YamlNode copy = YamlNode::scalar(std::string(e.text()), style);
        copy.set_inline_comment(e.inline_comment());
        copy.comments.inline_spaces = e.comments.inline_spaces;
        copy.synthetic = e.synthetic;
        return copy;
    }

    std::string render_inline(const YamlNode& node, const Context& ctx, bool with_properties = false) const {
        RoundTripWriter w(null_style_);
        w.flow_depth = ctx.flow_depth;
        w.block_parent_indent = ctx.parent_indent;
        const auto indent = static_cast<std::size_t>(std::max<std::ptrdiff_t>(ctx.parent_indent, 0));
        if (with_properties) {
            emit_inline_with_properties(w, node, indent);
        } else {
            emit_node_value(w, node, indent);
        }
        return w.out.str();
    }

    // A null or empty scalar that a block place shows as nothing at all.
    bool writes_empty(const YamlNode& e) const {
        if (e.inline_comment() || e.anchor() || e.tag() || e.source()) return false;
        if (e.kind() == NodeKind::Null) return !e.synthetic || null_style_ == NullStyle::Blank;
        return e.kind() == NodeKind::Scalar && e.scalar_style() == ScalarStyle::Plain && e.text().empty();
    }

    // ---- matching and patching -----------------------------------------------------

    bool patch(const YamlNode& e, const YamlNode& o, const Context& ctx) {
        return guarded([&] { return patch_node(e, o, ctx); });
    }

    bool patch_node(const YamlNode& e, const YamlNode& o, const Context& ctx) {
        if (same_place(e, o) && !dirty(e)) return true;
        if (e.source()) {
            // Unchanged directive: its source text stands.
            const auto& s = *e.source();
            return !e.comments.modified && o.kind() == NodeKind::Scalar && o.tag() == s.tag && o.text() == s.target &&
                   o.anchor() == e.anchor();
        }
        const bool props_changed = e.anchor() != o.anchor() || e.tag() != o.tag();
        const bool both_block = e.is_collection() && e.kind() == o.kind() && e.style == CollectionStyle::Block &&
                                o.style == CollectionStyle::Block && !empty_collection(o);
        const bool both_flow = e.is_collection() && e.kind() == o.kind() && e.style == CollectionStyle::Flow &&
                               o.style == CollectionStyle::Flow;
        // Changed properties are written with the node, which then must be inline,
        // unless the node is a collection kept as one: its header is patched.
        if (props_changed && (e.is_collection() || o.is_collection()) && !both_block && !both_flow) return false;
        if (!same_lines(e.head_comments(), o.head_comments()) && !patch_head(e, o, ctx)) return false;
        if (ctx.place == Place::Root && !both_block && !same_lines(e.foot_comments(), o.foot_comments())) {
            // Comments after a root that is no block collection: below its lines. A
            // block scalar would take them for text; it is written anew.
            auto end = node_end(o);
            if (!end || (o.kind() == NodeKind::Scalar && block_style(o.scalar_style())) || e.kind() != o.kind() ||
                !patch_inline(e, o, ctx))
                return false;
            return patch_foot(e, o, lines_end(*end, o.span.offset), 0);
        }
        const bool in_flow = ctx.flow_depth > 0;
        if (e.kind() == NodeKind::Scalar && block_style(effective_style(e, &o, in_flow, mode_)) && !in_flow &&
            ctx.place != Place::Key)
            return patch_block_scalar(e, o, ctx);
        if (both_block) {
            if (empty_collection(e)) return patch_emptied(e, o, ctx);
            if ((props_changed || e.inline_comment() != o.inline_comment()) && !patch_collection_header(e, o, ctx))
                return false;
            BlockExtent extent;
            if (!patch_block(e, o, ctx, extent)) return false;
            if (same_lines(e.foot_comments(), o.foot_comments())) return true;
            // A root's foot comments stand at column 0, below everything.
            return patch_foot(e, o, extent.end, ctx.place == Place::Root ? 0 : extent.column);
        }
        if (both_flow && same_lines(e.foot_comments(), o.foot_comments())) {
            // Children in place; properties before the bracket and the comment after
            // the closing one, each only when changed.
            const std::size_t mark = patches_.size();
            bool ok = patch_flow(e, o, ctx);
            if (ok && props_changed) {
                auto props_at = properties_start(o);
                ok = props_at.has_value();
                std::string props;
                if (e.tag()) props.append(*e.tag()).append(" ");
                if (e.anchor()) props.append("&").append(*e.anchor()).append(" ");
                if (ok) add(*props_at, o.span.offset, std::move(props));
            }
            if (ok && e.inline_comment() != o.inline_comment()) {
                auto end = node_end(o);
                ok = end && patch_line_comment(e, o, *end, ctx);
            }
            if (ok) return true;
            patches_.resize(mark);
        }
        return patch_inline(e, o, ctx);
    }

    // New comment lines above a node that starts its line, over the old ones.
    bool patch_head(const YamlNode& e, const YamlNode& o, const Context& ctx) {
        auto s = properties_start(o);
        if (!s) return false;
        const std::size_t ls = line_start(*s);
        // A node placed before its line's start (an empty one at the very start, in
        // front of a byte-order mark) has no line of its own to take comments above.
        if (*s < ls) return false;
        // A node after a "- " (an item's compact mapping or its first key) takes
        // its comments above the dash, at the dash's column.
        std::size_t column = ls;
        while (column < *s && src_[column] == ' ') ++column;
        // Inside a flow collection only a child that starts its line has room above.
        const bool after_dash =
            ctx.place != Place::Flow && column + 1 < *s && src_[column] == '-' && blanks_only(column + 1, *s);
        if (!after_dash && column != *s) return false;
        auto h = head_start(ls, o.head_comments().size());
        if (!h) return false;
        std::string text;
        comment_lines(text, e.head_comments(), column - ls);
        add(*h, ls, with_eol(std::move(text), eol_near(ls)));
        return true;
    }

    // A node in inline position written over the inline node it replaces; its tag and
    // anchor (unchanged) and everything around it stay.
    bool patch_inline(const YamlNode& e, const YamlNode& o, const Context& ctx) {
        const bool o_inline = (o.kind() == NodeKind::Scalar && !block_style(o.scalar_style())) ||
                              o.kind() == NodeKind::Alias || (o.is_collection() && o.style == CollectionStyle::Flow);
        if (!o_inline) return false;
        // A collection written over a flow one takes its flow form.
        const bool flow_over_flow = o.is_collection() && o.style == CollectionStyle::Flow && o.kind() == e.kind();
        // Inside a flow collection every collection is written in flow form.
        const bool e_inline =
            e.kind() == NodeKind::Scalar || e.kind() == NodeKind::Alias || e.kind() == NodeKind::Null ||
            (e.is_collection() &&
             (e.style == CollectionStyle::Flow || empty_collection(e) || flow_over_flow || ctx.flow_depth > 0));
        if (!e_inline) return false;
        if (ctx.place != Place::Flow && ctx.place != Place::Key && writes_empty(e)) return false;
        auto end = node_end(o);
        if (!end) return false;
        const bool same_properties = e.anchor() == o.anchor() && e.tag() == o.tag();
        std::optional<std::size_t> start = o.span.offset;
        if (!same_properties) start = properties_start(o);
        if (!start) return false;
        bool same_value = false;
        std::string text;
        if (e.kind() == NodeKind::Scalar) {
            const ScalarStyle style = effective_style(e, &o, ctx.flow_depth > 0, mode_);
            if (block_style(style)) return false;
            same_value =
                same_properties && o.kind() == NodeKind::Scalar && o.scalar_style() == style && o.text() == e.text();
            if (!same_value) {
                YamlNode shown = restyled(e, style);
                shown.set_anchor(e.anchor());
                shown.set_tag(e.tag());
                text = render_inline(shown, ctx, !same_properties);
            }
        } else {
            text = render_inline(e, ctx, !same_properties);
        }
        if (!same_value) {
            if (text.empty() || is_blank(text.back()) || text.find('\n') != std::string::npos) return false;
            add(*start, *end, std::move(text));
        }
        return e.inline_comment() == o.inline_comment() || patch_line_comment(e, o, *end, ctx);
    }

    // The comment after an inline node that ends at `end`, where the rest of the line
    // holds nothing but that comment.
    bool patch_line_comment(const YamlNode& e, const YamlNode& o, std::size_t node_end, const Context& ctx) {
        if (ctx.place == Place::Key) return false;
        std::optional<std::size_t> end = node_end;
        if (ctx.place == Place::Flow) {
            // A flow child's comment follows its comma, and nothing else may follow
            // on that line.
            std::size_t i = *end;
            while (i < src_.size() && is_blank(src_[i])) ++i;
            if (i >= src_.size() || src_[i] != ',') return false;
            end = i + 1;
        }
        const std::size_t stop = line_break_at(*end);
        std::size_t i = *end;
        while (i < stop && is_blank(src_[i])) ++i;
        if (i < stop && src_[i] != '#') return false;
        std::string comment;
        if (e.inline_comment()) {
            std::size_t gap = e.comments.inline_spaces;
            if (gap == 0) gap = o.inline_comment() ? i - *end : 1;
            comment.append(std::max<std::size_t>(gap, 1), ' ');
            comment.append(comment_lead(*e.inline_comment()));
            comment.append(*e.inline_comment());
        }
        add(*end, stop, std::move(comment));
        return true;
    }

    // A literal or folded scalar written over the block scalar it replaces, at the
    // indentation its lines had.
    bool patch_block_scalar(const YamlNode& e, const YamlNode& o, const Context& ctx) {
        if (o.kind() != NodeKind::Scalar || !block_style(o.scalar_style()) || !o.raw()) return false;
        if (e.anchor() != o.anchor() || e.tag() != o.tag()) return false;
        const ScalarStyle style = effective_style(e, &o, false, mode_);
        if (style == o.scalar_style() && e.text() == o.text() && e.inline_comment() == o.inline_comment()) return true;
        const std::size_t start = o.span.offset;
        if (o.end_offset > src_.size()) return false;
        const std::size_t end = lines_end(o.end_offset, start);
        if (end <= start) return false;
        // The column of the source's content lines, as a reader found it.
        std::ptrdiff_t column = ctx.parent_indent + 2;
        std::string_view raw = *o.raw();
        for (std::size_t at = raw.find('\n'); at != npos && at + 1 < raw.size(); at = raw.find('\n', at + 1)) {
            std::size_t i = at + 1;
            while (i < raw.size() && raw[i] == ' ') ++i;
            if (i < raw.size() && raw[i] != '\n' && raw[i] != '\r') {
                const auto lead = static_cast<std::ptrdiff_t>(i - at - 1);
                const std::string_view value = o.text();
                const auto value_lead = static_cast<std::ptrdiff_t>(
                    value.find_first_not_of(' ') == npos ? 0 : value.find_first_not_of(' '));
                if (lead - value_lead > ctx.parent_indent) column = lead - value_lead;
                break;
            }
        }
        if (style == o.scalar_style() && e.inline_comment() == o.inline_comment() && ctx.place != Place::Root) {
            if (auto text = changed_lines_only(e, o, start, end, static_cast<std::size_t>(column), ctx)) {
                add(start, end, std::move(*text));
                return true;
            }
        }
        if (!is_break(src_[end - 1])) return false;
        RoundTripWriter w(null_style_);
        w.block_parent_indent = ctx.parent_indent;
        emit_node_value(w, restyled(e, style), static_cast<std::size_t>(std::max<std::ptrdiff_t>(column - 2, 0)));
        std::string text = w.out.str();
        if (text.empty() || text.back() != '\n') return false;
        // Empty lines after the old text that were not part of it stay, unless the
        // new text keeps its final line feeds and would take them in.
        std::size_t tail = end;
        while (tail > start) {
            const std::size_t ls = line_start(tail - 1);
            if (ls <= start || !blanks_only_line(ls) || line_break_at(ls) - ls > static_cast<std::size_t>(column))
                break;
            tail = ls;
        }
        const std::string_view header = raw.substr(0, std::min(raw.find('\n'), raw.find('#')));
        if (!w.keep_scalar_open && header.find('+') == npos) text.append(src_.substr(tail, end - tail));
        add(start, end, with_eol(std::move(text), eol_near(start)));
        return true;
    }

    // A block scalar's text changed in place: its header, and the source lines whose
    // text the edit left alone, stay as written (indentation, blank and space-only
    // lines, line endings); only the lines in between are written anew, at the
    // source's column. Nothing when the result would not read back as the new text.
    std::optional<std::string> changed_lines_only(const YamlNode& e, const YamlNode& o, std::size_t start,
                                                  std::size_t end, std::size_t column, const Context& ctx) const {
        const bool folded = o.scalar_style() == ScalarStyle::Folded;
        std::string_view old_value = o.text();
        std::string_view new_value = e.text();
        auto final_breaks = [](std::string_view v) {
            std::size_t n = 0;
            while (n < v.size() && v[v.size() - 1 - n] == '\n') ++n;
            return n;
        };
        const std::size_t breaks = final_breaks(old_value);
        if (breaks != final_breaks(new_value)) return std::nullopt;
        old_value.remove_suffix(breaks);
        new_value.remove_suffix(breaks);
        if (old_value.empty() || new_value.empty()) return std::nullopt;
        // The source lines that carry text, and the stretch of the old value each one
        // gave (a literal's inner empty lines carry an empty stretch).
        struct Piece {
            std::size_t from, to;              // the source line, its break included
            std::size_t value_from, value_to;  // in the old value
        };
        std::vector<Piece> pieces;
        const std::size_t header_end = next_line(start);
        std::size_t value_at = 0;
        for (std::size_t p = header_end; p < end && value_at < old_value.size(); p = next_line(p)) {
            const std::size_t stop = std::min(line_break_at(p), end);
            const std::string_view body = src_.substr(p, stop - p);
            const std::string_view text = body.size() > column ? body.substr(column) : std::string_view{};
            if (text.empty() && folded) continue;
            std::size_t at = pieces.empty() ? 0 : value_at + 1;
            if (folded) {
                // Folding turns the breaks between lines into spaces or line feeds.
                at = old_value.find(text, value_at);
                if (at == npos) return std::nullopt;
                for (std::size_t i = value_at; i < at; ++i)
                    if (old_value[i] != ' ' && old_value[i] != '\n') return std::nullopt;
            } else if (old_value.substr(at, text.size()) != text) {
                return std::nullopt;
            }
            pieces.push_back({p, next_line(p), at, at + text.size()});
            value_at = at + text.size();
        }
        if (pieces.empty() || value_at != old_value.size()) return std::nullopt;
        // The common ends of the two texts, and the lines that lie wholly in them
        // together with the breaks next to them.
        const std::size_t shorter = std::min(old_value.size(), new_value.size());
        std::size_t same_head = 0;
        while (same_head < shorter && old_value[same_head] == new_value[same_head]) ++same_head;
        std::size_t same_tail = 0;
        while (same_tail < shorter - same_head &&
               old_value[old_value.size() - 1 - same_tail] == new_value[new_value.size() - 1 - same_tail])
            ++same_tail;
        const std::size_t n = pieces.size();
        std::size_t first = 0;
        while (first + 1 < n && pieces[first].value_to <= same_head && pieces[first + 1].value_from <= same_head)
            ++first;
        std::size_t last = n - 1;
        const std::size_t tail_from = old_value.size() - same_tail;
        while (last > first && pieces[last].value_from >= tail_from && pieces[last - 1].value_to >= tail_from) --last;
        const std::size_t mid_from = first == 0 ? 0 : pieces[first].value_from;
        const std::size_t mid_to =
            last == n - 1 ? new_value.size() : pieces[last].value_to + new_value.size() - old_value.size();
        if (mid_to < mid_from) return std::nullopt;
        const std::string_view middle = new_value.substr(mid_from, mid_to - mid_from);
        const std::size_t replace_from = first == 0 ? header_end : pieces[first].from;
        const std::size_t replace_to = pieces[last].to;
        const std::string_view eol = eol_near(start);
        std::string out(src_.substr(start, replace_from - start));
        std::string_view previous;
        bool have_previous = false;
        for (std::size_t at = 0;;) {
            const std::size_t lf = middle.find('\n', at);
            const std::string_view line = middle.substr(at, lf == npos ? npos : lf - at);
            if (!line.empty()) {
                // In folded text a single break between two plain lines reads as a
                // space: those take an empty line between them.
                if (folded && have_previous && !is_blank(previous.front()) && !is_blank(line.front())) out.append(eol);
                out.append(column, ' ');
                out.append(line);
                previous = line;
                have_previous = true;
            }
            out.append(eol);
            if (lf == npos) break;
            at = lf + 1;
        }
        // The last line of the text kept its lack of a final line break.
        if (replace_to == end && !is_break(src_[end - 1])) out.resize(out.size() - eol.size());
        out.append(src_.substr(replace_to, end - replace_to));
        // Read back on its own, under a key at the parent's place.
        const std::size_t shift = static_cast<std::size_t>(std::max<std::ptrdiff_t>(ctx.parent_indent, 0));
        std::string probe = "k: ";
        std::size_t line_from = 0;
        for (bool header = true; line_from < out.size(); header = false) {
            std::size_t lf = out.find('\n', line_from);
            lf = lf == npos ? out.size() : lf + 1;
            std::string_view line(out.data() + line_from, lf - line_from);
            if (!header) {
                std::size_t drop = 0;
                while (drop < shift && drop < line.size() && line[drop] == ' ') ++drop;
                line.remove_prefix(drop);
            }
            probe.append(line);
            line_from = lf;
        }
        auto events = scanner::scan_events(probe, scanner::ScanOptions{false, 0});
        if (!events) return std::nullopt;
        auto again = compose_events(events->events, probe);
        if (!again || again->size() != 1 || (*again)[0].kind() != NodeKind::Mapping ||
            (*again)[0].entries().size() != 1)
            return std::nullopt;
        const YamlNode& value = (*again)[0].entries()[0].value;
        if (value.kind() != NodeKind::Scalar || value.scalar_style() != o.scalar_style() || value.text() != e.text())
            return std::nullopt;
        return out;
    }

    struct Alignment {
        // For every edited child, the original child it stands in for, or npos.
        std::vector<std::size_t> partner;
        // Original children no edited child stands in for.
        std::vector<bool> gone;
    };

    // Children matched by the positions they kept; in each stretch between two
    // matches, new children stand in for lost ones in order.
    template <class Pos>
    Alignment align(std::size_t e_count, std::size_t o_count, Pos pos) const {
        Alignment a{std::vector<std::size_t>(e_count, npos), std::vector<bool>(o_count, true)};
        std::unordered_map<std::uint64_t, std::size_t> by_offset;
        by_offset.reserve(o_count);
        for (std::size_t j = 0; j < o_count; ++j) {
            if (auto off = pos(j, true)) by_offset.emplace(*off, j);
        }
        std::size_t next = 0;  // original children before it are taken or passed
        std::vector<std::size_t> pending;
        auto settle = [&](std::size_t until) {
            for (std::size_t k = 0; k < pending.size() && next < until; ++k, ++next) {
                a.partner[pending[k]] = next;
                a.gone[next] = false;
            }
            pending.clear();
            next = std::max(next, until);
        };
        for (std::size_t i = 0; i < e_count; ++i) {
            auto off = pos(i, false);
            auto hit = off ? by_offset.find(*off) : by_offset.end();
            if (hit != by_offset.end() && hit->second >= next) {
                settle(hit->second);
                a.partner[i] = hit->second;
                a.gone[hit->second] = false;
                next = hit->second + 1;
            } else {
                pending.push_back(i);
            }
        }
        settle(o_count);
        return a;
    }

    // The children of an edited collection and of its original (both mappings or
    // both sequences), aligned by the positions in this file they kept.
    Alignment align_children(const YamlNode& e, const YamlNode& o) const {
        const bool mapping = e.kind() == NodeKind::Mapping;
        const std::size_t e_count = mapping ? e.entries().size() : e.items().size();
        const std::size_t o_count = mapping ? o.entries().size() : o.items().size();
        auto pos = [&](const YamlNode& n) -> std::optional<std::uint64_t> {
            if (n.span.file_id != file_id_) return std::nullopt;
            return n.span.offset;
        };
        return mapping ? align(e_count, o_count,
                               [&](std::size_t i, bool orig) {
                                   return pos(orig ? o.entries()[i].key : e.entries()[i].key);
                               })
                       : align(e_count, o_count,
                               [&](std::size_t i, bool orig) { return pos(orig ? o.items()[i] : e.items()[i]); });
    }

    // Where a block collection's lines end in the source and the column of its
    // children, filled by `patch_block` for the header and foot patches after it.
    struct BlockExtent {
        std::size_t end = npos;
        std::size_t column = 0;
    };

    // Just past the ":" that follows a block mapping key; npos when it cannot be told.
    std::optional<std::size_t> colon_after(const YamlNode& key) const {
        if (key.explicit_key || key.kind() == NodeKind::Null) return std::nullopt;
        auto end = node_end(key);
        if (!end) return std::nullopt;
        std::size_t i = *end;
        while (i < src_.size() && is_blank(src_[i])) ++i;
        if (i >= src_.size() || src_[i] != ':') return std::nullopt;
        return i + 1;
    }

    // A new child of a block collection (entry `ee` or item `ei`) written at `at`, at
    // its siblings' column, with the blank lines and comments that lead it.
    void insert_child(const MappingEntry* ee, const YamlNode* ei, std::size_t column, std::size_t at) {
        RoundTripWriter w(null_style_);
        w.indent_step = indent_step_;
        std::string text;
        const YamlNode& lead = ee ? ee->key : *ei;
        for (std::uint32_t b = 0; b < lead.comments.blank_before; ++b) text.push_back('\n');
        comment_lines(text, lead.head_comments(), column);
        if (ee) {
            emit_entry_lines(w, *ee, column);
        } else {
            emit_item_lines(w, *ei, column);
        }
        text.append(w.out.view());
        std::string_view eol = eol_near(at > 0 ? at - 1 : 0);
        if (at == src_.size() && !src_.empty() && !is_break(src_.back())) {
            // The last line had no line break: it gets one, the new one does not.
            if (!text.empty() && text.back() == '\n') text.pop_back();
            text.insert(text.begin(), '\n');
        }
        add(at, at, with_eol(std::move(text), eol));
    }

    // One child of a block collection over the original child it stands in for (an
    // entry `ee` over `oe`, or an item `ei` over `oi`), whose lines are `r`: patched
    // in place, or else written anew as a whole over those lines. `first`: the
    // collection's first child, whose head comments belong to the collection.
    bool patch_child(const MappingEntry* ee, const MappingEntry* oe, const YamlNode* ei, const YamlNode* oi, bool first,
                     const std::optional<Region>& r, const Context& ctx) {
        const bool mapping = ee != nullptr;
        const std::size_t mark = patches_.size();
        bool ok;
        Context child{mapping ? Place::BlockValue : Place::BlockItem,
                      r ? static_cast<std::ptrdiff_t>(r->indent) : ctx.parent_indent + 2, 0};
        if (mapping) {
            if (auto colon = colon_after(oe->key)) child.header_at = *colon;
            ok = patch(ee->key, oe->key, Context{Place::Key, child.parent_indent, 0}) &&
                 patch(ee->value, oe->value, child);
        } else {
            if (r) child.header_at = r->start + r->indent + 1;
            ok = patch(*ei, *oi, child);
        }
        if (ok) return true;
        patches_.resize(mark);
        if (!r) return false;
        const YamlNode& e_lead = mapping ? ee->key : *ei;
        const YamlNode& o_lead = mapping ? oe->key : *oi;
        std::size_t from = r->start;
        std::string text;
        if (!same_lines(e_lead.head_comments(), o_lead.head_comments())) {
            if ((first && mapping) || r->after_dash) return false;
            auto h = head_start(r->start, o_lead.head_comments().size());
            if (!h) return false;
            from = *h;
            comment_lines(text, e_lead.head_comments(), r->indent);
        }
        RoundTripWriter w(null_style_);
        w.indent_step = indent_step_;
        if (mapping) {
            emit_entry_lines(w, *ee, r->indent);
        } else {
            emit_item_lines(w, *ei, r->indent);
        }
        // After a "- " the entry's own line is already indented.
        text.append(w.out.view().substr(r->after_dash ? r->indent : 0));
        if (r->end == src_.size() && !src_.empty() && !is_break(src_.back()) && !text.empty() && text.back() == '\n')
            text.pop_back();
        add(from, r->end, with_eol(std::move(text), eol_near(r->start)));
        return true;
    }

    bool patch_block(const YamlNode& e, const YamlNode& o, const Context& ctx, BlockExtent& extent) {
        const bool mapping = e.kind() == NodeKind::Mapping;
        const std::size_t e_count = mapping ? e.entries().size() : e.items().size();
        const std::size_t o_count = mapping ? o.entries().size() : o.items().size();
        Alignment a = align_children(e, o);
        auto region = [&](std::size_t j) { return mapping ? entry_region(o.entries()[j]) : item_region(o.items()[j]); };
        auto head_count = [&](std::size_t j) {
            return mapping ? o.entries()[j].key.head_comments().size() : o.items()[j].head_comments().size();
        };
        // The column new children take: that of their siblings.
        std::optional<std::size_t> column;
        std::optional<std::size_t> insert_at;
        for (std::size_t j = 0; j < o_count && !column; ++j) {
            if (auto r = region(j)) column = r->indent;
        }
        // Else the column of the first key or dash, which may follow a "- " or ": ".
        if (!column) column = o.span.column;
        extent.column = *column;
        // Where the lines of original child j end, when its region cannot be told.
        auto after = [&](std::size_t j) -> std::optional<std::size_t> {
            std::optional<std::size_t> end;
            if (mapping) {
                end = node_end(o.entries()[j].value);
                if (!end) end = node_end(o.entries()[j].key);
            } else {
                end = node_end(o.items()[j]);
            }
            if (!end) return std::nullopt;
            return lines_end(*end, mapping ? o.entries()[j].key.span.offset : o.items()[j].span.offset);
        };
        constexpr std::size_t unknown = npos;
        std::size_t o_next = 0;  // original children up to here are done
        auto drop_through = [&](std::size_t until) -> bool {
            for (; o_next < until; ++o_next) {
                if (!a.gone[o_next]) continue;
                auto r = region(o_next);
                if (!r) return false;
                // The deleted entry's own head comments go with it (the first entry's
                // belong to the collection).
                std::size_t from = r->start;
                std::size_t to = r->end;
                if (o_next > 0 && head_count(o_next) > 0) {
                    if (auto h = head_start(r->start, head_count(o_next))) from = *h;
                }
                if (r->after_dash) {
                    // The first key after a "- ": the next entry moves up to the dash,
                    // when nothing stands between the two.
                    if (o_next + 1 >= o_count || head_count(o_next + 1) > 0 ||
                        o.entries()[o_next + 1].key.comments.blank_before > 0)
                        return false;
                    auto next = region(o_next + 1);
                    if (!next || next->after_dash || next->start != r->end) return false;
                    to = next->start + next->indent;
                }
                add(from, to, {});
                insert_at = r->end;
            }
            return true;
        };
        for (std::size_t i = 0; i < e_count; ++i) {
            const std::size_t j = a.partner[i];
            if (j == npos) {
                // A new child: after the previous one, at its siblings' column.
                if (!column || insert_at == unknown) return false;
                if (!insert_at) {
                    if (o_count == 0) return false;
                    auto first = region(0);
                    if (!first || first->after_dash) return false;
                    insert_at = first->start;
                }
                if (mapping) {
                    insert_child(&e.entries()[i], nullptr, *column, *insert_at);
                } else {
                    insert_child(nullptr, &e.items()[i], *column, *insert_at);
                }
                continue;
            }
            if (!drop_through(j)) return false;
            o_next = j + 1;
            auto r = region(j);
            insert_at = r ? std::optional<std::size_t>(r->end) : after(j);
            if (!insert_at) insert_at = unknown;
            const bool done = mapping ? patch_child(&e.entries()[i], &o.entries()[j], nullptr, nullptr, j == 0, r, ctx)
                                      : patch_child(nullptr, nullptr, &e.items()[i], &o.items()[j], j == 0, r, ctx);
            if (!done) return false;
        }
        if (!drop_through(o_count)) return false;
        if (o_count > 0) {
            auto last = region(o_count - 1);
            auto end = last ? std::optional<std::size_t>(last->end) : after(o_count - 1);
            if (end) extent.end = *end;
        }
        return true;
    }

    // The properties and line comment of a block collection, on the line of the ":"
    // or "-" that introduces it (`ctx.header_at`), or on a line of their own above a
    // root. A compact item ("- a: 1", "- - x") that takes either moves its first
    // child to the next line, at the column it had.
    bool patch_collection_header(const YamlNode& e, const YamlNode& o, const Context& ctx) {
        std::string props;
        if (e.tag()) props.append(" ").append(*e.tag());
        if (e.anchor()) props.append(" &").append(*e.anchor());
        const bool comment_changed = e.inline_comment() != o.inline_comment();
        auto rendered_comment = [&] {
            std::string c;
            if (!e.inline_comment()) return c;
            c.append(std::max<std::size_t>(e.comments.inline_spaces, 1), ' ');
            c.append(comment_lead(*e.inline_comment())).append(*e.inline_comment());
            return c;
        };
        // Where the first child's own text starts.
        std::optional<std::size_t> first;
        if (o.kind() == NodeKind::Mapping) {
            first = properties_start(o.entries().front().key);
        } else if (auto r = item_region(o.items().front())) {
            first = r->start + r->indent;
        } else if (o.span.offset < src_.size() && src_[o.span.offset] == '-') {
            first = o.span.offset;
        }
        if (!first) return false;
        if (ctx.place == Place::Root) {
            // Properties of a root stand on a line before it, its comment after them
            // or, without them, alone on that line.
            if (o.anchor() || o.tag() || o.inline_comment()) return false;
            const std::size_t ls = line_start(*first);
            if (!blanks_only(ls, *first)) return false;
            std::string text = props.substr(props.empty() ? 0 : 1);
            std::string comment = rendered_comment();
            if (text.empty() && !comment.empty()) comment.erase(0, comment.find('#'));
            text.append(comment);
            if (text.empty()) return true;
            text.push_back('\n');
            add(ls, ls, with_eol(std::move(text), eol_near(ls)));
            return true;
        }
        if (ctx.header_at == npos || (ctx.place != Place::BlockValue && ctx.place != Place::BlockItem)) return false;
        const std::size_t at = ctx.header_at;
        const std::size_t stop = line_break_at(at);
        if (*first < at) return false;
        if (*first < stop) {
            // Compact: nothing of the collection's own before its first child.
            if (o.anchor() || o.tag() || o.inline_comment() || !blanks_only(at, *first)) return false;
            std::string text = props + rendered_comment();
            if (text.empty()) return true;
            text.push_back('\n');
            text.append(*first - line_start(*first), ' ');
            add(at, *first, with_eol(std::move(text), eol_near(at)));
            return true;
        }
        // The rest of the ":" or "-" line: blanks, the properties, a comment.
        std::size_t hash = at;
        while (hash < stop && !(src_[hash] == '#' && hash > at && is_blank(src_[hash - 1]))) ++hash;
        if ((hash < stop) != o.inline_comment().has_value()) return false;
        std::size_t props_end = hash;
        while (props_end > at && is_blank(src_[props_end - 1])) --props_end;
        std::string text;
        if (e.anchor() != o.anchor() || e.tag() != o.tag()) {
            text = props;
        } else {
            text.assign(src_.substr(at, props_end - at));
        }
        if (comment_changed) {
            text.append(rendered_comment());
        } else {
            text.append(src_.substr(props_end, stop - props_end));
        }
        add(at, stop, std::move(text));
        return true;
    }

    // The start of the line after the one that holds `off`.
    std::size_t next_line(std::size_t off) const {
        const std::size_t at = line_break_at(off);
        if (at >= src_.size()) return src_.size();
        return src_[at] == '\r' && at + 1 < src_.size() && src_[at + 1] == '\n' ? at + 2 : at + 1;
    }

    // The comment lines after a node, from `at` (where its lines end) on: the old ones
    // (with blank lines among them) give way to the new ones at `column`.
    bool patch_foot(const YamlNode& e, const YamlNode& o, std::size_t at, std::size_t column) {
        if (at == npos || at > src_.size()) return false;
        std::size_t first = npos;
        std::size_t last_end = at;
        std::size_t found = 0;
        for (std::size_t p = at; found < o.foot_comments().size(); p = next_line(p)) {
            if (p >= src_.size()) return false;
            if (comment_line(p)) {
                if (first == npos) first = p;
                ++found;
                last_end = next_line(p);
            } else if (!blanks_only_line(p)) {
                return false;
            }
        }
        std::string text;
        comment_lines(text, e.foot_comments(), column);
        const std::size_t from = first == npos ? at : first;
        if (last_end == src_.size() && !src_.empty() && !is_break(src_.back())) {
            // The old last line had no line break: the new last line has none either.
            if (!text.empty()) text.pop_back();
            if (from == src_.size() && !text.empty()) text.insert(text.begin(), '\n');
        }
        add(from, last_end, with_eol(std::move(text), eol_near(from > 0 ? from - 1 : 0)));
        return true;
    }

    // A line of blanks only (or the end of the text).
    bool blanks_only_line(std::size_t start) const {
        const std::size_t stop = line_break_at(start);
        for (std::size_t i = start; i < stop; ++i)
            if (!is_blank(src_[i])) return false;
        return true;
    }

    // A block collection all of whose children were deleted: "{}" or "[]" takes the
    // place of their lines, after the collection's properties and comment.
    bool patch_emptied(const YamlNode& e, const YamlNode& o, const Context& ctx) {
        if (e.anchor() != o.anchor() || e.tag() != o.tag() || e.inline_comment() != o.inline_comment() ||
            !same_lines(e.foot_comments(), o.foot_comments()))
            return false;
        BlockExtent extent;
        const std::size_t mark = patches_.size();
        if (!patch_block(e, o, ctx, extent) || extent.end == npos) return false;
        patches_.resize(mark);  // the children's lines go as a whole
        const std::string_view empty = e.kind() == NodeKind::Mapping ? "{}" : "[]";
        std::optional<std::size_t> first;
        if (o.kind() == NodeKind::Mapping) {
            first = properties_start(o.entries().front().key);
        } else if (auto r = item_region(o.items().front())) {
            first = r->start + r->indent;
        }
        if (!first || *first > extent.end) return false;
        std::size_t from;
        std::string text;
        if (ctx.place == Place::Root) {
            from = line_start(*first);
            if (!blanks_only(from, *first)) return false;
            text.assign(empty);
        } else {
            if (ctx.header_at == npos || ctx.header_at > *first) return false;
            const std::size_t stop = line_break_at(ctx.header_at);
            if (*first < stop) {
                from = ctx.header_at;  // compact: "- " then the first child
                text.push_back(' ');
                text.append(empty);
            } else {
                // After the properties, before the line's comment.
                std::size_t hash = ctx.header_at;
                while (hash < stop && !(src_[hash] == '#' && is_blank(src_[hash - 1]))) ++hash;
                std::size_t props_end = hash;
                while (props_end > ctx.header_at && is_blank(src_[props_end - 1])) --props_end;
                text.push_back(' ');
                text.append(empty);
                if (hash < stop) text.append(src_.substr(props_end, stop - props_end));
                from = props_end;
            }
        }
        const bool had_break = extent.end > 0 && is_break(src_[extent.end - 1]);
        if (had_break) text.push_back('\n');
        add(from, extent.end, with_eol(std::move(text), eol_near(from)));
        return true;
    }

    // Where the text of a flow collection's child j starts (its properties, or its
    // key's) and ends (its value's end).
    std::optional<std::pair<std::size_t, std::size_t>> flow_child_text(const YamlNode& o, std::size_t j) const {
        const bool mapping = o.kind() == NodeKind::Mapping;
        const YamlNode& lead = mapping ? o.entries()[j].key : o.items()[j];
        if (lead.explicit_key || lead.kind() == NodeKind::Null) return std::nullopt;
        auto start = properties_start(lead);
        auto end = mapping ? node_end(o.entries()[j].value) : node_end(lead);
        if (!start || !end || *end < *start) return std::nullopt;
        return std::pair{*start, *end};
    }

    // A deleted child of a flow collection goes with its separator: its whole lines
    // when it stands alone on them (its comment with it), else up to the next child,
    // or from the end of the one before it when it was the last.
    bool drop_flow_child(const YamlNode& o, std::size_t j) {
        const std::size_t count = o.kind() == NodeKind::Mapping ? o.entries().size() : o.items().size();
        auto own = flow_child_text(o, j);
        if (!own) return false;
        const auto [start, end] = *own;
        const std::size_t ls = line_start(start);
        std::size_t i = end;
        while (i < src_.size() && is_blank(src_[i])) ++i;
        const bool comma = i < src_.size() && src_[i] == ',';
        if (comma) ++i;
        while (i < src_.size() && is_blank(src_[i])) ++i;
        const bool ends_line = i >= src_.size() || is_break(src_[i]) || src_[i] == '#';
        if (ls < start && blanks_only(ls, start) && ends_line && (comma || j + 1 == count)) {
            add(ls, next_line(end), {});
            return true;
        }
        if (j + 1 < count) {
            auto next = flow_child_text(o, j + 1);
            if (!next) return false;
            add(start, next->first, {});
            return true;
        }
        if (j == 0) {
            add(start, end, {});
            return true;
        }
        auto previous = flow_child_text(o, j - 1);
        if (!previous) return false;
        // The previous child's comment stays.
        for (std::size_t k = previous->second; k < start; ++k)
            if (src_[k] == '#') return false;
        add(previous->second, end, {});
        return true;
    }

    // Flow collections keep their spacing and comments: children are patched in
    // place and new ones appended after the last; anything else is written anew.
    bool patch_flow(const YamlNode& e, const YamlNode& o, const Context& ctx) {
        const bool mapping = e.kind() == NodeKind::Mapping;
        const std::size_t e_count = mapping ? e.entries().size() : e.items().size();
        const std::size_t o_count = mapping ? o.entries().size() : o.items().size();
        const bool single_pair = mapping && o_count == 1 && o.end_offset == o.span.offset;
        if (single_pair ? e_count != 1
                        : o.span.offset >= src_.size() || (src_[o.span.offset] != '[' && src_[o.span.offset] != '{'))
            return false;
        Alignment a = align_children(e, o);
        for (std::size_t j = 0; j < o_count; ++j)
            if (a.gone[j] && !drop_flow_child(o, j)) return false;
        const Context child{Place::Flow, ctx.parent_indent, ctx.flow_depth + 1};
        std::string appended;
        for (std::size_t i = 0; i < e_count; ++i) {
            const std::size_t j = a.partner[i];
            if (j == npos) {
                RoundTripWriter w(null_style_);
                w.flow_depth = child.flow_depth;
                if (mapping) {
                    const auto& entry = e.entries()[i];
                    emit_inline_with_properties(w, entry.key, 0);
                    if (entry.key.kind() == NodeKind::Alias) w.out.push(' ');
                    w.out.append_inline(": ");
                    emit_inline_with_properties(w, entry.value, 0);
                } else {
                    emit_inline_with_properties(w, e.items()[i], 0);
                }
                if (!appended.empty() || o_count > 0) appended.append(", ");
                appended.append(w.out.view());
                continue;
            }
            if (!appended.empty()) return false;  // only appending keeps the others' places
            if (mapping) {
                if (!patch(e.entries()[i].key, o.entries()[j].key, child) ||
                    !patch(e.entries()[i].value, o.entries()[j].value, child))
                    return false;
            } else if (!patch(e.items()[i], o.items()[j], child)) {
                return false;
            }
        }
        if (appended.empty()) return true;
        std::optional<std::size_t> at;
        if (o_count == 0) {
            at = o.span.offset + 1;
        } else if (mapping) {
            at = node_end(o.entries().back().value);
            if (!at) return false;
        } else {
            at = node_end(o.items().back());
        }
        if (!at || appended.find('\n') != std::string::npos) return false;
        add(*at, *at, std::move(appended));
        return true;
    }

    std::string_view src_;
    NullStyle null_style_;
    resolver::ResolveMode mode_;
    std::uint32_t file_id_;  // the file the source text is, as node positions name it
    std::size_t indent_step_ = 2;
    std::vector<Patch> patches_;
    std::unordered_set<const YamlNode*> dirty_;
};

// ---- reading back --------------------------------------------------------------------

bool null_like(const YamlNode& n) {
    if (n.kind() == NodeKind::Null) return true;
    if (n.kind() != NodeKind::Scalar || n.scalar_style() != ScalarStyle::Plain) return false;
    const std::string_view t = n.text();
    return t.empty() || t == "null" || t == "~";
}

bool same_meaning(const YamlNode& e, const YamlNode& r, resolver::ResolveMode mode) {
    return guarded([&]() -> bool {
        if (e.source()) {
            const auto& s = *e.source();
            return r.kind() == NodeKind::Scalar && r.tag() == s.tag && r.text() == s.target && r.anchor() == e.anchor();
        }
        if (e.tag() != r.tag() || e.anchor() != r.anchor()) return false;
        if (null_like(e) && null_like(r)) return true;
        if (e.kind() != r.kind()) return false;
        switch (e.kind()) {
            case NodeKind::Scalar: {
                if (e.text() != r.text()) return false;
                const bool e_plain = e.scalar_style() == ScalarStyle::Plain;
                const bool r_plain = r.scalar_style() == ScalarStyle::Plain;
                if (e_plain == r_plain) return true;
                // A string may change between plain and quoted when both read as it.
                return !plain_reads_otherwise(e.text(), mode);
            }
            case NodeKind::Alias:
                return e.text() == r.text();
            case NodeKind::Null:
                return true;
            case NodeKind::Sequence: {
                if (e.items().size() != r.items().size()) return false;
                for (std::size_t i = 0; i < e.items().size(); ++i)
                    if (!same_meaning(e.items()[i], r.items()[i], mode)) return false;
                return true;
            }
            case NodeKind::Mapping: {
                if (e.entries().size() != r.entries().size()) return false;
                for (std::size_t i = 0; i < e.entries().size(); ++i) {
                    if (!same_meaning(e.entries()[i].key, r.entries()[i].key, mode) ||
                        !same_meaning(e.entries()[i].value, r.entries()[i].value, mode))
                        return false;
                }
                return true;
            }
        }
        return false;
    });
}

}  // namespace

namespace {

struct Spliced {
    std::string text;
    std::vector<Patch> patches;  // in source order
    std::vector<YamlNode> original;
};

std::optional<Spliced> splice(std::span<const YamlNode> roots, std::string_view source, NullStyle null_style,
                              resolver::ResolveMode mode, std::uint32_t file_id, bool all_documents) {
    auto original = file_id == 0 ? parse_roundtrip(source) : parse_roundtrip_include(source, file_id);
    if (!original) return std::nullopt;
    Splicer splicer(source, null_style, mode, file_id);
    if (!splicer.run(roots, *original, all_documents)) return std::nullopt;
    std::vector<Patch> patches = splicer.sorted_patches();
    auto text = splicer.apply(patches);
    if (!text) return std::nullopt;
    return Spliced{std::move(*text), std::move(patches), std::move(*original)};
}

bool reads_back(std::string_view text, std::span<const YamlNode> roots, resolver::ResolveMode mode,
                bool all_documents) {
    // Meaning only: no comments to keep or attach.
    auto events = scanner::scan_events(text, scanner::ScanOptions{false, 0});
    if (!events) return false;
    auto again = compose_events(events->events, text);
    if (!again || (all_documents ? again->size() != roots.size() : again->size() < roots.size())) return false;
    for (std::size_t i = 0; i < roots.size(); ++i)
        if (!same_meaning(roots[i], (*again)[i], mode)) return false;
    return true;
}

void collect_anchor_names(const YamlNode& n, std::vector<std::string_view>& names) {
    guarded([&] {
        if (n.anchor()) names.push_back(*n.anchor());
        if (n.source()) return;
        if (n.kind() == NodeKind::Sequence) {
            for (const auto& item : n.items()) collect_anchor_names(item, names);
        } else if (n.kind() == NodeKind::Mapping) {
            for (const auto& e : n.entries()) {
                collect_anchor_names(e.key, names);
                collect_anchor_names(e.value, names);
            }
        }
    });
}

// Whether the entries `a` define the anchors the original entry `b` defined.
bool same_anchor_names(std::span<const MappingEntry> a, const MappingEntry& b) {
    std::vector<std::string_view> x;
    std::vector<std::string_view> y;
    for (const auto& entry : a) {
        collect_anchor_names(entry.key, x);
        collect_anchor_names(entry.value, x);
    }
    collect_anchor_names(b.key, y);
    collect_anchor_names(b.value, y);
    return x == y;
}

// A line of `text` that starts or ends a document ("---" or "..." at column 0).
bool has_document_marker(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::string_view line = text.substr(at, 4);
        if ((line.starts_with("---") || line.starts_with("...")) &&
            (line.size() == 3 || line[3] == ' ' || line[3] == '\t' || is_break(line[3])))
            return true;
        const std::size_t lf = text.find_first_of("\r\n", at);
        if (lf == npos) break;
        at = lf + 1;
    }
    return false;
}

// The lines of one top-level entry: [from, to) in the source, the entry as edited and
// its original.
struct EntryLines {
    std::size_t from;
    std::size_t to;
    std::span<const MappingEntry> edited;  // the entry, and those appended after it when it was the last
    const MappingEntry* original;
};

// Whether the entries `pieces` (in source order, each running to the next key) read back
// as edited in `text`, the source with `patches` (in source order) in place, where
// every patch falls inside one of them. Such an entry of a block mapping root with
// its keys at column 0 reads the same on its own as in place, as long as it ends
// complete and holds no document marker; the text between the pieces is the
// source's own. False means "not proved here", never "wrong".
bool pieces_read_back(std::string_view text, const std::vector<Patch>& patches, std::span<const EntryLines> pieces,
                      resolver::ResolveMode mode) {
    // The growth of the text before each piece and at its end. An insertion where one
    // piece ends and the next begins belongs to the first, as the written text puts it
    // after that entry's lines.
    std::vector<std::ptrdiff_t> before(pieces.size(), 0);
    std::vector<std::ptrdiff_t> after(pieces.size(), 0);
    std::ptrdiff_t growth = 0;
    std::size_t at = 0;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
        before[k] = growth;
        for (; at < patches.size() && patches[at].end <= pieces[k].to; ++at) {
            if (patches[at].start < pieces[k].from) return false;
            growth += static_cast<std::ptrdiff_t>(patches[at].text.size()) -
                      static_cast<std::ptrdiff_t>(patches[at].end - patches[at].start);
        }
        after[k] = growth;
    }
    if (at != patches.size()) return false;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::span<const MappingEntry> edited = pieces[i].edited;
        const MappingEntry& oe = *pieces[i].original;
        const std::size_t from = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(pieces[i].from) + before[i]);
        const std::size_t to = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(pieces[i].to) + after[i]);
        if (from > to || to > text.size()) return false;
        const std::string_view piece = text.substr(from, to - from);
        if (has_document_marker(piece)) return false;
        // Anchors defined here are the ones the rest of the text may refer to.
        if (!same_anchor_names(edited, oe)) return false;
        auto events = scanner::scan_events(piece, scanner::ScanOptions{false, 0});
        if (!events) return false;
        auto again = compose_events(events->events, piece);
        if (!again || again->size() != 1) return false;
        const YamlNode& r = (*again)[0];
        if (r.kind() != NodeKind::Mapping || r.entries().size() != edited.size() || r.anchor() || r.tag()) return false;
        for (std::size_t k = 0; k < edited.size(); ++k)
            if (!same_meaning(edited[k].key, r.entries()[k].key, mode) ||
                !same_meaning(edited[k].value, r.entries()[k].value, mode))
                return false;
    }
    return true;
}

// Whether a block mapping root key starts its line at column 0 of the main text, as
// the source had it (no properties, no "?").
bool key_starts_line(const YamlNode& key, std::string_view source) {
    const std::uint64_t at = key.span.offset;
    return key.kind() == NodeKind::Scalar && !key.explicit_key && key.span.column == 0 && key.span.file_id == 0 &&
           !key.anchor() && !key.tag() && at < source.size() &&
           (at == 0 || is_break(source[at - 1]) || (at == 3 && source.starts_with("\xEF\xBB\xBF")));
}

// Whether the spliced text reads back as `roots`, proved by reading only the entries
// the patches touched (see `pieces_read_back`); the root must be a block mapping with
// its keys at column 0, and every entry no patch touched must be the source's own.
bool reads_back_locally(const Spliced& s, std::string_view source, std::span<const YamlNode> roots,
                        resolver::ResolveMode mode) {
    if (roots.size() != 1 || s.original.size() != 1) return false;
    const YamlNode& e = roots[0];
    const YamlNode& o = s.original[0];
    if (e.kind() != NodeKind::Mapping || o.kind() != NodeKind::Mapping || e.style != CollectionStyle::Block ||
        o.style != CollectionStyle::Block || e.comments.modified || !e.directives().empty() ||
        !o.directives().empty() || e.anchor() != o.anchor() || e.tag() != o.tag() ||
        e.entries().size() != o.entries().size() || o.entries().empty())
        return false;
    const std::size_t n = o.entries().size();
    // Where each entry's lines start in the source; the last runs to the end.
    std::vector<std::size_t> starts(n + 1, source.size());
    for (std::size_t i = 0; i < n; ++i) {
        const YamlNode& ok = o.entries()[i].key;
        const YamlNode& ek = e.entries()[i].key;
        if (!key_starts_line(ok, source) || ek.span.offset != ok.span.offset || ek.span.file_id != 0 ||
            ek.end_offset != ok.end_offset || ek.kind() != ok.kind())
            return false;
        starts[i] = ok.span.offset;
    }
    // The entries a patch falls in; an insertion at an entry's first byte belongs to
    // the entry before it.
    std::vector<bool> touched(n, false);
    std::size_t region = 0;
    for (const auto& p : s.patches) {
        while (region < n && p.end > starts[region + 1]) ++region;
        if (region >= n) return false;
        touched[region] = true;
    }
    std::vector<EntryLines> pieces;
    for (std::size_t i = 0; i < n; ++i) {
        const MappingEntry& ee = e.entries()[i];
        const MappingEntry& oe = o.entries()[i];
        if (touched[i]) {
            pieces.push_back({starts[i], starts[i + 1], std::span(&ee, 1), &oe});
            continue;
        }
        // Untouched text holds what the source held: the entry must be the source's.
        if (node_modified(ee.key) || node_modified(ee.value) || ee.value.kind() != oe.value.kind() ||
            ee.value.span.offset != oe.value.span.offset || ee.value.span.file_id != oe.value.span.file_id ||
            ee.value.end_offset != oe.value.end_offset)
            return false;
    }
    return pieces_read_back(s.text, s.patches, pieces, mode);
}

// Whether the original `o` of an entry, composed from the entry's own lines, is what
// the load made of them, as far as the edited `e` still shows it: every node no edit
// replaced has the same kind, place, text and trivia. A subtree under an edited node
// is compared no further (the splice aligns it by the places its nodes kept).
bool same_as_loaded(const YamlNode& e, const YamlNode& o) {
    if (e.comments.modified || e.source()) return true;
    return guarded([&]() -> bool {
        if (e.kind() != o.kind() || e.span != o.span || e.end_offset != o.end_offset || e.end_line != o.end_line ||
            e.end_column != o.end_column || e.style != o.style || e.explicit_key != o.explicit_key ||
            e.scalar_style() != o.scalar_style() || e.text() != o.text() || e.anchor() != o.anchor() ||
            e.tag() != o.tag() || e.raw() != o.raw() || e.inline_comment() != o.inline_comment() ||
            e.head_comments() != o.head_comments() || e.foot_comments() != o.foot_comments() ||
            e.comments.blank_before != o.comments.blank_before ||
            e.comments.inline_spaces != o.comments.inline_spaces || e.comments.value_pad != o.comments.value_pad ||
            e.comments.compact != o.comments.compact)
            return false;
        if (e.comments.content_edited) return true;
        if (e.kind() == NodeKind::Sequence) {
            if (e.items().size() != o.items().size()) return false;
            for (std::size_t i = 0; i < e.items().size(); ++i)
                if (!same_as_loaded(e.items()[i], o.items()[i])) return false;
        } else if (e.kind() == NodeKind::Mapping) {
            if (e.entries().size() != o.entries().size()) return false;
            for (std::size_t i = 0; i < e.entries().size(); ++i)
                if (!same_as_loaded(e.entries()[i].key, o.entries()[i].key) ||
                    !same_as_loaded(e.entries()[i].value, o.entries()[i].value))
                    return false;
        }
        return true;
    });
}

// Moves a subtree composed from a piece of the main text that starts at byte `offset`,
// line `line`, to the places it has in the whole text. A node with no place of its
// own (an empty value the composer puts at the very start) keeps none; nothing read
// from the piece sits there, as the piece starts with a key that ends past it.
void shift_places(YamlNode& n, std::uint64_t offset, std::uint32_t line) {
    guarded([&] {
        if (n.span.offset != 0 || n.end_offset != 0 || n.span.line != 0 || n.span.column != 0) {
            n.span.offset += offset;
            n.span.line += line;
            n.end_offset += offset;
            n.end_line += line;
        }
        if (n.kind() == NodeKind::Sequence) {
            for (auto& item : n.items()) shift_places(item, offset, line);
        } else if (n.kind() == NodeKind::Mapping) {
            for (auto& e : n.entries()) {
                shift_places(e.key, offset, line);
                shift_places(e.value, offset, line);
            }
        }
    });
}

// Whether `text` is what may stand before the first key of a single document: blank
// and comment lines, and the one "---" that starts the document when it has one.
bool only_document_start(std::string_view text, bool explicit_start) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    bool marker = false;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t stop = text.find_first_of("\r\n", at);
        if (stop == npos) stop = text.size();
        std::string_view line = text.substr(at, stop - at);
        if (line.starts_with("---") && (line.size() == 3 || is_blank(line[3]))) {
            if (marker || !explicit_start) return false;
            marker = true;
            line.remove_prefix(3);
        }
        const std::size_t first = line.find_first_not_of(" \t");
        if (first != npos && line[first] != '#') return false;
        at = stop + 1;
    }
    return marker == explicit_start;
}

// Whether a line of `text` at or after `from` starts or ends a document.
bool marker_line_after(std::string_view text, std::size_t from) {
    for (const std::string_view lead : {"\n---", "\n...", "\r---", "\r..."}) {
        for (std::size_t at = text.find(lead, from); at != npos; at = text.find(lead, at + 1)) {
            const std::size_t next = at + 4;
            if (next == text.size() || is_blank(text[next]) || is_break(text[next])) return true;
        }
    }
    return false;
}

// The edited text of a single document whose root is a block mapping with its keys at
// column 0 (the shape of most configuration files), made without composing the whole
// source again: each top-level entry an edit touched is composed from its own lines,
// checked against what the load made of them, spliced as the whole-text splice would,
// and read back on its own; every other entry is copied. Nothing when the text is not
// of that shape or a step cannot prove its part (the whole-text splice decides then).
std::optional<std::string> write_touched_entries(std::span<const YamlNode> roots, std::string_view source,
                                                 NullStyle null_style, resolver::ResolveMode mode) {
    if (roots.size() != 1) return std::nullopt;
    const YamlNode& root = roots[0];
    // An edit that removed entries marks the root itself; one that only appended some
    // does not.
    if (root.kind() != NodeKind::Mapping || root.style != CollectionStyle::Block || root.comments.modified ||
        root.source() || root.anchor() || root.tag() || !root.directives().empty() || root.span.file_id != 0 ||
        root.entries().empty())
        return std::nullopt;
    const auto& entries = root.entries();
    // The entries read from the source come first, the appended ones (keys the program
    // made, at no place) after them.
    auto made = [](const YamlNode& key) {
        return key.span.offset == 0 && key.end_offset == 0 && key.span.line == 0 && key.span.column == 0;
    };
    std::size_t n = 0;
    while (n < entries.size() && !made(entries[n].key)) ++n;
    if (n == 0 || std::any_of(entries.begin() + static_cast<std::ptrdiff_t>(n), entries.end(),
                              [&](const MappingEntry& e) { return !made(e.key); }))
        return std::nullopt;
    const bool appended = n < entries.size();
    // The text holds this one document: nothing before its first key but comments and
    // its start marker, no document marker after it.
    const YamlNode& first_key = entries.front().key;
    if (!key_starts_line(first_key, source) || first_key.comments.modified ||
        !only_document_start(source.substr(0, first_key.span.offset), root.explicit_start) ||
        marker_line_after(source, first_key.span.offset))
        return std::nullopt;
    std::vector<YamlNode> composed;  // the originals' roots, one per touched entry
    std::vector<std::size_t> touched;
    for (std::size_t i = 0; i < n; ++i)
        if (node_modified(entries[i].key) || node_modified(entries[i].value)) touched.push_back(i);
    // New entries go after the lines of the last original one.
    if (appended && (touched.empty() || touched.back() != n - 1)) touched.push_back(n - 1);
    if (touched.empty()) return std::nullopt;
    composed.reserve(touched.size());
    Splicer splicer(source, null_style, mode, 0);
    std::vector<const MappingEntry*> originals(n, nullptr);
    std::vector<EntryLines> pieces;
    for (const std::size_t i : touched) {
        // The entry's lines, up to the comments that stand above the next key.
        const YamlNode& key = entries[i].key;
        if (!key_starts_line(key, source) || key.comments.modified) return std::nullopt;
        const std::size_t from = key.span.offset;
        std::size_t to = source.size();
        std::size_t next_key = source.size();
        if (i + 1 < n) {
            const YamlNode& next = entries[i + 1].key;
            if (!key_starts_line(next, source) || next.comments.modified || next.span.offset <= from)
                return std::nullopt;
            next_key = next.span.offset;
            auto above = splicer.comments_above(next_key, next.head_comments().size());
            if (!above || *above < from) return std::nullopt;
            to = *above;
        }
        auto own = parse_roundtrip(source.substr(from, to - from));
        if (!own || own->size() != 1) return std::nullopt;
        YamlNode& piece_root = own->front();
        const bool last = i + 1 == n;
        if (piece_root.kind() != NodeKind::Mapping || piece_root.style != CollectionStyle::Block ||
            piece_root.entries().size() != 1 || piece_root.anchor() || piece_root.tag() ||
            !piece_root.directives().empty() || piece_root.explicit_start || !piece_root.head_comments().empty() ||
            piece_root.foot_comments() != (last ? root.foot_comments() : std::vector<std::string>{}))
            return std::nullopt;
        MappingEntry& original = piece_root.entries().front();
        shift_places(original.key, from, key.span.line);
        shift_places(original.value, from, key.span.line);
        // What stands above the key belongs to the text before the piece.
        original.key.head_comments_mut() = key.head_comments();
        original.key.comments.blank_before = key.comments.blank_before;
        if (!same_as_loaded(key, original.key) || !same_as_loaded(entries[i].value, original.value))
            return std::nullopt;
        composed.push_back(std::move(piece_root));
        originals[i] = &composed.back().entries().front();
        // The last piece holds the appended entries too.
        pieces.push_back({from, next_key, std::span(&entries[i], last ? entries.size() - i : 1), originals[i]});
    }
    if (!splicer.run_entries(root, originals)) return std::nullopt;
    std::vector<Patch> patches = splicer.sorted_patches();
    auto text = splicer.apply(patches);
    if (!text) return std::nullopt;
    if (!pieces_read_back(*text, patches, pieces, mode) && !reads_back(*text, roots, mode, true)) return std::nullopt;
    return text;
}

}  // namespace

std::optional<std::string> write_keeping_source(std::span<const YamlNode> roots, std::string_view source,
                                                NullStyle null_style, resolver::ResolveMode mode) {
    if (auto text = write_touched_entries(roots, source, null_style, mode)) return text;
    auto spliced = splice(roots, source, null_style, mode, 0, true);
    if (!spliced) return std::nullopt;
    if (!reads_back_locally(*spliced, source, roots, mode) && !reads_back(spliced->text, roots, mode, true))
        return std::nullopt;
    return std::move(spliced->text);
}

bool reads_back_as(std::string_view text, std::span<const YamlNode> roots, resolver::ResolveMode mode) {
    return reads_back(text, roots, mode, true);
}

std::optional<std::string> emit_document_bytes_into(const YamlNode& root, std::string_view file_text,
                                                    std::uint32_t file_id, resolver::ResolveMode mode) {
    YamlNode copy = root.clone();
    copy.set_source(std::nullopt);
    std::span<const YamlNode> roots(&copy, 1);
    auto spliced = splice(roots, file_text, NullStyle::Keyword, mode, file_id, false);
    if (!spliced || !reads_back(spliced->text, roots, mode, false)) return std::nullopt;
    return std::move(spliced->text);
}

}  // namespace corvane::roundtrip
