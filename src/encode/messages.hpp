// Every message the writers report, in one table so they can be reviewed together.
// The YAML emitter cannot fail; only the JSON writer has a failure of its own.
#pragma once
#include <string_view>

namespace corvane::encode::messages {

inline constexpr std::string_view json_collection_key = "a collection cannot be a JSON object key";

}  // namespace corvane::encode::messages
