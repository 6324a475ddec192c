// The keyword checks. A schema mapping's keywords are read once per schema value and
// cached for the walk, and patterns are compiled once per distinct text: the checks
// run per data node, so per-node rescans of the schema would dominate large inputs.
#include "schema/keywords.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "common/hash.hpp"
#include "common/limits.hpp"
#include "common/recursion.hpp"
#include "common/text.hpp"
#include "schema/messages.hpp"
#include "schema/pattern.hpp"
#include "schema/prepare.hpp"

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
struct Keywords {
    std::array<const YamlValue*, static_cast<std::size_t>(Keyword::Count)> slots{};
    const YamlValue* operator[](Keyword k) const noexcept { return slots[static_cast<std::size_t>(k)]; }
};

Keywords read_keywords(const YamlValue& schema) {
    Keywords kw;
    for (const decode::YamlPair& pair : schema.pairs()) {
        if (!pair.key.is(ValueKind::String)) continue;
        std::string_view name = pair.key.text().view();
        for (std::size_t i = 0; i < keyword_names.size(); ++i) {
            if (keyword_names[i] == name) {
                if (kw.slots[i] == nullptr) kw.slots[i] = &pair.value;
                break;
            }
        }
    }
    return kw;
}

using CompiledPattern = std::expected<SchemaPattern, std::string>;

}  // namespace

// Keyed by the address of schema values: the schema tree does not change while a
// validation runs, and pattern texts live in it.
struct ValidationState::Caches {
    std::unordered_map<const YamlValue*, Keywords> keywords;
    std::unordered_map<std::string_view, CompiledPattern, TextHash, std::equal_to<>> patterns;
};

ValidationState::ValidationState(const YamlValue& root, bool yaml11_rules)
    : root_schema(root), ref_budget(limits::max_ref_expansions), yaml11(yaml11_rules), caches_(new Caches) {}
ValidationState::~ValidationState() = default;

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
                out.append(step.key);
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
    if (name == "string") return k == ValueKind::String;
    if (name == "array") return k == ValueKind::Sequence;
    if (name == "object") return k == ValueKind::Mapping;
    // An unknown name constrains nothing, so a typo never rejects valid data.
    return true;
}

namespace {
// BigInt text without "_" and without a leading "+".
std::string big_int_plain(std::string_view text) {
    std::string digits;
    digits.reserve(text.size());
    for (char c : text)
        if (c != '_') digits.push_back(c);
    return digits;
}
}  // namespace

std::optional<double> schema_number(const YamlValue& v) {
    switch (v.kind()) {
        case ValueKind::Int:
            return static_cast<double>(v.as_int());
        case ValueKind::Float:
            return v.as_float();
        case ValueKind::BigInt: {
            std::string digits = big_int_plain(v.text().view());
            std::string_view s = digits;
            if (!s.empty() && s.front() == '+') s.remove_prefix(1);
            if (s.empty() || s.front() == '+') return std::nullopt;
            double d = 0;
            auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), d);
            if (end != s.data() + s.size()) return std::nullopt;
            // Digits beyond the range of a double still name a number: an infinite one.
            if (ec == std::errc::result_out_of_range)
                return s.front() == '-' ? -std::numeric_limits<double>::infinity()
                                        : std::numeric_limits<double>::infinity();
            if (ec != std::errc()) return std::nullopt;
            return d;
        }
        default:
            return std::nullopt;
    }
}

std::optional<__int128> schema_integer(const YamlValue& v) {
    if (v.is(ValueKind::Int)) return static_cast<__int128>(v.as_int());
    if (!v.is(ValueKind::BigInt)) return std::nullopt;
    std::string digits = big_int_plain(v.text().view());
    std::string_view s = digits;
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    // Accumulated negatively so that the most negative 128-bit value reads too.
    constexpr __int128 min = static_cast<__int128>(static_cast<unsigned __int128>(1) << 127);
    __int128 acc = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        int digit = c - '0';
        if (acc < (min + digit) / 10) return std::nullopt;
        acc = acc * 10 - digit;
    }
    if (negative) return acc;
    if (acc == min) return std::nullopt;
    return -acc;
}

