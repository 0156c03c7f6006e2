/*
 * Tests platform::Date, which is a wall-clock reading made of year-to-second fields. Its
 * TotalSeconds counts wall seconds since 1904-01-01, and it converts to and from UTC instants
 * using the zone installed in the test platform. The tests switch fake zone rules with zone.Set
 * and set the clock through clock.utc. They then compare the results with Fields, which formats a
 * reading, and with Wall, which counts the same scale without any zone. ExpectSane checks that
 * every field is in range, and it runs after any step that could overflow. The cases cover gaps
 * and repeated hours, carrying setters, extreme Integer and double inputs, weekdays and leap
 * years.
 */
#include "platform/date.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <string>

#include "platform/civil.h"
#include "tests/support/test_platform.h"

namespace wendral {
namespace {

using platform::Date;

constexpr Integer kMin = std::numeric_limits<Integer>::min();
constexpr Integer kMax = std::numeric_limits<Integer>::max();
const testing::FakeTimeZone::Rules kUtc = testing::FixedOffset(0);
const testing::FakeTimeZone::Rules kBerlin = testing::EuropeanSummerTime();
const testing::FakeTimeZone::Rules kSydney = testing::SouthernSummerTime();

// The year is printed with %d and no padding, so negative and nine-digit years come out whole, as
// in "-178954947-04-01 00:00:00".
std::string Fields(const Date& date) {
  char text[64];
  std::snprintf(text, sizeof text, "%d-%02d-%02d %02d:%02d:%02d", date.Year(), date.Month(),
                date.Day(), date.Hour(), date.Minute(), date.Second());
  return text;
}

// Wall-clock seconds since 1904 of a reading given in range.
int64_t Wall(int64_t year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  return (platform::civil::DaysFromCivil(year, month, day) -
          platform::civil::DaysFromCivil(1904, 1, 1)) *
             86400 +
         hour * 3600 + minute * 60 + second;
}

// Every field stays within its range, and the fields name the wall reading.
void ExpectSane(const Date& date) {
  EXPECT_GE(date.Month(), 1);
  EXPECT_LE(date.Month(), 12);
  EXPECT_GE(date.Day(), 1);
  EXPECT_LE(date.Day(), 31);
  EXPECT_GE(date.Hour(), 0);
  EXPECT_LE(date.Hour(), 23);
  EXPECT_GE(date.Minute(), 0);
  EXPECT_LE(date.Minute(), 59);
  EXPECT_GE(date.Second(), 0);
  EXPECT_LE(date.Second(), 59);
  EXPECT_GE(date.DayOfWeek(), 1);
  EXPECT_LE(date.DayOfWeek(), 7);
  EXPECT_TRUE(std::isfinite(date.TotalSeconds()));
  if (date.Year() != kMin && date.Year() != kMax) {
    EXPECT_EQ(date.WallSeconds(), Wall(date.Year(), date.Month(), date.Day(), date.Hour(),
                                       date.Minute(), date.Second()));
  }
}

class DateTest : public testing::PlatformTest {};

// The same five values hold in all three zones, so TotalSeconds does not depend on the zone's
// offset. One second before 1904 gives -1.
TEST_F(DateTest, TotalSecondsCountsWallSecondsSince1904) {
  for (const auto* rules : {&kUtc, &kBerlin, &kSydney}) {
    zone.Set(*rules);
    EXPECT_EQ(Date::FromCivil(1904, 1, 1).TotalSeconds(), 0.0);
    EXPECT_EQ(Date::FromCivil(1903, 12, 31, 23, 59, 59).TotalSeconds(), -1.0);
    EXPECT_EQ(Date::FromCivil(1970, 1, 1).TotalSeconds(), 2082844800.0);
    EXPECT_EQ(Date::FromCivil(2001, 1, 1).TotalSeconds(), 3061152000.0);
    EXPECT_EQ(Date::FromCivil(2024, 2, 29, 12, 34, 56).TotalSeconds(), 3792054896.0);
  }
}

TEST_F(DateTest, NewDateReadsTheClockInTheSystemZone) {
  struct Case {
    const char* name;
    testing::FakeTimeZone::Rules rules;
    int64_t utc;
    const char* expected;
  };
  // Both instants are shared by all cases, and each expected reading applies that zone's offset.
  // Berlin is +2 in July and +1 in January, Sydney +10 and +11, New York -4 and -5, and Kolkata a
  // fixed +5:30.
  const int64_t summer = testing::UtcOf(2026, 7, 1, 12, 0);  // zone is UTC here
  const int64_t winter = testing::UtcOf(2026, 1, 15, 12, 0);
  const Case cases[] = {
      {"UTC", kUtc, summer, "2026-07-01 12:00:00"},
      {"Berlin", kBerlin, summer, "2026-07-01 14:00:00"},
      {"Berlin", kBerlin, winter, "2026-01-15 13:00:00"},
      {"Sydney", kSydney, summer, "2026-07-01 22:00:00"},
      {"Sydney", kSydney, winter, "2026-01-15 23:00:00"},
      {"New York", testing::UsSummerTime(), summer, "2026-07-01 08:00:00"},
      {"New York", testing::UsSummerTime(), winter, "2026-01-15 07:00:00"},
      {"Kolkata", testing::FixedOffset(5 * 3600 + 1800), summer, "2026-07-01 17:30:00"},
      // Before 1970 the clock is negative; the reading still floors.
      {"UTC", kUtc, -1, "1969-12-31 23:59:59"},
      // The last second before Berlin springs forward, and the first after.
      {"Berlin", kBerlin, 1774745999, "2026-03-29 01:59:59"},
      {"Berlin", kBerlin, 1774746000, "2026-03-29 03:00:00"},
  };
  // The clock read by Date() and the same instant passed to AtInstant must give the same fields.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.utc));
    zone.Set(c.rules);
    clock.utc = c.utc;
    EXPECT_EQ(Fields(Date()), c.expected);
    EXPECT_EQ(Fields(Date::AtInstant(c.utc)), c.expected);
  }
}

// Clock values at both ends of int64 must still give in-range fields rather than overflowing.
TEST_F(DateTest, NewDateTakesAnyClockReading) {
  zone.Set(kSydney);
  for (const int64_t utc : {std::numeric_limits<int64_t>::max(),
                            std::numeric_limits<int64_t>::min(), int64_t{1} << 62}) {
    SCOPED_TRACE(utc);
    clock.utc = utc;
    ExpectSane(Date());
  }
}

// 1,800,000,000 reads 09:00 in Berlin (+1) and 19:00 in Sydney (+11). In Berlin, 02:30 on 29 March
// falls in the skipped hour, so it counts the same as 03:30. Each zone.Set takes effect for the
// very next Date.
TEST_F(DateTest, ZoneChangeTakesEffectAtOnceWithinTheSecond) {
  zone.Set(kBerlin);
  clock.utc = 1'800'000'000;  // 2027-01-15 08:00:00 UTC
  EXPECT_EQ(Date().Hour(), 9);
  EXPECT_EQ(Date::FromCivil(2026, 3, 29, 2, 30).TotalSeconds(),
            Date::FromCivil(2026, 3, 29, 3, 30).TotalSeconds());

  zone.Set(kSydney);
  EXPECT_EQ(Date().Hour(), 19);
  // Sydney skips no hour in March but one in October.
  EXPECT_EQ(Date::FromCivil(2026, 3, 29, 2, 30).TotalSeconds(),
            static_cast<double>(Wall(2026, 3, 29, 2, 30)));
  EXPECT_EQ(Date::FromCivil(2026, 10, 4, 2, 30).TotalSeconds(),
            static_cast<double>(Wall(2026, 10, 4, 3, 30)));

  zone.Set(kBerlin);
  EXPECT_EQ(Date().Hour(), 9);

  // A change of the system zone waits for the reset.
  zone.SetPending(kSydney);
  EXPECT_EQ(Date().Hour(), 9);
  zone.ResetSystem();
  EXPECT_EQ(Date().Hour(), 19);
}

// Two zones changed as often: a conversion kept for one must not serve the
// other.
TEST_F(DateTest, NewDateFollowsEveryZoneInstalled) {
  clock.utc = 1'800'000'000;
  zone.Set(kUtc);
  testing::FakeTimeZone east;
  east.Set(kSydney);
  EXPECT_EQ(Date().Hour(), 8);
  {
    // The scoped platform puts `east` in place only inside this block. Afterwards, the outer UTC
    // zone gives hour 8 again.
    platform::Platform pieces = platform::Current();
    pieces.zone = &east;
    const platform::ScopedPlatform scope(pieces);
    EXPECT_EQ(Date().Hour(), 19);
  }
  EXPECT_EQ(Date().Hour(), 8);
}

// The instant of a reading and the reading of an instant, around both
// changes of a year in Berlin.
TEST_F(DateTest, InstantOfAReadingAndReadingOfAnInstant) {
  // Worked mapping. A skipped reading such as 02:30 counts at standard time (+1), so it becomes
  // 01:30 UTC, which is kSpring + 1800. Because of that, 02:00 and 03:00 share kSpring. A repeated
  // reading takes its first, summer-time (+2) occurrence, so 02:00 becomes 00:00 UTC, which is
  // kAutumn - 3600.
  zone.Set(kBerlin);
  struct Case {
    const char* reading;
    Date date;
    int64_t instant;  // Date::Instant()
  };
  // 2026-03-29 01:00:00 UTC, when Berlin jumps from 02:00 to 03:00.
  constexpr int64_t kSpring = 1774746000;
  // 2026-10-25 01:00:00 UTC, when Berlin falls back from 03:00 to 02:00.
  constexpr int64_t kAutumn = 1792890000;
  const Case cases[] = {
      {"winter noon", Date::FromCivil(2026, 1, 15, 12, 0), 1768474800},
      {"before the jump", Date::FromCivil(2026, 3, 29, 1, 59, 59), kSpring - 1},
      {"skipped, first second", Date::FromCivil(2026, 3, 29, 2, 0), kSpring},
      {"skipped", Date::FromCivil(2026, 3, 29, 2, 30), kSpring + 1800},
      {"skipped, last second", Date::FromCivil(2026, 3, 29, 2, 59, 59), kSpring + 3599},
      {"after the jump", Date::FromCivil(2026, 3, 29, 3, 0), kSpring},
      {"before the repeat", Date::FromCivil(2026, 10, 25, 1, 59, 59), kAutumn - 3601},
      {"repeated, first second", Date::FromCivil(2026, 10, 25, 2, 0), kAutumn - 3600},
      {"repeated", Date::FromCivil(2026, 10, 25, 2, 30), kAutumn - 1800},
      {"repeated, last second", Date::FromCivil(2026, 10, 25, 2, 59, 59), kAutumn - 1},
      {"after the repeat", Date::FromCivil(2026, 10, 25, 3, 0), kAutumn + 3600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reading);
    EXPECT_EQ(c.date.Instant(), c.instant);
  }

  struct Reading {
    int64_t instant;
    const char* expected;
  };
  // Going the other way, one hour of instants after kAutumn reads 02:00 to 02:59:59 a second time.
  for (const Reading& r :
       {Reading{kSpring - 1, "2026-03-29 01:59:59"}, Reading{kSpring, "2026-03-29 03:00:00"},
        Reading{kAutumn - 1, "2026-10-25 02:59:59"}, Reading{kAutumn, "2026-10-25 02:00:00"},
        Reading{kAutumn + 3599, "2026-10-25 02:59:59"},
        Reading{kAutumn + 3600, "2026-10-25 03:00:00"}}) {
    SCOPED_TRACE(r.instant);
    EXPECT_EQ(Fields(Date::AtInstant(r.instant)), r.expected);
  }
}

TEST_F(DateTest, SkippedReadingCountsAsTheReadingItBecomes) {
  struct Case {
    const char* zone;
    testing::FakeTimeZone::Rules rules;
    int year, month, day;
  };
  // Berlin jumps from 02:00 to 03:00 on the last Sunday of March, Sydney on
  // the first Sunday of October.
  for (const Case& c :
       {Case{"Berlin", kBerlin, 2026, 3, 29}, Case{"Sydney", kSydney, 2026, 10, 4}}) {
    SCOPED_TRACE(c.zone);
    zone.Set(c.rules);
    // `total` goes through Date in the zone under test, while `wall` uses the zone-free count, so
    // any difference shows the effect of the gap.
    const auto total = [&](int hour, int minute, int second) {
      return Date::FromCivil(c.year, c.month, c.day, hour, minute, second).TotalSeconds();
    };
    const auto wall = [&](int hour, int minute, int second) {
      return static_cast<double>(Wall(c.year, c.month, c.day, hour, minute, second));
    };
    EXPECT_EQ(total(1, 59, 59), wall(1, 59, 59));
    EXPECT_EQ(total(2, 0, 0), wall(3, 0, 0));
    EXPECT_EQ(total(2, 30, 0), wall(3, 30, 0));
    EXPECT_EQ(total(2, 59, 59), wall(3, 59, 59));
    EXPECT_EQ(total(3, 0, 0), wall(3, 0, 0));
    // The wall clock counts the skipped hour: midnight to 04:00 is 4 hours.
    EXPECT_EQ(total(4, 0, 0) - total(0, 0, 0), 4 * 3600.0);

    // The fields keep what was set; the next day gives 02:30 again.
    Date date = Date::FromCivil(c.year, c.month, c.day, 2, 30);
    EXPECT_EQ(date.Hour(), 2);
    EXPECT_EQ(date.Minute(), 30);
    date.SetDay(c.day + 1);
    EXPECT_EQ(date.Hour(), 2);
    EXPECT_EQ(date.TotalSeconds(), wall(2, 30, 0) + 86400);
  }
}

// At Lord Howe the gap is half an hour, so 02:10 counts as 02:40, while 02:30 lies past the gap
// and is unchanged.
TEST_F(DateTest, GapsOfOtherLengths) {
  // Lord Howe Island moves its clocks by half an hour.
  zone.Set(testing::HalfHourSummerTime());
  EXPECT_EQ(Date::FromCivil(2026, 10, 4, 2, 10).TotalSeconds(),
            static_cast<double>(Wall(2026, 10, 4, 2, 40)));
  EXPECT_EQ(Date::FromCivil(2026, 10, 4, 2, 30).TotalSeconds(),
            static_cast<double>(Wall(2026, 10, 4, 2, 30)));
  // Samoa skipped 30 December 2011 as a whole, from the end of the 29th
  // (10:00 UTC) at 10 hours behind UTC to 14 hours ahead.
  zone.Set({-10 * 3600, {{1325239200, 14 * 3600}}});
  // The whole of 30 December is skipped, so a reading on it counts as the same time on the 31st.
  EXPECT_EQ(Date::FromCivil(2011, 12, 30, 10, 0).TotalSeconds(),
            static_cast<double>(Wall(2011, 12, 31, 10, 0)));
  EXPECT_EQ(Date::FromCivil(2011, 12, 29, 23, 59, 59).TotalSeconds(),
            static_cast<double>(Wall(2011, 12, 29, 23, 59, 59)));
  // The readings on either side of the jump: 31 December 00:00:00 and, one second earlier, 29
  // December 23:59:59.
  clock.utc = testing::UtcOf(2011, 12, 31, 0, 0);
  EXPECT_EQ(Fields(Date()), "2011-12-31 00:00:00");
  --clock.utc;
  EXPECT_EQ(Fields(Date()), "2011-12-29 23:59:59");
}

TEST_F(DateTest, RepeatedReadingIsOneReading) {
  struct Case {
    const char* zone;
    testing::FakeTimeZone::Rules rules;
    int year, month, day;
  };
  // Berlin falls back from 03:00 to 02:00 on the last Sunday of October,
  // Sydney on the first Sunday of April.
  for (const Case& c :
       {Case{"Berlin", kBerlin, 2026, 10, 25}, Case{"Sydney", kSydney, 2026, 4, 5}}) {
    SCOPED_TRACE(c.zone);
    zone.Set(c.rules);
    // The two instants an hour apart give equal fields and equal TotalSeconds, both on the plain
    // wall count. So which of the two occurrences was meant is not kept.
    clock.utc = testing::UtcOf(c.year, c.month, c.day, 2, 30);  // the first 02:30
    const Date first;
    clock.utc += 3600;  // the second 02:30
    const Date second;
    EXPECT_EQ(Fields(first), Fields(second));
    EXPECT_EQ(second.Hour(), 2);
    EXPECT_EQ(second.Minute(), 30);
    EXPECT_EQ(first.TotalSeconds(), second.TotalSeconds());
    EXPECT_EQ(first.TotalSeconds(), static_cast<double>(Wall(c.year, c.month, c.day, 2, 30)));
  }
}

// Both readings fall in Berlin's repeated hour. Once their seconds are set to 0, both become
// 02:34:00 and compare equal.
TEST_F(DateTest, SameMinuteGivesEqualTotalSecondsOnceSecondIsZero) {
  zone.Set(kBerlin);
  Date early = Date::FromCivil(2026, 10, 25, 2, 34, 5);
  Date late = Date::FromCivil(2026, 10, 25, 2, 34, 59);
  early.SetSecond(0);
  late.SetSecond(0);
  EXPECT_EQ(early.TotalSeconds(), late.TotalSeconds());
}

// Out-of-range values carry into the larger units. Example for "FromCivil carries": month 14 of
// 2024 is February 2025, and day 0 is 31 January. Adding 25 hours gives 1 February 01:00, then 61
// minutes gives 02:01, and 61 seconds gives 02:02:01. A kept day that a month lacks carries too:
// 31 March moved to April becomes 1 May.
TEST_F(DateTest, SettersCarryIntoLargerUnits) {
  struct Case {
    const char* start;  // for the trace
    Date date;
    std::function<void(Date&)> set;
    const char* expected;
  };
  using D = Date;
  const Case cases[] = {
      {"Jan 31 +day 32", D::FromCivil(2024, 1, 15), [](D& d) { d.SetDay(32); },
       "2024-02-01 00:00:00"},
      {"month 0", D::FromCivil(2024, 1, 15), [](D& d) { d.SetMonth(0); }, "2023-12-15 00:00:00"},
      {"month 13", D::FromCivil(2024, 12, 15), [](D& d) { d.SetMonth(13); }, "2025-01-15 00:00:00"},
      {"month -11", D::FromCivil(2024, 5, 15), [](D& d) { d.SetMonth(-11); },
       "2023-01-15 00:00:00"},
      {"month -12", D::FromCivil(2024, 5, 15), [](D& d) { d.SetMonth(-12); },
       "2022-12-15 00:00:00"},
      {"April 31", D::FromCivil(2024, 3, 31), [](D& d) { d.SetMonth(4); }, "2024-05-01 00:00:00"},
      {"Feb 30 leap", D::FromCivil(2024, 2, 1), [](D& d) { d.SetDay(30); }, "2024-03-01 00:00:00"},
      {"Feb 29 non-leap", D::FromCivil(2023, 2, 1), [](D& d) { d.SetDay(29); },
       "2023-03-01 00:00:00"},
      {"Feb 29 1900", D::FromCivil(1900, 2, 1), [](D& d) { d.SetDay(29); }, "1900-03-01 00:00:00"},
      {"Feb 29 2000", D::FromCivil(2000, 2, 1), [](D& d) { d.SetDay(29); }, "2000-02-29 00:00:00"},
      {"leap day, other year", D::FromCivil(2024, 2, 29), [](D& d) { d.SetYear(2023); },
       "2023-03-01 00:00:00"},
      {"day 0 leap", D::FromCivil(2024, 3, 10), [](D& d) { d.SetDay(0); }, "2024-02-29 00:00:00"},
      {"day 0 Jan", D::FromCivil(2024, 1, 10), [](D& d) { d.SetDay(0); }, "2023-12-31 00:00:00"},
      {"day -365", D::FromCivil(2024, 1, 10), [](D& d) { d.SetDay(-365); }, "2022-12-31 00:00:00"},
      {"day 366 leap", D::FromCivil(2024, 1, 10), [](D& d) { d.SetDay(367); },
       "2025-01-01 00:00:00"},
      {"second 60 at year end", D::FromCivil(2024, 12, 31, 23, 59, 10),
       [](D& d) { d.SetSecond(60); }, "2025-01-01 00:00:00"},
      {"second -1", D::FromCivil(2024, 1, 1, 0, 0, 30), [](D& d) { d.SetSecond(-1); },
       "2023-12-31 23:59:59"},
      {"minute 75", D::FromCivil(2024, 1, 1, 0, 10, 20), [](D& d) { d.SetMinute(75); },
       "2024-01-01 01:15:20"},
      {"minute -1", D::FromCivil(2024, 3, 1, 0, 10), [](D& d) { d.SetMinute(-1); },
       "2024-02-29 23:59:00"},
      {"hour 24", D::FromCivil(2024, 12, 31, 5, 6, 7), [](D& d) { d.SetHour(24); },
       "2025-01-01 00:06:07"},
      {"hour -1", D::FromCivil(2024, 1, 1, 5, 6, 7), [](D& d) { d.SetHour(-1); },
       "2023-12-31 23:06:07"},
      {"year keeps the rest", D::FromCivil(2024, 7, 4, 5, 6, 7), [](D& d) { d.SetYear(1999); },
       "1999-07-04 05:06:07"},
      {"FromCivil carries", D::FromCivil(2024, 14, 0, 25, 61, 61), [](D&) {},
       "2025-02-01 02:02:01"},
  };
  zone.Set(kBerlin);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    Date date = c.date;
    c.set(date);
    EXPECT_EQ(Fields(date), c.expected);
    ExpectSane(date);
  }
}

