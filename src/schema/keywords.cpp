// The keyword checks. A schema mapping's keywords are read once per schema value and
// cached for the walk, and patterns are compiled once per distinct text: the checks
// run per data node, so per-node rescans of the schema would dominate large inputs.
#include "schema/keywords.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/hash.hpp"
#include "common/limits.hpp"
#include "common/recursion.hpp"
#include "common/text.hpp"
#include "resolver/timestamp.hpp"
#include "schema/messages.hpp"
#include "schema/pattern.hpp"
#include "schema/prepare.hpp"

#if __has_include(<gmp.h>)
#include <gmp.h>
#define CORVANE_SCHEMA_HAVE_GMP 1
#else
#define CORVANE_SCHEMA_HAVE_GMP 0
#endif

namespace corvane::schema {

using decode::ValueKind;
using roundtrip::MappingEntry;
using roundtrip::NodeKind;

namespace {

enum class Keyword : std::uint8_t {
    Ref,
    Type,
    Enum,
    Const,
    Minimum,
    Maximum,
    ExclusiveMinimum,
    ExclusiveMaximum,
    MultipleOf,
    MinLength,
    MaxLength,
    Pattern,
    Properties,
    Required,
    AdditionalProperties,
    PatternProperties,
    MinProperties,
    MaxProperties,
    PropertyNames,
    Dependencies,
    MinItems,
    MaxItems,
    Items,
    AdditionalItems,
    UniqueItems,
    Contains,
    AllOf,
    AnyOf,
    OneOf,
    Not,
    Count,
};

constexpr std::array<std::string_view, static_cast<std::size_t>(Keyword::Count)> keyword_names = {
    "$ref",
    "type",
    "enum",
    "const",
    "minimum",
    "maximum",
    "exclusiveMinimum",
    "exclusiveMaximum",
    "multipleOf",
    "minLength",
    "maxLength",
    "pattern",
    "properties",
    "required",
    "additionalProperties",
    "patternProperties",
    "minProperties",
    "maxProperties",
    "propertyNames",
    "dependencies",
    "minItems",
    "maxItems",
    "items",
    "additionalItems",
    "uniqueItems",
    "contains",
    "allOf",
    "anyOf",
    "oneOf",
    "not",
};

// The first entry of each keyword in one schema mapping; later repeats never count.
using CompiledPattern = std::expected<SchemaPattern, std::string>;

struct PatternEntry {
    const CompiledPattern* compiled;
    const YamlValue* schema;
};

// With what is derived from them once per schema value rather than once per data
// node: compiled patterns, the index of a long "properties" list, a "$ref" target.
struct Keywords {
    std::array<const YamlValue*, static_cast<std::size_t>(Keyword::Count)> slots{};
    const YamlValue* operator[](Keyword k) const noexcept { return slots[static_cast<std::size_t>(k)]; }

    const CompiledPattern* pattern = nullptr;
    std::vector<PatternEntry> pattern_properties;
    std::unordered_map<std::string_view, const YamlValue*, TextHash, std::equal_to<>> property_index;
    bool ref_resolved = false;
    const YamlValue* ref_target = nullptr;
    // The items of a long "enum" list by the hash equal values share (schema_equality_hash),
    // made when a scalar is first looked up in it.
    std::unordered_multimap<std::uint64_t, const YamlValue*> enum_index;
    bool enum_indexed = false;
};

// A list or dict the schema object holds at several places is one box in the
// converted schema; each place reads the box's value.
const YamlValue& schema_form(const YamlValue& v) noexcept { return v.is(ValueKind::Shared) ? v.shared().value : v; }

Keywords read_keywords(const YamlValue& schema) {
    Keywords kw;
    for (const decode::YamlPair& pair : schema.pairs()) {
        if (!pair.key.is(ValueKind::String)) continue;
        std::string_view name = pair.key.text().view();
        for (std::size_t i = 0; i < keyword_names.size(); ++i) {
            if (keyword_names[i] == name) {
                if (kw.slots[i] == nullptr) kw.slots[i] = &schema_form(pair.value);
                break;
            }
        }
    }
    return kw;
}

}  // namespace

// Keyed by the address of schema values: the schema tree does not change while a
// validation runs, and pattern texts live in it.
struct SchemaCaches {
    std::unordered_map<const YamlValue*, Keywords> keywords;
    std::unordered_map<std::string_view, CompiledPattern, TextHash, std::equal_to<>> patterns;
};

ValidationState::ValidationState(const YamlValue& root, resolver::ResolveMode rules,
                                 std::span<const std::string_view> file_texts, std::shared_ptr<SchemaCaches> caches)
    : root_schema(root),
      mode(rules),
      texts(file_texts),
      caches_(caches ? std::move(caches) : std::make_shared<SchemaCaches>()),
      work_limit_(limits::schema_work_base),
      work_left_(limits::schema_work_base) {}
ValidationState::~ValidationState() = default;

bool ValidationState::charge_past_base(std::uint64_t units) {
    if (size_document_) {
        // The allowance for the document's size, counted once. Saturating: a size this
        // large is never reached by a document held in memory.
        std::uint64_t used = work_limit_ - work_left_;
        std::uint64_t size = std::exchange(size_document_, nullptr)();
        constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
        std::uint64_t allowance = size > (most - limits::schema_work_base) / limits::schema_work_per_node
                                      ? most - limits::schema_work_base
                                      : size * limits::schema_work_per_node;
        work_limit_ = limits::schema_work_base + allowance;
        work_left_ = work_limit_ - used;
        if (units <= work_left_) {
            work_left_ -= units;
            return true;
        }
    }
    work_left_ = 0;
    exhausted_ = true;
    return false;
}

std::string DataPath::text() const {
    std::vector<const DataPath*> chain;
    for (const DataPath* p = this; p != nullptr; p = p->parent) chain.push_back(p);
    std::string out;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const DataPath& step = **it;
        switch (step.kind) {
            case Kind::Root:
                out.push_back('$');
                break;
            case Kind::Member:
                out.push_back('.');
                // A key read from a secret is as secret as its value.
                out.append(step.parent != nullptr && step.parent->secret ? messages::secret_placeholder : step.key);
                break;
            case Kind::Item:
                out.append(format("[{}]", step.index));
                break;
        }
    }
    return out;
}

// ---- value helpers -----------------------------------------------------------------

std::string_view json_type_name(const YamlValue& v) noexcept {
    switch (v.kind()) {
        case ValueKind::Null:
            return "null";
        case ValueKind::Bool:
            return "boolean";
        case ValueKind::Int:
        case ValueKind::BigInt:
            return "integer";
        case ValueKind::Float:
            return "number";
        case ValueKind::String:
        case ValueKind::Timestamp:
            return "string";
        case ValueKind::Sequence:
            return "array";
        case ValueKind::Mapping:
            return "object";
        case ValueKind::Shared:
            return json_type_name(v.shared().value);
        case ValueKind::Tagged:
            return json_type_name(v.inner());
    }
    return "null";
}

namespace {
bool is_integral_float(double d) noexcept { return std::isfinite(d) && std::trunc(d) == d; }
}  // namespace

