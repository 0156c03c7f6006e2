/*
 * Copies an alarm into a fresh AlarmItem field by field, and turns the shared ring offset from
 * minutes into seconds. The copy's three exclusion arrays are filled together, index by index, so
 * they stay parallel.
 */
#include "alarm_model/alarm_item.h"

#include "alarm_model/global_methods.h"
#include "platform/yield.h"

namespace wendral {

double RingOffsetSeconds() { return static_cast<double>(int64_t{GlobalMethods::iRingOffset} * 60); }

std::unique_ptr<AlarmItem> AlarmItem::DuplicateMe() const {
  auto copy = std::make_unique<AlarmItem>();
  // The day array sets the count, and months and years are read at the same indexes, relying on
  // the three arrays being parallel.
  const size_t count = dExlcusionDays.size();
  copy->dExlcusionDays.reserve(count);
  copy->dExlcusionMonths.reserve(count);
  copy->dExlcusionYears.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    copy->dExlcusionDays.push_back(dExlcusionDays[i]);
    copy->dExlcusionMonths.push_back(dExlcusionMonths[i]);
    copy->dExlcusionYears.push_back(dExlcusionYears[i]);
    // Yields between entries so that background tasks get a turn during a long exclusion list.
    platform::YieldToBackgroundTasks();
  }
  copy->dAlarmFormat = dAlarmFormat;
  copy->dAlarmName = dAlarmName;
  copy->dDay = dDay;
  copy->dHour = dHour;
  copy->dHourlyMinute = dHourlyMinute;
  copy->dMinute = dMinute;
  copy->dMonth = dMonth;
  copy->dMonthlyMonth = dMonthlyMonth;
  copy->dMonthlyToLast = dMonthlyToLast;
  copy->dTimerHour = dTimerHour;
  copy->dTimerMinute = dTimerMinute;
  copy->dTimerSecond = dTimerSecond;
  copy->dYear = dYear;
  copy->mEnabled = mEnabled;
  copy->mLastRung = mLastRung;
  copy->mSleepSeconds = mSleepSeconds;
  copy->uIndex = uIndex;
  for (size_t i = 0; i < 7; ++i) {
    copy->dMonthlyWeekday[i] = dMonthlyWeekday[i];
    platform::YieldToBackgroundTasks();
  }
  for (size_t i = 0; i < 5; ++i) {
    copy->dMonthlyWeekNum[i] = dMonthlyWeekNum[i];
    platform::YieldToBackgroundTasks();
  }
  return copy;
}

}  // namespace wendral
