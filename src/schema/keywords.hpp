// The schema keywords: one node of the prepared tree checked against one schema
// value, every broken rule appended as a violation. Nothing here raises or stops
// early; the order in which checks append is what callers report, so it is fixed.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decode/value.hpp"
#include "roundtrip/node.hpp"
#include "schema/violation.hpp"

namespace corvane::schema {

using decode::YamlValue;
using roundtrip::YamlNode;

// The data path of a node, kept as a chain of stack records while walking and turned
// into text ("$", "$.servers[2].port") only when a violation needs it.
struct DataPath {
    enum class Kind : std::uint8_t { Root, Member, Item };
    const DataPath* parent = nullptr;
    Kind kind = Kind::Root;
    std::string_view key;   // Member: the key text as read
    std::size_t index = 0;  // Item

    static DataPath root() noexcept { return {}; }
    DataPath member(std::string_view k) const noexcept { return {this, Kind::Member, k, 0}; }
    DataPath item(std::size_t i) const noexcept { return {this, Kind::Item, {}, i}; }
    std::string text() const;
};

// What every step of one validation shares: the schema "$ref" resolves against, the
// budget of references for the whole walk, the rule set of scalars, and caches of
// what is read from schema values (their keywords, their compiled patterns).
class ValidationState {
public:
    ValidationState(const YamlValue& root_schema, bool yaml11);
    ~ValidationState();
    ValidationState(const ValidationState&) = delete;
    ValidationState& operator=(const ValidationState&) = delete;

    const YamlValue& root_schema;
    std::uint64_t ref_budget;
    bool yaml11;

    struct Caches;
    Caches& caches() noexcept { return *caches_; }

private:
    std::unique_ptr<Caches> caches_;
};

// One step's view: the shared state, and the "$ref" hops taken at the current node.
struct SchemaContext {
    ValidationState* state;
    std::uint32_t ref_depth = 0;
};

using ViolationList = std::vector<SchemaViolation>;

void validate_node(const YamlNode& node, const YamlValue& schema, const DataPath& path, const SchemaContext& context,
                   ViolationList& out);

// Helpers the checks are made of, open for tests.
std::string_view json_type_name(const YamlValue& v) noexcept;
bool schema_type_matches(std::string_view type_name, const YamlValue& v) noexcept;
std::optional<double> schema_number(const YamlValue& v);
std::optional<__int128> schema_integer(const YamlValue& v);
bool schema_values_equal(const YamlValue& a, const YamlValue& b);
// The schema a "$ref" names inside `root`, or nullptr.
const YamlValue* resolve_schema_ref(const YamlValue& root, std::string_view reference);
// A double as messages show it: shortest round-trip digits, never an exponent.
std::string schema_number_text(double d);

}  // namespace corvane::schema
