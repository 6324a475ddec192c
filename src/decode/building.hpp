// What both decoding roads (the event decoder and the quick block reader) do alike
// while they build a value tree: keep the children of open collections on stacks,
// and store a resolved scalar into its node.
#pragma once
#include <cstddef>
#include <iterator>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "common/hot.hpp"
#include "decode/value.hpp"
#include "resolver/resolve.hpp"

namespace corvane::decode {

// Children of the collections being built wait on one stack per kind and move into a
// vector of the exact size once their collection ends: no collection regrows while
// it is filled, and none keeps spare room afterwards.
template <class T>
CORVANE_HOT std::vector<T> take_from(std::vector<T>& stack, std::size_t base) {
    std::vector<T> out(std::make_move_iterator(stack.begin() + static_cast<std::ptrdiff_t>(base)),
                       std::make_move_iterator(stack.end()));
    stack.erase(stack.begin() + static_cast<std::ptrdiff_t>(base), stack.end());
    return out;
}

// The stacks grow on the heap even while building into a region, which would keep
// every outgrown block until the output is dropped.
template <class T>
[[gnu::noinline]] CORVANE_HOT void grow_stack(std::vector<T>& stack) {
    detail::NodeRegion::Scope heap(nullptr);
    stack.reserve(stack.capacity() < 16 ? 16 : stack.capacity() * 2);
}
template <class T>
[[gnu::always_inline]] inline void make_room(std::vector<T>& stack) {
    if (stack.size() == stack.capacity()) [[unlikely]]
        grow_stack(stack);
}

// A new default entry on top of a stack, inline where entries are made: a compare
// and the entry's stores. With room made above, the library's own growth path in
// emplace_back is dead here, and the compiler is told so: kept, it was code that a
// first call faulted in as one more 64 KB window.
template <class T>
[[gnu::always_inline]] inline T& push_entry(std::vector<T>& stack) {
    make_room(stack);
    if (stack.size() >= stack.capacity()) __builtin_unreachable();
    return stack.emplace_back();
}

// The verdict on an untagged scalar under the call's rules.
// Quoted and block scalars are strings under every rule set, and so are most plain
// ones under YAML 1.2 (keys above all): those are settled here, inline.
inline resolver::ResolvedScalar resolve_untagged(resolver::ResolveMode mode, std::string_view text,
                                                 resolver::ScalarStyle style) {
    if (style != resolver::plain_style) return resolver::ResolvedScalar::str();
    if (mode == resolver::ResolveMode::Yaml12)
        return resolver::yaml12_may_be_special(text) ? resolver::resolve_yaml12(text, style, std::nullopt)
                                                     : resolver::ResolvedScalar::str();
    return resolver::resolve_scalar(mode, text, style, std::nullopt);
}

// Stores a verdict other than a merge key into `out`, made in place; a string views
// `text`, which must outlive the tree. Timestamps are the caller's to try first.
CORVANE_HOT inline void store_resolved(YamlValue& out, const resolver::ResolvedScalar& r, std::string_view text) {
    using resolver::ResolvedKind;
    switch (r.kind) {
        case ResolvedKind::Null:
            out.set_null();
            break;
        case ResolvedKind::Bool:
            out.set_bool(r.boolean);
            break;
        case ResolvedKind::Int:
            out.set_int(r.integer);
            break;
        case ResolvedKind::Float:
            out.set_float(r.floating);
            break;
        case ResolvedKind::BigInt: {
            auto digits = resolver::prefixed_int_to_decimal(text);
            out = YamlValue::make_big_int(digits ? Text::owned(std::move(*digits)) : Text::borrowed(text));
            break;
        }
        case ResolvedKind::Str:
        case ResolvedKind::Merge:
            out.set_string(Text::borrowed(text));
            break;
    }
}

}  // namespace corvane::decode
