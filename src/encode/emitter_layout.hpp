// The emitter's layout, over any source of values: block mappings step by the
// indent setting, block sequences always by two, flow collections wrap after the
// item that reaches the width. A source is a small handle type `Node` that reads
// like a value tree node:
//
//   ValueKind kind(); bool as_bool(); std::int64_t as_int(); double as_float();
//   std::string_view text();                  String and BigInt
//   const decode::TimestampValue& as_timestamp();
//   std::string_view tag(); Node inner();     Tagged
//   Node shared();                            Shared: the boxed value
//   bool empty();                             Sequence and Mapping
//   each_item(fn(Node));                      Sequence
//   each_entry(settings, fn(Node key, Node value, std::size_t index))
//                                             Mapping, in writing order
//
// The value tree is one source (emitter.cpp); the Python side has another that
// reads its objects in place, so one set of layout rules serves both. Every nested
// collection goes through the recursion guard.
#pragma once
#include <algorithm>
#include <string>
#include <string_view>

#include "common/out_buffer.hpp"
#include "common/recursion.hpp"
#include "decode/value.hpp"
#include "encode/float_text.hpp"
#include "encode/int_text.hpp"
#include "encode/scalar_writer.hpp"
#include "encode/settings.hpp"
#include "resolver/timestamp.hpp"

namespace corvane::encode {

template <class Node>
class EmitterLayout {
public:
    using ValueKind = decode::ValueKind;

    EmitterLayout(const EmitterSettings& settings, OutBuffer& out)
        : out_(out),
          settings_(settings),
          writer_{out_, settings, false},
          step_(std::max<std::uint64_t>(settings.indent, 1)) {}

