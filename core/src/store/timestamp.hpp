#pragma once
// Timestamp text: RFC 3339 in UTC with "Z" and 1 to 3 fraction digits (".000" on a whole second).
// Every writer of the activity store produces this one form, because the store compares it as bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/clock.hpp"

namespace pendulite {

inline constexpr std::uint64_t kYear10000Ms = 253'402'300'800'000ULL;
inline constexpr const char* kEpochTimestamp = "1970-01-01T00:00:00.000Z";

// Milliseconds since the epoch as timestamp text; the year 10000 or later gives the epoch text.
[[nodiscard]] std::string format_timestamp(std::uint64_t ms);
// The clock's wall time as timestamp text; a reading before the epoch counts as 0 ms.
[[nodiscard]] std::string now_timestamp(const Clock& clock);
// Any RFC 3339 text (any offset, any number of fraction digits, surrounding white space trimmed)
// to milliseconds since the epoch, truncated; before the epoch gives 0.
[[nodiscard]] std::optional<std::uint64_t> parse_timestamp_ms(std::string_view text);
// The same, keeping the sign of instants before the epoch.
[[nodiscard]] std::optional<std::int64_t> parse_timestamp_ms_signed(std::string_view text);
// The start of the text's UTC day and the start of the next day.
[[nodiscard]] std::pair<std::string, std::string> day_bounds(std::string_view text);
// The instant n days before the text's, as timestamp text; nothing when the text is not a
// timestamp or the result falls outside the years 0000 to 9999.
[[nodiscard]] std::optional<std::string> days_before(std::string_view text, std::int64_t days);

// The first ten bytes when they end on a character boundary, else the whole text: the UTC date
// of a timestamp text.
[[nodiscard]] std::string_view date_part(std::string_view text);

}  // namespace pendulite
