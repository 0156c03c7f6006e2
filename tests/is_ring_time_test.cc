/*
 * Checks when an alarm rings, as AlarmItem::isRingTime answers it for date-and-time, hourly,
 * monthly and timer alarms. The fixture sets a fake wall clock and time zone; each check either
 * passes no moment, so isRingTime uses now, or passes one, and GlobalMethods::iRingOffset moves
 * that moment by so many real minutes, so a positive offset rings early. As the offset is a shared
 * global, the fixture resets it after each test. Tables cover out-of-range and unreadable fields,
 * exclusion dates, changes of the clock in three zones and extreme values, and a three-year sweep
 * compares monthly alarms with a rule computed through std::chrono.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "alarm_model/alarm_item.h"
#include "alarm_model/global_methods.h"
#include "platform/date.h"
#include "tests/support/test_platform.h"

namespace wendral {
namespace {

using platform::Date;

// Summer time from the third Sunday of October to the third Sunday of
// February, at midnight ("BRT3BRST,M10.3.0/0,M2.3.0/0").
const testing::FakeTimeZone::Rules kBrasilia =
    testing::SummerTime(-3 * 3600, 3600, {10, 3, 0, 0}, {2, 3, 0, 0});

// Weekdays numbered from 1 = Sunday, as MonthlyAlarm and the chrono sweep below number them.
constexpr int kSunday = 1;
constexpr int kMonday = 2;
constexpr int kTuesday = 3;
constexpr int kWednesday = 4;
constexpr int kFriday = 6;

// An empty year, month or day leaves that part open, so DateAlarm(8, 0) rings every day at 8:00;
// dAlarmFormat is left unset, and the tests read such an alarm as date and time.
AlarmItem DateAlarm(int hour, int minute, std::string year = "", std::string month = "",
                    std::string day = "") {
  AlarmItem alarm;
  alarm.dHour = hour;
  alarm.dMinute = minute;
  alarm.dYear = std::move(year);
  alarm.dMonth = std::move(month);
  alarm.dDay = std::move(day);
  // isRingTime does not look at this flag, as EnabledFlagPlaysNoPart shows.
  alarm.mEnabled = true;
  return alarm;
}

// A monthly alarm on the given weekdays (1 = Sunday) and occurrences (1..5).
AlarmItem MonthlyAlarm(int hour, int minute, std::vector<int> weekdays, std::vector<int> weeks,
                       bool toLast = false, std::string month = "") {
  AlarmItem alarm = DateAlarm(hour, minute);
  alarm.dAlarmFormat = "monthly";
  // Callers pass 1-based weekdays and weeks; the arrays are indexed from 0, hence the - 1.
  for (int weekday : weekdays) alarm.dMonthlyWeekday[static_cast<size_t>(weekday - 1)] = true;
  for (int week : weeks) alarm.dMonthlyWeekNum[static_cast<size_t>(week - 1)] = true;
  // With toLast set, weeks count back from the month's last day, so week 1 is the last occurrence.
  alarm.dMonthlyToLast = toLast;
  alarm.dMonthlyMonth = std::move(month);
  return alarm;
}

AlarmItem HourlyAlarm(int minute) {
  // The hour given here plays no part: an hourly alarm rings at dHourlyMinute of every hour.
  AlarmItem alarm = DateAlarm(5, 0);
  alarm.dAlarmFormat = "hourly";
  alarm.dHourlyMinute = minute;
  return alarm;
}

// The three lists are parallel: entry i of each forms one excluded date, so they must grow
// together.
void Exclude(AlarmItem& alarm, std::string day, std::string month, std::string year) {
  alarm.dExlcusionDays.push_back(std::move(day));
  alarm.dExlcusionMonths.push_back(std::move(month));
  alarm.dExlcusionYears.push_back(std::move(year));
}

class IsRingTimeTest : public testing::PlatformTest {
 protected:
  // iRingOffset is global, so each test puts it back to 0 for the next.
  ~IsRingTimeTest() override { GlobalMethods::iRingOffset = 0; }

  // Asks with no moment given, as the daemon does, at the given wall reading.
  bool RingsAt(const AlarmItem& alarm, int64_t year, int month, int day, int hour, int minute,
               int second = 0, bool dateOnly = false) {
    // SetNow sets the fake clock to this reading in the fixture's zone, and nullopt makes
    // isRingTime use that now.
    SetNow(year, month, day, hour, minute, second);
    return alarm.isRingTime(std::nullopt, dateOnly);
  }

  // The wall readings ("HH:MM") of the minutes in which the alarm rings, over
  // every real minute from the first instant of the day up to that of the
  // next, asked at second 30 of each.
  std::vector<std::string> RingingMinutesOfDay(const AlarmItem& alarm, int64_t year, int month,
                                               int day) {
    // UtcOf gives the real instants of this day's first reading and the next day's, so a day with
    // a skipped hour has 23 hours of minutes and one with a repeated hour 25, and a repeated
    // reading can appear twice in the result.
    const int64_t from = testing::UtcOf(year, month, day, 0, 0);
    const int64_t to = testing::UtcOf(year, month, day + 1, 0, 0);
    std::vector<std::string> minutes;
    // Each minute is asked at its second 30, away from both edges.
    for (int64_t utc = from + 30; utc < to; utc += 60) {
      clock.utc = utc;
      if (alarm.isRingTime(std::nullopt, false)) minutes.push_back(Date().ShortTime());
    }
    return minutes;
  }
};

TEST_F(IsRingTimeTest, DateAndTimeRingsForTheWholeShiftedMinute) {
  const AlarmItem alarm = DateAlarm(8, 0);
  // Offset 5 moves the ringing minute to 7:55 and offset -10 to 8:10; each rings from its second 0
  // through 59 and not one second outside.
  struct Case {
    int offset;
    int hour, minute, second;
    bool rings;
  } const cases[] = {
      {0, 8, 0, 0, true},    {0, 8, 0, 59, true},    {0, 7, 59, 59, false},  {0, 8, 1, 0, false},
      {5, 7, 55, 0, true},   {5, 7, 55, 59, true},   {5, 7, 54, 59, false},  {5, 8, 0, 0, false},
      {-10, 8, 10, 0, true}, {-10, 8, 10, 59, true}, {-10, 8, 9, 59, false}, {-10, 8, 0, 0, false},
  };
  for (const Case& c : cases) {
    GlobalMethods::iRingOffset = c.offset;
    EXPECT_EQ(RingsAt(alarm, 2026, 6, 15, c.hour, c.minute, c.second), c.rings)
        << "offset " << c.offset << " at " << c.hour << ":" << c.minute << ":" << c.second;
  }
}

TEST_F(IsRingTimeTest, RingOffsetCarriesIntoTheNextDayMonthAndYear) {
  GlobalMethods::iRingOffset = 5;
  // 23:58 on 31 March plus 5 minutes is 00:03 on 1 April, the alarm's time.
  EXPECT_TRUE(RingsAt(DateAlarm(0, 3), 2026, 3, 31, 23, 58));
  // 23:58:30 on 31 December 2026 plus 5 minutes is 00:03:30 on 1 January 2027, the alarm's date.
  EXPECT_TRUE(RingsAt(DateAlarm(0, 3, "2027", "1", "1"), 2026, 12, 31, 23, 58, 30));
  // 1 February 2027 is the first Monday of its month.
  EXPECT_TRUE(RingsAt(MonthlyAlarm(0, 3, {kMonday}, {1}), 2027, 1, 31, 23, 58));
  // At 00:03 itself the moment tested is 00:08, past the alarm.
  EXPECT_FALSE(RingsAt(MonthlyAlarm(0, 3, {kMonday}, {1}), 2027, 2, 1, 0, 3));
}

TEST_F(IsRingTimeTest, DateParts) {
  // Fields are read as numbers and the date is normalised by calendar arithmetic: a day past the
  // month's end carries into the next month, month 0 or 13 into the year before or after, day 0
  // into the month before, and letters read as 0. An empty month takes today's, so on 30 April a
  // bare 31st is 31 April, that is 1 May, and misses. On 1 January 2027 an empty year reads 2027,
  // so month 13 is January 2028.
  struct Case {
    const char* name;
    const char *year, *month, *day;
    int hour, minute;
    int64_t now_year;
    int now_month, now_day, now_hour, now_minute;
    bool rings;
  } const cases[] = {
      {"every day", "", "", "", 8, 0, 2026, 2, 28, 8, 0, true},
      {"given date", "2026", "6", "15", 8, 0, 2026, 6, 15, 8, 0, true},
      {"given date, day before", "2026", "6", "15", 8, 0, 2026, 6, 14, 8, 0, false},
      {"leading zero", "2026", "06", "07", 8, 0, 2026, 6, 7, 8, 0, true},
      {"other year", "2027", "", "", 8, 0, 2026, 6, 15, 8, 0, false},
      {"31st in April's last day", "", "", "31", 8, 0, 2026, 4, 30, 8, 0, false},
      {"31st on 1 May", "", "", "31", 8, 0, 2026, 5, 1, 8, 0, false},
      {"31st of May", "", "", "31", 8, 0, 2026, 5, 31, 8, 0, true},
      {"29 Feb, common year, 28th", "", "2", "29", 8, 0, 2027, 2, 28, 8, 0, false},
      {"29 Feb, common year, 1 March", "", "2", "29", 8, 0, 2027, 3, 1, 8, 0, true},
      {"29 Feb, leap year", "", "2", "29", 8, 0, 2028, 2, 29, 8, 0, true},
      {"29 Feb, leap year, 1 March", "", "2", "29", 8, 0, 2028, 3, 1, 8, 0, false},
      {"31 April is 1 May", "", "4", "31", 8, 0, 2026, 5, 1, 8, 0, true},
      {"month 0 is December before", "2027", "0", "5", 8, 0, 2026, 12, 5, 8, 0, true},
      {"month 13 is January after", "2026", "13", "1", 8, 0, 2027, 1, 1, 8, 0, true},
      {"month 13 of today's year", "", "13", "1", 8, 0, 2027, 1, 1, 8, 0, false},
      {"day 0 is the day before the 1st", "", "7", "0", 8, 0, 2026, 6, 30, 8, 0, true},
      {"letters read as 0", "", "7", "x", 8, 0, 2026, 6, 30, 8, 0, true},
      // Out-of-range times wrap within the alarm's own day.
      {"24:00 is midnight", "", "", "", 24, 0, 2026, 6, 15, 0, 0, true},
      {"24:00 on its day", "", "", "15", 24, 0, 2026, 6, 15, 0, 0, true},
      {"7:75 is 8:15", "", "", "", 7, 75, 2026, 6, 15, 8, 15, true},
      {"-1:30 is 23:30", "", "", "", -1, 30, 2026, 6, 15, 23, 30, true},
      {"-1:30 is not 23:30 the day before", "", "", "16", -1, 30, 2026, 6, 15, 23, 30, false},
      {"unknown kind", "", "", "", 8, 0, 2026, 6, 15, 8, 0, true},
  };
  for (const Case& c : cases) {
    AlarmItem alarm = DateAlarm(c.hour, c.minute, c.year, c.month, c.day);
    // A format the code does not recognise falls back to date and time.
    if (std::string(c.name) == "unknown kind") alarm.dAlarmFormat = "weekly";
    // Asked at second 10 of the minute.
    EXPECT_EQ(RingsAt(alarm, c.now_year, c.now_month, c.now_day, c.now_hour, c.now_minute, 10),
              c.rings)
        << c.name;
  }
}

TEST_F(IsRingTimeTest, ThirtyFirstNeverRingsInAShortMonth) {
  const AlarmItem alarm = DateAlarm(8, 0, "", "", "31");
  for (int month = 1; month <= 12; ++month) {
    // The month's day count, from the last day of that month in 2026.
    const int days = static_cast<int>(static_cast<unsigned>(
        std::chrono::year_month_day_last(
            std::chrono::year(2026),
            std::chrono::month_day_last(std::chrono::month(static_cast<unsigned>(month))))
            .day()));
    for (int day = 1; day <= days; ++day) {
      // With no month given the 31st is taken in the current month, so a short month never reaches
      // it instead of carrying it into the next.
      EXPECT_EQ(RingsAt(alarm, 2026, month, day, 8, 0), day == 31) << month << "/" << day;
    }
  }
}

TEST_F(IsRingTimeTest, DateOnlyComparesDates) {
  const AlarmItem alarm = DateAlarm(8, 0, "2026", "6", "15");
  // dateOnly compares only the date, at any time of day; the offset still counts, so 23:55 on the
  // 14th plus 5 minutes reaches the 15th.
  EXPECT_TRUE(RingsAt(alarm, 2026, 6, 15, 0, 0, 0, true));
  EXPECT_TRUE(RingsAt(alarm, 2026, 6, 15, 15, 37, 12, true));
  EXPECT_TRUE(RingsAt(alarm, 2026, 6, 15, 23, 59, 59, true));
  EXPECT_FALSE(RingsAt(alarm, 2026, 6, 14, 23, 59, 59, true));
  EXPECT_FALSE(RingsAt(alarm, 2026, 6, 16, 0, 0, 0, true));
  GlobalMethods::iRingOffset = 5;
  EXPECT_TRUE(RingsAt(alarm, 2026, 6, 14, 23, 55, 0, true));

  const AlarmItem monthly = MonthlyAlarm(8, 0, {kMonday}, {3});  // 15 June 2026
  GlobalMethods::iRingOffset = 0;
  EXPECT_TRUE(RingsAt(monthly, 2026, 6, 15, 21, 4, 0, true));
  // 15 June 2026 is the third Monday, so the monthly alarm's date matches, but 21:04 is not its
  // time once dateOnly is off.
  EXPECT_FALSE(RingsAt(monthly, 2026, 6, 15, 21, 4, 0, false));
  EXPECT_FALSE(RingsAt(monthly, 2026, 6, 8, 8, 0, 0, true));
}

TEST_F(IsRingTimeTest, WhenGivenIsTheTestedMomentBeforeTheOffset) {
  const AlarmItem alarm = DateAlarm(8, 0, "2026", "6", "15");
  // Now lies far from the alarm, so only the given moment can make it ring: 7:55:30 plus 5 minutes
  // is 8:00:30, while 8:00 plus 5 is 8:05.
  SetNow(2030, 1, 1, 12, 0);
  GlobalMethods::iRingOffset = 5;
  EXPECT_TRUE(alarm.isRingTime(Date::FromCivil(2026, 6, 15, 7, 55, 30), false));
  EXPECT_FALSE(alarm.isRingTime(Date::FromCivil(2026, 6, 15, 8, 0, 0), false));
  EXPECT_FALSE(alarm.isRingTime(std::nullopt, false));
  // The when Date is only read.
  const std::optional<Date> when = Date::FromCivil(2026, 6, 15, 7, 55, 30);
  alarm.isRingTime(when, true);
  EXPECT_EQ(when->Second(), 30);
  EXPECT_EQ(when->Minute(), 55);
}

// A given moment that the clock skips stands for the instant of the reading
// it becomes, one it shows twice for the earlier instant; the offset then
// counts real minutes from there.
TEST_F(IsRingTimeTest, WhenGivenInsideAChangeOfTheClock) {
  zone.Set(testing::EuropeanSummerTime());
  SetNow(2030, 1, 1, 12, 0);
  using Minutes = std::vector<std::string>;
  // Every minute of the day is tried as an alarm time against one given moment. A skipped 2:30 is
  // read as 3:30, so the alarms at 2:30 and 3:30 both match it. In the repeated hour, 2:50 at its
  // first pass plus 15 real minutes passes 3:00, which the clock turns back to 2:00, and lands on
  // 2:05; plus 60 it lands on 2:50 of the second pass.
  struct Case {
    const char* name;
    int month, day, hour, minute;  // the given moment, in 2026
    int offset;
    Minutes rings;  // the alarm times that ring
  } const cases[] = {
      // An alarm inside the skipped hour rings at the reading it becomes.
      {"skipped", 3, 29, 2, 30, 0, Minutes{"02:30", "03:30"}},
      {"skipped, early by an hour", 3, 29, 2, 30, 60, Minutes{"04:30"}},
      {"skipped, late by an hour", 3, 29, 2, 30, -60, Minutes{"01:30"}},
      {"repeated", 10, 25, 2, 50, 0, Minutes{"02:50"}},
      {"repeated, early by a quarter", 10, 25, 2, 50, 15, Minutes{"02:05"}},
      {"after the repeat, late by half an hour", 10, 25, 3, 10, -30, Minutes{"02:40"}},
      {"repeated, early by an hour", 10, 25, 2, 50, 60, Minutes{"02:50"}},
      {"before the repeat, early by 70 minutes", 10, 25, 1, 50, 70, Minutes{"02:00"}},
  };
  for (const Case& c : cases) {
    GlobalMethods::iRingOffset = c.offset;
    const Date when = Date::FromCivil(2026, c.month, c.day, c.hour, c.minute, 20);
    Minutes rings;
    for (int minute = 0; minute < 24 * 60; ++minute) {
      if (DateAlarm(minute / 60, minute % 60).isRingTime(when, false)) {
        // The alarm's reading is formatted through a January date, where no change of clock alters
        // it.
        rings.push_back(Date::FromCivil(2026, 1, 1, minute / 60, minute % 60).ShortTime());
      }
    }
    EXPECT_EQ(rings, c.rings) << c.name;
  }
}

TEST_F(IsRingTimeTest, HourlyRingsAtItsMinuteOfEveryHour) {
  const AlarmItem alarm = HourlyAlarm(30);
  struct Case {
    int day, hour, minute, second;
    bool rings;
  } const cases[] = {
      {15, 0, 30, 0, true},   {15, 5, 30, 59, true},   {15, 13, 30, 0, true},
      {31, 23, 30, 30, true}, {15, 13, 29, 59, false}, {15, 13, 31, 0, false},
  };
  for (const Case& c : cases) {
    // dateOnly does not widen an hourly alarm to the whole day; it still rings only in its minute.
    for (bool dateOnly : {false, true}) {
      EXPECT_EQ(RingsAt(alarm, 2026, 7, c.day, c.hour, c.minute, c.second, dateOnly), c.rings)
          << c.day << " " << c.hour << ":" << c.minute << ":" << c.second << " " << dateOnly;
    }
  }
  GlobalMethods::iRingOffset = -45;
  // With offset -45, 10:15 less 45 minutes is 9:30, the hourly minute.
  EXPECT_TRUE(RingsAt(alarm, 2026, 7, 1, 10, 15));
}

TEST_F(IsRingTimeTest, KindsMatchWithoutRegardToCase) {
  EXPECT_TRUE(RingsAt(HourlyAlarm(30), 2026, 7, 1, 9, 30));
  AlarmItem hourly = HourlyAlarm(30);
  hourly.dAlarmFormat = "HOURLY";
  EXPECT_TRUE(RingsAt(hourly, 2026, 7, 1, 9, 30));
  AlarmItem monthly = MonthlyAlarm(8, 0, {kMonday}, {3});
  monthly.dAlarmFormat = "Monthly";
  EXPECT_TRUE(RingsAt(monthly, 2026, 6, 15, 8, 0));
  EXPECT_FALSE(RingsAt(monthly, 2026, 6, 16, 8, 0));  // a date-and-time alarm would ring
}

TEST_F(IsRingTimeTest, TimerNeverRings) {
  // Both spellings are refused, and adding an exclusion that matches nothing changes nothing.
  for (const char* kind : {"timer", "Timer"}) {
    AlarmItem alarm = DateAlarm(8, 0);
    alarm.dAlarmFormat = kind;
    alarm.dHourlyMinute = 0;
    for (bool dateOnly : {false, true}) {
      EXPECT_FALSE(RingsAt(alarm, 2026, 6, 15, 8, 0, 0, dateOnly)) << kind;
      Exclude(alarm, "1", "1", "1999");
      EXPECT_FALSE(RingsAt(alarm, 2026, 6, 15, 8, 0, 0, dateOnly)) << kind;
    }
  }
}

// isRingTime answers by the time alone, whether or not the alarm is enabled.
TEST_F(IsRingTimeTest, EnabledFlagPlaysNoPart) {
  AlarmItem alarm = DateAlarm(8, 0);
  alarm.mEnabled = false;
  EXPECT_TRUE(RingsAt(alarm, 2026, 6, 15, 8, 0));
}

// Checks a monthly alarm at its minute on every day of three years against
// the rule it stands for.
TEST_F(IsRingTimeTest, MonthlyRingsOnTheSelectedOccurrences) {
  using std::chrono::days;
  using std::chrono::sys_days;
  using std::chrono::year_month_day;
  // hour and minute are where the alarm is expected to ring; the two wrapping cases set them to
  // 0:00 and 23:30.
  struct Case {
    std::string name;
    AlarmItem alarm;
    // Weekday 1 = Sunday, occurrence from the 1st and from the last day.
    std::function<bool(unsigned month, int weekday, int first, int last)> rings;
    // The reading at which it rings on those days.
    int hour = 7, minute = 45;
  };
  // A fifth occurrence exists only in some months, so "fifth Monday" and "fifth from last
  // Wednesday" ring in few of them; "3.5" restricts the alarm to March and "12" to December.
  const Case cases[] = {
      {"first Monday", MonthlyAlarm(7, 45, {kMonday}, {1}),
       [](unsigned, int wd, int first, int) { return wd == kMonday && first == 1; }},
      {"fifth Monday", MonthlyAlarm(7, 45, {kMonday}, {5}),
       [](unsigned, int wd, int first, int) { return wd == kMonday && first == 5; }},
      {"last Friday", MonthlyAlarm(7, 45, {kFriday}, {1}, true),
       [](unsigned, int wd, int, int last) { return wd == kFriday && last == 1; }},
      {"last two Sundays", MonthlyAlarm(7, 45, {kSunday}, {1, 2}, true),
       [](unsigned, int wd, int, int last) { return wd == kSunday && last <= 2; }},
      {"fifth from last Wednesday", MonthlyAlarm(7, 45, {kWednesday}, {5}, true),
       [](unsigned, int wd, int, int last) { return wd == kWednesday && last == 5; }},
      {"first Monday and Wednesday", MonthlyAlarm(7, 45, {kMonday, kWednesday}, {1}),
       [](unsigned, int wd, int first, int) {
         return (wd == kMonday || wd == kWednesday) && first == 1;
       }},
      {"2nd and 4th Tuesday of March", MonthlyAlarm(7, 45, {kTuesday}, {2, 4}, false, "3"),
       [](unsigned m, int wd, int first, int) {
         return m == 3 && wd == kTuesday && (first == 2 || first == 4);
       }},
      {"month 3.5 is March", MonthlyAlarm(7, 45, {kTuesday}, {1}, false, "3.5"),
       [](unsigned m, int wd, int first, int) { return m == 3 && wd == kTuesday && first == 1; }},
      {"month 12 binds December", MonthlyAlarm(7, 45, {kTuesday}, {1}, false, "12"),
       [](unsigned m, int wd, int first, int) { return m == 12 && wd == kTuesday && first == 1; }},
      {"no week selected", MonthlyAlarm(7, 45, {kMonday}, {}),
       [](unsigned, int, int, int) { return false; }},
      {"no weekday selected", MonthlyAlarm(7, 45, {}, {1, 2, 3, 4, 5}),
       [](unsigned, int, int, int) { return false; }},
      // Out-of-range times wrap within the day the occurrence falls on;
      // carried off it, they would shift the count of the month's days.
      {"last Friday at 24:00", MonthlyAlarm(24, 0, {kFriday}, {1}, true),
       [](unsigned, int wd, int, int last) { return wd == kFriday && last == 1; }, 0, 0},
      {"first Monday at -1:30", MonthlyAlarm(-1, 30, {kMonday}, {1}),
       [](unsigned, int wd, int first, int) { return wd == kMonday && first == 1; }, 23, 30},
  };
  // Values that leave the alarm ringing in every month.
  std::vector<Case> every_month;
  // Each of these month values leaves a monthly alarm ringing in every month, unlike a date alarm,
  // whose month 0 or 13 carries into another year.
  for (const char* month : {"", "0", "13", "-2", "abc", "0.5", "12.99e9"}) {
    every_month.push_back(
        {std::string("month \"") + month + "\"", MonthlyAlarm(7, 45, {kTuesday}, {1}, false, month),
         [](unsigned, int wd, int first, int) { return wd == kTuesday && first == 1; }});
  }
  auto check = [&](const Case& c) {
    int rang = 0;
    // Every day from 2026 through 2028, a span that includes the leap year 2028.
    for (sys_days day = sys_days(
             year_month_day(std::chrono::year(2026), std::chrono::month(1), std::chrono::day(1)));
         day < sys_days(year_month_day(std::chrono::year(2029), std::chrono::month(1),
                                       std::chrono::day(1)));
         day += days(1)) {
      const year_month_day ymd(day);
      const unsigned d = static_cast<unsigned>(ymd.day());
      const unsigned last_day = static_cast<unsigned>(
          std::chrono::year_month_day_last(ymd.year(), std::chrono::month_day_last(ymd.month()))
              .day());
      // c_encoding gives 0 for Sunday, so adding 1 matches the 1 = Sunday numbering.
      const int weekday = static_cast<int>(std::chrono::weekday(day).c_encoding()) + 1;
      // The first count runs from the 1st and the last from the month's end: day 15 is occurrence
      // 3; in June, day 29 gives (30 - 29) / 7 + 1 = 1, the last.
      const bool expected =
          c.rings(static_cast<unsigned>(ymd.month()), weekday, static_cast<int>((d - 1) / 7 + 1),
                  static_cast<int>((last_day - d) / 7 + 1));
      const int year = static_cast<int>(ymd.year());
      const int month = static_cast<int>(static_cast<unsigned>(ymd.month()));
      const int dd = static_cast<int>(d);
      // Asked at second 20 of the expected reading; a failed ASSERT ends this case's sweep at the
      // first wrong day.
      ASSERT_EQ(RingsAt(c.alarm, year, month, dd, c.hour, c.minute, 20), expected)
          << c.name << " on " << year << "-" << month << "-" << dd;
      if (expected) {
        ++rang;
        // The last second of the minute before, the first of the one after.
        const int64_t ringing = clock.utc;
        // From second 20, -21 reaches second 59 of the minute before and +40 second 0 of the
        // minute after.
        for (const int64_t beside : {ringing - 21, ringing + 40}) {
          clock.utc = beside;
          ASSERT_FALSE(c.alarm.isRingTime(std::nullopt, false)) << c.name;
        }
      }
    }
    // Cases named "no ..." must never ring and every other must ring at least once, so no rule
    // passes by never matching.
    if (c.name.starts_with("no ")) {
      EXPECT_EQ(rang, 0) << c.name;
    } else {
      EXPECT_GT(rang, 0) << c.name;
    }
  };
  for (const Case& c : cases) check(c);
  for (const Case& c : every_month) check(c);
}

TEST_F(IsRingTimeTest, ExclusionDateSilencesEveryKind) {
  // Every weekday and every week are selected, so without exclusions this alarm rings each day.
  AlarmItem monthly = MonthlyAlarm(8, 0, {1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 5});
  AlarmItem hourly = HourlyAlarm(0);
  AlarmItem daily = DateAlarm(8, 0);
  for (AlarmItem* alarm : {&monthly, &hourly, &daily}) {
    Exclude(*alarm, "3", "3", "2020");  // an entry that matches nothing comes first
    Exclude(*alarm, "25", "12", "");
    // 25 December is silenced at 8:00 and date only; the days on either side still ring, and the
    // empty year matches 2026.
    EXPECT_FALSE(RingsAt(*alarm, 2026, 12, 25, 8, 0)) << alarm->dAlarmFormat;
    EXPECT_FALSE(RingsAt(*alarm, 2026, 12, 25, 8, 0, 0, true)) << alarm->dAlarmFormat;
    EXPECT_TRUE(RingsAt(*alarm, 2026, 12, 26, 8, 0)) << alarm->dAlarmFormat;
    EXPECT_TRUE(RingsAt(*alarm, 2026, 12, 24, 8, 0)) << alarm->dAlarmFormat;
  }
}

TEST_F(IsRingTimeTest, EmptyExclusionPartsStandForToday) {
  // All three parts empty exclude today's date, compared with the moment tested: with now on 10
  // May a given 11 May rings, and with now on 11 May a given 10 May rings.
  AlarmItem alarm = DateAlarm(8, 0);
  Exclude(alarm, "", "", "");
  EXPECT_FALSE(RingsAt(alarm, 2026, 5, 10, 8, 0));
  SetNow(2026, 5, 10, 8, 0);
  EXPECT_TRUE(alarm.isRingTime(Date::FromCivil(2026, 5, 11, 8, 0), false));
  SetNow(2026, 5, 11, 8, 0);
  EXPECT_TRUE(alarm.isRingTime(Date::FromCivil(2026, 5, 10, 8, 0), false));

  // The year is today's, not that of the moment the offset reaches.
  AlarmItem new_year = DateAlarm(0, 0);
  Exclude(new_year, "1", "1", "");
  GlobalMethods::iRingOffset = 5;
  // 23:55 on 31 December 2026 plus 5 minutes is 1 January 2027, but the empty year reads 2026, so
  // the exclusion misses and the alarm rings.
  EXPECT_TRUE(RingsAt(new_year, 2026, 12, 31, 23, 55));
  GlobalMethods::iRingOffset = 0;
  // On 1 January 2027 itself the empty year reads 2027, and the exclusion holds.
  EXPECT_FALSE(RingsAt(new_year, 2027, 1, 1, 0, 0));
  // Excluding today does not silence the moment the offset moves into tomorrow.
  AlarmItem new_years_eve = DateAlarm(0, 0);
  Exclude(new_years_eve, "31", "12", "");
  GlobalMethods::iRingOffset = 5;
  EXPECT_TRUE(RingsAt(new_years_eve, 2026, 12, 31, 23, 55));
}

TEST_F(IsRingTimeTest, ExclusionDatesCarryFromTheirOwnNumbers) {
  struct Case {
    const char *day, *month, *year;
    int now_month, now_day;  // in 2026
    int when_year, when_month, when_day;
    bool rings;
  } const cases[] = {
      // From 31 January a month of 2 must not pass through 31 February.
      {"10", "2", "", 1, 31, 2026, 2, 10, false},   {"10", "2", "", 1, 31, 2026, 3, 10, true},
      {"31", "4", "2026", 6, 1, 2026, 5, 1, false}, {"32", "12", "", 6, 1, 2027, 1, 1, false},
      {"5", "0", "2027", 6, 1, 2026, 12, 5, false}, {"29", "2", "", 6, 1, 2026, 3, 1, false},
      {"", "2", "", 1, 31, 2026, 3, 3, false},  // 31 February is 3 March
      {"", "2", "", 1, 31, 2026, 2, 28, true},      {"15", "", "2025", 6, 1, 2025, 6, 15, false},
  };
  for (const Case& c : cases) {
    AlarmItem alarm = DateAlarm(8, 0);
    Exclude(alarm, c.day, c.month, c.year);
    SetNow(2026, c.now_month, c.now_day, 12, 0);
    // Now is noon and the alarm is asked at its own 8:00 on the given date, so only the exclusion
    // decides.
    EXPECT_EQ(alarm.isRingTime(Date::FromCivil(c.when_year, c.when_month, c.when_day, 8, 0), false),
              c.rings)
        << c.day << "/" << c.month << "/" << c.year << " at " << c.when_year << "-" << c.when_month
        << "-" << c.when_day;
  }
}

// A reading that the clock skips rings once, at the reading the clock shows
// instead; one that it shows twice rings both times.
TEST_F(IsRingTimeTest, DaylightSavingChanges) {
  struct Case {
    const char* name;
    testing::FakeTimeZone::Rules zone;
    int month, day;  // in 2026
    AlarmItem alarm;
    int offset;
    std::vector<std::string> rings;
  };
  const testing::FakeTimeZone::Rules cet = testing::EuropeanSummerTime();
  const testing::FakeTimeZone::Rules aest = testing::SouthernSummerTime();
  // Under these rules midnight of 18 October 2026 is skipped, so an alarm at 0:15 rings at 1:15.
  const testing::FakeTimeZone::Rules brt = kBrasilia;
  using Minutes = std::vector<std::string>;
  // A skipped reading rings at the reading shown in its place, an hour on, and the offset counts
  // real minutes: 1:55 late by ten rings ten real minutes on, at 3:05 beyond the gap; 2:02 early
  // by five rings five real minutes before each pass of 2:02, at 1:57 and at 2:57 of the first
  // pass. An alarm at 2:50 in a repeated hour, late by ten, rings ten minutes after each pass: at
  // 2:00 after the first, as the clock has gone back, and at 3:00 after the second.
  const Case cases[] = {
      {"CET skipped", cet, 3, 29, DateAlarm(2, 30), 0, Minutes{"03:30"}},
      {"CET skipped start", cet, 3, 29, DateAlarm(2, 0), 0, Minutes{"03:00"}},
      {"CET after the gap", cet, 3, 29, DateAlarm(3, 30), 0, Minutes{"03:30"}},
      {"CET before the gap", cet, 3, 29, DateAlarm(1, 59), 0, Minutes{"01:59"}},
      {"CET skipped, early by an hour", cet, 3, 29, DateAlarm(2, 30), 60, Minutes{"01:30"}},
      {"CET skipped, dated", cet, 3, 29, DateAlarm(2, 30, "2026", "3", "29"), 0, Minutes{"03:30"}},
      {"CET skipped, last Sunday", cet, 3, 29, MonthlyAlarm(2, 30, {kSunday}, {1}, true), 0,
       Minutes{"03:30"}},
      {"CET skipped, hourly", cet, 3, 29, HourlyAlarm(30), 0,
       Minutes{"00:30", "01:30", "03:30", "04:30", "05:30", "06:30", "07:30", "08:30",
               "09:30", "10:30", "11:30", "12:30", "13:30", "14:30", "15:30", "16:30",
               "17:30", "18:30", "19:30", "20:30", "21:30", "22:30", "23:30"}},
      {"CET repeated", cet, 10, 25, DateAlarm(2, 30), 0, Minutes{"02:30", "02:30"}},
      {"CET repeated, monthly", cet, 10, 25, MonthlyAlarm(2, 30, {kSunday}, {4}), 0,
       Minutes{"02:30", "02:30"}},
      {"CET after the repeat", cet, 10, 25, DateAlarm(3, 0), 0, Minutes{"03:00"}},
      {"AEST skipped", aest, 10, 4, DateAlarm(2, 30), 0, Minutes{"03:30"}},
      {"AEST skipped, first Sunday", aest, 10, 4, MonthlyAlarm(2, 30, {kSunday}, {1}), 0,
       Minutes{"03:30"}},
      {"AEST repeated", aest, 4, 5, DateAlarm(2, 30), 0, Minutes{"02:30", "02:30"}},
      {"AEST repeated, late by ten minutes", aest, 4, 5, DateAlarm(2, 40), -10,
       Minutes{"02:50", "02:50"}},
      {"AEST both passes, late by ten minutes", aest, 4, 5, DateAlarm(2, 50), -10,
       Minutes{"02:00", "03:00"}},
      // The offset counts real minutes: counted on the wall clock it would
      // skip the minutes just before a gap, or beyond it, and never ring them.
      {"CET before the gap, late by ten minutes", cet, 3, 29, DateAlarm(1, 55), -10,
       Minutes{"03:05"}},
      {"CET skipped, late by ten minutes", cet, 3, 29, DateAlarm(2, 30), -10, Minutes{"03:40"}},
      {"CET after the gap, early by 90 minutes", cet, 3, 29, DateAlarm(4, 15), 90,
       Minutes{"01:45"}},
      {"CET repeated, early by five minutes", cet, 10, 25, DateAlarm(2, 2), 5,
       Minutes{"01:57", "02:57"}},
      {"BRT skipped midnight", brt, 10, 18, DateAlarm(0, 15), 0, Minutes{"01:15"}},
  };
  for (const Case& c : cases) {
    zone.Set(c.zone);
    GlobalMethods::iRingOffset = c.offset;
    EXPECT_EQ(RingingMinutesOfDay(c.alarm, 2026, c.month, c.day), c.rings) << c.name;
  }
}

TEST_F(IsRingTimeTest, DateOnlyOnADayWhoseMidnightIsSkipped) {
  zone.Set(kBrasilia);
  // The day begins at 1:00 because midnight is skipped; dateOnly still matches it all day, and not
  // the 17th.
  const AlarmItem alarm = DateAlarm(0, 15, "2026", "10", "18");
  EXPECT_TRUE(RingsAt(alarm, 2026, 10, 18, 1, 0, 0, true));
  EXPECT_TRUE(RingsAt(alarm, 2026, 10, 18, 23, 59, 0, true));
  EXPECT_FALSE(RingsAt(alarm, 2026, 10, 17, 23, 59, 0, true));
}

// Values far out of range must neither overflow nor hang.
TEST_F(IsRingTimeTest, ExtremeValuesAnswerWithoutFault) {
  constexpr Integer kMax = std::numeric_limits<Integer>::max();
  constexpr Integer kMin = std::numeric_limits<Integer>::min();
  // Every field gets the extremes of Integer or text read as a huge, tiny or unreadable number,
  // and under each offset each alarm must answer false at 8:00 on 15 June 2026.
  AlarmItem wild = DateAlarm(kMax, kMin, "1e300", "-1e300", "99999999999");
  AlarmItem monthly = MonthlyAlarm(kMin, kMax, {1, 2, 3, 4, 5, 6, 7}, {1, 2, 3, 4, 5}, true, "1e9");
  AlarmItem hourly = HourlyAlarm(kMax);
  for (AlarmItem* alarm : {&wild, &monthly, &hourly}) {
    Exclude(*alarm, "-99999999999", "1e308", "nan");
  }
  for (Integer offset : {kMax, kMin, 0}) {
    GlobalMethods::iRingOffset = offset;
    for (AlarmItem* alarm : {&wild, &monthly, &hourly}) {
      EXPECT_FALSE(RingsAt(*alarm, 2026, 6, 15, 8, 0)) << alarm->dAlarmFormat << " " << offset;
      // These calls at the largest and smallest int64 years only have to return; their answers are
      // not checked.
      alarm->isRingTime(Date::FromCivil(std::numeric_limits<int64_t>::max(), 1, 1), true);
      alarm->isRingTime(Date::FromCivil(std::numeric_limits<int64_t>::min(), 1, 1), false);
    }
  }
  // A monthly alarm for a day far in the future still rings, once a week.
  GlobalMethods::iRingOffset = 0;
  const AlarmItem far = MonthlyAlarm(8, 0, {kMonday}, {1});
  int rang = 0;
  for (int day = 1; day <= 7; ++day) {
    // January 1 to 7 of year 1,000,000 hold exactly one Monday, so exactly one day rings.
    rang += far.isRingTime(Date::FromCivil(1'000'000, 1, day, 8, 0), false) ? 1 : 0;
  }
  EXPECT_EQ(rang, 1);
}

}  // namespace
}  // namespace wendral