// Day 0 of March is the last day of February. 1900 and 2100 are not leap years, while 1600, 2000,
// 0 and -4 are, so years before 1 follow the same rule.
TEST_F(DateTest, LengthOfFebruary) {
  struct Case {
    Integer year;
    Integer days;
  };
  for (const Case& c : {Case{2024, 29}, Case{2023, 28}, Case{1900, 28}, Case{2000, 29},
                        Case{2100, 28}, Case{1600, 29}, Case{0, 29}, Case{-4, 29}}) {
    SCOPED_TRACE(c.year);
    Date date = Date::FromCivil(c.year, 3, 1);
    date.SetDay(0);
    EXPECT_EQ(date.Month(), 2);
    EXPECT_EQ(date.Day(), c.days);
  }
}

// 1 is Sunday and 7 is Saturday. Every case is at 23:59:59, so the last second still belongs to
// its own day. Year 1 works as well.
TEST_F(DateTest, DayOfWeekOneIsSunday) {
  struct Case {
    int64_t year;
    int month, day;
    Integer expected;
  };
  const Case cases[] = {
      {1904, 1, 1, 6},    // Friday
      {1969, 7, 20, 1},   // Sunday
      {2000, 1, 1, 7},    // Saturday
      {1900, 3, 1, 5},    // Thursday
      {2024, 2, 29, 5},   // Thursday
      {2026, 3, 29, 1},   // Sunday
      {2100, 3, 1, 2},    // Monday
      {1, 1, 1, 2},       // Monday
      {1903, 12, 31, 5},  // Thursday
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month));
    EXPECT_EQ(Date::FromCivil(c.year, c.month, c.day, 23, 59, 59).DayOfWeek(), c.expected);
  }
}

