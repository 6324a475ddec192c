// The schema keywords: one node of the prepared tree (or of a decoded value) checked
// against one schema value, every broken rule appended as a violation, or only the
// first when the caller asks for no more. Nothing here raises; the order in which
// checks append is what callers report, so it is fixed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decode/value.hpp"
#include "resolver/resolve.hpp"
#include "roundtrip/node.hpp"
#include "schema/violation.hpp"

namespace corvane::schema {

using decode::YamlValue;
using roundtrip::YamlNode;

// The data path of a node, kept as a chain of stack records while walking and turned
// into text ("$", "$.servers[2].port") only when a violation needs it. `secret` marks
// a node whose subtree came from a secret: keys below it are written as "<secret>".
struct DataPath {
    enum class Kind : std::uint8_t { Root, Member, Item };
    const DataPath* parent = nullptr;
    Kind kind = Kind::Root;
    bool secret = false;
    std::string_view key;   // Member: the member's name
    std::size_t index = 0;  // Item

    static DataPath root() noexcept { return {}; }
    DataPath member(std::string_view k) const noexcept { return {this, Kind::Member, secret, k, 0}; }
    DataPath item(std::size_t i) const noexcept { return {this, Kind::Item, secret, {}, i}; }
    // The same place, its subtree marked as secret.
    DataPath as_secret() const noexcept {
        DataPath copy = *this;
        copy.secret = true;
        return copy;
    }
    std::string text() const;
};

// What the checks read from schema values once (their keywords, their compiled
// patterns), keyed by the addresses in the schema tree: valid for every walk against
// the same schema value while it lives, so a second walk reuses what the first read.
struct SchemaCaches;

// What every step of one validation shares: the schema "$ref" resolves against, the
// rule set scalars are read with, the texts of the files (by file id) for positions
// of empty values, and the caches of what is read from schema values (fresh ones, or
// those of an earlier walk against the same schema value).
class ValidationState {
public:
    ValidationState(const YamlValue& root_schema, resolver::ResolveMode mode,
                    std::span<const std::string_view> texts = {}, std::shared_ptr<SchemaCaches> caches = nullptr);
    ~ValidationState();
    ValidationState(const ValidationState&) = delete;
    ValidationState& operator=(const ValidationState&) = delete;

    const YamlValue& root_schema;
    resolver::ResolveMode mode;
    std::span<const std::string_view> texts;

    SchemaCaches& caches() noexcept { return *caches_; }
    const std::shared_ptr<SchemaCaches>& shared_caches() const noexcept { return caches_; }

    // The work budget of the walk: a fixed base plus an allowance per unit of the size
    // of the document it reads (its schema_document_size). `size` gives that size; it
    // is asked only if the base runs out, since most checks never need the allowance.
    // A state without it has the base alone.
    void size_document_with(std::function<std::uint64_t()> size) { size_document_ = std::move(size); }
    std::uint64_t work_limit() const noexcept { return work_limit_; }
    // Takes `units` of work; false once the budget is spent. From then on every step
    // returns at once, and the walk's only result is the violation recorded here.
    bool charge(std::uint64_t units) {
        if (units <= work_left_) {
            work_left_ -= units;
            return true;
        }
        return charge_past_base(units);
    }
    bool exhausted() const noexcept { return exhausted_; }
    std::optional<SchemaViolation>& over_budget() noexcept { return over_budget_; }

private:
    bool charge_past_base(std::uint64_t units);

    std::shared_ptr<SchemaCaches> caches_;
    std::function<std::uint64_t()> size_document_;
    std::uint64_t work_limit_;
    std::uint64_t work_left_;
    bool exhausted_ = false;
    std::optional<SchemaViolation> over_budget_;
};

// The size of a document as the work budget counts it: one unit per node (a mapping
// entry's key counts as a node), and one more per limits::schema_work_text_bytes of a
// scalar's text, since a string check reads all of it. Aliases of a value tree count as often as the check
// reads them.
std::uint64_t schema_document_size(const YamlNode& root);
std::uint64_t schema_document_size(const YamlValue& root);

// The "$ref" targets followed at the current node, newest first: a target met again
// before the walk reaches a child node is a cycle.
struct RefChain {
    const RefChain* previous;
    const YamlValue* target;
};

// One step's view: the shared state, the "$ref" hops taken at the current node, and
// whether the list being filled needs only its first violation (the checks after it
// are then skipped: they could only append).
struct SchemaContext {
    ValidationState* state;
    std::uint32_t ref_depth = 0;
    const RefChain* refs = nullptr;
    bool first_only = false;
};

using ViolationList = std::vector<SchemaViolation>;

void validate_node(const YamlNode& node, const YamlValue& schema, const DataPath& path, const SchemaContext& context,
                   ViolationList& out);
// The same over a decoded value tree: the verdict is the same, but violations carry
// no position (their span is all zero) and numbers are shown by value.
void validate_value(const YamlValue& value, const YamlValue& schema, const DataPath& path, const SchemaContext& context,
                    ViolationList& out);

// Helpers the checks are made of, open for tests.
std::string_view json_type_name(const YamlValue& v) noexcept;
bool schema_type_matches(std::string_view type_name, const YamlValue& v) noexcept;
std::optional<double> schema_number(const YamlValue& v);
bool schema_values_equal(const YamlValue& a, const YamlValue& b);
// A hash that equal values (by schema_values_equal) share; nullopt for a value that
// equals nothing, not even itself (it holds a NaN).
std::optional<std::uint64_t> schema_equality_hash(const YamlValue& v);
// Whether two items of the list are equal; near-linear in the size of the list.
bool has_equal_items(const std::vector<YamlValue>& items);
// Whether `value` is a multiple of `divisor` (a positive number): exact, with floats
// read by their shortest decimal form (GMP); without GMP, exact for 64-bit integers
// and a quotient test that tolerates only the rounding of the inputs otherwise.
bool is_multiple_of(const YamlValue& value, const YamlValue& divisor);
// -1, 0 or 1 as `a` is below, equal to or above `b`; nullopt when either is NaN or not
// a number. Exact when both are integers.
std::optional<int> compare_numbers(const YamlValue& a, const YamlValue& b);
// The schema a "$ref" names inside `root`, or nullptr.
const YamlValue* resolve_schema_ref(const YamlValue& root, std::string_view reference);
// A double as messages show it: shortest round-trip digits, never an exponent.
std::string schema_number_text(double d);
// A number of the schema as messages show it: integers in full, floats as above.
std::string schema_value_text(const YamlValue& v);

}  // namespace corvane::schema