bool schema_type_matches(std::string_view name, const YamlValue& v) noexcept {
    ValueKind k = v.kind();
    if (name == "null") return k == ValueKind::Null;
    if (name == "boolean") return k == ValueKind::Bool;
    if (name == "integer")
        return k == ValueKind::Int || k == ValueKind::BigInt ||
               (k == ValueKind::Float && is_integral_float(v.as_float()));
    if (name == "number") return k == ValueKind::Int || k == ValueKind::BigInt || k == ValueKind::Float;
    // A timestamp is text in JSON terms, as its type name says.
    if (name == "string") return k == ValueKind::String || k == ValueKind::Timestamp;
    if (name == "array") return k == ValueKind::Sequence;
    if (name == "object") return k == ValueKind::Mapping;
    // An unknown name constrains nothing, so a typo never rejects valid data.
    return true;
}

namespace {

// A number as read: a 64-bit integer, a big integer's digits, or a double.
struct ExactNumber {
    enum class Kind : std::uint8_t { Small, Big, Float } kind = Kind::Small;
    std::int64_t small = 0;
    std::string digits;  // Big: decimal digits, "-" in front when negative
    double floating = 0;
};

std::optional<ExactNumber> read_exact(const YamlValue& v) {
    ExactNumber n;
    switch (v.kind()) {
        case ValueKind::Int:
            n.small = v.as_int();
            return n;
        case ValueKind::BigInt:
            n.kind = ExactNumber::Kind::Big;
            n.digits = decode::big_int_digits(v.text().view());
            if (n.digits.empty() || n.digits == "-") return std::nullopt;
            return n;
        case ValueKind::Float:
            n.kind = ExactNumber::Kind::Float;
            n.floating = v.as_float();
            return n;
        default:
            return std::nullopt;
    }
}

#if CORVANE_SCHEMA_HAVE_GMP
// An owning GMP integer; digits come checked from big_int_digits.
class BigInteger {
public:
    BigInteger() { mpz_init(value_); }
    explicit BigInteger(const ExactNumber& n) : BigInteger() {
        switch (n.kind) {
            case ExactNumber::Kind::Small:
                mpz_set_si(value_, n.small);
                break;
            case ExactNumber::Kind::Big:
                mpz_set_str(value_, n.digits.c_str(), 10);
                break;
            case ExactNumber::Kind::Float:
                // Not asked for: floats are compared with mpz_cmp_d or read by their decimal form.
                mpz_set_d(value_, std::isfinite(n.floating) ? n.floating : 0.0);
                break;
        }
    }
    ~BigInteger() { mpz_clear(value_); }
    BigInteger(const BigInteger&) = delete;
    BigInteger& operator=(const BigInteger&) = delete;
    mpz_ptr get() noexcept { return value_; }
    mpz_srcptr get() const noexcept { return value_; }

private:
    mpz_t value_;
};

// A finite number as `digits` times ten to the result. A float is read by its
// shortest round-trip decimal form: the number as written for any float a person
// writes, where its binary value (0.1 is not one tenth) is only an approximation.
long decimal_of(const ExactNumber& n, BigInteger& digits) {
    if (n.kind != ExactNumber::Kind::Float) {
        BigInteger exact(n);
        mpz_set(digits.get(), exact.get());
        return 0;
    }
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, n.floating, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    std::size_t e_at = sci.find('e');
    std::string mantissa;
    for (char c : sci.substr(0, e_at))
        if (c != '.') mantissa.push_back(c);
    std::string_view exp_text = sci.substr(e_at + 1);
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    long exponent = 0;
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    mpz_set_str(digits.get(), mantissa.c_str(), 10);
    std::size_t fraction_digits = mantissa.size() - (mantissa.front() == '-' ? 2 : 1);
    return exponent - static_cast<long>(fraction_digits);
}
#endif

double as_double(const ExactNumber& n) {
    switch (n.kind) {
        case ExactNumber::Kind::Small:
            return static_cast<double>(n.small);
        case ExactNumber::Kind::Float:
            return n.floating;
        case ExactNumber::Kind::Big:
            break;
    }
    // Digits beyond the range of a double still name a number: an infinite one.
    std::string_view s = n.digits;
    double d = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
    if (ec == std::errc::result_out_of_range)
        return s.front() == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return d;
}

int sign_of(int c) noexcept { return (c > 0) - (c < 0); }

}  // namespace

std::optional<double> schema_number(const YamlValue& v) {
    auto n = read_exact(v);
    if (!n) return std::nullopt;
    return as_double(*n);
}

std::optional<int> compare_numbers(const YamlValue& a, const YamlValue& b) {
    auto x = read_exact(a);
    auto y = read_exact(b);
    if (!x || !y) return std::nullopt;
    using Kind = ExactNumber::Kind;
    if ((x->kind == Kind::Float && std::isnan(x->floating)) || (y->kind == Kind::Float && std::isnan(y->floating)))
        return std::nullopt;
    if (x->kind == Kind::Small && y->kind == Kind::Small) return (x->small > y->small) - (x->small < y->small);
#if CORVANE_SCHEMA_HAVE_GMP
    if (x->kind == Kind::Big || y->kind == Kind::Big) {
        // One side is a big integer: GMP compares it with the other side exactly,
        // infinities included.
        bool swapped = x->kind != Kind::Big;
        const ExactNumber& big = swapped ? *y : *x;
        const ExactNumber& other = swapped ? *x : *y;
        BigInteger left(big);
        int c = 0;
        if (other.kind == Kind::Float) {
            c = mpz_cmp_d(left.get(), other.floating);
        } else {
            BigInteger right(other);
            c = mpz_cmp(left.get(), right.get());
        }
        return swapped ? -sign_of(c) : sign_of(c);
    }
#endif
    // A long double holds every 64-bit integer and every double exactly.
    long double p = x->kind == Kind::Small ? static_cast<long double>(x->small) : as_double(*x);
    long double q = y->kind == Kind::Small ? static_cast<long double>(y->small) : as_double(*y);
    return (p > q) - (p < q);
}

bool is_multiple_of(const YamlValue& value, const YamlValue& divisor) {
    auto x = read_exact(value);
    auto m = read_exact(divisor);
    if (!x || !m) return true;
    if (x->kind == ExactNumber::Kind::Small && m->kind == ExactNumber::Kind::Small)
        return m->small == 0 || static_cast<__int128>(x->small) % m->small == 0;
    double xd = as_double(*x);
    double md = as_double(*m);
    // NaN never fails a check; infinity is no multiple of anything.
    if (std::isnan(xd)) return true;
    if (x->kind == ExactNumber::Kind::Float && std::isinf(xd)) return false;
    if (m->kind == ExactNumber::Kind::Float && !std::isfinite(md)) return xd == 0;
#if CORVANE_SCHEMA_HAVE_GMP
    // Exact: x = a * 10^p and m = b * 10^q, so x / m is an integer when b divides
    // a * 10^(p - q) (or b * 10^(q - p) divides a). Doubles keep |p - q| below 700.
    BigInteger a, b, scale;
    long p = decimal_of(*x, a);
    long q = decimal_of(*m, b);
    if (mpz_sgn(b.get()) == 0) return true;
    mpz_ui_pow_ui(scale.get(), 10, static_cast<unsigned long>(p >= q ? p - q : q - p));
    if (p >= q) {
        mpz_mul(a.get(), a.get(), scale.get());
    } else {
        mpz_mul(b.get(), b.get(), scale.get());
    }
    return mpz_divisible_p(a.get(), b.get()) != 0;
#else
    if (md == 0) return true;
    double q = xd / md;
    if (std::isfinite(q) && std::fabs(q) < 0x1p53) {
        // The quotient of two decimal numbers carries their rounding and its own: a
        // few units in its last place. Further from an integer than that, it is not one.
        double n = std::nearbyint(q);
        if (n == 0) return xd == 0;
        return std::fabs(q - n) <= std::fabs(q) * 0x1p-50;
    }
    // Beyond 2^53 every double is an integer, so the quotient says nothing; the
    // remainder of the binary values is exact and cannot overflow.
    return std::fmod(xd, md) == 0;
#endif
}

