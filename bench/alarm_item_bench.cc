#include <benchmark/benchmark.h>

#include <optional>
#include <string>

#include "alarm_model/alarm_item.h"
#include "alarm_model/global_methods.h"
#include "platform/platform.h"
#include "tests/support/fakes.h"

namespace wendral {
namespace {

enum Kind { kDateAndTime, kMonthlyFromStart, kMonthlyFromEnd, kHourly };

// One tick's question to one alarm, as the daemon asks it (no moment given),
// on a Tuesday in a zone with daylight saving, in a minute when the alarm
// does not ring: every loop runs to its end.
void BM_IsRingTime(benchmark::State& state, Kind kind) {
  testing::SetSystemZone("CET-1CEST,M3.5.0,M10.5.0/3");
  testing::FakeClock clock;
  platform::Platform fakes = platform::RealPlatform();
  fakes.clock = &clock;
  platform::ScopedPlatform scope(fakes);
  clock.utc = testing::UtcOf(2026, 3, 10, 7, 0, 30);

  AlarmItem alarm;
  alarm.mEnabled = true;
  alarm.dHour = 8;
  alarm.dMinute = 0;
  switch (kind) {
    case kDateAndTime:
      break;
    case kMonthlyFromStart:
    case kMonthlyFromEnd:
      alarm.dAlarmFormat = "monthly";
      alarm.dMonthlyWeekday = {false, true, true, false, false, false, false};
      alarm.dMonthlyWeekNum = {true, true, true, true, true};
      alarm.dMonthlyToLast = kind == kMonthlyFromEnd;
      break;
    case kHourly:
      alarm.dAlarmFormat = "hourly";
      alarm.dHourlyMinute = 30;
      break;
  }
  for (int64_t i = 0; i < state.range(0); ++i) {
    alarm.dExlcusionDays.push_back(std::to_string(i + 1));
    alarm.dExlcusionMonths.push_back("12");
    alarm.dExlcusionYears.push_back(i % 2 == 0 ? "" : "2025");
  }
  GlobalMethods::iRingOffset = static_cast<Integer>(state.range(1));
  for (auto _ : state) {
    benchmark::DoNotOptimize(alarm.isRingTime(std::nullopt, false));
  }
  GlobalMethods::iRingOffset = 0;
}
// Arguments: the number of exclusion dates, the ring offset in minutes.
void Arguments(benchmark::internal::Benchmark* bench) {
  bench->ArgNames({"exclusions", "offset"})->Args({0, 0})->Args({10, 0})->Args({0, 5});
}
BENCHMARK_CAPTURE(BM_IsRingTime, DateAndTime, kDateAndTime)->Apply(Arguments);
BENCHMARK_CAPTURE(BM_IsRingTime, MonthlyFromStart, kMonthlyFromStart)->Apply(Arguments);
BENCHMARK_CAPTURE(BM_IsRingTime, MonthlyFromEnd, kMonthlyFromEnd)->Apply(Arguments);
BENCHMARK_CAPTURE(BM_IsRingTime, Hourly, kHourly)->Apply(Arguments);

}  // namespace
}  // namespace wendral
