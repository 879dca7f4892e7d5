/*
 * Tests conversion between milliseconds since the Unix epoch and RFC 3339 text. It covers
 * formatting, parsing in a signed and an unsigned form, UTC day bounds, shifting by whole days and
 * ordering by instant. Formatting writes the shortest fraction of one to three digits, or .000
 * when the fraction is zero. It falls back to kEpochTimestamp for anything it cannot write, such
 * as a year past 9999 or a clock reading before 1970. Parsing accepts offsets, lower-case t and z,
 * a space for T and surrounding Unicode white space, and refuses impossible dates, leap seconds,
 * missing zones and anything trailing.
 */
#include "store/timestamp.hpp"

#include <array>
#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

#include "fake/fake_clock.hpp"
#include "store/span.hpp"

namespace pendulite {
namespace {

TEST(FormatTimestamp, WritesOneToThreeFractionDigitsOrDotZeroZeroZero) {
  // 1500 ms is one second and 500 ms; the fraction 500 drops its trailing zeros and is written as
  // .5, while 1001 keeps all three digits as .001.
  const std::array<std::pair<std::uint64_t, const char*>, 8> cases{{
      {0, "1970-01-01T00:00:00.000Z"},
      {1500, "1970-01-01T00:00:01.5Z"},
      {1230, "1970-01-01T00:00:01.23Z"},
      {1001, "1970-01-01T00:00:01.001Z"},
      {1714557607500, "2024-05-01T10:00:07.5Z"},
      {951782400000, "2000-02-29T00:00:00.000Z"},
      {253402300799999, "9999-12-31T23:59:59.999Z"},
      // The year 10000 cannot be written: the epoch text stands in for it.
      {253402300800000, "1970-01-01T00:00:00.000Z"},
  }};
  for (const auto& [ms, text] : cases) {
    SCOPED_TRACE(ms);
    EXPECT_EQ(format_timestamp(ms), text);
  }
  // The largest value is far past year 9999, so it falls back like the year-10000 case.
  EXPECT_EQ(format_timestamp(UINT64_MAX), kEpochTimestamp);
}

TEST(FormatTimestamp, RoundTripsThroughTheParser) {
  for (std::uint64_t ms : {0ULL, 1ULL, 999ULL, 86'399'999ULL, 1'714'557'607'520ULL, 253'402'300'799'999ULL}) {
    SCOPED_TRACE(ms);
    // Every value must parse back to itself despite its shortened fraction, including the last
    // writable millisecond of year 9999.
    EXPECT_EQ(parse_timestamp_ms(format_timestamp(ms)), ms);
  }
  const auto now = now_timestamp(SystemClock{});
  EXPECT_TRUE(parse_timestamp_ms(now).has_value()) << now;
  // Any clock's reading, the one before the epoch counting as the epoch.
  EXPECT_EQ(now_timestamp(FakeClock{1'714'557'607'520}), "2024-05-01T10:00:07.52Z");
  // A reading of -5 ms lies before the epoch, so it is written as the epoch text.
  EXPECT_EQ(now_timestamp(FakeClock{-5}), kEpochTimestamp);
}

TEST(ParseTimestamp, AcceptsRfc3339AndRefusesEverythingElse) {
  // This is the reference instant that each equivalent spelling below must parse to.
  const auto ten = *parse_timestamp_ms("2024-05-01T10:00:00.000Z");
  struct Case {
    const char* text;
    std::optional<std::int64_t> ms;
  };
  // With -04:30 the local time is 4 h 30 min behind UTC, so 05:30 local is 10:00 UTC; the +02:00
  // case subtracts two hours in the same way, turning 12:00 into 10:00.
  const std::array<Case, 24> cases{{
      {" 2024-05-01T12:00:00+02:00 \n", static_cast<std::int64_t>(ten)},
      {"\xE2\x80\x83"
       "2024-05-01T10:00:00Z\xC2\xA0",
       static_cast<std::int64_t>(ten)},  // Unicode white space
      {"2024-05-01T05:30:00-04:30", static_cast<std::int64_t>(ten)},
      {"2024-05-01t10:00:00z", static_cast<std::int64_t>(ten)},
      {"2024-05-01 10:00:00Z", static_cast<std::int64_t>(ten)},
      // Digits past the millisecond are truncated, however many there are.
      {"2024-05-01T10:00:00.123999999999Z", static_cast<std::int64_t>(ten) + 123},
      {"1969-12-31T23:59:59Z", -1000},
      {"1969-12-31T23:59:59.9995Z", 0},  // -0.5 ms, truncated toward zero
      {"1969-12-31T23:59:59.998Z", -2},
      {"0000-01-01T00:00:00Z", -62167219200000},
      {"2024-02-29T00:00:00Z", 1709164800000},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2024-04-31T00:00:00Z", std::nullopt},
      {"2024-05-01T23:59:60Z", std::nullopt},  // leap second
      {"2024-05-01T24:00:00Z", std::nullopt},
      {"2024-05-01T10:00:00", std::nullopt},
      {"2024-05-01T10:00:00.Z", std::nullopt},
      {"2024-05-01T10:00:00+0200", std::nullopt},
      {"2024-05-01T10:00:00+24:00", std::nullopt},
      {"2024-5-01T10:00:00Z", std::nullopt},
      {"2024-05-01", std::nullopt},
      {"2024-05-01T10:00:00Zjunk", std::nullopt},
      {"", std::nullopt},
      {"not a timestamp", std::nullopt},
  }};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The signed form reports every refusal as nullopt and returns negative counts for instants
    // before 1970.
    EXPECT_EQ(parse_timestamp_ms_signed(c.text), c.ms);
  }
  // The unsigned form reads this pre-epoch instant, which is -1000 in the signed form, as 0.
  EXPECT_EQ(parse_timestamp_ms("1969-12-31T23:59:59Z"), 0U);
  EXPECT_EQ(parse_timestamp_ms("no"), std::nullopt);
}

TEST(DayBounds, GivesTheUtcDayAndFallsBackOnDatesThatAreNotDates) {
  struct Case {
    const char* text;
    const char* start;
    const char* next;
  };
  // For a real date the pair is that midnight and the next one. For a date part that does not
  // parse, it falls back to the date text with 00:00:00.000 and 23:59:59.999 appended. At
  // 9999-12-31 the next midnight would fall in year 10000, and the expected next equals the start.
  const std::array<Case, 5> cases{{
      {"2024-12-31T23:59:59.999Z", "2024-12-31T00:00:00.000Z", "2025-01-01T00:00:00.000Z"},
      {"2024-02-28T23:30:00.000Z", "2024-02-28T00:00:00.000Z", "2024-02-29T00:00:00.000Z"},
      {"2024-02-30", "2024-02-30T00:00:00.000Z", "2024-02-30T23:59:59.999Z"},
      {"9999-12-31T10:00:00.000Z", "9999-12-31T00:00:00.000Z", "9999-12-31T00:00:00.000Z"},
      // The eleventh byte is inside a character: the whole text is the date part.
      {"2024-05-0\xC3\xA9xx", "2024-05-0\xC3\xA9xxT00:00:00.000Z", "2024-05-0\xC3\xA9xxT23:59:59.999Z"},
  }};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The first eleven bytes of the text are taken as the date part unless the eleventh byte falls
    // inside a character, as in the last case.
    const auto [start, next] = day_bounds(c.text);
    EXPECT_EQ(start, c.start);
    EXPECT_EQ(next, c.next);
  }
}