std::string schema_value_text(const YamlValue& v) {
    switch (v.kind()) {
        case ValueKind::Int:
            return format("{}", v.as_int());
        case ValueKind::BigInt:
            return decode::big_int_digits(v.text().view());
        case ValueKind::Float:
            return schema_number_text(v.as_float());
        default:
            return {};
    }
}

namespace {

std::uint64_t mix(std::uint64_t h, std::uint64_t x) noexcept {
    h ^= x + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h * 0xff51afd7ed558ccdULL;
}

std::uint64_t double_hash(double d) noexcept {
    if (d == 0) d = 0;  // -0.0 equals 0.0
    return hash_bytes(&d, sizeof d, process_hash_seed());
}

// Mappings with more entries than this are compared through a hash index.
constexpr std::size_t small_mapping = 8;

bool mappings_equal(const YamlValue& a, const YamlValue& b) {
    const auto& x = a.pairs();
    const auto& y = b.pairs();
    if (x.size() != y.size()) return false;
    if (x.size() <= small_mapping) {
        for (const decode::YamlPair& p : x) {
            bool found = false;
            for (const decode::YamlPair& q : y) {
                if (schema_values_equal(p.key, q.key) && schema_values_equal(p.value, q.value)) {
                    found = true;
                    break;
                }
            }
            if (!found) return false;
        }
        return true;
    }
    std::unordered_multimap<std::uint64_t, std::size_t> index;
    index.reserve(y.size());
    for (std::size_t i = 0; i < y.size(); ++i) {
        if (auto h = schema_equality_hash(y[i].key)) index.emplace(*h, i);
    }
    for (const decode::YamlPair& p : x) {
        auto h = schema_equality_hash(p.key);
        if (!h) return false;
        auto [first, last] = index.equal_range(*h);
        bool found = false;
        for (auto it = first; it != last && !found; ++it) {
            const decode::YamlPair& q = y[it->second];
            found = schema_values_equal(p.key, q.key) && schema_values_equal(p.value, q.value);
        }
        if (!found) return false;
    }
    return true;
}

}  // namespace

bool schema_values_equal(const YamlValue& a_in, const YamlValue& b_in) {
    return guarded([&]() -> bool {
        const YamlValue* pa = &a_in;
        const YamlValue* pb = &b_in;
        while (pa->is(ValueKind::Shared)) pa = &pa->shared().value;
        while (pb->is(ValueKind::Shared)) pb = &pb->shared().value;
        const YamlValue& a = *pa;
        const YamlValue& b = *pb;
        if (a.is(ValueKind::Int) && b.is(ValueKind::Float)) return static_cast<double>(a.as_int()) == b.as_float();
        if (a.is(ValueKind::Float) && b.is(ValueKind::Int)) return a.as_float() == static_cast<double>(b.as_int());
        if (a.is(ValueKind::Sequence)) {
            if (!b.is(ValueKind::Sequence) || a.items().size() != b.items().size()) return false;
            for (std::size_t i = 0; i < a.items().size(); ++i)
                if (!schema_values_equal(a.items()[i], b.items()[i])) return false;
            return true;
        }
        if (a.is(ValueKind::Mapping) && b.is(ValueKind::Mapping)) return mappings_equal(a, b);
        return decode::value_eq(a, b);
    });
}

std::optional<std::uint64_t> schema_equality_hash(const YamlValue& v) {
    return guarded([&]() -> std::optional<std::uint64_t> {
        switch (v.kind()) {
            case ValueKind::Null:
                return 0x6e756c6cULL;
            case ValueKind::Bool:
                return v.as_bool() ? 0x74727565ULL : 0x66616c73ULL;
            // Numbers hash by their double, so Int 1 meets Float 1.0 as equality has it.
            case ValueKind::Int:
                return double_hash(static_cast<double>(v.as_int()));
            case ValueKind::Float:
                if (std::isnan(v.as_float())) return std::nullopt;
                return double_hash(v.as_float());
            case ValueKind::BigInt:
                return mix(hash_text(decode::big_int_digits(v.text().view())), 0xb16);
            case ValueKind::String:
                return hash_text(v.text().view());
            case ValueKind::Timestamp: {
                const auto& t = v.as_timestamp();
                std::uint64_t h = mix(0x7153, static_cast<std::uint64_t>(t.year));
                for (std::uint64_t part :
                     {std::uint64_t{t.month}, std::uint64_t{t.day}, std::uint64_t{t.hour}, std::uint64_t{t.minute},
                      std::uint64_t{t.second}, std::uint64_t{t.microsecond}})
                    h = mix(h, part);
                return h;
            }
            case ValueKind::Sequence: {
                std::uint64_t h = mix(0x5e9, v.items().size());
                for (const YamlValue& item : v.items()) {
                    auto inner = schema_equality_hash(item);
                    if (!inner) return std::nullopt;
                    h = mix(h, *inner);
                }
                return h;
            }
            case ValueKind::Mapping: {
                // Equality ignores the order of entries, so their hashes are summed.
                std::uint64_t sum = 0;
                for (const decode::YamlPair& pair : v.pairs()) {
                    auto k = schema_equality_hash(pair.key);
                    auto x = schema_equality_hash(pair.value);
                    if (!k || !x) return std::nullopt;
                    sum += mix(*k, *x);
                }
                return mix(0x3a9 + v.pairs().size(), sum);
            }
            case ValueKind::Shared:
                return schema_equality_hash(v.shared().value);
            case ValueKind::Tagged: {
                auto inner = schema_equality_hash(v.inner());
                if (!inner) return std::nullopt;
                return mix(hash_text(v.tag().view()), *inner);
            }
        }
        return 0;
    });
}

bool has_equal_items(const std::vector<YamlValue>& items) {
    // A few items are compared pairwise: cheaper than hashing them.
    if (items.size() <= 8) {
        for (std::size_t j = 1; j < items.size(); ++j)
            for (std::size_t i = 0; i < j; ++i)
                if (schema_values_equal(items[i], items[j])) return true;
        return false;
    }
    // Items are grouped by a hash that equal values share, so only items of one group
    // are compared; a value that holds a NaN equals nothing and is left out.
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> groups;
    groups.reserve(items.size());
    for (std::size_t j = 0; j < items.size(); ++j) {
        auto h = schema_equality_hash(items[j]);
        if (!h) continue;
        auto& group = groups[*h];
        for (std::size_t i : group)
            if (schema_values_equal(items[i], items[j])) return true;
        group.push_back(j);
    }
    return false;
}

