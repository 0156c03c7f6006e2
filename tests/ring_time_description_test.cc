/*
 * Checks AlarmItem::getAlarmRingTime, the text that describes when an alarm rings, over a table of
 * formats and field values with the clock fixed by the platform test fixture. Each case fills a
 * fresh alarm field by field and compares the whole string.
 */
#include <gtest/gtest.h>

#include <string>

#include "alarm_model/alarm_item.h"
#include "tests/support/test_platform.h"

namespace wendral {
namespace {

class GetAlarmRingTimeTest : public testing::PlatformTest {};

TEST_F(GetAlarmRingTimeTest, DescribesEachKind) {
  // Fixing now keeps the date-based descriptions from depending on the day the test runs.
  SetNow(2026, 6, 15, 10, 20, 30);
  // The format is matched without regard to case, so "Monthly" and "HOURLY" read as their
  // lower-case kinds, while "weekly" and "" fall to the day, month and year description with the
  // strings as given ("07" stays "07"). Hours and minutes out of range wrap through the clock:
  // 7:75 shows 08:15, 24:00 shows 00:00 and -1:30 shows 23:30. Hourly and timer numbers print as
  // given, even negative.
  struct Case {
    const char* format;
    int hour, minute;
    const char *year, *month, *day;
    int hourly_minute, timer_hour, timer_minute, timer_second;
    const char* text;
  } const cases[] = {
      {"monthly", 7, 30, "2026", "6", "1", 5, 1, 2, 3, "Relative"},
      {"Monthly", 0, 0, "", "", "", 0, 0, 0, 0, "Relative"},
      {"hourly", 7, 30, "", "", "", 0, 0, 0, 0, "at 0 minutes past the hour."},
      {"hourly", 7, 30, "", "", "", 1, 0, 0, 0, "at 1 minutes past the hour."},
      {"HOURLY", 7, 30, "", "", "", -15, 0, 0, 0, "at -15 minutes past the hour."},
      {"timer", 7, 30, "", "", "", 0, 0, 5, 0, "every 0 hr, 5 min, and 0 sec"},
      {"timer", 7, 30, "", "", "", 0, 2, 0, -5, "every 2 hr, 0 min, and -5 sec"},
      {"", 7, 30, "", "", "", 0, 0, 0, 0,
       "on every day of month: every month during every year at 07:30."},
      {"weekly", 23, 5, "2027", "12", "07", 0, 0, 0, 0,
       "on day 07 of month: 12 during 2027 at 23:05."},
      {"", 7, 75, "", "3", "", 0, 0, 0, 0, "on every day of month: 3 during every year at 08:15."},
      {"", 24, 0, "abc", "", "x", 0, 0, 0, 0,
       "on day x of month: every month during abc at 00:00."},
      {"", -1, 30, "", "", "", 0, 0, 0, 0,
       "on every day of month: every month during every year at 23:30."},
  };
  for (const Case& c : cases) {
    AlarmItem alarm;
    alarm.dAlarmFormat = c.format;
    alarm.dHour = c.hour;
    alarm.dMinute = c.minute;
    alarm.dYear = c.year;
    alarm.dMonth = c.month;
    alarm.dDay = c.day;
    alarm.dHourlyMinute = c.hourly_minute;
    alarm.dTimerHour = c.timer_hour;
    alarm.dTimerMinute = c.timer_minute;
    alarm.dTimerSecond = c.timer_second;
    // The format and time name the failing row, since several rows share a format.
    EXPECT_EQ(alarm.getAlarmRingTime(), c.text) << c.format << " " << c.hour << ":" << c.minute;
  }
}

// The time is formed on today's date, so a reading the zone skips today
// shows as it was set.
TEST_F(GetAlarmRingTimeTest, TimeInsideASkippedHour) {
  zone.Set(testing::EuropeanSummerTime());
  SetNow(2026, 3, 29, 12, 0);
  AlarmItem alarm;
  alarm.dHour = 2;
  alarm.dMinute = 30;
  EXPECT_EQ(alarm.getAlarmRingTime(),
            "on every day of month: every month during every year at 02:30.");
}

}  // namespace
}  // namespace wendral
