// The framework's date-time value: a local civil date-time in whole seconds,
// in the system time zone.
//
// Setting a field to any Integer carries into the larger units by Gregorian
// arithmetic (day 32 of January is 1 February, month 0 is December of the
// year before, minute 75 is 1 hour 15). The fields keep the wall-clock
// reading that was set, even one that the zone skips.
//
// `TotalSeconds` counts seconds since 1904-01-01 00:00:00 on the local wall
// clock. A reading inside a skipped hour counts as the reading the wall clock
// shows for it once the clock has jumped: 02:30 on a day that jumps from
// 02:00 to 03:00 counts as 03:30. A reading that occurs twice (the clock
// falling back) is one reading.
//
// The time scales of the daemon, all in seconds:
// - Unix time, since 1970-01-01 00:00:00 UTC: the instants of the time line.
//   The clock counts on it, and so do file times (`FileTime` is Unix time
//   with nanoseconds).
// - Wall seconds since 1970: a local reading, counted as if every day had
//   86400 seconds. The reading at an instant is its Unix time plus the zone's
//   offset then; the zone (platform/time_zone.h) converts both ways, and is
//   the only code that does.
// - Date seconds: wall seconds since 1904-01-01 00:00:00 (`WallSeconds`),
//   which are wall seconds since 1970 plus `kWallSeconds1904To1970`.
//   `TotalSeconds` is that, with a skipped reading counted as the one it
//   becomes; `LastLaunch` in the preferences is written on that scale.
#ifndef WENDRAL_PLATFORM_DATE_H_
#define WENDRAL_PLATFORM_DATE_H_

#include <cstdint>
#include <string>

#include "platform/text.h"

namespace wendral::platform {

// Wall seconds from 1904-01-01 00:00:00 to 1970-01-01 00:00:00.
inline constexpr int64_t kWallSeconds1904To1970 = 2'082'844'800;

class Date {
 public:
  // The current local date-time, from the platform's clock and time zone:
  // AtInstant(NowInstant()).
  Date();

  // The local reading at `instant` (Unix seconds) in the platform's zone.
  // Instants beyond about ten billion years are held there.
  static Date AtInstant(int64_t instant);
  // The platform clock's instant, held as AtInstant holds it.
  static int64_t NowInstant();

  // The given wall-clock reading; out-of-range values carry as the setters do.
  static Date FromCivil(int64_t year, int64_t month, int64_t day, int64_t hour = 0,
                        int64_t minute = 0, int64_t second = 0);

  // Years beyond the Integer range read as its nearest end.
  Integer Year() const;
  Integer Month() const { return month_; }
  Integer Day() const { return day_; }
  Integer Hour() const { return seconds_ / 3600; }
  Integer Minute() const { return seconds_ / 60 % 60; }
  Integer Second() const { return seconds_ % 60; }
  // 1 for Sunday up to 7 for Saturday.
  Integer DayOfWeek() const;

  void SetYear(Integer year);
  void SetMonth(Integer month);
  void SetDay(Integer day);
  void SetHour(Integer hour);
  void SetMinute(Integer minute);
  void SetSecond(Integer second);

  double TotalSeconds() const;
  // Moves to the reading `total` seconds after 1904-01-01 00:00:00; a
  // fraction is dropped (rounded down), NaN counts as 0 and values beyond
  // about ten billion years are held there.
  void SetTotalSeconds(double total);

  // The time of day on the 24-hour clock: "08:15".
  std::string ShortTime() const;

  // Seconds since 1904 on the wall clock, before any skipped-hour shift.
  int64_t WallSeconds() const { return days_ * 86400 + seconds_; }

  // The instant (Unix seconds) that shows this reading: for a reading shown
  // twice the earlier, for a skipped one the instant of the reading it
  // becomes.
  int64_t Instant() const;

 private:
  struct Unset {};
  explicit Date(Unset) {}

  // Sets the reading from a possibly out-of-range date and a second of that
  // day (any count, carried into days).
  void Assign(int64_t year, int64_t month, int64_t day, int64_t second_of_day);
  void AssignDays(int64_t days, int64_t second_of_day);

  int64_t days_ = 0;     // days since 1904-01-01
  int32_t seconds_ = 0;  // second of the day, 0..86399
  int64_t year_ = 1904;  // the civil date of days_, kept for cheap reads
  int32_t month_ = 1;
  int32_t day_ = 1;
};

}  // namespace wendral::platform

#endif  // WENDRAL_PLATFORM_DATE_H_