// Every setter takes every Integer without undefined behaviour (the sanitizer
// build checks that) and keeps the fields in range. Where the result is
// representable, the setter moves the wall reading by exactly that much.
TEST_F(DateTest, SettersTakeExtremeIntegers) {
  // `unit` is 0 for Month and Year because their lengths vary. `origin` is the value that
  // reproduces 2024-01-01, so Day uses 1 and Year uses 2024.
  zone.Set(kSydney);
  const Date base = Date::FromCivil(2024, 1, 1);
  struct Setter {
    const char* name;
    void (Date::*set)(Integer);
    int64_t unit;    // wall seconds per step, 0 when steps are not uniform
    Integer origin;  // value that leaves `base` unchanged
  };
  const Setter setters[] = {
      {"Second", &Date::SetSecond, 1, 0}, {"Minute", &Date::SetMinute, 60, 0},
      {"Hour", &Date::SetHour, 3600, 0},  {"Day", &Date::SetDay, 86400, 1},
      {"Month", &Date::SetMonth, 0, 1},   {"Year", &Date::SetYear, 0, 2024},
  };
  for (const Setter& setter : setters) {
    for (const Integer value : {kMin, kMin + 1, Integer{-1}, Integer{0}, kMax - 1, kMax}) {
      SCOPED_TRACE(std::string(setter.name) + " " + std::to_string(value));
      Date date = base;
      (date.*setter.set)(value);
      ExpectSane(date);
      // For example, SetHour(-1) must move the reading back 3600 seconds, and SetSecond(kMax)
      // forward 2147483647 seconds.
      if (setter.unit != 0) {
        EXPECT_EQ(date.WallSeconds() - base.WallSeconds(),
                  (int64_t{value} - setter.origin) * setter.unit);
      }
      // Further steps from an extreme reading stay sane too.
      for (const Setter& next : setters) (date.*next.set)(kMax);
      ExpectSane(date);
      for (const Setter& next : setters) (date.*next.set)(kMin);
      ExpectSane(date);
    }
  }

  Date date = base;
  // 2147483646 months is 178956970 years and 6 months, so the year is 2024 + 178956970 = 178958994
  // and the month is July.
  date.SetMonth(kMax);  // 2147483646 months after January 2024
  EXPECT_EQ(Fields(date), "178958994-07-01 00:00:00");
  date = base;
  // kMin is 2147483649 months before January 2024. That floors to 178956971 years back plus 3
  // months forward, so the reading is April of year -178954947.
  date.SetMonth(kMin);
  EXPECT_EQ(Fields(date), "-178954947-04-01 00:00:00");
  date = Date::FromCivil(2024, 6, 15, 1, 2, 3);
  date.SetYear(kMax);
  EXPECT_EQ(Fields(date), "2147483647-06-15 01:02:03");
  date.SetYear(kMin);
  EXPECT_EQ(Fields(date), "-2147483648-06-15 01:02:03");
  date.SetYear(2024);
  EXPECT_EQ(Fields(date), "2024-06-15 01:02:03");
  constexpr int64_t kBig = std::numeric_limits<int64_t>::max();
  constexpr int64_t kSmall = std::numeric_limits<int64_t>::min();
  ExpectSane(Date::FromCivil(kBig, kSmall, kBig, kSmall, kBig, kSmall));
  ExpectSane(Date::FromCivil(kSmall, kBig, kSmall, kBig, kSmall, kBig));
  ExpectSane(Date::FromCivil(kBig, kBig, kBig, kBig, kBig, kBig));
  // A year beyond the Integer range reads as its nearest end.
  date.SetYear(kMax);
  date.SetMonth(13);
  EXPECT_EQ(date.Year(), kMax);
  EXPECT_EQ(date.Month(), 1);
}