const YamlValue* resolve_schema_ref(const YamlValue& root, std::string_view reference) {
    if (reference.empty() || reference.front() != '#') return nullptr;
    if (reference.size() == 1) return &schema_form(root);
    if (reference[1] != '/') return nullptr;
    std::string_view rest = reference.substr(2);
    const YamlValue* at = &schema_form(root);
    std::string segment;
    std::string decoded;
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    while (true) {
        std::size_t slash = rest.find('/');
        std::string_view raw = rest.substr(0, slash);
        // A reference is a URI fragment: "%25" is "%" and so on, before the pointer's
        // own escapes, "~1" first, then "~0" ("~01" names the key "~1").
        decoded.clear();
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '%' && i + 2 < raw.size() && hex(raw[i + 1]) >= 0 && hex(raw[i + 2]) >= 0) {
                decoded.push_back(static_cast<char>(hex(raw[i + 1]) * 16 + hex(raw[i + 2])));
                i += 2;
            } else {
                decoded.push_back(raw[i]);
            }
        }
        raw = decoded;
        segment.clear();
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '~' && i + 1 < raw.size() && raw[i + 1] == '1') {
                segment.push_back('/');
                ++i;
            } else {
                segment.push_back(raw[i]);
            }
        }
        for (std::size_t i = 0; (i = segment.find("~0", i)) != std::string::npos; ++i) segment.replace(i, 2, "~");

        if (at->is(ValueKind::Mapping)) {
            const YamlValue* next = nullptr;
            for (const decode::YamlPair& pair : at->pairs()) {
                if (pair.key.is(ValueKind::String) && pair.key.text().view() == segment) {
                    next = &pair.value;
                    break;
                }
            }
            if (next == nullptr) return nullptr;
            at = &schema_form(*next);
        } else if (at->is(ValueKind::Sequence)) {
            std::string_view digits = segment;
            if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
            if (digits.empty()) return nullptr;
            std::uint64_t index = 0;
            auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
            if (ec != std::errc() || end != digits.data() + digits.size() || digits.front() == '-' ||
                digits.front() == '+')
                return nullptr;
            if (index >= at->items().size()) return nullptr;
            at = &schema_form(at->items()[index]);
        } else {
            return nullptr;
        }
        if (slash == std::string_view::npos) return at;
        rest.remove_prefix(slash + 1);
    }
}

std::string schema_number_text(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    // The shortest round-trip digits come from the scientific form ("-1.25e+23");
    // they are then placed around the point by hand, since the fixed form of
    // to_chars prints the exact binary value of large numbers instead.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    std::string out;
    if (sci.front() == '-') {
        out.push_back('-');
        sci.remove_prefix(1);
    }
    std::size_t e_at = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_at))
        if (c != '.') digits.push_back(c);
    int exponent = 0;
    std::string_view exp_text = sci.substr(e_at + 1);
    if (exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    // Digits d1 d2 ... stand for d1.d2... times ten to the exponent.
    long point = static_cast<long>(exponent) + 1;
    long n = static_cast<long>(digits.size());
    if (point <= 0) {
        out.append("0.");
        out.append(static_cast<std::size_t>(-point), '0');
        out.append(digits);
    } else if (point >= n) {
        out.append(digits);
        out.append(static_cast<std::size_t>(point - n), '0');
    } else {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(point));
    }
    return out;
}

// ---- the walk ----------------------------------------------------------------------

namespace {

// The walk reads two kinds of tree: composed nodes (with positions, sources and the
// text as written) and decoded values (what the plain road returns). These adapt
// the few things it asks of either.
// Tags and the boxes of anchored nodes (aliases on the plain road refer to one box)
// are seen through: the check reads what the load returns.
const YamlValue& unwrap(const YamlValue& v) noexcept {
    const YamlValue* at = &v;
    for (;;) {
        if (at->is(ValueKind::Tagged)) {
            at = &at->inner();
        } else if (at->is(ValueKind::Shared)) {
            at = &at->shared().value;
        } else {
            return *at;
        }
    }
}
const YamlNode& unwrap(const YamlNode& n) noexcept { return n; }

NodeKind kind_of(const YamlNode& n) noexcept { return n.kind(); }
NodeKind kind_of(const YamlValue& v) noexcept {
    switch (unwrap(v).kind()) {
        case ValueKind::Sequence:
            return NodeKind::Sequence;
        case ValueKind::Mapping:
            return NodeKind::Mapping;
        case ValueKind::Null:
            return NodeKind::Null;
        default:
            return NodeKind::Scalar;
    }
}
const std::vector<YamlNode>& items_of(const YamlNode& n) { return n.items(); }
const std::vector<YamlValue>& items_of(const YamlValue& v) { return unwrap(v).items(); }
const std::vector<MappingEntry>& entries_of(const YamlNode& n) { return n.entries(); }
const std::vector<decode::YamlPair>& entries_of(const YamlValue& v) { return unwrap(v).pairs(); }

// The text a scalar holds, for the size the budget counts.
std::size_t scalar_bytes(const YamlNode& n) noexcept { return n.kind() == NodeKind::Scalar ? n.text().size() : 0; }
std::size_t scalar_bytes(const YamlValue& v) noexcept {
    const YamlValue& u = unwrap(v);
    return u.is(ValueKind::String) || u.is(ValueKind::BigInt) ? u.text().size() : 0;
}
std::uint64_t text_units(std::size_t bytes) noexcept { return 1 + bytes / limits::schema_work_text_bytes; }

template <class Node>
std::uint64_t document_size(const Node& tree_node) {
    return guarded([&]() -> std::uint64_t {
        const Node& node = unwrap(tree_node);
        std::uint64_t units = 1;
        switch (kind_of(node)) {
            case NodeKind::Sequence:
                for (const Node& item : items_of(node)) units += document_size(item);
                return units;
            case NodeKind::Mapping:
                for (const auto& entry : entries_of(node))
                    units += document_size(entry.key) + document_size(entry.value);
                return units;
            default:
                return text_units(scalar_bytes(node));
        }
    });
}

bool is_secret_source(const YamlNode& node) noexcept { return secret_source(node) != nullptr; }
bool is_secret_source(const YamlValue&) noexcept { return false; }

// The node's value without its children (a node's is resolved into `storage`).
const YamlValue& scalar_of(const YamlNode& n, resolver::ResolveMode mode, YamlValue& storage) {
    storage = node_scalar_to_value(n, mode);
    return storage;
}
const YamlValue& scalar_of(const YamlValue& v, resolver::ResolveMode, YamlValue&) { return unwrap(v); }
// The whole subtree as a value.
const YamlValue& full_of(const YamlNode& n, resolver::ResolveMode mode, YamlValue& storage) {
    storage = node_to_value_guarded(n, mode);
    return storage;
}
const YamlValue& full_of(const YamlValue& v, resolver::ResolveMode, YamlValue&) { return unwrap(v); }

// A number as the message shows it: as written where the text is known.
std::string written_number(const YamlNode& n, const YamlValue& v) {
    return n.kind() == NodeKind::Scalar ? std::string(n.text()) : schema_value_text(v);
}
std::string written_number(const YamlValue&, const YamlValue& v) { return schema_value_text(v); }

SchemaViolation violation_at(const YamlNode& n, std::string path, std::string message) {
    return schema_violation_new(n, std::move(path), std::move(message));
}
SchemaViolation violation_at(const YamlValue&, std::string path, std::string message) {
    return SchemaViolation{std::move(message), std::move(path), Span{}};
}

void append_value_text(std::string& out, const YamlValue& value) {
    guarded([&] {
        const YamlValue& v = unwrap(value);
        switch (v.kind()) {
            case ValueKind::String:
                out.append(v.text().view());
                break;
            case ValueKind::Sequence: {
                out.push_back('[');
                bool first = true;
                for (const YamlValue& item : v.items()) {
                    if (!first) out.append(", ");
                    first = false;
                    append_value_text(out, item);
                }
                out.push_back(']');
                break;
            }
            case ValueKind::Mapping: {
                out.push_back('{');
                bool first = true;
                for (const decode::YamlPair& pair : v.pairs()) {
                    if (!first) out.append(", ");
                    first = false;
                    append_value_text(out, pair.key);
                    out.append(": ");
                    append_value_text(out, pair.value);
                }
                out.push_back('}');
                break;
            }
            case ValueKind::Bool:
                out.append(v.as_bool() ? "true" : "false");
                break;
            case ValueKind::Null:
                break;
            case ValueKind::Float: {
                // The shortest form that reads back, marked as a float the way it is
                // usually written ("1.0", not "1").
                char buf[64];
                auto r = std::to_chars(buf, buf + sizeof buf, v.as_float());
                std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
                out.append(text);
                if (text.find_first_of(".eEn") == std::string_view::npos) out.append(".0");
                break;
            }
            default:
                out.append(schema_value_text(v));
                break;
        }
    });
}

// Member names come from the key as the load reads it: a string by its text, another
// scalar as its value is written (200, 1.5, true), a collection in flow style. Only
// scalar keys name a property; the others, and empty keys, are members all the same.
const YamlValue& key_value(const YamlNode& key, resolver::ResolveMode mode, YamlValue& storage) {
    storage = key.is_collection() ? node_to_value_guarded(key, mode) : node_scalar_to_value(key, mode);
    return storage;
}
const YamlValue& key_value(const YamlValue& key, resolver::ResolveMode, YamlValue&) { return unwrap(key); }
bool names_property(const YamlValue& key) noexcept {
    ValueKind k = key.kind();
    return k != ValueKind::Sequence && k != ValueKind::Mapping && k != ValueKind::Null;
}

// The stand-alone string a key name is checked as under "propertyNames".
YamlNode name_node(std::string_view name, const YamlNode& key) {
    // Double-quoted, so the name is checked as the string it is, never as a number.
    YamlNode node = YamlNode::scalar(std::string(name), roundtrip::ScalarStyle::DoubleQuoted);
    node.span = key.span;
    if (const roundtrip::IncludeSource* secret = secret_source(key)) node.set_source(*secret);
    return node;
}
YamlValue name_node(std::string_view name, const YamlValue&) {
    return YamlValue::make_string(decode::Text::borrowed(name));
}

template <class Node>
void dispatch(const Node& node, const YamlValue& schema, const DataPath& path, const SchemaContext& context,
              ViolationList& out);

template <class Node>
class Walk {
public:
    Walk(const SchemaContext& context, ViolationList& out) : context_(context), out_(out) {}

