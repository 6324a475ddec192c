// Building the tree the schema checks read: aliases through the shared definition
// rule, merge keys and repeated keys the way the decoder and the dict conversion treat
// them, and node values under the call's rule set. Every walk here is recursive and
// runs each step under the recursion guard, since a copy can be far deeper than the
// text suggests.
#include "schema/prepare.hpp"

#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "common/hash.hpp"
#include "common/recursion.hpp"
#include "common/text.hpp"
#include "decode/keys.hpp"
#include "roundtrip/anchors.hpp"
#include "roundtrip/values.hpp"
#include "schema/messages.hpp"

namespace corvane::schema {

using decode::Text;
using roundtrip::MappingEntry;
using roundtrip::NodeKind;

YamlValue node_scalar_to_value(const YamlNode& node, ResolveMode mode) {
    switch (node.kind()) {
        case NodeKind::Sequence:
            return YamlValue::make_sequence();
        case NodeKind::Mapping:
            return YamlValue::make_mapping();
        case NodeKind::Alias:
        case NodeKind::Null:
            return YamlValue::make_null();
        case NodeKind::Scalar:
            break;
    }
    using resolver::ResolvedKind;
    std::string_view text = node.text();
    resolver::OptionalTag tag;
    if (node.tag()) tag = std::string_view(*node.tag());
    auto verdict = resolver::resolve_scalar(mode, text, node.scalar_style(), tag);
    switch (verdict.kind) {
        case ResolvedKind::Null:
            return YamlValue::make_null();
        case ResolvedKind::Bool:
            return YamlValue::make_bool(verdict.boolean);
        case ResolvedKind::Int:
            return YamlValue::make_int(verdict.integer);
        case ResolvedKind::BigInt:
            if (auto digits = resolver::prefixed_int_to_decimal(text))
                return YamlValue::make_big_int(Text::owned(std::move(*digits)));
            return YamlValue::make_big_int(Text::borrowed(text));
        case ResolvedKind::Float:
            return YamlValue::make_float(verdict.floating);
        case ResolvedKind::Merge:
            return YamlValue::make_string(Text::borrowed("<<"));
        case ResolvedKind::Str:
            break;
    }
    return YamlValue::make_string(Text::borrowed(text));
}

const roundtrip::IncludeSource* secret_source(const YamlNode& node) noexcept {
    for (const roundtrip::IncludeSource* layer = node.source() ? &*node.source() : nullptr; layer != nullptr;
         layer = layer->inner.get()) {
        if (layer->tag == "!secret") return layer;
    }
    return nullptr;
}

YamlValue node_to_value_guarded(const YamlNode& node, ResolveMode mode) {
    return guarded([&]() -> YamlValue {
        if (node.kind() == NodeKind::Sequence) {
            std::vector<YamlValue> items;
            items.reserve(node.items().size());
            for (const YamlNode& item : node.items()) items.push_back(node_to_value_guarded(item, mode));
            return YamlValue::make_sequence(std::move(items));
        }
        if (node.kind() == NodeKind::Mapping) {
            std::vector<decode::YamlPair> pairs;
            pairs.reserve(node.entries().size());
            for (const MappingEntry& entry : node.entries()) {
                pairs.push_back(
                    decode::YamlPair{node_to_value_guarded(entry.key, mode), node_to_value_guarded(entry.value, mode)});
            }
            return YamlValue::make_mapping(std::move(pairs));
        }
        return node_scalar_to_value(node, mode);
    });
}

std::string node_dict_identity(const YamlNode& node, ResolveMode mode) {
    std::string out;
    decode::key_fingerprint_text(out, node_to_value_guarded(node, mode));
    return out;
}

namespace {

// ---- does the tree need a copy? --------------------------------------------------------

// A key's dict identity, cheap for the common case: a scalar key that reads as a string
// is identified by its text (no allocation); anything else by its identity text.
struct KeyIdentity {
    bool is_text = false;
    std::string_view text;
    std::string other;
    friend bool operator==(const KeyIdentity& a, const KeyIdentity& b) noexcept {
        return a.is_text == b.is_text && (a.is_text ? a.text == b.text : a.other == b.other);
    }
};

KeyIdentity key_identity(const YamlNode& key, ResolveMode mode) {
    KeyIdentity id;
    if (key.kind() == NodeKind::Scalar) {
        YamlValue v = node_scalar_to_value(key, mode);
        if (v.is(decode::ValueKind::String)) {
            id.is_text = true;
            id.text = v.text().view();  // the node's text, or the static "<<"
            return id;
        }
        decode::key_fingerprint_text(id.other, v);
        return id;
    }
    id.other = node_dict_identity(key, mode);
    return id;
}

// Whether two of the identities are equal. A few compare pairwise; more go through
// hash sets, so the scan stays linear.
bool has_repeated_identity(const std::vector<KeyIdentity>& ids) {
    if (ids.size() <= 16) {
        for (std::size_t j = 1; j < ids.size(); ++j)
            for (std::size_t i = 0; i < j; ++i)
                if (ids[i] == ids[j]) return true;
        return false;
    }
    std::unordered_set<std::string_view, TextHash, std::equal_to<>> texts;
    std::unordered_set<std::string_view, TextHash, std::equal_to<>> others;
    for (const KeyIdentity& id : ids) {
        if (!(id.is_text ? texts.insert(id.text) : others.insert(id.other)).second) return true;
    }
    return false;
}

// Whether two keys of one mapping are equal.
bool has_repeated_key(const std::vector<MappingEntry>& entries, ResolveMode mode, std::vector<KeyIdentity>& scratch) {
    if (entries.size() < 2) return false;
    scratch.clear();
    for (const MappingEntry& entry : entries) scratch.push_back(key_identity(entry.key, mode));
    return has_repeated_identity(scratch);
}

bool needs_copy(const YamlNode& node, ResolveMode mode, std::vector<KeyIdentity>& scratch) {
    return guarded([&] {
        switch (node.kind()) {
            case NodeKind::Alias:
                return true;
            case NodeKind::Sequence:
                for (const YamlNode& item : node.items())
                    if (needs_copy(item, mode, scratch)) return true;
                return false;
            case NodeKind::Mapping:
                for (const MappingEntry& entry : node.entries()) {
                    if (roundtrip::is_merge_key(entry.key) || needs_copy(entry.key, mode, scratch) ||
                        needs_copy(entry.value, mode, scratch))
                        return true;
                }
                return has_repeated_key(node.entries(), mode, scratch);
            default:
                return false;
        }
    });
}

// ---- the expanded copy -----------------------------------------------------------------

class Expander {
public:
    explicit Expander(const roundtrip::AnchorDefinitions& definitions) : definitions_(definitions) {}

