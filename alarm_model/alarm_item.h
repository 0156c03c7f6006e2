// AlarmItem: the record of one alarm, its reader for the alarm save data,
// the test whether it rings at a moment, its one-line description, and the
// defaults of a new alarm or timer.
//
// Each lies in a file of its own name: the record and its copy in
// alarm_item.cc, setupUsingSaveData in alarm_save_data.cc, isRingTime in
// is_ring_time.cc, getAlarmRingTime in ring_time_description.cc, and
// FillCoreCurrentDate and FillCoreDefaultsAsNow in new_alarm_defaults.cc.
#ifndef WENDRAL_ALARM_MODEL_ALARM_ITEM_H_
#define WENDRAL_ALARM_MODEL_ALARM_ITEM_H_

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/date.h"
#include "platform/text.h"

namespace wendral {

// Public fields, read and written directly by the code that fills, tests and
// describes an alarm. Once filled, an alarm is only read.
//
// Invariants: the two flag arrays keep 7 and 5 entries; the three exclusion
// arrays are parallel (entry i of each is exclusion date i), so every writer
// appends to all three together.
class AlarmItem {
 public:
  virtual ~AlarmItem() = default;

  // True when the alarm rings at `when` (now when absent) moved forward by
  // the ring offset. With `dateOnly`, dates are compared without their time.
  virtual bool isRingTime(const std::optional<platform::Date>& when, bool dateOnly) const;
  // Fills a new alarm from one record of the alarm save data.
  virtual void setupUsingSaveData(std::string_view saveData);
  // Copies the present moment into every kind of ring time.
  virtual void FillCoreCurrentDate();
  // The values of a new alarm or a new timer, taken from now.
  virtual void FillCoreDefaultsAsNow(bool isTimer);
  // A new alarm equal to this one in every field, sharing nothing with it.
  virtual std::unique_ptr<AlarmItem> DuplicateMe() const;
  // One line of English that tells when the alarm rings.
  virtual std::string getAlarmRingTime() const;

  std::string dAlarmFormat;
  Integer dHour = 0;
  Integer dMinute = 0;
  std::string dMonth;
  std::string dYear;
  std::string dDay;
  std::array<bool, 7> dMonthlyWeekday{};
  std::array<bool, 5> dMonthlyWeekNum{};
  std::string dMonthlyMonth;
  Integer dHourlyMinute = 0;
  bool mEnabled = false;
  double mLastRung = 0.0;
  Integer uIndex = 0;
  double mSleepSeconds = 0.0;
  bool dMonthlyToLast = false;
  std::string dAlarmName;
  Integer dTimerMinute = 0;
  Integer dTimerHour = 0;
  Integer dTimerSecond = 0;
  std::vector<std::string> dExlcusionDays;
  std::vector<std::string> dExlcusionMonths;
  std::vector<std::string> dExlcusionYears;
};

// `iRingOffset` minutes as seconds; the product cannot overflow.
double RingOffsetSeconds();

}  // namespace wendral

#endif  // WENDRAL_ALARM_MODEL_ALARM_ITEM_H_