bool schema_values_equal(const YamlValue& a, const YamlValue& b) {
    return guarded([&]() -> bool {
        if (a.is(ValueKind::Int) && b.is(ValueKind::Float)) return static_cast<double>(a.as_int()) == b.as_float();
        if (a.is(ValueKind::Float) && b.is(ValueKind::Int)) return a.as_float() == static_cast<double>(b.as_int());
        if (a.is(ValueKind::Sequence)) {
            if (!b.is(ValueKind::Sequence) || a.items().size() != b.items().size()) return false;
            for (std::size_t i = 0; i < a.items().size(); ++i)
                if (!schema_values_equal(a.items()[i], b.items()[i])) return false;
            return true;
        }
        if (a.is(ValueKind::Mapping) && b.is(ValueKind::Mapping)) {
            if (a.pairs().size() != b.pairs().size()) return false;
            for (const decode::YamlPair& x : a.pairs()) {
                bool found = false;
                for (const decode::YamlPair& y : b.pairs()) {
                    if (schema_values_equal(x.key, y.key) && schema_values_equal(x.value, y.value)) {
                        found = true;
                        break;
                    }
                }
                if (!found) return false;
            }
            return true;
        }
        return decode::value_eq(a, b);
    });
}

const YamlValue* resolve_schema_ref(const YamlValue& root, std::string_view reference) {
    if (reference.empty() || reference.front() != '#') return nullptr;
    if (reference.size() == 1) return &root;
    if (reference[1] != '/') return nullptr;
    std::string_view rest = reference.substr(2);
    const YamlValue* at = &root;
    std::string segment;
    while (true) {
        std::size_t slash = rest.find('/');
        std::string_view raw = rest.substr(0, slash);
        // "~1" first, then "~0": "~01" names the key "~1".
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
            at = next;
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
            at = &at->items()[index];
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

class Walk {
public:
    Walk(const SchemaContext& context, ViolationList& out) : context_(context), out_(out) {}

    void node(const YamlNode& node, const YamlValue& schema, const DataPath& path);

private:
    ValidationState& state() const { return *context_.state; }
    SchemaContext at_depth(std::uint32_t depth) const { return SchemaContext{context_.state, depth}; }
    void add(const YamlNode& node, const DataPath& path, std::string message) {
        out_.push_back(schema_violation_new(node, path.text(), std::move(message)));
    }
    const Keywords& keywords_of(const YamlValue& schema) {
        auto& cache = state().caches().keywords;
        auto found = cache.find(&schema);
        if (found == cache.end()) found = cache.emplace(&schema, read_keywords(schema)).first;
        return found->second;
    }
    const CompiledPattern& pattern(std::string_view text) {
        auto& cache = state().caches().patterns;
        auto found = cache.find(text);
        if (found == cache.end()) found = cache.emplace(text, compile_schema_pattern(text)).first;
        return found->second;
    }

    void numeric(const YamlNode& node, const Keywords& kw, const YamlValue& v, const DataPath& path);
    void string(const YamlNode& node, const Keywords& kw, std::string_view s, const DataPath& path);
    void object(const YamlNode& node, const Keywords& kw, const DataPath& path);
    void array(const YamlNode& node, const Keywords& kw, const DataPath& path);
    void combinators(const YamlNode& node, const Keywords& kw, const DataPath& path);
    bool passes(const YamlNode& node, const YamlValue& schema, const DataPath& path) const {
        ViolationList scratch;
        validate_node(node, schema, path, context_, scratch);
        return scratch.empty();
    }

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

bool is_false(const YamlValue* v) noexcept { return v != nullptr && v->is(ValueKind::Bool) && !v->as_bool(); }
bool is_true(const YamlValue* v) noexcept { return v != nullptr && v->is(ValueKind::Bool) && v->as_bool(); }

void Walk::node(const YamlNode& node, const YamlValue& schema, const DataPath& path) {
    if (schema.is(ValueKind::Bool)) {
        if (!schema.as_bool()) add(node, path, std::string(messages::schema_false));
        return;
    }
    if (!schema.is(ValueKind::Mapping)) return;
    const Keywords& kw = keywords_of(schema);

    if (const YamlValue* ref = kw[Keyword::Ref]; ref != nullptr && ref->is(ValueKind::String)) {
        // Every other keyword beside a reference is ignored.
        if (context_.ref_depth >= limits::max_ref_depth || state().ref_budget == 0) {
            add(node, path, std::string(messages::ref_too_deep));
            return;
        }
        --state().ref_budget;
        const YamlValue* target = resolve_schema_ref(state().root_schema, ref->text().view());
        if (target == nullptr) {
            add(node, path, format(messages::ref_unresolvable, ref->text().view()));
            return;
        }
        validate_node(node, *target, path, at_depth(context_.ref_depth + 1), out_);
        return;
    }

    YamlValue v = node_scalar_to_value(node, state().yaml11);

    if (const YamlValue* type = kw[Keyword::Type]) {
        if (type->is(ValueKind::String)) {
            if (!schema_type_matches(type->text().view(), v))
                add(node, path, format(messages::type_mismatch, type->text().view(), json_type_name(v)));
        } else if (type->is(ValueKind::Sequence)) {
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
        YamlValue full = node_to_value_guarded(node, state().yaml11);
        if (enum_values != nullptr) {
            bool found = false;
            for (const YamlValue& item : enum_values->items()) {
                if (schema_values_equal(item, full)) {
                    found = true;
                    break;
                }
            }
            if (!found) add(node, path, std::string(messages::not_in_enum));
        }
        if (constant != nullptr && !schema_values_equal(*constant, full))
            add(node, path, std::string(messages::not_const));
    }

    numeric(node, kw, v, path);
    if (v.is(ValueKind::String)) string(node, kw, v.text().view(), path);
    object(node, kw, path);
    array(node, kw, path);
    combinators(node, kw, path);
}

void Walk::numeric(const YamlNode& node, const Keywords& kw, const YamlValue& v, const DataPath& path) {
    std::optional<double> x = schema_number(v);
    if (!x) return;
    auto bound = [&](Keyword k) -> std::optional<double> {
        const YamlValue* b = kw[k];
        return b != nullptr ? schema_number(*b) : std::nullopt;
    };
    // Every comparison below is false for NaN, so NaN never fails a bound.
    auto report = [&](std::string_view message, double b) {
        add(node, path, format(message, schema_number_text(*x), schema_number_text(b)));
    };
    if (auto b = bound(Keyword::Minimum); b && *x < *b) report(messages::below_minimum, *b);
    if (auto b = bound(Keyword::Maximum); b && *x > *b) report(messages::above_maximum, *b);
    if (auto b = bound(Keyword::ExclusiveMinimum); b && *x <= *b) report(messages::not_above_exclusive_minimum, *b);
    if (auto b = bound(Keyword::ExclusiveMaximum); b && *x >= *b) report(messages::not_below_exclusive_maximum, *b);
    if (auto m = bound(Keyword::MultipleOf); m && *m > 0) {
        bool ok;
        auto vi = schema_integer(v);
        auto mi = schema_integer(*kw[Keyword::MultipleOf]);
        if (vi && mi) {
            ok = *vi % *mi == 0;
        } else if (std::isnan(*x)) {
            ok = true;
        } else {
            // Decimal fractions are not exact in binary: allow a few units in the last place.
            double q = std::round(*x / *m);
            double tolerance = std::max(std::fabs(*x), *m) * std::ldexp(1.0, -52) * 8;
            ok = std::fabs(*x - *m * q) <= tolerance;
        }
        if (!ok) report(messages::not_multiple, *m);
    }
}

void Walk::string(const YamlNode& node, const Keywords& kw, std::string_view s, const DataPath& path) {
    std::int64_t length = signed_count(code_points(s));
    if (auto b = count_bound(kw[Keyword::MinLength]); b && length < *b)
        add(node, path, format(messages::too_short, *b));
    if (auto b = count_bound(kw[Keyword::MaxLength]); b && length > *b) add(node, path, format(messages::too_long, *b));
    if (const YamlValue* p = kw[Keyword::Pattern]; p != nullptr && p->is(ValueKind::String)) {
        const CompiledPattern& compiled = pattern(p->text().view());
        if (!compiled) {
            add(node, path, compiled.error());
        } else if (!compiled->search(s)) {
            add(node, path, format(messages::pattern_mismatch, p->text().view()));
        }
    }
}

// Key texts of a mapping's members, for presence tests; small mappings are scanned.
class MemberKeys {
public:
    explicit MemberKeys(const YamlNode& mapping) : mapping_(mapping) {}
    bool contains(std::string_view key) {
        const auto& entries = mapping_.entries();
        if (entries.size() <= 8) {
            for (const MappingEntry& e : entries)
                if (e.key.kind() == NodeKind::Scalar && e.key.text() == key) return true;
            return false;
        }
        if (!built_) {
            for (const MappingEntry& e : entries)
                if (e.key.kind() == NodeKind::Scalar) set_.insert(e.key.text());
            built_ = true;
        }
        return set_.contains(key);
    }

private:
    const YamlNode& mapping_;
    bool built_ = false;
    std::unordered_set<std::string_view, TextHash, std::equal_to<>> set_;
};

void Walk::object(const YamlNode& node, const Keywords& kw, const DataPath& path) {
    if (node.kind() != NodeKind::Mapping) return;
    const auto& entries = node.entries();
    const SchemaContext child_context = at_depth(0);
    MemberKeys members(node);

    const YamlValue* properties = kw[Keyword::Properties];
    if (properties != nullptr && !properties->is(ValueKind::Mapping)) properties = nullptr;

    if (const YamlValue* required = kw[Keyword::Required];
        required != nullptr && required->is(ValueKind::Sequence) && !required->items().empty()) {
        for (const YamlValue& name : required->items()) {
            if (name.is(ValueKind::String) && !members.contains(name.text().view()))
                add(node, path, format(messages::missing_required, name.text().view()));
        }
    }

    const YamlValue* additional = kw[Keyword::AdditionalProperties];

    struct PatternEntry {
        const CompiledPattern* compiled;
        const YamlValue* schema;
    };
    std::vector<PatternEntry> patterns;
    if (const YamlValue* pp = kw[Keyword::PatternProperties];
        pp != nullptr && pp->is(ValueKind::Mapping) && !pp->pairs().empty()) {
        for (const decode::YamlPair& pair : pp->pairs()) {
            if (pair.key.is(ValueKind::String)) patterns.push_back({&pattern(pair.key.text().view()), &pair.value});
        }
        for (const PatternEntry& p : patterns)
            if (!*p.compiled) add(node, path, p.compiled->error());
    }

    // The first "properties" entry per key; large property lists get an index.
    std::unordered_map<std::string_view, const YamlValue*, TextHash, std::equal_to<>> property_index;
    bool indexed = properties != nullptr && properties->pairs().size() > 8;
    if (indexed) {
        for (const decode::YamlPair& pair : properties->pairs())
            if (pair.key.is(ValueKind::String)) property_index.try_emplace(pair.key.text().view(), &pair.value);
    }
    auto property_schema = [&](std::string_view key) -> const YamlValue* {
        if (properties == nullptr) return nullptr;
        if (indexed) {
            auto found = property_index.find(key);
            return found == property_index.end() ? nullptr : found->second;
        }
        for (const decode::YamlPair& pair : properties->pairs())
            if (pair.key.is(ValueKind::String) && pair.key.text().view() == key) return &pair.value;
        return nullptr;
    };

    for (const MappingEntry& entry : entries) {
        if (entry.key.kind() != NodeKind::Scalar) continue;
        std::string_view key = entry.key.text();
        DataPath member_path = path.member(key);
        bool covered = false;
        if (const YamlValue* s = property_schema(key)) {
            validate_node(entry.value, *s, member_path, child_context, out_);
            covered = true;
        }
        for (const PatternEntry& p : patterns) {
            if (*p.compiled && (*p.compiled)->search(key)) {
                validate_node(entry.value, *p.schema, member_path, child_context, out_);
                covered = true;
            }
        }
        if (!covered && additional != nullptr) {
            if (additional->is(ValueKind::Mapping)) {
                validate_node(entry.value, *additional, member_path, child_context, out_);
            } else if (is_false(additional)) {
                add(entry.value, member_path, format(messages::additional_property, key));
            }
        }
    }

    std::int64_t count = signed_count(entries.size());
    if (auto b = count_bound(kw[Keyword::MinProperties]); b && count < *b)
        add(node, path, format(messages::too_few_properties, *b));
    if (auto b = count_bound(kw[Keyword::MaxProperties]); b && count > *b)
        add(node, path, format(messages::too_many_properties, *b));

    if (const YamlValue* names = kw[Keyword::PropertyNames]; names != nullptr && !entries.empty()) {
        for (const MappingEntry& entry : entries) {
            if (entry.key.kind() != NodeKind::Scalar) continue;
            // Double-quoted, so the name is checked as the string it is, never as a number.
            YamlNode name = YamlNode::scalar(std::string(entry.key.text()), roundtrip::ScalarStyle::DoubleQuoted);
            name.span = entry.key.span;
            validate_node(name, *names, path.member(entry.key.text()), child_context, out_);
        }
    }

    if (const YamlValue* deps = kw[Keyword::Dependencies];
        deps != nullptr && deps->is(ValueKind::Mapping) && !deps->pairs().empty() && !entries.empty()) {
        for (const decode::YamlPair& dep : deps->pairs()) {
            if (!dep.key.is(ValueKind::String) || !members.contains(dep.key.text().view())) continue;
            const YamlValue& need = dep.value;
            if (need.is(ValueKind::Sequence)) {
                for (const YamlValue& other : need.items()) {
                    if (other.is(ValueKind::String) && !members.contains(other.text().view()))
                        add(node, path,
                            format(messages::missing_dependency, dep.key.text().view(), other.text().view()));
                }
            } else if (need.is(ValueKind::Mapping) || need.is(ValueKind::Bool)) {
                // The same node again, so the "$ref" hops taken here still count.
                validate_node(node, need, path, context_, out_);
            }
        }
    }
}

// A hash that agrees with schema_values_equal: equal values hash alike. Numbers hash
// by their double, so Int 1 meets Float 1.0; mappings, whose equality ignores order
// and tolerates repeated entries, hash by their size alone.
std::uint64_t equality_hash(const YamlValue& v) {
    return guarded([&]() -> std::uint64_t {
        auto mix = [](std::uint64_t h, std::uint64_t x) { return (h ^ x) * 0x100000001b3ULL + 0x9e3779b97f4a7c15ULL; };
        auto of_double = [](double d) -> std::uint64_t {
            if (std::isnan(d)) return 0x7ff8;
            if (d == 0) d = 0;
            return hash_bytes(&d, sizeof d, process_hash_seed());
        };
        switch (v.kind()) {
            case ValueKind::Null:
                return 1;
            case ValueKind::Bool:
                return v.as_bool() ? 3 : 2;
            case ValueKind::Int:
                return of_double(static_cast<double>(v.as_int()));
            case ValueKind::Float:
                return of_double(v.as_float());
            case ValueKind::BigInt:
                return hash_text(decode::big_int_digits(v.text().view())) ^ 0xb16;
            case ValueKind::String:
                return hash_text(v.text().view());
            case ValueKind::Timestamp:
                return 9;
            case ValueKind::Sequence: {
                std::uint64_t h = mix(7, v.items().size());
                for (const YamlValue& item : v.items()) h = mix(h, equality_hash(item));
                return h;
            }
            case ValueKind::Mapping:
                return mix(8, v.pairs().size());
            case ValueKind::Shared:
                return equality_hash(v.shared().value);
            case ValueKind::Tagged:
                return hash_text(v.tag().view()) ^ 0x7a6;
        }
        return 0;
    });
}

// Whether some item i before item j equals it. Items are grouped by a hash that
// equal values share, so only items in the same group are compared.
bool has_equal_pair(const std::vector<YamlValue>& items) {
    std::unordered_map<std::uint64_t, std::vector<std::size_t>> groups;
    for (std::size_t j = 0; j < items.size(); ++j) {
        auto& group = groups[equality_hash(items[j])];
        for (std::size_t i : group)
            if (schema_values_equal(items[i], items[j])) return true;
        group.push_back(j);
    }
    return false;
}

void Walk::array(const YamlNode& node, const Keywords& kw, const DataPath& path) {
    if (node.kind() != NodeKind::Sequence) return;
    const auto& items = node.items();
    const SchemaContext child_context = at_depth(0);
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
                    validate_node(items[i], list[i], item_path, child_context, out_);
                } else if (is_false(extra)) {
                    add(items[i], item_path, format(messages::additional_item, list.size()));
                } else if (is_true(extra) || (extra != nullptr && extra->is(ValueKind::Mapping))) {
                    validate_node(items[i], *extra, item_path, child_context, out_);
                }
            }
        } else {
            for (std::size_t i = 0; i < items.size(); ++i)
                validate_node(items[i], *schemas, path.item(i), child_context, out_);
        }
    }

    if (is_true(kw[Keyword::UniqueItems])) {
        std::vector<YamlValue> values;
        values.reserve(items.size());
        for (const YamlNode& item : items) values.push_back(node_to_value_guarded(item, state().yaml11));
        if (has_equal_pair(values)) add(node, path, std::string(messages::items_not_unique));
    }

    if (const YamlValue* contains = kw[Keyword::Contains]) {
        bool any = false;
        for (std::size_t i = 0; i < items.size() && !any; ++i) {
            ViolationList scratch;
            validate_node(items[i], *contains, path.item(i), child_context, scratch);
            any = scratch.empty();
        }
        if (!any) add(node, path, std::string(messages::nothing_contained));
    }
}

void Walk::combinators(const YamlNode& node, const Keywords& kw, const DataPath& path) {
    if (const YamlValue* all = kw[Keyword::AllOf]; all != nullptr && all->is(ValueKind::Sequence)) {
        for (const YamlValue& branch : all->items()) validate_node(node, branch, path, context_, out_);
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

}  // namespace

void validate_node(const YamlNode& node, const YamlValue& schema, const DataPath& path, const SchemaContext& context,
                   ViolationList& out) {
    guarded([&] { Walk(context, out).node(node, schema, path); });
}

}  // namespace corvane::schema