    void node(const Node& node, const YamlValue& schema, const DataPath& path);

private:
    ValidationState& state() const { return *context_.state; }
    // Takes `units` from the budget; when it is spent, records where and says so.
    bool charge(const Node& node, const DataPath& path, std::uint64_t units) {
        if (state().charge(units)) return true;
        auto& over = state().over_budget();
        if (!over) {
            over = violation_at(node, path.text(), format(messages::work_budget, state().work_limit()));
            over->over_bound = true;
        }
        return false;
    }
    SchemaContext child_context() const { return SchemaContext{context_.state, 0, nullptr, context_.first_only}; }
    void add(const Node& node, const DataPath& path, std::string message) {
        if (context_.first_only && !out_.empty()) return;
        out_.push_back(violation_at(node, path.text(), std::move(message)));
    }
    Keywords& keywords_of(const YamlValue& schema) {
        auto& cache = state().caches().keywords;
        auto found = cache.find(&schema);
        if (found != cache.end()) return found->second;
        Keywords& kw = cache.emplace(&schema, read_keywords(schema)).first->second;
        if (const YamlValue* p = kw[Keyword::Pattern]; p != nullptr && p->is(ValueKind::String))
            kw.pattern = &pattern(p->text().view());
        if (const YamlValue* pp = kw[Keyword::PatternProperties]; pp != nullptr && pp->is(ValueKind::Mapping)) {
            for (const decode::YamlPair& pair : pp->pairs()) {
                if (pair.key.is(ValueKind::String))
                    kw.pattern_properties.push_back({&pattern(pair.key.text().view()), &pair.value});
            }
        }
        // The first "properties" entry per key; long lists get an index.
        if (const YamlValue* pr = kw[Keyword::Properties];
            pr != nullptr && pr->is(ValueKind::Mapping) && pr->pairs().size() > 8) {
            for (const decode::YamlPair& pair : pr->pairs())
                if (pair.key.is(ValueKind::String)) kw.property_index.try_emplace(pair.key.text().view(), &pair.value);
        }
        return kw;
    }
    const CompiledPattern& pattern(std::string_view text) {
        auto& cache = state().caches().patterns;
        auto found = cache.find(text);
        if (found == cache.end()) found = cache.emplace(text, compile_schema_pattern(text)).first;
        return found->second;
    }

    void follow_ref(const Node& node, const YamlValue& ref, const YamlValue* target, const DataPath& path);
    void numeric(const Node& node, const Keywords& kw, const YamlValue& v, const DataPath& path);
    void string(const Node& node, const Keywords& kw, std::string_view s, const DataPath& path);
    void object(const Node& node, Keywords& kw, const DataPath& path);
    void array(const Node& node, const Keywords& kw, const DataPath& path);
    void combinators(const Node& node, const Keywords& kw, const DataPath& path);
    // Whether `node` meets `schema`: one violation settles it.
    bool passes(const Node& node, const YamlValue& schema, const DataPath& path,
                std::optional<SchemaContext> context = std::nullopt) const {
        SchemaContext at = context.value_or(context_);
        at.first_only = true;
        ViolationList scratch;
        dispatch(node, schema, path, at, scratch);
        return scratch.empty();
    }
    const YamlNode& placed_value(const MappingEntry& entry, YamlNode& storage) const;
    const YamlValue& placed_value(const decode::YamlPair& entry, YamlValue&) const { return entry.value; }

