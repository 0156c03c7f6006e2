/*
 * Checks the fields that AlarmItem's FillCoreCurrentDate and FillCoreDefaultsAsNow set from the
 * clock that SetNow fixes. FillCoreCurrentDate copies the current time into the one-off, hourly
 * and monthly fields and marks today's weekday and its occurrence in the month, adding to marks
 * already set. FillCoreDefaultsAsNow also sets the name, format, enabled flag and timer length.
 * GlobalMethods::iRingOffset is shared state that one test changes, so the fixture puts it back
 * after every test.
 */
#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "alarm_model/alarm_item.h"
#include "alarm_model/global_methods.h"
#include "platform/date.h"
#include "tests/support/test_platform.h"

namespace wendral {
namespace {

using platform::Date;

class NewAlarmDefaultsTest : public testing::PlatformTest {
 protected:
  // The offset is a static shared by every test in the process; resetting it to 0 here keeps a
  // test that sets it from shifting the timer start of the tests that follow.
  ~NewAlarmDefaultsTest() override { GlobalMethods::iRingOffset = 0; }
};

// The expected slot matches (day - 1) / 7 in every case: day 14 gives 13 / 7 = 1, day 15 gives 2,
// day 29 gives 4, so the cases sit on each side of every seven-day boundary.
TEST_F(NewAlarmDefaultsTest, WeekNumberIsTheOccurrenceOfTodaysWeekday) {
  // March 2026 has 31 days; a Sunday falls on the 1st.
  struct Case {
    int day;
    size_t week;
  } const cases[] = {{1, 0},  {7, 0},  {8, 1},  {14, 1}, {15, 2},
                     {22, 3}, {28, 3}, {29, 4}, {30, 4}, {31, 4}};
  for (const Case& c : cases) {
    SetNow(2026, 3, c.day, 9, 0);
    AlarmItem alarm;
    alarm.FillCoreCurrentDate();
    // A fresh AlarmItem per case means exactly one slot is expected; on a reused item the marks
    // pile up, as FlagsAccumulateOverCalls shows.
    std::array<bool, 5> expected{};
    expected[c.week] = true;
    EXPECT_EQ(alarm.dMonthlyWeekNum, expected) << "day " << c.day;
  }
  // The last day of a leap February, and the 31st of December.
  for (const auto& [year, month, day] : {std::array{2028, 2, 29}, std::array{2026, 12, 31}}) {
    // One second before midnight, days 29 and 31 still give slot 4, the last of the five.
    SetNow(year, month, day, 23, 59, 59);
    AlarmItem alarm;
    alarm.FillCoreCurrentDate();
    EXPECT_TRUE(alarm.dMonthlyWeekNum[4]) << year << "-" << month << "-" << day;
  }
}

TEST_F(NewAlarmDefaultsTest, CopiesNowIntoEveryKindOfRingTime) {
  SetNow(2026, 7, 14, 9, 41, 20);  // a Tuesday
  AlarmItem alarm;
  alarm.uIndex = 3;
  alarm.dTimerMinute = 9;
  alarm.FillCoreCurrentDate();
  EXPECT_EQ(alarm.dHour, 9);
  EXPECT_EQ(alarm.dMinute, 41);
  EXPECT_EQ(alarm.dHourlyMinute, 41);
  EXPECT_EQ(alarm.dYear, "2026");
  EXPECT_EQ(alarm.dMonth, "7");
  EXPECT_EQ(alarm.dDay, "14");
  EXPECT_EQ(alarm.dMonthlyMonth, "7");
  // Tuesday lands in slot 2, so weekday slots count from Sunday at 0; day 14 gives week slot (14 -
  // 1) / 7 = 1 on the next line.
  EXPECT_EQ(alarm.dMonthlyWeekday, (std::array<bool, 7>{false, false, true}));
  EXPECT_EQ(alarm.dMonthlyWeekNum, (std::array<bool, 5>{false, true}));
  EXPECT_FALSE(alarm.dMonthlyToLast);
  // Without the Timer format both ring times come out as -1.0, while dTimerMinute and uIndex keep
  // the values set before the call.
  EXPECT_EQ(alarm.mLastRung, -1.0);
  EXPECT_EQ(alarm.mSleepSeconds, -1.0);
  EXPECT_EQ(alarm.dTimerMinute, 9);
  EXPECT_EQ(alarm.uIndex, 3);
  EXPECT_FALSE(alarm.mEnabled);
  EXPECT_EQ(alarm.dAlarmFormat, "");
}

// Marks are added, not replaced: two calls leave Tuesday and Thursday and weeks 0 and 1 set, while
// dMonthlyToLast is cleared and the date strings follow the later call.
TEST_F(NewAlarmDefaultsTest, FlagsAccumulateOverCalls) {
  AlarmItem alarm;
  alarm.dMonthlyToLast = true;
  SetNow(2026, 3, 3, 9, 0);  // first Tuesday
  alarm.FillCoreCurrentDate();
  SetNow(2026, 3, 12, 9, 0);  // second Thursday
  alarm.FillCoreCurrentDate();
  EXPECT_EQ(alarm.dMonthlyWeekday, (std::array<bool, 7>{false, false, true, false, true}));
  EXPECT_EQ(alarm.dMonthlyWeekNum, (std::array<bool, 5>{true, true}));
  EXPECT_FALSE(alarm.dMonthlyToLast);
  EXPECT_EQ(alarm.dDay, "12");
}

// With the Timer format, mLastRung starts at now plus iRingOffset minutes (offset 2 gives 120
// seconds, -3 gives -180), and dTimerMinute becomes 5 whatever it held.
TEST_F(NewAlarmDefaultsTest, TimerStartsNowShiftedByTheRingOffset) {
  SetNow(2026, 7, 14, 9, 41, 20);
  const double now = Date().TotalSeconds();
  for (const auto& [offset, shift] : {std::array{0, 0}, std::array{2, 120}, std::array{-3, -180}}) {
    GlobalMethods::iRingOffset = offset;
    AlarmItem alarm;
    alarm.dAlarmFormat = "Timer";
    alarm.dTimerMinute = 42;
    alarm.FillCoreCurrentDate();
    EXPECT_EQ(alarm.mLastRung, now + shift) << offset;
    EXPECT_EQ(alarm.dTimerMinute, 5);
  }
}

// Both kinds come out enabled with uIndex -1 and both ring times -1.0; true makes a five-minute
// timer, false clears the format and sets timer minutes to 0.
TEST_F(NewAlarmDefaultsTest, NewTimerAndNewAlarm) {
  SetNow(2026, 7, 14, 9, 41, 20);
  AlarmItem timer;
  timer.FillCoreDefaultsAsNow(true);
  EXPECT_EQ(timer.dAlarmFormat, "timer");
  EXPECT_EQ(timer.dAlarmName, "Timer");
  EXPECT_EQ(timer.dTimerMinute, 5);
  EXPECT_EQ(timer.dTimerHour, 0);
  EXPECT_EQ(timer.dTimerSecond, 0);
  EXPECT_TRUE(timer.mEnabled);
  EXPECT_EQ(timer.mLastRung, -1.0);
  EXPECT_EQ(timer.mSleepSeconds, -1.0);
  EXPECT_EQ(timer.uIndex, -1);
  EXPECT_TRUE(timer.dExlcusionDays.empty());

  AlarmItem alarm;
  alarm.dAlarmFormat = "hourly";
  alarm.FillCoreDefaultsAsNow(false);
  EXPECT_EQ(alarm.dAlarmFormat, "");
  EXPECT_EQ(alarm.dAlarmName, "New Alarm");
  EXPECT_EQ(alarm.dTimerMinute, 0);
  EXPECT_TRUE(alarm.mEnabled);
  EXPECT_EQ(alarm.mLastRung, -1.0);
  EXPECT_EQ(alarm.mSleepSeconds, -1.0);
  EXPECT_EQ(alarm.uIndex, -1);
  EXPECT_EQ(alarm.dYear, "2026");
}

// Made at 9:41:20, the alarm rings for the rest of that minute through 9:41:59, but not at
// 9:42:00, nor at the same clock time a year later, because the stored year is 2026.
TEST_F(NewAlarmDefaultsTest, NewAlarmRingsInTheMinuteItWasMade) {
  zone.Set(testing::SouthernSummerTime());
  SetNow(2026, 7, 14, 9, 41, 20);
  AlarmItem alarm;
  alarm.FillCoreDefaultsAsNow(false);
  EXPECT_TRUE(alarm.isRingTime(std::nullopt, false));
  SetNow(2026, 7, 14, 9, 41, 59);
  EXPECT_TRUE(alarm.isRingTime(std::nullopt, false));
  SetNow(2026, 7, 14, 9, 42, 0);
  EXPECT_FALSE(alarm.isRingTime(std::nullopt, false));
  SetNow(2027, 7, 14, 9, 41, 0);
  EXPECT_FALSE(alarm.isRingTime(std::nullopt, false));
}

}  // namespace
}  // namespace wendral