TEST_F(DateTest, SetTotalSecondsTakesAnyDouble) {
  zone.Set(kBerlin);
  struct Case {
    double total;
    const char* expected;  // nullptr: only sane
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {0.0, "1904-01-01 00:00:00"},
      {std::nan(""), "1904-01-01 00:00:00"},
      {-0.5, "1903-12-31 23:59:59"},
      {3061152000.9, "2001-01-01 00:00:00"},
      {3792054896.0, "2024-02-29 12:34:56"},
      {inf, nullptr},
      {-inf, nullptr},
      {1e300, nullptr},
      {-1e300, nullptr},
      {std::numeric_limits<double>::max(), nullptr},
      {9.3e18, nullptr},  // just beyond int64
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    Date date = Date::FromCivil(2024, 7, 1);
    date.SetTotalSeconds(c.total);
    ExpectSane(date);
    if (c.expected != nullptr) {
      EXPECT_EQ(Fields(date), c.expected);
    }
  }

  Date far;
  far.SetTotalSeconds(inf);
  EXPECT_EQ(far.Year(), kMax);
  far.SetTotalSeconds(-inf);
  EXPECT_EQ(far.Year(), kMin);

  // A whole reading outside any gap comes back unchanged.
  Date round;
  round.SetTotalSeconds(3792054896.0);
  EXPECT_EQ(round.TotalSeconds(), 3792054896.0);
}

// Hours and minutes are zero-padded, and seconds are dropped rather than rounded, so 08:05:59
// gives "08:05".
TEST_F(DateTest, ShortTimeIsTwentyFourHourClock) {
  EXPECT_EQ(Date::FromCivil(2024, 1, 1, 8, 5, 59).ShortTime(), "08:05");
  EXPECT_EQ(Date::FromCivil(2024, 1, 1, 23, 59).ShortTime(), "23:59");
  EXPECT_EQ(Date::FromCivil(2024, 1, 1).ShortTime(), "00:00");
}

}  // namespace
}  // namespace wendral
