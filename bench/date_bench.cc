#include <benchmark/benchmark.h>

#include "platform/date.h"
#include "platform/platform.h"
#include "tests/support/test_platform.h"

namespace wendral {
namespace {

// A Date field set followed by a TotalSeconds read, as the ring test does in
// its loops, in a zone with daylight saving.
void BM_DateSetDayAndTotalSeconds(benchmark::State& state) {
  testing::SetZone("CET-1CEST,M3.5.0,M10.5.0/3");
  platform::Date date = platform::Date::FromCivil(2026, 3, 1, 2, 30);
  int day = 0;
  for (auto _ : state) {
    date.SetDay(1 + (day++ & 31));
    benchmark::DoNotOptimize(date.TotalSeconds());
  }
}
BENCHMARK(BM_DateSetDayAndTotalSeconds);

void BM_NewDate(benchmark::State& state) {
  testing::SetZone("CET-1CEST,M3.5.0,M10.5.0/3");
  for (auto _ : state) {
    platform::Date now;
    benchmark::DoNotOptimize(now.Minute());
  }
}
BENCHMARK(BM_NewDate);

}  // namespace
}  // namespace wendral
