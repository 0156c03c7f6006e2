// The one-line description of when an alarm rings, for the system log.
#include "alarm_model/alarm_item.h"
#include "platform/text.h"

namespace wendral {

std::string AlarmItem::getAlarmRingTime() const {
  using platform::Str;
  using platform::TextEquals;
  if (TextEquals(dAlarmFormat, "monthly")) return "Relative";
  if (TextEquals(dAlarmFormat, "hourly")) {
    return "at " + Str(dHourlyMinute) + " minutes past the hour.";
  }
  if (TextEquals(dAlarmFormat, "timer")) {
    return "every " + Str(dTimerHour) + " hr, " + Str(dTimerMinute) + " min, and " +
           Str(dTimerSecond) + " sec";
  }
  // Hour before minute, so that a minute of 60 or more carries into the hour.
  platform::Date time;
  time.SetHour(dHour);
  time.SetMinute(dMinute);
  return "on " + (dDay.empty() ? std::string("every day") : "day " + dDay) +
         " of month: " + (dMonth.empty() ? std::string("every month") : dMonth) + " during " +
         (dYear.empty() ? std::string("every year") : dYear) + " at " + time.ShortTime() + ".";
}

}  // namespace wendral
