// The costs under every tick and every reload: looking a key up in a large
// tagged text, reading one alarm record, the Date steps the ring test
// repeats in its loops, and a change of the system zone.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <string>

#include "alarm_model/alarm_item.h"
#include "alarm_model/global_methods.h"
#include "platform/civil.h"
#include "platform/date.h"
#include "platform/system_time_zone.h"
#include "tests/support/fakes.h"

namespace wendral {
namespace {

constexpr const char* kDstZone = "CET-1CEST,M3.5.0,M10.5.0/3";

// A typical record as the main application writes it: every element, two
// exclusion dates, percent-escaped texts.
constexpr const char* kRecord =
    "<dAlarmFormat>monthly</dAlarmFormat><dAlarmName>Morning%20run</dAlarmName>"
    "<dExclusions><date><day>24</day><month>12</month><year></year></date>"
    "<date><day>1</day><month>1</month><year>2027</year></date></dExclusions>"
    "<dDay>14</dDay><dHour>7</dHour><dHourlyMinute>15</dHourlyMinute><dMinute>45</dMinute>"
    "<dMonth>3</dMonth><dMonthlyMonth>0</dMonthlyMonth><dMonthlyToLast>false</dMonthlyToLast>"
    "<dMonthlyWeekday-0>false</dMonthlyWeekday-0><dMonthlyWeekday-1>true</dMonthlyWeekday-1>"
    "<dMonthlyWeekday-2>false</dMonthlyWeekday-2><dMonthlyWeekday-3>true</dMonthlyWeekday-3>"
    "<dMonthlyWeekday-4>false</dMonthlyWeekday-4><dMonthlyWeekday-5>true</dMonthlyWeekday-5>"
    "<dMonthlyWeekday-6>false</dMonthlyWeekday-6>"
    "<dMonthlyWeekNum-0>true</dMonthlyWeekNum-0><dMonthlyWeekNum-1>false</dMonthlyWeekNum-1>"
    "<dMonthlyWeekNum-2>true</dMonthlyWeekNum-2><dMonthlyWeekNum-3>false</dMonthlyWeekNum-3>"
    "<dMonthlyWeekNum-4>false</dMonthlyWeekNum-4>"
    "<dTimerHour>0</dTimerHour><dTimerMinute>5</dTimerMinute><dTimerSecond>0</dTimerSecond>"
    "<dYear>2026</dYear><mEnabled>true</mEnabled>";

// About 1 MB of alarm records with the looked-up element at the very end, so
// that the search crosses the whole text.
std::string LargeText() {
  std::string text = "<settings><new-alarms>";
  while (text.size() < (1 << 20)) {
    text += "<item>";
    text += kRecord;
  }
  text += "</new-alarms><LastApplicationLocation>file%3A%2F%2F%2Fapp</LastApplicationLocation>";
  return text;
}

void BM_GetXMLValueOneMegabyte(benchmark::State& state) {
  const std::string text = LargeText();
  for (auto _ : state) {
    benchmark::DoNotOptimize(GlobalMethods::GetXMLValue(text, "LastApplicationLocation"));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_GetXMLValueOneMegabyte);

// A key that begins like many tags of the text ("<dMonthly...") but is
// never there: the search stops at every "<".
void BM_GetXMLValueOneMegabyteMissing(benchmark::State& state) {
  const std::string text = LargeText();
  for (auto _ : state) {
    benchmark::DoNotOptimize(GlobalMethods::GetXMLValue(text, "dMonthlyWeekday-9"));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_GetXMLValueOneMegabyteMissing);

void BM_SetupUsingSaveData(benchmark::State& state) {
  testing::SetSystemZone(kDstZone);
  for (auto _ : state) {
    AlarmItem item;
    item.setupUsingSaveData(kRecord);
    benchmark::DoNotOptimize(item.mEnabled);
  }
}
BENCHMARK(BM_SetupUsingSaveData);

// A Date field set followed by a TotalSeconds read, as the ring test does in
// its loops, in a zone with daylight saving. The day walks again and again
// across the month of the spring gap, whose 29th skips 02:30.
void BM_DateSetDayAndTotalSeconds(benchmark::State& state) {
  testing::SetSystemZone(kDstZone);
  platform::Date date = platform::Date::FromCivil(2026, 3, 1, 2, 30);
  int day = 0;
  for (auto _ : state) {
    day = day == 31 ? 1 : day + 1;
    date.SetDay(day);
    benchmark::DoNotOptimize(date.TotalSeconds());
  }
  if (date.Year() != 2026 || date.Month() != 3) state.SkipWithError("left March 2026");
}
BENCHMARK(BM_DateSetDayAndTotalSeconds);

// A change of the system zone as a tick meets it: the reset reads the rules
// again, then the first reading asked works out its month's rules. Two zones
// of POSIX rules (0) or of zone files (1) take turns.
void BM_ZoneChange(benchmark::State& state) {
  const char* const zones[2][2] = {{kDstZone, "EST5EDT,M3.2.0,M11.1.0"},
                                   {":Europe/Berlin", ":America/New_York"}};
  const auto& pair = zones[state.range(0)];
  testing::SetSystemZone(pair[0]);
  platform::SystemTimeZone zone;
  const int64_t reading = platform::civil::DaysFromCivil(2026, 6, 1) * 86400;
  size_t turn = 0;
  for (auto _ : state) {
    turn ^= 1;
    setenv("TZ", pair[turn], 1);
    zone.ResetSystem();
    benchmark::DoNotOptimize(zone.InstantsOf(reading));
  }
}
BENCHMARK(BM_ZoneChange)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_NewDate(benchmark::State& state) {
  testing::SetSystemZone(kDstZone);
  for (auto _ : state) {
    platform::Date now;
    benchmark::DoNotOptimize(now.Minute());
  }
}
BENCHMARK(BM_NewDate);

}  // namespace
}  // namespace wendral