    // `secret` is the source of the nearest secret above the node, if any: every node
    // copied below a secret is marked with it, so that the keys and values a merge
    // key moves out of the secret into an ordinary mapping stay secret there.
    YamlNode copy(const YamlNode& node, std::size_t hops, const roundtrip::IncludeSource* secret = nullptr) {
        return guarded([&]() -> YamlNode {
            YamlNode result = copy_step(node, hops, secret_below(node, secret));
            if (secret != nullptr && !result.source()) result.set_source(*secret);
            return result;
        });
    }

    std::optional<PrepareFailure>& failure() noexcept { return failure_; }

private:
    // The secret the children of `node` lie below.
    static const roundtrip::IncludeSource* secret_below(const YamlNode& node, const roundtrip::IncludeSource* above) {
        return above != nullptr ? above : secret_source(node);
    }

    YamlNode copy_step(const YamlNode& node, std::size_t hops, const roundtrip::IncludeSource* secret) {
        {
            if (failure_) return YamlNode::null_at(node.span);
            // Only what aliases multiply is charged: the document's own nodes are bounded
            // by its text, so a large document is checked whole.
            if (hops > 0) {
                if (budget_ == 0) return fail(messages::alias_budget, copy_node_budget, node.span);
                --budget_;
            }
            switch (node.kind()) {
                case NodeKind::Sequence: {
                    std::vector<YamlNode> items;
                    items.reserve(node.items().size());
                    for (const YamlNode& item : node.items()) items.push_back(copy(item, hops, secret));
                    YamlNode result = YamlNode::sequence(std::move(items));
                    keep_identity(node, result);
                    return result;
                }
                case NodeKind::Mapping: {
                    std::vector<MappingEntry> entries;
                    entries.reserve(node.entries().size());
                    for (const MappingEntry& entry : node.entries()) {
                        YamlNode key = copy(entry.key, hops, secret);
                        YamlNode value = copy(entry.value, hops, secret);
                        entries.push_back(MappingEntry{std::move(key), std::move(value)});
                    }
                    YamlNode result = YamlNode::mapping(std::move(entries));
                    keep_identity(node, result);
                    return result;
                }
                case NodeKind::Alias: {
                    const YamlNode* target = definitions_.resolve(node);
                    if (target == nullptr) return YamlNode::null_at(node.span);
                    if (hops + 1 > max_alias_hops) return fail(messages::alias_too_deep, max_alias_hops, node.span);
                    YamlNode result = copy(*target, hops + 1, secret);
                    // A violation at the alias itself points at the alias, not at its anchor.
                    result.span = node.span;
                    return result;
                }
                case NodeKind::Scalar:
                case NodeKind::Null:
                    break;
            }
            return node.clone();
        }
    }

