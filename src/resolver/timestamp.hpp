// YAML 1.1 timestamps: recognising them in plain scalars and writing the one
// canonical text of a timestamp, which the writers and the key texts use.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "decode/value.hpp"

namespace corvane::resolver {

using decode::TimestampValue;

std::optional<TimestampValue> parse_timestamp(std::string_view text) noexcept;
bool is_valid_date(std::int32_t year, std::uint32_t month, std::uint32_t day) noexcept;
std::string format_timestamp(const TimestampValue& value);
void format_timestamp(std::string& out, const TimestampValue& value);
inline void push_zero_digit(std::string& buffer) { buffer.push_back('0'); }

}  // namespace corvane::resolver
