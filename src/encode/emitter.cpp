// Emitter layout: block mappings step by the indent setting, block sequences always
// by two, flow collections wrap after the item that reaches the width. Every nested
// collection goes through the recursion guard.
#include "encode/emitter.hpp"

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "common/limits.hpp"
#include "common/recursion.hpp"
#include "encode/float_text.hpp"
#include "encode/key_order.hpp"
#include "encode/scalar_writer.hpp"
#include "resolver/timestamp.hpp"

namespace corvane::encode {

namespace {

using decode::ValueKind;
using decode::YamlPair;
using decode::YamlValue;

bool is_nonempty_sequence(const YamlValue& v) noexcept { return v.is(ValueKind::Sequence) && !v.items().empty(); }
bool is_nonempty_mapping(const YamlValue& v) noexcept { return v.is(ValueKind::Mapping) && !v.pairs().empty(); }

class Emitter {
public:
    Emitter(const EmitterSettings& settings, OutBuffer& out)
        : out_(out),
          settings_(settings),
          writer_{out_, settings, false},
          step_(std::max<std::uint64_t>(settings.indent, 1)) {}

    void run(const YamlValue& root) {
        if (settings_.explicit_start) {
            out_.append_inline("---");
            out_.newline();
        }
        bool flow = settings_.flow_style;
        if (is_nonempty_mapping(root) && !flow) {
            block_mapping(root.pairs(), 0);
        } else if (is_nonempty_sequence(root) && !flow) {
            block_sequence(root.items(), 0);
        } else if (root.is(ValueKind::Tagged)) {
            out_.append_inline(root.tag().view());
            block_value(root.inner(), 0);
        } else if (root.is(ValueKind::String) && prefers_literal_block(root.text().view())) {
            encode_literal_scalar(writer_, root.text().view(), step_);
        } else {
            flow_value(root, false);
            out_.newline();
        }
        if (settings_.explicit_end) {
            out_.append_inline("...");
            out_.newline();
        }
    }

private:
    bool blank_null(const YamlValue& v) const noexcept {
        return v.is(ValueKind::Null) && settings_.null_style == NullStyle::Blank;
    }

    // Calls fn(pair, index) for the entries in writing order. Stored order needs no
    // list of its own; only sorting builds one.
    template <class Fn>
    void for_each_entry(const std::vector<YamlPair>& pairs, Fn&& fn) {
        if (!settings_.sort_keys || pairs.size() < 2) {
            for (std::size_t i = 0; i < pairs.size(); ++i) fn(pairs[i], i);
            return;
        }
        std::vector<const YamlPair*> order;
        sorted_entries(settings_, pairs, order);
        for (std::size_t i = 0; i < order.size(); ++i) fn(*order[i], i);
    }

    void block_mapping(const std::vector<YamlPair>& pairs, std::size_t n) {
        guarded([&] {
            for_each_entry(pairs, [&](const YamlPair& p, std::size_t i) {
                out_.spaces(n);
                mapping_entry(p.key, p.value, n, i > 0);
            });
        });
    }

    void mapping_entry(const YamlValue& key, const YamlValue& value, std::size_t n, bool not_first) {
        std::size_t start = out_.size();
        if (not_first && key.is(ValueKind::Tagged)) {
            out_.append_inline("? ");
            write_key(key);
            out_.newline();
            out_.spaces(n);
        } else if (!write_key(key)) {
            // Too long for an implicit key: the value follows on a line of its own.
            make_key_explicit(start);
            out_.newline();
            out_.spaces(n);
        }
        out_.push(':');
        block_value(value, n);
    }

    // Writes a key on one line (no folding, no wrapping); false when it came out
    // longer than an implicit key may be, so the caller must make it explicit.
    bool write_key(const YamlValue& key, bool in_flow = false) {
        bool was_in_key = writer_.in_key;
        std::size_t start = out_.size();
        writer_.in_key = true;
        flow_value(key, in_flow);
        writer_.in_key = was_in_key;
        return fits_implicit_key(out_.view().substr(start));
    }

    // Puts "? " before the key written from `start` on. Such keys are rare, so the
    // copy costs nothing in the common case; the key holds no line feed to cut.
    void make_key_explicit(std::size_t start) {
        std::string written(out_.view().substr(start));
        out_.truncate(start);
        out_.append_inline("? ");
        out_.append_inline(written);
    }

    void block_value(const YamlValue& value, std::size_t m) {
        bool flow = settings_.flow_style;
        if (is_nonempty_mapping(value) && !flow) {
            out_.newline();
            block_mapping(value.pairs(), m + step_);
        } else if (is_nonempty_sequence(value) && !flow) {
            out_.newline();
            block_sequence(value.items(), settings_.indentless_sequences ? m : m + step_);
        } else if (value.is(ValueKind::Tagged)) {
            out_.push(' ');
            out_.append_inline(value.tag().view());
            const YamlValue& inner = value.inner();
            if (is_nonempty_sequence(inner) && !flow) {
                out_.newline();
                block_sequence(inner.items(), m + step_);
            } else {
                guarded([&] { block_value(inner, m); });
            }
        } else if (value.is(ValueKind::String) && prefers_literal_block(value.text().view())) {
            out_.push(' ');
            encode_literal_scalar(writer_, value.text().view(), m + step_);
        } else if (blank_null(value)) {
            out_.newline();
        } else {
            out_.push(' ');
            flow_value(value, false);
            out_.newline();
        }
    }

