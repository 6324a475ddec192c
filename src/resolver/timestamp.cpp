// YAML 1.1 timestamps: a strict left-to-right reading of the date, optional time,
// fraction and zone, and the canonical text the writers emit.
#include "resolver/timestamp.hpp"

#include <charconv>

#include "resolver/digits.hpp"
#include "resolver/tags.hpp"

namespace corvane::resolver {

namespace {

bool is_blank(char c) noexcept { return c == ' ' || c == '\t'; }

// A read position over the text. Each reader moves `i` only when it succeeds, and every byte is
// bounds-checked first, so a failed read never reaches past the end.
struct Cursor {
    std::string_view s;
    std::size_t i = 0;
    bool at_end() const noexcept { return i >= s.size(); }
    bool peek_digit(std::size_t ahead = 0) const noexcept { return i + ahead < s.size() && is_digit(s[i + ahead]); }
    bool take(char c) noexcept {
        if (i < s.size() && s[i] == c) return ++i, true;
        return false;
    }
    // One digit, or two when the next is a digit too; `count` tells how many were read.
    bool one_or_two(std::uint32_t& value, int& count) noexcept {
        // Reads greedily: "7" gives 7 with count 1 and "12" gives 12 with count 2. A third digit
        // is left for the caller, whose next separator test then fails.
        if (!peek_digit()) return false;
        value = static_cast<std::uint32_t>(s[i++] - '0');
        count = 1;
        if (peek_digit()) {
            value = value * 10 + static_cast<std::uint32_t>(s[i++] - '0');
            count = 2;
        }
        return true;
    }
    bool exactly_two(std::uint32_t& value) noexcept {
        // Both digits must be present, so minutes and seconds are always two digits: "01:2:03" is
        // refused.
        if (!peek_digit() || !peek_digit(1)) return false;
        value = static_cast<std::uint32_t>((s[i] - '0') * 10 + (s[i + 1] - '0'));
        i += 2;
        return true;
    }
    void skip_blanks() noexcept {
        while (i < s.size() && is_blank(s[i])) ++i;
    }
};

// Writes `v` modulo 100 as two digits: 7 becomes "07", and 123 becomes "23".
void two_digits(std::string& out, unsigned v) {
    out.push_back(static_cast<char>('0' + v / 10 % 10));
    out.push_back(static_cast<char>('0' + v % 10));
}

}  // namespace

bool is_valid_date(std::int32_t year, std::uint32_t month, std::uint32_t day) noexcept {
    // Years 1 to 9999 only. Under the Gregorian leap rule below, 2000 has a 29 February and 1900
    // does not.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    static constexpr std::uint8_t lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    std::uint32_t length = lengths[month - 1];
    if (month == 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) length = 29;
    return day <= length;
}

std::optional<TimestampValue> parse_timestamp(std::string_view text, TimestampRules rules) noexcept {
    const bool pyyaml = rules != TimestampRules::Yaml11;
    Cursor c{text};
    // Texts of fewer than five bytes cannot hold the four-digit year and its dash.
    if (text.size() < 5) return std::nullopt;
    std::int32_t year = 0;
    // The year is exactly four digits, so "12345-01-01" fails at the dash test.
    for (int k = 0; k < 4; ++k) {
        if (!c.peek_digit()) return std::nullopt;
        year = year * 10 + (text[c.i++] - '0');
    }
    if (!c.take('-')) return std::nullopt;
    std::uint32_t month = 0, day = 0;
    int month_digits = 0, day_digits = 0;
    if (!c.one_or_two(month, month_digits)) return std::nullopt;
    if (!c.take('-')) return std::nullopt;
    if (!c.one_or_two(day, day_digits)) return std::nullopt;
    if (c.at_end()) {
        // A date alone needs a two-digit month and day, except under the tagged PyYAML rules:
        // "2001-1-1" is a date only for !!timestamp in the compatible mode.
        bool short_ok = rules == TimestampRules::PyyamlTagged || (month_digits == 2 && day_digits == 2);
        if (short_ok && is_valid_date(year, month, day))
            return TimestampValue::date(year, static_cast<std::uint8_t>(month), static_cast<std::uint8_t>(day));
        return std::nullopt;
    }
    // Date and time are joined by "T", "t" or a run of blanks. `text[c.i]` is in range because the
    // end was handled just above.
    if (!c.take('T') && !c.take('t')) {
        if (!is_blank(text[c.i])) return std::nullopt;
        c.skip_blanks();
    }
    std::uint32_t hour = 0, minute = 0, second = 0;
    int hour_digits = 0;
    if (!c.one_or_two(hour, hour_digits) || !c.take(':') || !c.exactly_two(minute) || !c.take(':') ||
        !c.exactly_two(second))
        return std::nullopt;
    std::uint32_t microsecond = 0;
    // Only the first six fraction digits are kept, without rounding, and shorter fractions are
    // scaled up: ".5" gives 500000 and ".1234567" gives 123456. A "." with no digits gives 0.
    if (c.take('.')) {
        int kept = 0;
        while (c.peek_digit()) {
            if (kept < 6) microsecond = microsecond * 10 + static_cast<std::uint32_t>(text[c.i] - '0'), ++kept;
            ++c.i;
        }
        for (; kept < 6; ++kept) microsecond *= 10;
    }
    std::optional<std::int32_t> offset;
    std::size_t before_blanks = c.i;
    c.skip_blanks();
    // Under both PyYAML rule sets, blanks after the time that run to the end refuse the text.
    // Blanks before a zone are accepted by every rule set.
    if (pyyaml && c.at_end() && c.i != before_blanks) return std::nullopt;
    if (!c.at_end()) {
        if (c.take('Z') || (!pyyaml && c.take('z'))) {
            offset = 0;
        } else if (text[c.i] == '+' || text[c.i] == '-') {
            bool negative = text[c.i++] == '-';
            std::uint32_t hours = 0, minutes = 0;
            int hour_count = 0;
            // Offset hours take one or two digits, with an optional ":MM": "+5" gives 300 and
            // "-05:30" gives -330. A colon not followed by two digits refuses the text.
            if (!c.one_or_two(hours, hour_count)) return std::nullopt;
            if (c.take(':') && !c.exactly_two(minutes)) return std::nullopt;
            auto total = static_cast<std::int32_t>(hours * 60 + minutes);
            offset = negative ? -total : total;
        } else {
            return std::nullopt;
        }
        // Only the YAML 1.1 rules allow blanks after the zone.
        if (!pyyaml) c.skip_blanks();
        if (!c.at_end()) return std::nullopt;
    }
    // Ranges are checked only after the whole shape has been read, so "2001-02-30" and "25:00:00"
    // are refused here.
    if (!is_valid_date(year, month, day) || hour > 23 || minute > 59 || second > 59) return std::nullopt;
    // 1439 minutes is 23:59, so "+24" (1440) is refused.
    if (offset && (*offset > 1439 || *offset < -1439)) return std::nullopt;
    return TimestampValue::date_time(year, static_cast<std::uint8_t>(month), static_cast<std::uint8_t>(day),
                                     static_cast<std::uint8_t>(hour), static_cast<std::uint8_t>(minute),
                                     static_cast<std::uint8_t>(second), microsecond, offset);
}

void format_timestamp(std::string& out, const TimestampValue& value) {
    char buf[16];
    // The sign is written before the zero padding, so year 42 gives "0042" and year -42 gives
    // "-0042".
    auto r = std::to_chars(buf, buf + sizeof buf, value.year < 0 ? -value.year : value.year);
    if (value.year < 0) out.push_back('-');
    for (auto len = r.ptr - buf; len < 4; ++len) out.push_back('0');
    out.append(buf, r.ptr);
    out.push_back('-');
    two_digits(out, value.month);
    out.push_back('-');
    two_digits(out, value.day);
    if (value.is_date()) return;
    out.push_back('T');
    two_digits(out, value.hour);
    out.push_back(':');
    two_digits(out, value.minute);
    out.push_back(':');
    two_digits(out, value.second);
    // A zero fraction is omitted. Any other fraction is padded to six digits: 500 gives ".000500".
    if (value.microsecond != 0) {
        out.push_back('.');
        auto f = std::to_chars(buf, buf + sizeof buf, value.microsecond);
        for (auto len = f.ptr - buf; len < 6; ++len) push_zero_digit(out);
        out.append(buf, f.ptr);
    }
    // A zone is written as ±HH:MM, so "Z" comes back as "+00:00". A text that named no zone gets
    // no suffix.
    if (value.offset_minutes) {
        std::int32_t off = *value.offset_minutes;
        out.push_back(off < 0 ? '-' : '+');
        auto magnitude = static_cast<unsigned>(off < 0 ? -off : off);
        two_digits(out, magnitude / 60);
        out.push_back(':');
        two_digits(out, magnitude % 60);
    }
}

std::string format_timestamp(const TimestampValue& value) {
    std::string out;
    // 32 bytes fit the longest text that parsing yields, "9999-12-31T23:59:59.999999+23:59".
    out.reserve(32);
    format_timestamp(out, value);
    return out;
}

std::optional<TimestampValue> string_timestamp(ResolveMode mode, bool implicit_dates, std::string_view text,
                                               ScalarStyle style, OptionalTag tag) noexcept {
    const bool compat = mode == ResolveMode::Yaml11Compat;
    // PyYAML reads a scalar under the non-specific tag as if it were plain.
    const bool implicit = !tag || (compat && is_non_specific_tag(*tag));
    // An untagged quoted scalar never gets the implicit reading. In the compatible mode, a
    // "!"-tagged scalar gets it whatever its style.
    if (implicit_dates && implicit && (style == ScalarStyle::Plain || tag)) {
        auto rules = compat ? TimestampRules::PyyamlImplicit : TimestampRules::Yaml11;
        if (auto t = parse_timestamp(text, rules)) return t;
    }
    // Reached when the implicit reading was skipped or failed. Only an explicit !!timestamp in the
    // compatible mode reaches the tagged spellings.
    if (compat && tag && is_timestamp_tag(*tag)) return parse_timestamp(text, TimestampRules::PyyamlTagged);
    return std::nullopt;
}

}  // namespace corvane::resolver
