#include "platform/date.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/civil.h"
#include "platform/platform.h"
#include "platform/time_zone.h"

namespace wendral::platform {
namespace {

constexpr int64_t kDay = 86400;
// 1904-01-01 in days since 1970-01-01.
constexpr int64_t kEpochDays = civil::DaysFromCivil(1904, 1, 1);
static_assert(-kEpochDays * kDay == kWallSeconds1904To1970);
// Readings are held within about ten billion years of 1904, where every sum
// below stays far inside 64 bits.
constexpr int64_t kMaxYear = 10'000'000'000;
constexpr int64_t kMaxDays = kMaxYear * 366;

// Held first so that adding an offset cannot overflow, whatever the clock
// says.
constexpr int64_t HeldInstant(int64_t instant) {
  return std::clamp(instant, -kMaxDays * kDay, kMaxDays * kDay);
}

constexpr int32_t DaysInMonth(int64_t year, int32_t month) {
  constexpr int32_t kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month != 2) return kDays[month - 1];
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return leap ? 29 : 28;
}

}  // namespace

Date::Date() : Date(Unset{}) {
  const int64_t instant = NowInstant();
  // Many Dates are made within one second (every alarm of a tick asks for
  // now); the last conversion serves them until the second or the zone
  // changes.
  struct LastNow {
    int64_t instant = 0;
    uint64_t generation = 0;
    Date date{Unset{}};
  };
  thread_local LastNow last;
  const uint64_t generation = Current().zone->generation();
  if (last.generation == generation && last.instant == instant) {
    *this = last.date;
    return;
  }
  *this = AtInstant(instant);
  last.instant = instant;
  last.generation = generation;
  last.date = *this;
}

int64_t Date::NowInstant() { return HeldInstant(Current().clock->UtcSeconds()); }

Date Date::AtInstant(int64_t instant) {
  const int64_t wall = Current().zone->ReadingAt(HeldInstant(instant));
  Date date{Unset{}};
  date.AssignDays(civil::FloorDiv(wall, kDay) - kEpochDays, civil::FloorMod(wall, kDay));
  return date;
}

int64_t Date::Instant() const {
  return Current().zone->InstantsOf(WallSeconds() - kWallSeconds1904To1970).first;
}

Date Date::FromCivil(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute,
                     int64_t second) {
  Date date{Unset{}};
  // Each part is clamped first so that the sums cannot overflow; the clamp
  // lies far beyond any Integer a caller can pass.
  constexpr int64_t kLimit = int64_t{1} << 40;
  hour = std::clamp(hour, -kLimit, kLimit);
  minute = std::clamp(minute, -kLimit, kLimit);
  second = std::clamp(second, -kLimit, kLimit);
  date.Assign(std::clamp(year, -kMaxYear, kMaxYear), std::clamp(month, -kLimit, kLimit),
              std::clamp(day, -kLimit, kLimit), hour * 3600 + minute * 60 + second);
  return date;
}

void Date::Assign(int64_t year, int64_t month, int64_t day, int64_t second_of_day) {
  year += civil::FloorDiv(month - 1, 12);
  year = std::clamp(year, -kMaxYear, kMaxYear);
  const int32_t normal_month = static_cast<int32_t>(civil::FloorMod(month - 1, 12) + 1);
  const int64_t days = civil::DaysFromCivil(year, normal_month, 1) - kEpochDays + (day - 1) +
                       civil::FloorDiv(second_of_day, kDay);
  AssignDays(days, civil::FloorMod(second_of_day, kDay));
}

void Date::AssignDays(int64_t days, int64_t second_of_day) {
  days_ = std::clamp(days, -kMaxDays, kMaxDays);
  seconds_ = static_cast<int32_t>(second_of_day);
  const civil::YearMonthDay date = civil::CivilFromDays(days_ + kEpochDays);
  year_ = date.year;
  month_ = date.month;
  day_ = date.day;
}

Integer Date::Year() const {
  return static_cast<Integer>(std::clamp<int64_t>(year_, std::numeric_limits<Integer>::min(),
                                                  std::numeric_limits<Integer>::max()));
}

Integer Date::DayOfWeek() const {
  // 1904-01-01 was a Friday, day 6 when Sunday is 1.
  return static_cast<Integer>(civil::FloorMod(days_ + 5, 7) + 1);
}

void Date::SetYear(Integer year) { Assign(year, month_, day_, seconds_); }

void Date::SetMonth(Integer month) { Assign(year_, month, day_, seconds_); }

void Date::SetDay(Integer day) {
  // A day within the month needs no calendar arithmetic: the ring test's
  // loops step through a month this way.
  if (day >= 1 && day <= DaysInMonth(year_, month_) && days_ > -kMaxDays + 31 &&
      days_ < kMaxDays - 31) {
    days_ += day - day_;
    day_ = day;
    return;
  }
  Assign(year_, month_, day, seconds_);
}

void Date::SetHour(Integer hour) {
  if (hour >= 0 && hour < 24) {
    seconds_ = hour * 3600 + seconds_ % 3600;
    return;
  }
  Assign(year_, month_, day_, int64_t{hour} * 3600 + seconds_ % 3600);
}

void Date::SetMinute(Integer minute) {
  if (minute >= 0 && minute < 60) {
    seconds_ = seconds_ - seconds_ % 3600 + minute * 60 + seconds_ % 60;
    return;
  }
  Assign(year_, month_, day_, seconds_ - seconds_ % 3600 + int64_t{minute} * 60 + seconds_ % 60);
}

void Date::SetSecond(Integer second) {
  if (second >= 0 && second < 60) {
    seconds_ = seconds_ - seconds_ % 60 + second;
    return;
  }
  Assign(year_, month_, day_, seconds_ - seconds_ % 60 + int64_t{second});
}

double Date::TotalSeconds() const {
  const ReadingInstants place = Current().zone->InstantsOf(WallSeconds() - kWallSeconds1904To1970);
  return static_cast<double>(place.becomes + kWallSeconds1904To1970);
}

void Date::SetTotalSeconds(double total) {
  if (std::isnan(total)) total = 0.0;
  constexpr double kLimit = static_cast<double>(kMaxDays) * kDay;
  total = std::floor(std::clamp(total, -kLimit, kLimit));
  const auto seconds = static_cast<int64_t>(total);
  AssignDays(civil::FloorDiv(seconds, kDay), civil::FloorMod(seconds, kDay));
}

std::string Date::ShortTime() const {
  const Integer hour = Hour();
  const Integer minute = Minute();
  std::string text = "00:00";
  text[0] = static_cast<char>('0' + hour / 10);
  text[1] = static_cast<char>('0' + hour % 10);
  text[3] = static_cast<char>('0' + minute / 10);
  text[4] = static_cast<char>('0' + minute % 10);
  return text;
}

}  // namespace wendral::platform