    SchemaContext context_;
    ViolationList& out_;
};

// Count bounds: an Int, or a Float without fraction (saturated to 64 bits).
std::optional<std::int64_t> count_bound(const YamlValue* v) {
    if (v == nullptr) return std::nullopt;
    if (v->is(ValueKind::Int)) return v->as_int();
    if (v->is(ValueKind::Float) && is_integral_float(v->as_float())) {
        double d = v->as_float();
        if (d >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
        if (d < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

std::int64_t signed_count(std::size_t n) noexcept { return static_cast<std::int64_t>(n); }

std::size_t code_points(std::string_view s) noexcept {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

// Lists of "enum" longer than this are looked up by hash.
constexpr std::size_t small_enum = 8;

bool enum_holds(Keywords& kw, const YamlValue& list, const YamlValue& value) {
    if (!kw.enum_indexed) {
        kw.enum_indexed = true;
        for (const YamlValue& item : list.items())
            if (auto h = schema_equality_hash(item)) kw.enum_index.emplace(*h, &item);
    }
    // A value holding a NaN equals nothing, as an item holding one equals nothing.
    auto h = schema_equality_hash(value);
    if (!h) return false;
    auto [first, last] = kw.enum_index.equal_range(*h);
    for (auto it = first; it != last; ++it)
        if (schema_values_equal(*it->second, value)) return true;
    return false;
}

bool is_false(const YamlValue* v) noexcept { return v != nullptr && v->is(ValueKind::Bool) && !v->as_bool(); }
bool is_true(const YamlValue* v) noexcept { return v != nullptr && v->is(ValueKind::Bool) && v->as_bool(); }

template <class Node>
void Walk<Node>::node(const Node& tree_node, const YamlValue& schema_value, const DataPath& outer_path) {
    const YamlValue& schema = schema_form(schema_value);
    const Node& node = unwrap(tree_node);
    // Below a node that came from a secret, keys and values never reach a message.
    DataPath secret_path;
    const DataPath* at = &outer_path;
    if (!outer_path.secret && is_secret_source(node)) {
        secret_path = outer_path.as_secret();
        at = &secret_path;
    }
    const DataPath& path = *at;
    if (!charge(node, path, 1)) return;

    if (schema.is(ValueKind::Bool)) {
        if (!schema.as_bool()) add(node, path, std::string(messages::schema_false));
        return;
    }
    if (!schema.is(ValueKind::Mapping)) return;
    Keywords& kw = keywords_of(schema);

    if (const YamlValue* ref = kw[Keyword::Ref]; ref != nullptr && ref->is(ValueKind::String)) {
        // Every other keyword beside a reference is ignored.
        if (!kw.ref_resolved) {
            kw.ref_target = resolve_schema_ref(state().root_schema, ref->text().view());
            kw.ref_resolved = true;
        }
        follow_ref(node, *ref, kw.ref_target, path);
        return;
    }

    YamlValue scalar_storage;
    const YamlValue& v = scalar_of(node, state().mode, scalar_storage);

    if (const YamlValue* type = kw[Keyword::Type]) {
        if (type->is(ValueKind::String)) {
            if (!schema_type_matches(type->text().view(), v))
                add(node, path, format(messages::type_mismatch, type->text().view(), json_type_name(v)));
        } else if (type->is(ValueKind::Sequence)) {
            if (!charge(node, path, type->items().size())) return;
            bool matched = false;
            bool first = true;
            std::string expected;
            for (const YamlValue& item : type->items()) {
                if (!item.is(ValueKind::String)) continue;
                if (!first) expected.append(" | ");
                first = false;
                expected.append(item.text().view());
                matched = matched || schema_type_matches(item.text().view(), v);
            }
            if (!matched) add(node, path, format(messages::type_mismatch, expected, json_type_name(v)));
        }
    }

    const YamlValue* enum_values = kw[Keyword::Enum];
    if (enum_values != nullptr && !enum_values->is(ValueKind::Sequence)) enum_values = nullptr;
    const YamlValue* constant = kw[Keyword::Const];
    if (enum_values != nullptr || constant != nullptr) {
        // The node's whole value is read; a scalar is looked up in a long list by its
        // hash, anything else compared with every item.
        bool by_hash = enum_values != nullptr && enum_values->items().size() > small_enum &&
                       kind_of(node) != NodeKind::Sequence && kind_of(node) != NodeKind::Mapping;
        std::uint64_t units = enum_values != nullptr && !by_hash ? enum_values->items().size() : 1;
        if constexpr (std::is_same_v<Node, YamlNode>) units += document_size(node);
        if (!charge(node, path, units)) return;
        YamlValue full_storage;
        const YamlValue& full = full_of(node, state().mode, full_storage);
        if (enum_values != nullptr) {
            bool found = false;
            if (by_hash) {
                found = enum_holds(kw, *enum_values, full);
            } else {
                for (const YamlValue& item : enum_values->items()) {
                    if (schema_values_equal(item, full)) {
                        found = true;
                        break;
                    }
                }
            }
            if (!found) add(node, path, std::string(messages::not_in_enum));
        }
        if (constant != nullptr && !schema_values_equal(*constant, full))
            add(node, path, std::string(messages::not_const));
    }

    numeric(node, kw, v, path);
    if (v.is(ValueKind::String)) {
        string(node, kw, v.text().view(), path);
    } else if (v.is(ValueKind::Timestamp)) {
        // Checked as the text it reads back from.
        std::string text;
        resolver::format_timestamp(text, v.as_timestamp());
        string(node, kw, text, path);
    }
    object(node, kw, path);
    array(node, kw, path);
    combinators(node, kw, path);
}

// References nest without bound in the data (each child starts afresh), so only what
// is followed at one node is bounded: by depth, and by meeting a target again.
template <class Node>
void Walk<Node>::follow_ref(const Node& node, const YamlValue& ref, const YamlValue* target, const DataPath& path) {
    std::string_view reference = ref.text().view();
    if (context_.ref_depth >= limits::max_ref_depth) {
        add(node, path, std::string(messages::ref_too_deep));
        return;
    }
    if (target == nullptr) {
        add(node, path, format(messages::ref_unresolvable, reference));
        return;
    }
    for (const RefChain* link = context_.refs; link != nullptr; link = link->previous) {
        if (link->target == target) {
            add(node, path, format(messages::ref_cycle, reference));
            return;
        }
    }
    RefChain link{context_.refs, target};
    dispatch(node, *target, path, SchemaContext{context_.state, context_.ref_depth + 1, &link, context_.first_only},
             out_);
}

template <class Node>
void Walk<Node>::numeric(const Node& node, const Keywords& kw, const YamlValue& v, const DataPath& path) {
    if (!schema_number(v)) return;
    // The value as written, unless it came from a secret.
    auto value_text = [&]() -> std::string {
        if (path.secret) return std::string(messages::secret_placeholder);
        return written_number(node, v);
    };
    auto check = [&](Keyword k, auto fails, std::string_view message) {
        const YamlValue* bound = kw[k];
        if (bound == nullptr) return;
        // NaN compares with nothing, so it never fails a bound.
        auto order = compare_numbers(v, *bound);
        if (order && fails(*order)) add(node, path, format(message, value_text(), schema_value_text(*bound)));
    };
    check(
        Keyword::Minimum, [](int c) { return c < 0; }, messages::below_minimum);
    check(
        Keyword::Maximum, [](int c) { return c > 0; }, messages::above_maximum);
    check(
        Keyword::ExclusiveMinimum, [](int c) { return c <= 0; }, messages::not_above_exclusive_minimum);
    check(
        Keyword::ExclusiveMaximum, [](int c) { return c >= 0; }, messages::not_below_exclusive_maximum);
    if (const YamlValue* m = kw[Keyword::MultipleOf]) {
        auto positive = compare_numbers(*m, YamlValue::make_int(0));
        if (positive && *positive > 0 && !is_multiple_of(v, *m))
            add(node, path, format(messages::not_multiple, value_text(), schema_value_text(*m)));
    }
}

template <class Node>
void Walk<Node>::string(const Node& node, const Keywords& kw, std::string_view s, const DataPath& path) {
    if (kw[Keyword::MinLength] == nullptr && kw[Keyword::MaxLength] == nullptr && kw[Keyword::Pattern] == nullptr)
        return;
    if (!charge(node, path, text_units(s.size()))) return;
    std::int64_t length = signed_count(code_points(s));
    if (auto b = count_bound(kw[Keyword::MinLength]); b && length < *b)
        add(node, path, format(messages::too_short, *b));
    if (auto b = count_bound(kw[Keyword::MaxLength]); b && length > *b) add(node, path, format(messages::too_long, *b));
    if (const YamlValue* p = kw[Keyword::Pattern]; p != nullptr && p->is(ValueKind::String)) {
        const CompiledPattern& compiled = *kw.pattern;
        if (!compiled) {
            add(node, path, compiled.error());
        } else if (!compiled->search(s)) {
            add(node, path, format(messages::pattern_mismatch, p->text().view()));
        }
    }
}

// An empty value has no text of its own, so the composer leaves it without a place
// (or, when tagged, at whatever follows): it is placed where it would stand, after
// the key's ":" and the blanks after it, or right after the key when there is no ":".
template <class Node>
const YamlNode& Walk<Node>::placed_value(const MappingEntry& entry, YamlNode& storage) const {
    const YamlNode& value = entry.value;
    if (value.kind() != NodeKind::Null) return value;
    const YamlNode& key = entry.key;
    auto before_key = [&] {
        const Span& v = value.span;
        const Span& k = key.span;
        return v.file_id != k.file_id || v.line < k.line || (v.line == k.line && v.column <= k.column);
    };
    bool unplaced = value.tag() || value.anchor() || before_key();
    if (!unplaced || key.end_offset < key.span.offset) return value;
    Span at = key.span;
    at.offset = key.end_offset;
    at.line = key.end_line;
    at.column = key.end_column;
    const auto& texts = state().texts;
    if (at.file_id < texts.size()) {
        std::string_view text = texts[at.file_id];
        std::uint64_t i = at.offset;
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
        if (i < text.size() && text[i] == ':') {
            ++i;
            while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
            // Only blanks and the indicator were passed, one column each.
            at.column += static_cast<std::uint32_t>(i - at.offset);
            at.offset = i;
        }
    }
    storage = YamlNode::null_at(at);
    storage.set_tag(value.tag());
    storage.set_source(value.source());
    return storage;
}

template <class Node>
void Walk<Node>::object(const Node& node, Keywords& kw, const DataPath& path) {
    if (kind_of(node) != NodeKind::Mapping) return;
    const auto& entries = entries_of(node);
    const SchemaContext inner = child_context();
    const YamlValue* properties = kw[Keyword::Properties];
    if (properties != nullptr && !properties->is(ValueKind::Mapping)) properties = nullptr;
    const YamlValue* required = kw[Keyword::Required];
    const YamlValue* additional = kw[Keyword::AdditionalProperties];
    const YamlValue* pattern_properties = kw[Keyword::PatternProperties];
    const YamlValue* property_names = kw[Keyword::PropertyNames];
    const YamlValue* deps = kw[Keyword::Dependencies];

    std::int64_t count = signed_count(entries.size());
    auto check_counts = [&] {
        if (auto b = count_bound(kw[Keyword::MinProperties]); b && count < *b)
            add(node, path, format(messages::too_few_properties, *b));
        if (auto b = count_bound(kw[Keyword::MaxProperties]); b && count > *b)
            add(node, path, format(messages::too_many_properties, *b));
    };
    // Most object schemas of a large document name no member keyword at all.
    if (properties == nullptr && required == nullptr && additional == nullptr && pattern_properties == nullptr &&
        property_names == nullptr && deps == nullptr) {
        check_counts();
        return;
    }
    // Each entry is read at least once; the keywords with lists read them once more.
    std::uint64_t units = entries.size();
    for (const YamlValue* list : {required, deps})
        if (list != nullptr && (list->is(ValueKind::Sequence) || list->is(ValueKind::Mapping)))
            units += list->is(ValueKind::Sequence) ? list->items().size() : list->pairs().size();
    units += entries.size() * kw.pattern_properties.size();
    if (!charge(node, path, units)) return;

    // Typical mappings are small: their member records stay on the stack.
    struct Member {
        std::string_view name;  // views the key's text or an entry of `composed_names`
        bool names_property = false;
        bool composed = false;
    };
    std::vector<std::string> composed_names;
    std::array<Member, 16> inline_members;
    std::vector<Member> heap_members;
    std::span<Member> members(inline_members.data(), entries.size());
    if (entries.size() > inline_members.size()) {
        heap_members.resize(entries.size());
        members = heap_members;
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        YamlValue storage;
        const YamlValue& key = key_value(entries[i].key, state().mode, storage);
        members[i] = Member{{}, names_property(key), !key.is(ValueKind::String)};
        if (!members[i].composed) {
            members[i].name = key.text().view();  // the node's own text, or the value's
        } else {
            std::string text;
            append_value_text(text, key);
            composed_names.push_back(std::move(text));
        }
    }
    for (std::size_t i = 0, c = 0; i < entries.size(); ++i)
        if (members[i].composed) members[i].name = composed_names[c++];
    auto name_of = [&](std::size_t i) { return members[i].name; };
    // How a member is named in paths and messages: a key that came from a secret (a
    // merge key can move one into an ordinary mapping) is as secret as its value.
    auto shown_name = [&](std::size_t i) {
        return path.secret || is_secret_source(entries[i].key) ? messages::secret_placeholder : name_of(i);
    };
    auto is_scalar_key = [&](std::size_t i) { return members[i].names_property; };
    // Presence tests by name: scanned, until a large mapping has been asked often
    // enough that a set pays off.
    std::unordered_set<std::string_view, TextHash, std::equal_to<>> present;
    std::size_t lookups = 0;
    auto contains = [&](std::string_view key) {
        if (!present.empty()) return present.contains(key);
        if (entries.size() > 16 && ++lookups > 4) {
            for (std::size_t i = 0; i < entries.size(); ++i)
                if (is_scalar_key(i)) present.insert(name_of(i));
            return present.contains(key);
        }
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (is_scalar_key(i) && name_of(i) == key) return true;
        return false;
    };

    if (required != nullptr && required->is(ValueKind::Sequence) && !required->items().empty()) {
        for (const YamlValue& name : required->items()) {
            if (name.is(ValueKind::String) && !contains(name.text().view()))
                add(node, path, format(messages::missing_required, name.text().view()));
        }
    }

    const std::vector<PatternEntry>& patterns = kw.pattern_properties;
    for (const PatternEntry& p : patterns)
        if (!*p.compiled) add(node, path, p.compiled->error());

    auto property_schema = [&](std::string_view key) -> const YamlValue* {
        if (properties == nullptr) return nullptr;
        if (!kw.property_index.empty()) {
            auto found = kw.property_index.find(key);
            return found == kw.property_index.end() ? nullptr : found->second;
        }
        for (const decode::YamlPair& pair : properties->pairs())
            if (pair.key.is(ValueKind::String) && pair.key.text().view() == key) return &pair.value;
        return nullptr;
    };

    if (properties != nullptr || !patterns.empty() || additional != nullptr) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            std::string_view key = name_of(i);
            DataPath member_path = path.member(shown_name(i));
            Node storage;
            const Node& value = placed_value(entries[i], storage);
            bool covered = false;
            if (is_scalar_key(i)) {
                if (const YamlValue* s = property_schema(key)) {
                    dispatch(value, *s, member_path, inner, out_);
                    covered = true;
                }
                for (const PatternEntry& p : patterns) {
                    if (*p.compiled && (*p.compiled)->search(key)) {
                        dispatch(value, *p.schema, member_path, inner, out_);
                        covered = true;
                    }
                }
            }
            if (!covered && additional != nullptr) {
                if (additional->is(ValueKind::Mapping)) {
                    dispatch(value, *additional, member_path, inner, out_);
                } else if (is_false(additional)) {
                    add(value, member_path, format(messages::additional_property, shown_name(i)));
                }
            }
        }
    }

    check_counts();

    if (property_names != nullptr && !entries.empty()) {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            auto name = name_node(name_of(i), entries[i].key);
            dispatch(name, *property_names, path.member(shown_name(i)), inner, out_);
        }
    }

    if (deps != nullptr && deps->is(ValueKind::Mapping) && !deps->pairs().empty() && !entries.empty()) {
        for (const decode::YamlPair& dep : deps->pairs()) {
            if (!dep.key.is(ValueKind::String) || !contains(dep.key.text().view())) continue;
            const YamlValue& need = schema_form(dep.value);
            if (need.is(ValueKind::Sequence)) {
                for (const YamlValue& other : need.items()) {
                    if (other.is(ValueKind::String) && !contains(other.text().view()))
                        add(node, path,
                            format(messages::missing_dependency, dep.key.text().view(), other.text().view()));
                }
            } else if (need.is(ValueKind::Mapping) || need.is(ValueKind::Bool)) {
                // The same node again, so the "$ref" hops taken here still count.
                dispatch(node, need, path, context_, out_);
            }
        }
    }
}

template <class Node>
void Walk<Node>::array(const Node& node, const Keywords& kw, const DataPath& path) {
    if (kind_of(node) != NodeKind::Sequence) return;
    const auto& items = items_of(node);
    const SchemaContext inner = child_context();
    std::int64_t count = signed_count(items.size());
    if (auto b = count_bound(kw[Keyword::MinItems]); b && count < *b)
        add(node, path, format(messages::too_few_items, *b));
    if (auto b = count_bound(kw[Keyword::MaxItems]); b && count > *b)
        add(node, path, format(messages::too_many_items, *b));

    if (const YamlValue* schemas = kw[Keyword::Items]) {
        if (schemas->is(ValueKind::Sequence)) {
            const YamlValue* extra = kw[Keyword::AdditionalItems];
            const auto& list = schemas->items();
            for (std::size_t i = 0; i < items.size(); ++i) {
                DataPath item_path = path.item(i);
                if (i < list.size()) {
                    dispatch(items[i], list[i], item_path, inner, out_);
                } else if (is_false(extra)) {
                    add(items[i], item_path, format(messages::additional_item, list.size()));
                } else if (is_true(extra) || (extra != nullptr && extra->is(ValueKind::Mapping))) {
                    dispatch(items[i], *extra, item_path, inner, out_);
                }
            }
        } else {
            for (std::size_t i = 0; i < items.size(); ++i) dispatch(items[i], *schemas, path.item(i), inner, out_);
        }
    }

    if (is_true(kw[Keyword::UniqueItems])) {
        // Every item is read whole.
        std::uint64_t units = items.size();
        if constexpr (std::is_same_v<Node, YamlNode>) units = document_size(node);
        if (!charge(node, path, units)) return;
        bool repeated = false;
        if constexpr (std::is_same_v<Node, YamlValue>) {
            repeated = has_equal_items(items);
        } else {
            std::vector<YamlValue> values;
            values.reserve(items.size());
            for (const YamlNode& item : items) values.push_back(node_to_value_guarded(item, state().mode));
            repeated = has_equal_items(values);
        }
        if (repeated) add(node, path, std::string(messages::items_not_unique));
    }

    if (const YamlValue* contains = kw[Keyword::Contains]) {
        bool any = false;
        for (std::size_t i = 0; i < items.size() && !any; ++i) any = passes(items[i], *contains, path.item(i), inner);
        if (!any) add(node, path, std::string(messages::nothing_contained));
    }
}

template <class Node>
void Walk<Node>::combinators(const Node& node, const Keywords& kw, const DataPath& path) {
    if (const YamlValue* all = kw[Keyword::AllOf]; all != nullptr && all->is(ValueKind::Sequence)) {
        for (const YamlValue& branch : all->items()) dispatch(node, branch, path, context_, out_);
    }
    if (const YamlValue* any = kw[Keyword::AnyOf]; any != nullptr && any->is(ValueKind::Sequence)) {
        bool matched = false;
        for (const YamlValue& branch : any->items()) {
            if (passes(node, branch, path)) {
                matched = true;
                break;
            }
        }
        if (!matched) add(node, path, std::string(messages::no_any_of));
    }
    if (const YamlValue* one = kw[Keyword::OneOf]; one != nullptr && one->is(ValueKind::Sequence)) {
        std::size_t matched = 0;
        for (const YamlValue& branch : one->items()) matched += passes(node, branch, path);
        if (matched != 1) add(node, path, format(messages::one_of_count, matched));
    }
    if (const YamlValue* negated = kw[Keyword::Not]) {
        if (passes(node, *negated, path)) add(node, path, std::string(messages::matches_not));
    }
}

template <class Node>
void dispatch(const Node& node, const YamlValue& schema, const DataPath& path, const SchemaContext& context,
              ViolationList& out) {
    if (context.state->exhausted() || (context.first_only && !out.empty())) return;
    guarded([&] { Walk<Node>(context, out).node(node, schema, path); });
}

}  // namespace

std::uint64_t schema_document_size(const YamlNode& root) { return document_size(root); }
std::uint64_t schema_document_size(const YamlValue& root) { return document_size(root); }

void validate_node(const YamlNode& node, const YamlValue& schema, const DataPath& path, const SchemaContext& context,
                   ViolationList& out) {
    dispatch(node, schema, path, context, out);
}

void validate_value(const YamlValue& value, const YamlValue& schema, const DataPath& path, const SchemaContext& context,
                    ViolationList& out) {
    dispatch(value, schema, path, context, out);
}

}  // namespace corvane::schema
