#include "store/timestamp.hpp"

#include "store/span.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "text/utf8.hpp"

namespace pendulite {
namespace {

// An instant as whole seconds since the epoch plus nanoseconds in [0, 1e9).
struct Instant {
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;
};

// Howard Hinnant's days-from-civil, proleptic Gregorian, valid far beyond the years we write.
constexpr std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

constexpr Civil civil_from_days(std::int64_t z) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2 ? 1 : 0), m, d};
}

constexpr bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

constexpr unsigned days_in_month(std::int64_t y, unsigned m) {
  constexpr unsigned kTable[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kTable[m - 1];
}

class Cursor {
public:
  explicit Cursor(std::string_view text) : text_(text) {}
  bool digits(std::size_t count, unsigned& out) {
    if (text_.size() - pos_ < count) return false;
    unsigned value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned>(c - '0');
    }
    pos_ += count;
    out = value;
    return true;
  }
  bool literal(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  [[nodiscard]] char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  void advance() { ++pos_; }
  [[nodiscard]] bool at_end() const { return pos_ == text_.size(); }

private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// RFC 3339 date-time: "T", "t" or a space between date and time; "Z", "z" or ±hh:mm; a leap
// second (":60") is refused, as the common parsers do.
std::optional<Instant> parse_rfc3339(std::string_view text) {
  Cursor in(text);
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!in.digits(4, year) || !in.literal('-') || !in.digits(2, month) || !in.literal('-') || !in.digits(2, day)) {
    return std::nullopt;
  }
  if (!(in.literal('T') || in.literal('t') || in.literal(' '))) return std::nullopt;
  if (!in.digits(2, hour) || !in.literal(':') || !in.digits(2, minute) || !in.literal(':') || !in.digits(2, second)) {
    return std::nullopt;
  }
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) return std::nullopt;
  if (hour > 23 || minute > 59 || second > 59) return std::nullopt;

  std::int32_t nanos = 0;
  if (in.literal('.')) {
    int count = 0;
    while (in.peek() >= '0' && in.peek() <= '9') {
      if (count < 9) nanos = nanos * 10 + (in.peek() - '0');
      ++count;
      in.advance();
    }
    if (count == 0) return std::nullopt;
    for (int i = count; i < 9; ++i) nanos *= 10;
  }

  std::int64_t offset_seconds = 0;
  if (in.literal('Z') || in.literal('z')) {
    offset_seconds = 0;
  } else if (in.peek() == '+' || in.peek() == '-') {
    const bool negative = in.peek() == '-';
    in.advance();
    unsigned oh = 0, om = 0;
    if (!in.digits(2, oh) || !in.literal(':') || !in.digits(2, om) || oh > 23 || om > 59) return std::nullopt;
    offset_seconds = (static_cast<std::int64_t>(oh) * 60 + om) * 60 * (negative ? -1 : 1);
  } else {
    return std::nullopt;
  }
  if (!in.at_end()) return std::nullopt;

  const std::int64_t days = days_from_civil(year, month, day);
  const std::int64_t local = days * 86400 + hour * 3600 + minute * 60 + second;
  return Instant{local - offset_seconds, nanos};
}

// Writes an instant with a whole number of milliseconds by the timestamp rules; nothing outside
// the years 0000 to 9999.
std::optional<std::string> write_instant(std::int64_t seconds, unsigned millis) {
  std::int64_t days = seconds / 86400;
  std::int64_t rem = seconds % 86400;
  if (rem < 0) {
    rem += 86400;
    days -= 1;
  }
  const Civil date = civil_from_days(days);
  if (date.year < 0 || date.year > 9999) return std::nullopt;
  char buffer[40];
  const int hh = static_cast<int>(rem / 3600), mm = static_cast<int>(rem / 60 % 60), ss = static_cast<int>(rem % 60);
  int n = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(date.year), date.month,
                        date.day, hh, mm, ss);
  std::string out(buffer, static_cast<std::size_t>(n));
  if (millis == 0) {
    out += ".000Z";
    return out;
  }
  const char fraction[] = {'.', static_cast<char>('0' + millis / 100 % 10), static_cast<char>('0' + millis / 10 % 10),
                           static_cast<char>('0' + millis % 10)};
  std::string_view digits(fraction, sizeof fraction);
  while (digits.back() == '0') digits.remove_suffix(1);
  out += digits;
  out += 'Z';
  return out;
}