    // What the checks read of a collection besides its children: tag, position and
    // where it came from (a secret or an included file).
    static void keep_identity(const YamlNode& from, YamlNode& to) {
        to.set_tag(from.tag());
        to.set_source(from.source());
        to.span = from.span;
        to.end_at_start();
    }

    YamlNode fail(std::string_view message, std::uint64_t bound, const Span& at) {
        failure_ = PrepareFailure{format(message, bound), at};
        return YamlNode::null_at(at);
    }

    const roundtrip::AnchorDefinitions& definitions_;
    std::uint64_t budget_ = copy_node_budget;
    std::optional<PrepareFailure> failure_;
};

// ---- merge keys and repeated keys ------------------------------------------------------

// Equal keys (as a dict compares them) collapse into one entry: the first key's place
// with the last value, which is what the loaded dict holds.
void collapse_repeated_keys(YamlNode& mapping, ResolveMode mode, std::vector<KeyIdentity>& scratch) {
    if (!has_repeated_key(mapping.entries(), mode, scratch)) return;
    std::vector<MappingEntry> kept;
    std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> index;
    for (MappingEntry& entry : mapping.entries()) {
        auto [at, fresh] = index.try_emplace(node_dict_identity(entry.key, mode), kept.size());
        if (fresh) {
            kept.push_back(std::move(entry));
        } else {
            kept[at->second].value = std::move(entry.value);
        }
    }
    mapping.entries() = std::move(kept);
}

// Then repeated keys, as the dict conversion keeps them.
void collapse_nodes(YamlNode& node, ResolveMode mode, std::vector<KeyIdentity>& scratch) {
    guarded([&] {
        if (node.kind() == NodeKind::Sequence) {
            for (YamlNode& item : node.items()) collapse_nodes(item, mode, scratch);
        } else if (node.kind() == NodeKind::Mapping) {
            for (MappingEntry& entry : node.entries()) collapse_nodes(entry.value, mode, scratch);
            collapse_repeated_keys(node, mode, scratch);
        }
    });
}

KeyIdentity value_key_identity(const YamlValue& key) {
    KeyIdentity id;
    if (key.is(decode::ValueKind::String)) {
        id.is_text = true;
        id.text = key.text().view();
        return id;
    }
    decode::key_fingerprint_text(id.other, key);
    return id;
}

bool has_repeated_pair(const std::vector<decode::YamlPair>& pairs, std::vector<KeyIdentity>& scratch) {
    if (pairs.size() < 2) return false;
    scratch.clear();
    for (const decode::YamlPair& pair : pairs) scratch.push_back(value_key_identity(pair.key));
    return has_repeated_identity(scratch);
}

void collapse_value_guarded(YamlValue& value, std::vector<KeyIdentity>& scratch) {
    guarded([&] {
        switch (value.kind()) {
            case decode::ValueKind::Tagged:
                collapse_value_guarded(value.inner(), scratch);
                break;
            case decode::ValueKind::Sequence:
                for (YamlValue& item : value.items()) collapse_value_guarded(item, scratch);
                break;
            case decode::ValueKind::Mapping: {
                for (decode::YamlPair& pair : value.pairs()) collapse_value_guarded(pair.value, scratch);
                if (!has_repeated_pair(value.pairs(), scratch)) break;
                std::vector<decode::YamlPair> kept;
                std::unordered_map<std::string, std::size_t, TextHash, std::equal_to<>> index;
                for (decode::YamlPair& pair : value.pairs()) {
                    std::string identity;
                    decode::key_fingerprint_text(identity, pair.key);
                    auto [at, fresh] = index.try_emplace(std::move(identity), kept.size());
                    if (fresh) {
                        kept.push_back(std::move(pair));
                    } else {
                        kept[at->second].value = std::move(pair.value);
                    }
                }
                value.pairs() = std::move(kept);
                break;
            }
            default:
                break;
        }
    });
}

}  // namespace

void collapse_repeated_keys(YamlValue& value) {
    std::vector<KeyIdentity> scratch;
    collapse_value_guarded(value, scratch);
}

std::expected<std::optional<YamlNode>, PrepareFailure> prepare_document(const YamlNode& root, ResolveMode mode) {
    std::vector<KeyIdentity> scratch;
    if (!needs_copy(root, mode, scratch)) return std::optional<YamlNode>{};
    roundtrip::AnchorDefinitions definitions;
    roundtrip::collect_anchor_nodes(root, definitions);
    Expander expander(definitions);
    YamlNode copy = expander.copy(root, 0);
    if (expander.failure()) return std::unexpected(std::move(*expander.failure()));
    // Merge keys by the one rule every road applies, children first; a merge source is
    // read with its repeated keys still in it.
    roundtrip::apply_merge_keys(copy, mode);
    collapse_nodes(copy, mode, scratch);
    return std::optional<YamlNode>(std::move(copy));
}

}  // namespace corvane::schema