    void block_sequence(const std::vector<YamlValue>& items, std::size_t n) {
        guarded([&] {
            bool flow = settings_.flow_style;
            for (const YamlValue& item : items) {
                out_.spaces(n);
                out_.push('-');
                if (blank_null(item)) {
                    out_.newline();
                } else if (item.is(ValueKind::String) && prefers_literal_block(item.text().view())) {
                    out_.push(' ');
                    encode_literal_scalar(writer_, item.text().view(), n + 2);
                } else if (is_nonempty_sequence(item) && !flow) {
                    out_.newline();
                    block_sequence(item.items(), n + 2);
                } else if (is_nonempty_mapping(item) && !flow) {
                    out_.push(' ');
                    guarded([&] {
                        for_each_entry(item.pairs(), [&](const YamlPair& p, std::size_t i) {
                            if (i > 0) out_.spaces(n + 2);
                            mapping_entry(p.key, p.value, n + 2, i > 0);
                        });
                    });
                } else if (item.is(ValueKind::Tagged)) {
                    out_.push(' ');
                    out_.append_inline(item.tag().view());
                    const YamlValue& inner = item.inner();
                    if (is_nonempty_sequence(inner) && !flow) {
                        out_.newline();
                        block_sequence(inner.items(), n + 2);
                    } else {
                        guarded([&] { block_value(inner, n); });
                    }
                } else {
                    out_.push(' ');
                    flow_value(item, false);
                    out_.newline();
                }
            }
        });
    }

    // Continuation indentation of a flow collection opened just now: the spaces that
    // begin the current line plus one step.
    std::size_t continuation_indent() const noexcept {
        std::size_t lead = 0;
        const char* line = out_.data() + out_.line_start();
        std::size_t len = out_.column();
        while (lead < len && line[lead] == ' ') ++lead;
        return lead + step_;
    }

    void flow_separator(std::size_t c) {
        out_.push(',');
        if (settings_.width != 0 && !writer_.in_key && out_.column() >= settings_.width) {
            out_.newline();
            out_.spaces(c);
        } else {
            out_.push(' ');
        }
    }

    void null_text() { out_.append_inline(settings_.null_style == NullStyle::Tilde ? "~" : "null"); }

    void flow_value(const YamlValue& value, bool in_flow) {
        switch (value.kind()) {
            case ValueKind::Null:
                null_text();
                return;
            case ValueKind::Bool:
                out_.append_inline(value.as_bool() ? "true" : "false");
                return;
            case ValueKind::Int: {
                char* at = out_.tail(24);
                auto r = std::to_chars(at, at + 24, value.as_int());
                out_.commit(static_cast<std::size_t>(r.ptr - at));
                return;
            }
            case ValueKind::BigInt:
                out_.append(value.text().view());
                return;
            case ValueKind::Float:
                append_float(out_, value.as_float());
                return;
            case ValueKind::String:
                encode_string_scalar(writer_, value.text().view(), in_flow);
                return;
            case ValueKind::Timestamp: {
                std::string text = resolver::format_timestamp(value.as_timestamp());
                // The YAML 1.1 rule sets read this text back as the same date or time;
                // under YAML 1.2 it is a string, quoted like any other.
                if (settings_.mode == ResolveMode::Yaml12) {
                    encode_string_scalar(writer_, text, in_flow);
                } else {
                    out_.append_inline(text);
                }
                return;
            }
            case ValueKind::Sequence: {
                const auto& items = value.items();
                if (items.empty()) {
                    out_.append_inline("[]");
                    return;
                }
                out_.push('[');
                std::size_t c = settings_.width != 0 ? continuation_indent() : 0;
                guarded([&] {
                    for (std::size_t i = 0; i < items.size(); ++i) {
                        if (i > 0) flow_separator(c);
                        flow_value(items[i], true);
                    }
                });
                out_.push(']');
                return;
            }
            case ValueKind::Mapping: {
                const auto& pairs = value.pairs();
                if (pairs.empty()) {
                    out_.append_inline("{}");
                    return;
                }
                out_.push('{');
                std::size_t c = settings_.width != 0 ? continuation_indent() : 0;
                guarded([&] {
                    for_each_entry(pairs, [&](const YamlPair& p, std::size_t i) {
                        if (i > 0) flow_separator(c);
                        std::size_t start = out_.size();
                        if (!write_key(p.key, true)) make_key_explicit(start);
                        out_.append_inline(": ");
                        flow_value(p.value, true);
                    });
                });
                out_.push('}');
                return;
            }
            case ValueKind::Shared:
                flow_value(value.shared().value, in_flow);
                return;
            case ValueKind::Tagged:
                out_.append_inline(value.tag().view());
                out_.push(' ');
                guarded([&] { flow_value(value.inner(), in_flow); });
                return;
        }
    }

    OutBuffer& out_;
    const EmitterSettings& settings_;
    ScalarWriter writer_;
    std::size_t step_;
};

}  // namespace

OutBuffer emit_document(const YamlValue& root, const EmitterSettings& settings) {
    OutBuffer out(emitter_initial_capacity);
    emit_document(root, settings, out);
    return out;
}

void emit_document(const YamlValue& root, const EmitterSettings& settings, OutBuffer& out) {
    Emitter(settings, out).run(root);
}

std::size_t yaml_size_hint(std::size_t nodes, std::size_t text_bytes) noexcept {
    // A node's indentation, indicator and line feed, or its number's digits; text
    // gains indentation on every line of a block scalar and escapes when quoted.
    constexpr std::size_t per_node = 32;
    return nodes * per_node + text_bytes + text_bytes / 4 + 64;
}

}  // namespace corvane::encode
