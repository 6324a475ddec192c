// Every message a schema check can report, in one table, with "{}" where the check
// fills in a value. Keeping them together lets them be reviewed at a glance and
// keeps the texts users match on from drifting between checks.
#pragma once
#include <string_view>

#include "roundtrip/messages.hpp"

namespace corvane::schema::messages {

inline constexpr std::string_view schema_false = "value is not allowed (schema is false)";
inline constexpr std::string_view ref_too_deep = "schema $ref nesting too deep (cyclic reference?)";
// The walk went past the work budget (see limits): nothing after that point was checked.
inline constexpr std::string_view work_budget =
    "schema check goes past its work budget of {} steps for this document (a fan-out of $ref or combinators?)";
inline constexpr std::string_view ref_cycle = "schema $ref '{}' refers back to itself without reaching a value";
inline constexpr std::string_view ref_unresolvable = "unresolvable schema $ref '{}'";
inline constexpr std::string_view type_mismatch = "expected type {}, found {}";
inline constexpr std::string_view not_in_enum = "value is not one of the allowed enum values";
inline constexpr std::string_view not_const = "value does not equal the required const";
inline constexpr std::string_view below_minimum = "value {} is less than minimum {}";
inline constexpr std::string_view above_maximum = "value {} is greater than maximum {}";
inline constexpr std::string_view not_above_exclusive_minimum = "value {} is not greater than {}";
inline constexpr std::string_view not_below_exclusive_maximum = "value {} is not less than {}";
inline constexpr std::string_view not_multiple = "value {} is not a multiple of {}";
inline constexpr std::string_view too_short = "string is shorter than minLength {}";
inline constexpr std::string_view too_long = "string is longer than maxLength {}";
inline constexpr std::string_view invalid_pattern = "schema has an invalid regex pattern /{}/";
inline constexpr std::string_view pattern_mismatch = "string does not match pattern /{}/";
inline constexpr std::string_view missing_required = "missing required property '{}'";
inline constexpr std::string_view additional_property = "additional property '{}' is not allowed";
inline constexpr std::string_view too_few_properties = "object has fewer than minProperties {}";
inline constexpr std::string_view too_many_properties = "object has more than maxProperties {}";
inline constexpr std::string_view missing_dependency = "property '{}' requires '{}' to also be present";
inline constexpr std::string_view too_few_items = "array has fewer than minItems {}";
inline constexpr std::string_view too_many_items = "array has more than maxItems {}";
inline constexpr std::string_view additional_item = "array has more items than the {} allowed";
inline constexpr std::string_view items_not_unique = "array items are not unique";
inline constexpr std::string_view nothing_contained = "no array item matches the 'contains' schema";
inline constexpr std::string_view no_any_of = "value does not match any of the anyOf schemas";
inline constexpr std::string_view one_of_count = "value matches {} of the oneOf schemas (exactly one required)";
inline constexpr std::string_view matches_not = "value must not match the 'not' schema";

// The document cannot be read as the load returns it within the bounds of the check.
inline constexpr std::string_view alias_budget =
    "aliases expand to more than {} nodes, more than the schema check reads";
inline constexpr std::string_view alias_too_deep = "aliases nest more than {} deep, more than the schema check reads";

// What stands in a message for a key or value that came from a secret: the same as
// in the tree passes' messages.
inline constexpr std::string_view secret_placeholder = roundtrip::messages::secret_placeholder;

// What the module raises for the first violation: message, data path, 1-based line and column.
inline constexpr std::string_view validation_failed = "schema validation failed: {} at {} (line {}, column {})";
// The same for a position inside a file other than the main text.
inline constexpr std::string_view validation_failed_in_file =
    "schema validation failed: {} at {} (line {}, column {}) in {}";

}  // namespace corvane::schema::messages
