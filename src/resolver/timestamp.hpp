// YAML 1.1 timestamps: recognising them in plain scalars and writing the one
// canonical text of a timestamp, which the writers and the key texts use.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "resolver/resolve.hpp"

namespace corvane::resolver {

enum class TimestampKind : std::uint8_t { DateTime = 0, Date = 1 };

// A YAML 1.1 timestamp: a calendar date, or a date and time with an optional fixed
// offset east of UTC. For a `Date` the time fields are zero and there is no offset.
struct TimestampValue {
    TimestampKind kind = TimestampKind::Date;
    std::uint8_t month = 1;
    std::uint8_t day = 1;
    std::uint8_t hour = 0;
    std::uint8_t minute = 0;
    std::uint8_t second = 0;
    std::int32_t year = 1;
    std::uint32_t microsecond = 0;               // 0 to 999999
    std::optional<std::int32_t> offset_minutes;  // absent: the text named no zone

    static TimestampValue date(std::int32_t year, std::uint8_t month, std::uint8_t day) noexcept {
        TimestampValue t;
        t.kind = TimestampKind::Date;
        t.year = year;
        t.month = month;
        t.day = day;
        return t;
    }
    static TimestampValue date_time(std::int32_t year, std::uint8_t month, std::uint8_t day, std::uint8_t hour,
                                    std::uint8_t minute, std::uint8_t second, std::uint32_t microsecond,
                                    std::optional<std::int32_t> offset_minutes) noexcept {
        TimestampValue t;
        t.kind = TimestampKind::DateTime;
        t.year = year;
        t.month = month;
        t.day = day;
        t.hour = hour;
        t.minute = minute;
        t.second = second;
        t.microsecond = microsecond;
        t.offset_minutes = offset_minutes;
        return t;
    }
    bool is_date() const noexcept { return kind == TimestampKind::Date; }
    friend bool operator==(const TimestampValue&, const TimestampValue&) = default;
};

// Which spellings a reading accepts. `Yaml11`: the YAML 1.1 timestamp type, with "t",
// "z" and trailing blanks. PyYAML's untagged reading takes "t" but only an upper-case
// "Z" and no trailing blanks; its !!timestamp reading also takes a date alone with
// one-digit month or day.
enum class TimestampRules : std::uint8_t { Yaml11, PyyamlImplicit, PyyamlTagged };

std::optional<TimestampValue> parse_timestamp(std::string_view text,
                                              TimestampRules rules = TimestampRules::Yaml11) noexcept;
// The timestamp a scalar the rules took for a string means, or nothing. `implicit_dates`:
// the reading takes untagged timestamps (spelled as the rule set spells them); the
// compatible mode also reads "!"-tagged scalars as untagged and "!!timestamp" by its
// constructor's spellings. Every road asks here.
std::optional<TimestampValue> string_timestamp(ResolveMode mode, bool implicit_dates, std::string_view text,
                                               ScalarStyle style, OptionalTag tag) noexcept;
bool is_valid_date(std::int32_t year, std::uint32_t month, std::uint32_t day) noexcept;
std::string format_timestamp(const TimestampValue& value);
void format_timestamp(std::string& out, const TimestampValue& value);
inline void push_zero_digit(std::string& buffer) { buffer.push_back('0'); }

}  // namespace corvane::resolver