std::int64_t to_signed_ms(const Instant& instant) {
  // Nanoseconds of far-off years do not fit 64 bits, so the truncation toward zero is done on
  // seconds and the fraction separately.
  if (instant.seconds >= 0) return instant.seconds * 1000 + instant.nanos / 1'000'000;
  if (instant.nanos == 0) return instant.seconds * 1000;
  const std::int64_t whole = -instant.seconds - 1;
  return -(whole * 1000 + (1'000'000'000 - instant.nanos) / 1'000'000);
}

}  // namespace

std::string format_timestamp(std::uint64_t ms) {
  if (ms >= kYear10000Ms) return kEpochTimestamp;
  const auto seconds = static_cast<std::int64_t>(ms / 1000);
  return write_instant(seconds, static_cast<unsigned>(ms % 1000)).value_or(kEpochTimestamp);
}

std::string now_timestamp(const Clock& clock) {
  const std::int64_t ms = clock.wall_ms();
  return format_timestamp(ms < 0 ? 0 : static_cast<std::uint64_t>(ms));
}

std::optional<std::int64_t> parse_timestamp_ms_signed(std::string_view text) {
  const auto instant = parse_rfc3339(trim_white_space(text));
  if (!instant) return std::nullopt;
  return to_signed_ms(*instant);
}

std::optional<std::uint64_t> parse_timestamp_ms(std::string_view text) {
  const auto ms = parse_timestamp_ms_signed(text);
  if (!ms) return std::nullopt;
  return *ms < 0 ? 0 : static_cast<std::uint64_t>(*ms);
}

bool timestamp_after(std::string_view later, std::string_view earlier) {
  const auto a = parse_rfc3339(later);
  const auto b = parse_rfc3339(earlier);
  if (!a || !b) return later.compare(earlier) > 0;
  return a->seconds != b->seconds ? a->seconds > b->seconds : a->nanos > b->nanos;
}

std::string_view date_part(std::string_view text) {
  const bool boundary = text.size() > 10 && (static_cast<unsigned char>(text[10]) & 0xC0) != 0x80;
  return boundary ? text.substr(0, 10) : text;
}

std::pair<std::string, std::string> day_bounds(std::string_view text) {
  const std::string date(date_part(text));
  std::string start = date + "T00:00:00.000Z";
  std::optional<std::string> next;
  if (const auto instant = parse_rfc3339(start)) {
    const Civil civil = civil_from_days(instant->seconds / 86400);
    // The last day we can write has no successor; it stays where it is.
    const bool last_day = civil.year == 9999 && civil.month == 12 && civil.day == 31;
    next = write_instant(instant->seconds + (last_day ? 0 : 86400), 0);
  }
  return {std::move(start), next.value_or(date + "T23:59:59.999Z")};
}

std::optional<std::string> days_before(std::string_view text, std::int64_t days) {
  std::int64_t shift = 0;
  if (__builtin_mul_overflow(days, std::int64_t{86400}, &shift)) {
    std::fputs("pendulite: fatal internal error: day count out of range\n", stderr);
    std::abort();
  }
  const auto instant = parse_rfc3339(text);
  if (!instant) return std::nullopt;
  std::int64_t seconds = 0;
  if (__builtin_sub_overflow(instant->seconds, shift, &seconds)) {
    // Clamped at the far ends of the arithmetic, which no year 0000-9999 reaches: nothing to write.
    return std::nullopt;
  }
  return write_instant(seconds, static_cast<unsigned>(instant->nanos / 1'000'000));
}

}  // namespace pendulite