TEST(DaysBefore, SubtractsWholeDaysAndWritesUtc) {
  // 180 days before 2024-05-01 is 2023-11-03, since the days are 27 left in November, then 31, 31,
  // 29, 31 and 30, then 1. The .5 fraction is kept, and the offset input on the next line comes
  // out rewritten in UTC.
  EXPECT_EQ(days_before("2024-05-01T10:00:07.5Z", 180), "2023-11-03T10:00:07.5Z");
  EXPECT_EQ(days_before("2024-05-01T12:00:00+02:00", 1), "2024-04-30T10:00:00.000Z");
  EXPECT_EQ(days_before("2024-05-01T10:00:00Z", -1), "2024-05-02T10:00:00.000Z");
  // Results outside years 0000 to 9999 give nullopt, as does a day count that still fits in 64-bit
  // seconds but lands far out of range.
  EXPECT_EQ(days_before("0000-01-01T00:00:00Z", 1), std::nullopt);
  EXPECT_EQ(days_before("9999-12-31T00:00:00Z", -1), std::nullopt);
  EXPECT_EQ(days_before("2024-05-01T10:00:00Z", INT64_MAX / 86400), std::nullopt);
  EXPECT_EQ(days_before("not a timestamp", 180), std::nullopt);
}

TEST(DaysBeforeDeathTest, ADayCountBeyondSixtyFourBitSecondsIsFatal) {
  // One more day makes days times 86400 exceed INT64_MAX, which ends the process with this message
  // instead of returning.
  EXPECT_DEATH((void)days_before("2024-05-01T10:00:00Z", INT64_MAX / 86400 + 1), "fatal internal error");
}

TEST(TimestampOrder, IsTheOrderOfTheInstantsNotOfTheTexts) {
  struct Case {
    const char* later;
    const char* earlier;
    bool after;
  };
  // The comparison is strict: equal instants, even when spelled .5 and .500, are not after one
  // another.
  const Case cases[] = {
      // Inside one second the bytes disagree with the clock: .5 is 500 ms, .52 is 520 ms.
      {"2024-05-01T10:00:07.52Z", "2024-05-01T10:00:07.5Z", true},
      {"2024-05-01T10:00:07.5Z", "2024-05-01T10:00:07.52Z", false},
      {"2024-05-01T10:00:33.114Z", "2024-05-01T10:00:33.1Z", true},
      {"2024-05-01T10:00:07.5Z", "2024-05-01T10:00:07.5Z", false},
      {"2024-05-01T10:00:07.5Z", "2024-05-01T10:00:07.500Z", false},
      {"2024-05-01T10:00:08.000Z", "2024-05-01T10:00:07.999Z", true},
      {"2024-05-01T12:00:00.001+02:00", "2024-05-01T10:00:00.000Z", true},
      // Texts that are no timestamps keep an order: their bytes.
      {"ab", "a", true},
      {"a", "ab", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.later) + " after " + c.earlier);
    EXPECT_EQ(timestamp_after(c.later, c.earlier), c.after);
  }
}

}  // namespace
}  // namespace pendulite