    void run(const Node& root) {
        if (settings_.explicit_start) {
            out_.append_inline("---");
            out_.newline();
        }
        bool flow = settings_.flow_style;
        if (is_nonempty(root, ValueKind::Mapping) && !flow) {
            block_mapping(root, 0);
        } else if (is_nonempty(root, ValueKind::Sequence) && !flow) {
            block_sequence(root, 0);
        } else if (root.kind() == ValueKind::Tagged) {
            out_.append_inline(root.tag());
            block_value(root.inner(), 0);
        } else if (root.kind() == ValueKind::String && prefers_literal_block(root.text())) {
            encode_literal_scalar(writer_, root.text(), step_);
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
    static bool is_nonempty(const Node& v, ValueKind kind) noexcept { return v.kind() == kind && !v.empty(); }

    bool blank_null(const Node& v) const noexcept {
        return v.kind() == ValueKind::Null && settings_.null_style == NullStyle::Blank;
    }

    void block_mapping(const Node& mapping, std::size_t n) {
        guarded([&] {
            mapping.each_entry(settings_, [&](const Node& key, const Node& value, std::size_t i) {
                out_.spaces(n);
                mapping_entry(key, value, n, i > 0);
            });
        });
    }

    void mapping_entry(const Node& key, const Node& value, std::size_t n, bool not_first) {
        std::size_t start = out_.size();
        if (not_first && key.kind() == ValueKind::Tagged) {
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
    bool write_key(const Node& key, bool in_flow = false) {
        bool was_in_key = writer_.in_key;
        std::size_t start = out_.size();
        writer_.in_key = true;
        flow_value(key, in_flow);
        writer_.in_key = was_in_key;
        return fits_implicit_key(out_.view_from(start));
    }

    // Puts "? " before the key written from `start` on. Such keys are rare, so the
    // copy costs nothing in the common case; the key holds no line feed to cut.
    void make_key_explicit(std::size_t start) {
        std::string written(out_.view_from(start));
        out_.truncate(start);
        out_.append_inline("? ");
        out_.append_inline(written);
    }

    void block_value(const Node& value, std::size_t m) {
        bool flow = settings_.flow_style;
        if (is_nonempty(value, ValueKind::Mapping) && !flow) {
            out_.newline();
            block_mapping(value, m + step_);
        } else if (is_nonempty(value, ValueKind::Sequence) && !flow) {
            out_.newline();
            block_sequence(value, settings_.indentless_sequences ? m : m + step_);
        } else if (value.kind() == ValueKind::Tagged) {
            out_.push(' ');
            out_.append_inline(value.tag());
            const Node inner = value.inner();
            if (is_nonempty(inner, ValueKind::Sequence) && !flow) {
                out_.newline();
                block_sequence(inner, m + step_);
            } else {
                guarded([&] { block_value(inner, m); });
            }
        } else if (value.kind() == ValueKind::String && prefers_literal_block(value.text())) {
            out_.push(' ');
            encode_literal_scalar(writer_, value.text(), m + step_);
        } else if (blank_null(value)) {
            out_.newline();
        } else {
            out_.push(' ');
            flow_value(value, false);
            out_.newline();
        }
    }

    void block_sequence(const Node& sequence, std::size_t n) {
        guarded([&] {
            bool flow = settings_.flow_style;
            sequence.each_item([&](const Node& item) {
                out_.spaces(n);
                out_.push('-');
                if (blank_null(item)) {
                    out_.newline();
                } else if (item.kind() == ValueKind::String && prefers_literal_block(item.text())) {
                    out_.push(' ');
                    encode_literal_scalar(writer_, item.text(), n + 2);
                } else if (is_nonempty(item, ValueKind::Sequence) && !flow) {
                    out_.newline();
                    block_sequence(item, n + 2);
                } else if (is_nonempty(item, ValueKind::Mapping) && !flow) {
                    out_.push(' ');
                    guarded([&] {
                        item.each_entry(settings_, [&](const Node& key, const Node& value, std::size_t i) {
                            if (i > 0) out_.spaces(n + 2);
                            mapping_entry(key, value, n + 2, i > 0);
                        });
                    });
                } else if (item.kind() == ValueKind::Tagged) {
                    out_.push(' ');
                    out_.append_inline(item.tag());
                    const Node inner = item.inner();
                    if (is_nonempty(inner, ValueKind::Sequence) && !flow) {
                        out_.newline();
                        block_sequence(inner, n + 2);
                    } else {
                        guarded([&] { block_value(inner, n); });
                    }
                } else {
                    out_.push(' ');
                    flow_value(item, false);
                    out_.newline();
                }
            });
        });
    }

    // Continuation indentation of a flow collection opened just now: the spaces that
    // begin the current line plus one step.
    std::size_t continuation_indent() const noexcept {
        std::size_t lead = 0;
        std::string_view line = out_.current_line();
        while (lead < line.size() && line[lead] == ' ') ++lead;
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

    void flow_value(const Node& value, bool in_flow) {
        switch (value.kind()) {
            case ValueKind::Null:
                null_text();
                return;
            case ValueKind::Bool:
                out_.append_inline(value.as_bool() ? "true" : "false");
                return;
            case ValueKind::Int:
                append_int(out_, value.as_int());
                return;
            case ValueKind::BigInt:
                out_.append(value.text());
                return;
            case ValueKind::Float:
                append_float(out_, value.as_float());
                return;
            case ValueKind::String:
                encode_string_scalar(writer_, value.text(), in_flow);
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
                if (value.empty()) {
                    out_.append_inline("[]");
                    return;
                }
                out_.push('[');
                std::size_t c = settings_.width != 0 ? continuation_indent() : 0;
                guarded([&] {
                    bool first = true;
                    value.each_item([&](const Node& item) {
                        if (!first) flow_separator(c);
                        first = false;
                        flow_value(item, true);
                    });
                });
                out_.push(']');
                return;
            }
            case ValueKind::Mapping: {
                if (value.empty()) {
                    out_.append_inline("{}");
                    return;
                }
                out_.push('{');
                std::size_t c = settings_.width != 0 ? continuation_indent() : 0;
                guarded([&] {
                    value.each_entry(settings_, [&](const Node& key, const Node& item, std::size_t i) {
                        if (i > 0) flow_separator(c);
                        std::size_t start = out_.size();
                        if (!write_key(key, true)) make_key_explicit(start);
                        out_.append_inline(": ");
                        flow_value(item, true);
                    });
                });
                out_.push('}');
                return;
            }
            case ValueKind::Shared:
                flow_value(value.shared(), in_flow);
                return;
            case ValueKind::Tagged:
                out_.append_inline(value.tag());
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

}  // namespace corvane::encode
