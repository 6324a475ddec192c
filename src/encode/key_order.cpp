// Key order for sorted output: kind groups first, then a comparison within the
// group (numbers across Int, BigInt and Float by IEEE total order of a double).
#include "encode/key_order.hpp"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace corvane::encode {

using decode::ValueKind;
using decode::YamlValue;

namespace {

// Group rank: null 0, bool 1, every numeric kind 2, strings and timestamps 3, all other kinds 4,
// so keys of rank 4 never compare less than one another.
int kind_rank(ValueKind k) noexcept {
    switch (k) {
        case ValueKind::Null:
            return 0;
        case ValueKind::Bool:
            return 1;
        case ValueKind::Int:
        case ValueKind::BigInt:
        case ValueKind::Float:
            return 2;
        case ValueKind::String:
        case ValueKind::Timestamp:
            return 3;
        default:
            return 4;
    }
}

// Maps a double onto an integer whose signed order is IEEE 754 total order:
// -NaN < -inf < ... < -0.0 < +0.0 < ... < +inf < +NaN.
std::int64_t total_order_key(double d) noexcept {
    // For a negative double the arithmetic shift gives all ones, and the unsigned shift keeps
    // every bit but the sign, so the XOR reverses the order among negatives while non-negative
    // bits pass unchanged. Example: -0.0 has bits 0x8000000000000000 and becomes -1, just below
    // +0.0 at 0.
    auto bits = std::bit_cast<std::int64_t>(d);
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

}  // namespace

double value_as_f64(const YamlValue& v) noexcept {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    switch (v.kind()) {
        case ValueKind::Float:
            return v.as_float();
        case ValueKind::Int:
            return static_cast<double>(v.as_int());
        case ValueKind::BigInt: {
            std::string digits;
            try {
                digits = decode::big_int_digits(v.text().view());
            } catch (...) {
                return nan;
            }
            double d = 0;
            const char* end = digits.data() + digits.size();
            auto r = std::from_chars(digits.data(), end, d);
            // A partial read or an empty digit string counts as unreadable.
            if (r.ptr != end || digits.empty()) return nan;
            if (r.ec == std::errc::result_out_of_range) {
                // Too many digits for a double: the reading rounds to infinity.
                return digits[0] == '-' ? -std::numeric_limits<double>::infinity()
                                        : std::numeric_limits<double>::infinity();
            }
            return r.ec == std::errc() ? d : nan;
        }
        default:
            return nan;
    }
}

bool emit_key_less(const YamlValue& a, const YamlValue& b) noexcept {
    int ra = kind_rank(a.kind()), rb = kind_rank(b.kind());
    if (ra != rb) return ra < rb;
    if (ra == 1) return !a.as_bool() && b.as_bool();
    if (ra == 2) {
        // Two Ints compare exactly: through doubles, 9007199254740993 would round to
        // 9007199254740992 and the two would tie.
        if (a.is(ValueKind::Int) && b.is(ValueKind::Int)) return a.as_int() < b.as_int();
        return total_order_key(value_as_f64(a)) < total_order_key(value_as_f64(b));
    }
    // Only two Strings are ordered here. A Timestamp against anything in its group, and any pair
    // of rank 4, report equal, so the stable sort keeps their stored order.
    if (a.is(ValueKind::String) && b.is(ValueKind::String)) return a.text().view() < b.text().view();
    return false;
}

void sorted_entries(const EmitterSettings& settings, const std::vector<decode::YamlPair>& pairs,
                    std::vector<const decode::YamlPair*>& out) {
    // The output holds pointers into `pairs`, which must outlive it and must not reallocate while
    // it is used.
    out.clear();
    out.reserve(pairs.size());
    for (const auto& p : pairs) out.push_back(&p);
    if (settings.sort_keys && out.size() >= 2)
        stable_merge_sort(
            out, [](const decode::YamlPair* x, const decode::YamlPair* y) { return emit_key_less(x->key, y->key); });
}

}  // namespace corvane::encode
