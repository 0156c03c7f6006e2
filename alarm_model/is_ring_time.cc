// AlarmItem::isRingTime, the ring test: does an alarm ring at a given moment?
//
// Every comparison is between two Dates whose seconds are 0, by their
// TotalSeconds. That scale is the wall clock with a skipped reading counted
// as the reading after the jump, so an alarm set inside a skipped hour rings
// once, at the shifted minute, and one set inside a repeated hour rings in
// both passes of its minute.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "alarm_model/alarm_item.h"
#include "platform/date.h"
#include "platform/text.h"
#include "platform/yield.h"

namespace wendral {

using platform::Date;

namespace {

Integer IntegerValue(std::string_view text) {
  return platform::DoubleToInteger(platform::Val(text));
}

// Puts `date` on day `day` of month `month` of year `year`, carrying parts out
// of range; the date it held before plays no part and its time of day stays.
void FormDate(Date& date, Integer year, Integer month, Integer day) {
  // Day 1 first: an old day that the new month lacks (31 January on the way
  // to February) would otherwise carry the month on.
  date.SetDay(1);
  date.SetYear(year);
  date.SetMonth(month);
  date.SetDay(day);
}

// Entry `index` of one exclusion array. The arrays are kept parallel; a
// shorter one, should anything break that, reads as an empty part rather
// than past its end.
std::string_view PartAt(const std::vector<std::string>& parts, size_t index) {
  return index < parts.size() ? std::string_view(parts[index]) : std::string_view();
}

// The local reading of `when` (now when absent) moved on by the ring offset.
//
// The offset is counted along the real time line, not the wall clock: on the
// wall clock the readings just before a skipped hour (with a late offset) or
// beyond it (with an early offset of more than an hour) would never be
// reached, and alarms set there would not ring. A reading that occurs twice
// stands for its first instant, since a Date cannot tell the two apart; with
// `when` absent the clock's own instant is used.
Date TestedMoment(const std::optional<Date>& when) {
  const int64_t shift = static_cast<int64_t>(RingOffsetSeconds());
  if (!when.has_value() && shift == 0) return Date();
  const int64_t instant = when.has_value() ? when->Instant() : Date::NowInstant();
  return Date::AtInstant(instant + shift);
}

}  // namespace

bool AlarmItem::isRingTime(const std::optional<Date>& when, bool dateOnly) const {
  Date t = TestedMoment(when);

  if (platform::TextEquals(dAlarmFormat, "timer")) return false;

  // An empty part of an exclusion date stands for today's, not the tested
  // moment's.
  const size_t exclusions = dExlcusionDays.size();
  for (size_t i = 0; i < exclusions; ++i) {
    Date e;
    const std::string_view year = PartAt(dExlcusionYears, i);
    const std::string_view month = PartAt(dExlcusionMonths, i);
    const std::string_view day = PartAt(dExlcusionDays, i);
    FormDate(e, year.empty() ? e.Year() : IntegerValue(year),
             month.empty() ? e.Month() : IntegerValue(month),
             day.empty() ? e.Day() : IntegerValue(day));
    if (e.Year() == t.Year() && e.Month() == t.Month() && e.Day() == t.Day()) return false;
    platform::YieldToBackgroundTasks();
  }

  t.SetSecond(0);

  const bool monthly = platform::TextEquals(dAlarmFormat, "monthly");
  if (!monthly && platform::TextEquals(dAlarmFormat, "hourly")) return dHourlyMinute == t.Minute();

  // The candidate gets its time of day before its date, so an hour or minute
  // out of range wraps within the day instead of moving the candidate off
  // the date it is formed on: an everyday alarm at 24:00 rings at midnight.
  // Every field of the candidate is set below, so it may start from T.
  Date c = t;
  if (dateOnly) {
    c.SetSecond(0);
    c.SetMinute(0);
    c.SetHour(0);
    t.SetSecond(0);
    t.SetMinute(0);
    t.SetHour(0);
  } else {
    c.SetHour(dHour);
    c.SetMinute(dMinute);
    c.SetSecond(0);
  }

  if (!monthly) {
    FormDate(c, dYear.empty() ? t.Year() : IntegerValue(dYear),
             dMonth.empty() ? t.Month() : IntegerValue(dMonth),
             dDay.empty() ? t.Day() : IntegerValue(dDay));
    return c.TotalSeconds() == t.TotalSeconds();
  }

  // No day has weekday 0, so an unselected weekday never matches: the search
  // below could find nothing, and most days end here.
  const Integer target =
      dMonthlyWeekday[static_cast<size_t>(t.DayOfWeek() - 1)] ? t.DayOfWeek() : 0;
  if (target == 0) return false;

  // Only a month from 1 to 12 restricts the alarm. A fraction below 1 would
  // become month 0, the December before, where the alarm could never ring.
  Integer month = t.Month();
  const double restriction = platform::Val(dMonthlyMonth);
  if (restriction > 0 && restriction < 13 && platform::DoubleToInteger(restriction) >= 1) {
    month = platform::DoubleToInteger(restriction);
  }
  // Bound to another month, the count of days below is 0 and nothing rings.
  if (month != t.Month()) return false;
  FormDate(c, t.Year(), month, 1);

  // The days of the tested month.
  Integer count = 0;
  while (c.Month() == t.Month()) {
    ++count;
    c.SetDay(c.Day() + 1);
    platform::YieldToBackgroundTasks();
  }
  c.SetMonth(c.Month() - 1);

  // A weekday falls at most five times in a month, so the occurrence number
  // always indexes the five week-number flags.
  Integer occurrence = 0;
  const double tested = t.TotalSeconds();
  const auto rings_on_c = [&] {
    if (c.DayOfWeek() != target) return false;
    ++occurrence;
    return dMonthlyWeekNum[static_cast<size_t>(occurrence - 1)] && c.TotalSeconds() == tested;
  };
  if (!dMonthlyToLast) {
    c.SetDay(1);
    for (Integer i = 1; i <= count; ++i) {
      if (rings_on_c()) return true;
      c.SetDay(c.Day() + 1);
      platform::YieldToBackgroundTasks();
    }
  } else {
    c.SetDay(count);
    for (Integer i = count; i >= 1; --i) {
      if (rings_on_c()) return true;
      c.SetDay(c.Day() - 1);
      platform::YieldToBackgroundTasks();
    }
  }
  return false;
}

}  // namespace wendral
