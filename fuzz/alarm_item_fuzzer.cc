// One alarm record read into an AlarmItem, copied, described and asked
// whether it rings, at a fuzzed moment, clock, zone and ring offset.
//
// Input: the record, then a trailer of parameters read from the end (see
// FuzzedDataProvider), so a plain record is a valid input too.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "alarm_model/alarm_item.h"
#include "alarm_model/global_methods.h"
#include "platform/date.h"
#include "platform/platform.h"
#include "platform/system_time_zone.h"
#include "platform/time_zone.h"
#include "tests/support/fakes.h"

namespace {

using wendral::AlarmItem;
using wendral::platform::Date;

void Check(bool condition) {
  if (!condition) std::abort();
}

constexpr const char* kZones[] = {
    "UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0",
    "<+1345>-13:45<+1445>,M9.5.0/2:45,M4.1.0/3:45",  // Chatham: odd offsets
};

// The real zone of `kZones[index]`, read afresh as a tick would. One zone per
// text, each keeping the rules it worked out, so that taking turns costs the
// C library's re-read alone: a single zone would work its years out anew at
// almost every input.
wendral::platform::TimeZone* SystemZone(size_t index) {
  static wendral::platform::SystemTimeZone* zones[std::size(kZones)] = {};
  setenv("TZ", kZones[index], 1);
  if (zones[index] == nullptr) {
    zones[index] = new wendral::platform::SystemTimeZone;
  } else {
    zones[index]->ResetSystem();
  }
  return zones[index];
}

// Doubles compared by their bits, so that NaN equals itself.
bool Same(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

bool SameFields(const AlarmItem& a, const AlarmItem& b) {
  return a.dAlarmFormat == b.dAlarmFormat && a.dHour == b.dHour && a.dMinute == b.dMinute &&
         a.dMonth == b.dMonth && a.dYear == b.dYear && a.dDay == b.dDay &&
         a.dMonthlyWeekday == b.dMonthlyWeekday && a.dMonthlyWeekNum == b.dMonthlyWeekNum &&
         a.dMonthlyMonth == b.dMonthlyMonth && a.dHourlyMinute == b.dHourlyMinute &&
         a.mEnabled == b.mEnabled && Same(a.mLastRung, b.mLastRung) && a.uIndex == b.uIndex &&
         Same(a.mSleepSeconds, b.mSleepSeconds) && a.dMonthlyToLast == b.dMonthlyToLast &&
         a.dAlarmName == b.dAlarmName && a.dTimerMinute == b.dTimerMinute &&
         a.dTimerHour == b.dTimerHour && a.dTimerSecond == b.dTimerSecond &&
         a.dExlcusionDays == b.dExlcusionDays && a.dExlcusionMonths == b.dExlcusionMonths &&
         a.dExlcusionYears == b.dExlcusionYears;
}

std::optional<Date> Moment(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      return std::nullopt;
    case 1: {
      // Any field, however far out of range; carried as the setters carry.
      const auto year = in.ConsumeIntegral<int64_t>();
      const auto month = in.ConsumeIntegral<int64_t>();
      const auto day = in.ConsumeIntegral<int64_t>();
      const auto hour = in.ConsumeIntegral<int64_t>();
      const auto minute = in.ConsumeIntegral<int64_t>();
      const auto second = in.ConsumeIntegral<int64_t>();
      return Date::FromCivil(year, month, day, hour, minute, second);
    }
    case 2: {
      // Every double, NaN and the infinities included.
      Date date;
      date.SetTotalSeconds(std::bit_cast<double>(in.ConsumeIntegral<uint64_t>()));
      return date;
    }
    default: {
      // A plausible moment: within some thousands of years of the epoch.
      Date date;
      date.SetTotalSeconds(static_cast<double>(
          in.ConsumeIntegralInRange<int64_t>(-(int64_t{1} << 37), int64_t{1} << 37)));
      return date;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* platform = new wendral::testing::FakePlatform;
  // Nothing here reads the logs back.
  platform->logs.lines.clear();
  const size_t trailer = std::min<size_t>(size, 64);
  FuzzedDataProvider params(data + size - trailer, trailer);
  const std::string record(reinterpret_cast<const char*>(data), size - trailer);

  wendral::platform::Platform pieces = wendral::platform::Current();
  pieces.zone = SystemZone(params.ConsumeIntegralInRange<size_t>(0, std::size(kZones) - 1));
  wendral::platform::Install(pieces);
  // The platform's clock: anywhere within some thousands of years of 1970.
  platform->clock.utc =
      params.ConsumeIntegralInRange<int64_t>(-(int64_t{1} << 37), int64_t{1} << 37);
  wendral::GlobalMethods::iRingOffset = params.ConsumeIntegral<int32_t>();
  const bool date_only = params.ConsumeBool();
  const bool is_timer = params.ConsumeBool();
  const std::optional<Date> when = Moment(params);

  AlarmItem item;
  item.setupUsingSaveData(record);
  Check(item.uIndex == -9999 && item.mSleepSeconds == -1.0);
  Check(item.dExlcusionDays.size() == item.dExlcusionMonths.size() &&
        item.dExlcusionDays.size() == item.dExlcusionYears.size());

  const std::unique_ptr<AlarmItem> copy = item.DuplicateMe();
  Check(SameFields(item, *copy));

  const bool rings = item.isRingTime(when, date_only);
  Check(copy->isRingTime(when, date_only) == rings);
  if (wendral::platform::TextEquals(item.dAlarmFormat, "timer")) Check(!rings);
  Check(!item.getAlarmRingTime().empty());
  Check(SameFields(item, *copy));  // asking changes nothing

  AlarmItem fresh;
  fresh.FillCoreDefaultsAsNow(is_timer);
  Check(fresh.mEnabled && fresh.uIndex == -1);
  Check(std::count(fresh.dMonthlyWeekday.begin(), fresh.dMonthlyWeekday.end(), true) == 1);
  Check(std::count(fresh.dMonthlyWeekNum.begin(), fresh.dMonthlyWeekNum.end(), true) == 1);
  const bool fresh_rings = fresh.isRingTime(when, date_only);
  if (is_timer) Check(!fresh_rings);
  Check(!fresh.getAlarmRingTime().empty());
  return 0;
}
