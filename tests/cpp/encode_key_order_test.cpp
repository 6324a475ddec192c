// Sorted key order: kind groups, numbers across Int, BigInt and Float in IEEE total
// order, byte order for strings, and stability for everything that compares equal.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "encode/emitter.hpp"
#include "encode/key_order.hpp"
#include "encode_values.hpp"

using namespace encode_test;
using namespace corvane::encode;

namespace {
// Emits `v` as a single flow-style document with sort_keys on, so the whole tree prints on one
// line and every mapping in it, nested ones too, comes out sorted. The value is taken by value so
// each case can move its value in.
std::string sorted_yaml(YamlValue v) {
    EmitterSettings s;
    s.sort_keys = true;
    s.flow_style = true;
    return emit_document(v, s).str();
}
// Positive infinity, used both as a float key and as the expected result for a big integer that
// overflows a double.
constexpr double inf = std::numeric_limits<double>::infinity();
}  // namespace

TEST(KeyOrder, SortedMappings) {
    struct Case {
        const char* name;
        YamlValue value;
        const char* yaml;
    };
    // Each case lists its keys out of order. The expected text shows the sort: null, booleans,
    // numbers, strings, then tagged values and collections in their stored order. For example, 1.0
    // and 1 compare equal as numbers, so after 0 they keep input order.
    Case cases[] = {
        {"kinds in reverse",
         map(kv(seq(), 0), kv("b", 0), kv("a", 0), kv(2.5, 0), kv(1, 0), kv(true, 0), kv(null_v(), 0)),
         "{null: 0, true: 0, 1: 0, 2.5: 0, a: 0, b: 0, []: 0}\n"},
        {"byte order", map(kv("a", 0), kv("\xc3\xa9", 0), kv("ab", 0), kv("B", 0), kv("z", 0)),
         "{B: 0, a: 0, ab: 0, z: 0, \xc3\xa9: 0}\n"},
        {"1 and 1.0 keep their order", map(kv(1.0, "f"), kv(1, "i"), kv(0, "z")), "{0: z, 1.0: f, 1: i}\n"},
        {"big integers among numbers", map(kv(big("100000000000000000000"), 0), kv(5, 0), kv(1e30, 0), kv(-1e30, 0)),
         "{-1.0e+30: 0, 5: 0, 100000000000000000000: 0, 1.0e+30: 0}\n"},
        {"big integers rounding alike keep order",
         map(kv(big("100000000000000000001"), 0), kv(big("100000000000000000000"), 0)),
         "{100000000000000000001: 0, 100000000000000000000: 0}\n"},
        {"NaN after inf, -inf first", map(kv(std::nan(""), 0), kv(inf, 0), kv(-inf, 0), kv(-0.0, 0), kv(0.0, 0)),
         "{-.inf: 0, -0.0: 0, 0.0: 0, .inf: 0, .nan: 0}\n"},
        {"collections and tags keep order", map(kv(tag("!t", "x"), 0), kv(map(), 0), kv(seq(1), 0), kv("s", 0)),
         "{s: 0, !t x: 0, {}: 0, [1]: 0}\n"},
        {"booleans", map(kv(true, 0), kv(false, 0)), "{false: 0, true: 0}\n"},
        {"nested mappings too", map(kv("b", map(kv("d", 0), kv("c", 0))), kv("a", 0)), "{a: 0, b: {c: 0, d: 0}}\n"},
    };
    // Values are moved out of the array, so each case can run only once.
    for (auto& c : cases) EXPECT_EQ(sorted_yaml(std::move(c.value)), c.yaml) << c.name;

    // Without sort_keys, and in block form, stored order is kept.
    EmitterSettings plain;
    // Default settings give block style with stored order, so b stays before a.
    EXPECT_EQ(emit_document(map(kv("b", 1), kv("a", 2)), plain).view(), "b: 1\na: 2\n");
    plain.sort_keys = true;
    // Sorting also applies in block form and inside nested mappings: a's inner keys d and c come
    // out as c and d.
    EXPECT_EQ(emit_document(map(kv("b", 1), kv("a", map(kv("d", 1), kv("c", 2)))), plain).view(),
              "a:\n  c: 2\n  d: 1\nb: 1\n");
}

TEST(KeyOrder, ValueAsDouble) {
    EXPECT_EQ(value_as_f64(to_value(3)), 3.0);
    // A leading plus and underscores are accepted; 1e21 is exactly representable, so the
    // comparison is exact.
    EXPECT_EQ(value_as_f64(big("+1_000_000_000_000_000_000_000")), 1e21);
    EXPECT_EQ(value_as_f64(big("-18446744073709551616")), -18446744073709551616.0);
    // A 400-digit integer exceeds the double range and gives infinity rather than failing.
    EXPECT_EQ(value_as_f64(big(std::string(400, '9').c_str())), inf);
    // Unparsable big-integer text and non-numeric values both give a NaN with a positive sign,
    // matching .nan sorting after .inf among keys.
    EXPECT_TRUE(std::isnan(value_as_f64(big("12x"))));
    EXPECT_FALSE(std::signbit(value_as_f64(big("12x"))));
    EXPECT_TRUE(std::isnan(value_as_f64(to_value("1"))));
}

TEST(KeyOrder, MergeSortIsStableForLargeInputs) {
    // Many equal keys across several merge passes: equal keys keep input order.
    std::mt19937 rng(7);
    std::vector<std::pair<int, int>> items;
    // There are 1000 items but only ten distinct keys, so each key repeats about a hundred times.
    // The second field records input position, so comparing against std::stable_sort checks
    // stability.
    for (int i = 0; i < 1000; ++i) items.push_back({static_cast<int>(rng() % 10), i});
    auto expected = items;
    std::stable_sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.first < b.first; });
    stable_merge_sort(items, [](auto& a, auto& b) { return a.first < b.first; });
    EXPECT_EQ(items, expected);
    // An inconsistent comparison still terminates with every element present.
    std::vector<int> odd(500);
    for (int i = 0; i < 500; ++i) odd[i] = i;
    // A comparator that answers at random has no consistent order. The only check is that the sort
    // ends and keeps each element exactly once, shown by sorting the result and matching 0 to 499.
    stable_merge_sort(odd, [&](int, int) { return rng() % 2 == 0; });
    std::sort(odd.begin(), odd.end());
    for (int i = 0; i < 500; ++i) ASSERT_EQ(odd[i], i);
}
