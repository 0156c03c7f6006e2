// Reading one alarm record of the save data into an AlarmItem.
#include <string>

#include "alarm_model/alarm_item.h"
#include "alarm_model/global_methods.h"
#include "platform/text.h"
#include "platform/yield.h"

namespace wendral {
namespace {

using GlobalMethods::CBool;
using GlobalMethods::DecodingFromURLOTL;
using GlobalMethods::GetXMLValue;

// An absent key reaches Val as the empty text, and no default replaces it, unlike the dTimerMinute
// read below.
Integer IntegerValue(std::string_view record, std::string_view key) {
  return platform::DoubleToInteger(platform::Val(GetXMLValue(record, key)));
}

}  // namespace

// Exclusions are appended to whatever the arrays already hold, while every other field is
// overwritten.
void AlarmItem::setupUsingSaveData(std::string_view saveData) {
  // Read once, before parsing, and used only for a timer's mLastRung.
  const platform::Date now;
  dAlarmFormat = DecodingFromURLOTL(GetXMLValue(saveData, "dAlarmFormat"));
  dAlarmName = DecodingFromURLOTL(GetXMLValue(saveData, "dAlarmName"));

  const std::string_view exclusions = GetXMLValue(saveData, "dExclusions");
  if (!exclusions.empty()) {
    // Text before the first "<date>" lands at index 0, so the loop starts at 1, and each later
    // piece holds one day, month and year.
    const std::vector<std::string_view> pieces = platform::Split(exclusions, "<date>");
    for (size_t i = 1; i < pieces.size(); ++i) {
      const std::string_view piece = pieces[i];
      // All three arrays grow together, so a missing part still appends an entry and the arrays
      // stay parallel.
      dExlcusionDays.push_back(DecodingFromURLOTL(GetXMLValue(piece, "day")));
      dExlcusionMonths.push_back(DecodingFromURLOTL(GetXMLValue(piece, "month")));
      dExlcusionYears.push_back(DecodingFromURLOTL(GetXMLValue(piece, "year")));
      platform::YieldToBackgroundTasks();
    }
  }

  dDay = DecodingFromURLOTL(GetXMLValue(saveData, "dDay"));
  dHour = IntegerValue(saveData, "dHour");
  dHourlyMinute = IntegerValue(saveData, "dHourlyMinute");
  dMinute = IntegerValue(saveData, "dMinute");
  dMonth = DecodingFromURLOTL(GetXMLValue(saveData, "dMonth"));
  dMonthlyMonth = DecodingFromURLOTL(GetXMLValue(saveData, "dMonthlyMonth"));
  dMonthlyToLast = CBool(GetXMLValue(saveData, "dMonthlyToLast"));

  // The keys are "dMonthlyWeekday-0" .. "-6" and "dMonthlyWeekNum-0" .. "-4".
  std::string key = "dMonthlyWeekday-0";
  for (size_t i = 0; i < 7; ++i) {
    // Only the final digit of the key changes, and one digit is enough since the indexes stay
    // below 10.
    key.back() = static_cast<char>('0' + i);
    dMonthlyWeekday[i] = CBool(GetXMLValue(saveData, key));
    platform::YieldToBackgroundTasks();
  }
  key = "dMonthlyWeekNum-0";
  for (size_t i = 0; i < 5; ++i) {
    key.back() = static_cast<char>('0' + i);
    dMonthlyWeekNum[i] = CBool(GetXMLValue(saveData, key));
    platform::YieldToBackgroundTasks();
  }

  dTimerHour = IntegerValue(saveData, "dTimerHour");
  // An absent dTimerMinute becomes 5, the same timer default that FillCoreCurrentDate sets.
  dTimerMinute = GlobalMethods::SetIntegerWithDefault(GetXMLValue(saveData, "dTimerMinute"), 5);
  dTimerSecond = IntegerValue(saveData, "dTimerSecond");
  dYear = DecodingFromURLOTL(GetXMLValue(saveData, "dYear"));
  mEnabled = CBool(GetXMLValue(saveData, "mEnabled"));

  if (platform::TextEquals(dAlarmFormat, "timer")) {
    // A timer's mLastRung starts at now plus the ring offset, and every other kind gets -1.
    mLastRung = now.TotalSeconds() + RingOffsetSeconds();
  } else {
    mLastRung = -1.0;
  }
  mSleepSeconds = -1.0;
  // -9999 differs from the -1 that FillCoreDefaultsAsNow sets.
  uIndex = -9999;
}

}  // namespace wendral
