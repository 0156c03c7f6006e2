// A simulated year of the daemon: a tick every minute in a zone with
// daylight saving, the preferences file rewritten every hour. Memory stays
// flat, and the launches match the due minutes counted on the side.
//
// Under the sanitizers the span is three weeks around the spring change:
// their bookkeeping makes resident memory meaningless and a year too slow,
// and LeakSanitizer checks the heap at exit instead.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "alarm_model/alarm_item.h"
#include "alarm_model/global_methods.h"
#include "daemon/main_app_bundle_id.h"
#include "platform/date.h"
#include "platform/text.h"
#include "tests/daemon_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
#define WENDRAL_SOAK_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WENDRAL_SOAK_SANITIZED 1
#endif
#endif

namespace wendral::testing {
namespace {

#ifdef WENDRAL_SOAK_SANITIZED
constexpr bool kSanitized = true;
constexpr int kDays = 21;
constexpr int kFirstMonth = 3;
constexpr int kFirstDay = 15;
#else
constexpr bool kSanitized = false;
constexpr int kDays = 365;
constexpr int kFirstMonth = 1;
constexpr int kFirstDay = 1;
#endif

int64_t ResidentBytes() {
  long pages = 0;
  long resident = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return -1;
  const int read = std::fscanf(statm, "%ld %ld", &pages, &resident);
  std::fclose(statm);
  return read == 2 ? int64_t{resident} * sysconf(_SC_PAGESIZE) : -1;
}

std::string Element(const std::string& key, const std::string& value) {
  return "<" + key + ">" + value + "</" + key + ">";
}

// The alarm records for hour `hour` of the run: a fixed set of every kind,
// and one hourly alarm whose minute moves with each rewrite.
std::vector<std::string> RecordsFor(int64_t hour) {
  return {
      EverydayAlarm(7, 30),
      EverydayAlarm(2, 30),  // skipped in spring, twice in autumn
      EverydayAlarm(9, 0, false),
      Element("dAlarmFormat", "hourly") + Element("dHourlyMinute", std::to_string(hour * 7 % 60)) +
          Element("mEnabled", "true") +
          Element("dExclusions", "<date>" + Element("day", "15") + Element("month", "6")),
      Element("dAlarmFormat", "monthly") + Element("dMonthlyToLast", "true") +
          Element("dMonthlyWeekday-0", "true") + Element("dMonthlyWeekNum-0", "true") +
          Element("dHour", "2") + Element("dMinute", "15") + Element("mEnabled", "true"),
      Element("dDay", "15") + Element("dHour", "12") + Element("dMinute", "0") +
          Element("mEnabled", "true") +
          Element("dExclusions", "<date>" + Element("day", "15") + Element("month", "6")),
      Element("dAlarmFormat", "timer") + Element("dTimerMinute", "1") + Element("mEnabled", "true"),
  };
}

class SoakTest : public DaemonTest {};

TEST_F(SoakTest, AYearOfMinutesLaunchesWhenDueAndHoldsMemoryFlat) {
  zone.Set(EuropeanSummerTime());
  const int64_t start = UtcOf(2026, kFirstMonth, kFirstDay, 0, 0, 0);
  const int64_t minutes = int64_t{kDays} * 24 * 60;

  // What the reference knows of the file in force.
  std::vector<std::unique_ptr<AlarmItem>> reference;
  bool auto_launch = false;
  std::optional<platform::Date> last_launch;
  std::optional<double> last_attempt_minute;

  int64_t expected = 0;
  int64_t due_minutes = 0;
  int64_t resident_after_first_day = 0;
  int64_t resident_peak = 0;
  int64_t launch_lines = 0;
  int64_t launched = 0;  // launches counted before the last clearing

  for (int64_t minute = 0; minute < minutes; ++minute) {
    const int64_t hour = minute / 60;
    if (minute % 60 == 0) {
      // Launching is off one hour in five, and the main application "runs"
      // one hour in seven; the last launch falls on this hour's minute 30
      // one hour in three.
      auto_launch = hour % 5 != 0;
      processes.bundle_ids = {"org.example.Editor"};
      if (hour % 7 == 3) processes.bundle_ids.push_back(std::string(kMainAppBundleID));
      clock.utc = start + minute * 60;
      platform::Date half_past;
      half_past.SetMinute(30);
      half_past.SetSecond(hour % 3 == 0 ? 12 : 0);
      const double launch_seconds = hour % 3 == 0 ? half_past.TotalSeconds() : 0.0;
      const Integer offset = hour % 11 == 0 ? -2 : (hour % 13 == 0 ? 3 : 0);

      std::string records;
      for (const std::string& record : RecordsFor(hour)) records += "<item>" + record;
      WritePreferences(
          "<mAutoLaunchWDL>" + std::string(auto_launch ? "true" : "false") + "</mAutoLaunchWDL>" +
              Element("iRingOffset", std::to_string(offset)) +
              Element("LastLaunch", platform::Str(static_cast<int64_t>(launch_seconds))) +
              Element("new-alarms", records),
          hour + 1);

      reference.clear();
      for (const std::string& record : RecordsFor(hour)) {
        auto alarm = std::make_unique<AlarmItem>();
        alarm->setupUsingSaveData(record);
        reference.push_back(std::move(alarm));
      }
      last_launch.emplace();
      last_launch->SetTotalSeconds(launch_seconds);
      // The daemon sets this from the file on the next tick; the reference
      // asks its alarms with the same offset.
      GlobalMethods::iRingOffset = offset;
    }

    // Ticks at a second that wanders through the minute, and a second tick
    // in every fourth minute to meet the one-attempt-a-minute rule.
    const int64_t second = minute * 17 % 60;
    for (const int64_t at : {second, minute % 4 == 0 ? int64_t{59} : int64_t{-1}}) {
      if (at < 0) continue;
      clock.utc = start + minute * 60 + at;
      platform::Date now;
      now.SetSecond(0);
      platform::Date last = *last_launch;
      last.SetSecond(0);
      bool due = false;
      for (const auto& alarm : reference) {
        if (alarm->mEnabled && alarm->isRingTime(std::nullopt, false) &&
            now.TotalSeconds() != last.TotalSeconds()) {
          due = true;
          break;
        }
      }
      const bool running = processes.bundle_ids.size() > 1;
      if (due && at == second) ++due_minutes;
      if (due && auto_launch && !running && last_attempt_minute != now.TotalSeconds()) {
        ++expected;
        last_attempt_minute = now.TotalSeconds();
      }
      timer.Event_Action();
    }
    ASSERT_EQ(launched + static_cast<int64_t>(launcher.launches.size()), expected)
        << "minute " << minute << " of the run";

    if (minute % 60 == 59) {
      // The captured log would grow with the run; count its launch lines
      // and let it go.
      launch_lines += CountLines("Alarms ready, launching Wendral.");
      logs.lines.clear();
      logs.lines.shrink_to_fit();
      launched += static_cast<int64_t>(launcher.launches.size());
      launcher.launches.clear();
      launcher.launches.shrink_to_fit();
      const int64_t resident = ResidentBytes();
      if (minute == 24 * 60 - 1) resident_after_first_day = resident;
      resident_peak = std::max(resident_peak, resident);
    }
  }

  std::printf(
      "soak: %d simulated days, %lld due minutes, %lld launches, resident %lld KiB after "
      "the first day, peak %lld KiB\n",
      kDays, static_cast<long long>(due_minutes), static_cast<long long>(expected),
      static_cast<long long>(resident_after_first_day / 1024),
      static_cast<long long>(resident_peak / 1024));
  EXPECT_GT(expected, kDays);  // the 07:30 alarm alone launches most days
  EXPECT_EQ(launch_lines, expected);
  if (!kSanitized) {
    // Flat: what the first day took is all the run ever holds, give or take
    // a little allocator slack.
    EXPECT_LE(resident_peak, resident_after_first_day + 256 * 1024);
  }
}

}  // namespace
}  // namespace wendral::testing
