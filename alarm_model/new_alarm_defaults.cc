// The values of a new alarm or a new timer, taken from the current date.
#include "alarm_model/alarm_item.h"
#include "platform/text.h"
#include "platform/yield.h"

namespace wendral {

void AlarmItem::FillCoreCurrentDate() {
  const platform::Date now;
  // A copy rather than a second reading of the clock: two readings could
  // straddle midnight at a month's end, and the walk would then search the
  // wrong month.
  platform::Date cursor = now;

  dHour = now.Hour();
  dMinute = now.Minute();
  dYear = platform::Str(now.Year());
  dMonth = platform::Str(now.Month());
  dDay = platform::Str(now.Day());
  dMonthlyWeekday[static_cast<size_t>(now.DayOfWeek() - 1)] = true;
  dMonthlyMonth = platform::Str(now.Month());
  dMonthlyToLast = false;
  dHourlyMinute = now.Minute();

  // Which occurrence of its weekday today is, counted from the 1st.
  Integer count = 0;
  cursor.SetDay(1);
  while (cursor.Month() == now.Month()) {
    if (cursor.DayOfWeek() == now.DayOfWeek()) {
      ++count;
      if (cursor.Day() == now.Day()) {
        dMonthlyWeekNum[static_cast<size_t>(count - 1)] = true;
        break;
      }
    }
    cursor.SetDay(cursor.Day() + 1);
    platform::YieldToBackgroundTasks();
  }

  mSleepSeconds = -1.0;
  if (platform::TextEquals(dAlarmFormat, "timer")) {
    mLastRung = now.TotalSeconds() + RingOffsetSeconds();
    dTimerMinute = 5;
  } else {
    mLastRung = -1.0;
  }
}

void AlarmItem::FillCoreDefaultsAsNow(bool isTimer) {
  if (isTimer) {
    dAlarmFormat = "timer";
    dAlarmName = "Timer";
  } else {
    dAlarmFormat.clear();
    dAlarmName = "New Alarm";
  }
  FillCoreCurrentDate();
  mEnabled = true;
  mLastRung = -1.0;
  mSleepSeconds = -1.0;
  uIndex = -1;
}

}  // namespace wendral
