// The emitter over the value tree: the layout itself (emitter_layout.hpp) reads
// the tree through a handle of a pointer each.
#include "encode/emitter.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

#include "encode/emitter_layout.hpp"
#include "encode/key_order.hpp"

namespace corvane::encode {

namespace {

using decode::ValueKind;
using decode::YamlPair;
using decode::YamlValue;

// A node of the value tree as the layout reads it.
class TreeNode {
public:
    explicit TreeNode(const YamlValue& value) noexcept : v_(&value) {}

    ValueKind kind() const noexcept { return v_->kind(); }
    bool as_bool() const noexcept { return v_->as_bool(); }
    std::int64_t as_int() const noexcept { return v_->as_int(); }
    double as_float() const noexcept { return v_->as_float(); }
    std::string_view text() const noexcept { return v_->text().view(); }
    const decode::TimestampValue& as_timestamp() const noexcept { return v_->as_timestamp(); }
    std::string_view tag() const noexcept { return v_->tag().view(); }
    TreeNode inner() const noexcept { return TreeNode(v_->inner()); }
    TreeNode shared() const noexcept { return TreeNode(v_->shared().value); }
    bool empty() const noexcept { return v_->is(ValueKind::Sequence) ? v_->items().empty() : v_->pairs().empty(); }

    template <class Fn>
    void each_item(Fn&& fn) const {
        for (const YamlValue& item : v_->items()) fn(TreeNode(item));
    }
    // Stored order needs no list of its own; only sorting builds one.
    template <class Fn>
    void each_entry(const EmitterSettings& settings, Fn&& fn) const {
        const std::vector<YamlPair>& pairs = v_->pairs();
        if (!settings.sort_keys || pairs.size() < 2) {
            for (std::size_t i = 0; i < pairs.size(); ++i) fn(TreeNode(pairs[i].key), TreeNode(pairs[i].value), i);
            return;
        }
        std::vector<const YamlPair*> order;
        sorted_entries(settings, pairs, order);
        for (std::size_t i = 0; i < order.size(); ++i) fn(TreeNode(order[i]->key), TreeNode(order[i]->value), i);
    }

private:
    const YamlValue* v_;
};

}  // namespace

OutBuffer emit_document(const YamlValue& root, const EmitterSettings& settings) {
    OutBuffer out(emitter_initial_capacity);
    emit_document(root, settings, out);
    return out;
}

void emit_document(const YamlValue& root, const EmitterSettings& settings, OutBuffer& out) {
    EmitterLayout<TreeNode>(settings, out).run(TreeNode(root));
}

std::size_t yaml_size_hint(std::size_t nodes, std::size_t text_bytes) noexcept {
    // A node's indentation, indicator and line feed, or its number's digits; text
    // gains indentation on every line of a block scalar and escapes when quoted.
    constexpr std::size_t per_node = 32;
    return nodes * per_node + text_bytes + text_bytes / 4 + 64;
}

}  // namespace corvane::encode
