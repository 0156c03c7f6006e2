// Test doubles for every piece of the platform, free of any test framework
// so that tests, benchmarks and fuzz targets share them: a clock that stands
// where it is set, captured log lines, special folders, a process list, a
// launcher that records and a time zone with fixed rules.
#ifndef WENDRAL_TESTS_SUPPORT_FAKES_H_
#define WENDRAL_TESTS_SUPPORT_FAKES_H_

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "platform/time_zone.h"

namespace wendral::testing {

class FakeClock : public platform::Clock {
 public:
  int64_t UtcSeconds() override { return utc; }
  int64_t MonotonicNanos() override { return monotonic; }
  // Sleeping moves both clocks on to the deadline at once.
  void SleepUntil(int64_t deadline) override {
    if (deadline > monotonic) {
      utc += (deadline - monotonic) / 1'000'000'000;
      monotonic = deadline;
    }
    ++sleeps;
  }

  int64_t utc = 0;
  int64_t monotonic = 0;
  int sleeps = 0;
};

struct LogLine {
  enum Sink { kSystem, kDebug } sink;
  int32_t level;  // 0 for the debug log
  std::string text;
  bool operator==(const LogLine&) const = default;
};

class CapturingLogSink : public platform::LogSink {
 public:
  void SystemLog(int32_t level, std::string_view text) override {
    lines.push_back({LogLine::kSystem, level, std::string(text)});
  }
  void DebugLog(std::string_view text) override {
    lines.push_back({LogLine::kDebug, 0, std::string(text)});
  }
  // The texts alone, in order, of both sinks.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const LogLine& line : lines) texts.push_back(line.text);
    return texts;
  }

  std::vector<LogLine> lines;
};

class FixedSpecialFolders : public platform::SpecialFolders {
 public:
  std::optional<std::filesystem::path> Preferences() override { return preferences; }
  std::optional<std::filesystem::path> Applications() override { return applications; }
  std::optional<std::filesystem::path> BundleFolder() override { return bundle; }

  std::optional<std::filesystem::path> preferences;
  std::optional<std::filesystem::path> applications;
  std::optional<std::filesystem::path> bundle;
};

// A process list holding `bundle_ids`, one process each, in order. Process
// i runs under `user_ids[i]`, or under `own_user_id` (the fake daemon's own)
// when `user_ids` is shorter.
class FakeProcesses : public platform::Processes {
 public:
  std::unique_ptr<platform::ProcessCursor> NewCursor() override;
  uid_t OwnUserID() override { return own_user_id; }

  std::vector<std::string> bundle_ids;
  std::vector<uid_t> user_ids;
  uid_t own_user_id = 1000;
  int scans = 0;       // cursors made
  int examined = 0;    // UserID calls over all cursors
  int identified = 0;  // BundleID calls over all cursors
};

class RecordingLauncher : public platform::Launcher {
 public:
  std::string Launch(const std::filesystem::path& path, bool activate) override {
    launches.push_back(path);
    (void)activate;
    return failure;
  }

  std::vector<std::filesystem::path> launches;
  std::string failure;  // returned by every launch; empty means success
};

// A zone with fixed rules: an offset, then changes at given instants. Like
// the real zone, it takes up a change of the system zone only when reset:
// rules set pending hold from the next ResetSystem() on.
class FakeTimeZone : public platform::TimeZone {
 public:
  struct Change {
    int64_t instant;  // Unix seconds from which `offset` holds
    int32_t offset;   // seconds the wall clock is ahead of UTC
  };
  struct Rules {
    int32_t offset = 0;           // before the first change
    std::vector<Change> changes;  // in order of their instants
  };

  // Rules that hold at once.
  void Set(Rules rules);
  // Rules that the next ResetSystem() adopts, as a change of the system zone.
  void SetPending(Rules rules);

  platform::ReadingInstants InstantsOf(int64_t wall) override;
  int64_t ReadingAt(int64_t instant) override;
  void ResetSystem() override;

 private:
  int32_t OffsetAt(int64_t instant) const;

  Rules rules_;
  std::optional<Rules> pending_;
};

// A change made every year: the `week`th `weekday` (0 for Sunday; week 5 is
// the last) of `month`, at `seconds` past midnight on the wall clock in
// force before it.
struct YearlyChange {
  int month;
  int week;
  int weekday;
  int32_t seconds;
};

FakeTimeZone::Rules FixedOffset(int32_t offset);
// Summer time `saving` seconds ahead of `standard`, from `start` to `end` in
// each year from `first_year` to `last_year`; with a start later in the year
// than the end (the southern hemisphere), across the new year.
FakeTimeZone::Rules SummerTime(int32_t standard, int32_t saving, YearlyChange start,
                               YearlyChange end, int64_t first_year = 1970,
                               int64_t last_year = 2100);
// An hour more from the last Sunday of March to the last Sunday of October,
// at 01:00 UTC (Berlin: "CET-1CEST,M3.5.0,M10.5.0/3").
FakeTimeZone::Rules EuropeanSummerTime(int32_t standard = 3600);
// An hour more from the second Sunday of March to the first Sunday of
// November, at 02:00 local (New York: "EST5EDT,M3.2.0,M11.1.0").
FakeTimeZone::Rules UsSummerTime(int32_t standard = -5 * 3600);
// An hour more from the first Sunday of October at 02:00 to the first Sunday
// of April at 03:00 (Sydney: "AEST-10AEDT,M10.1.0,M4.1.0/3").
FakeTimeZone::Rules SouthernSummerTime(int32_t standard = 10 * 3600);
// Half an hour more from the first Sunday of October to the first Sunday of
// April, at 02:00 (Lord Howe Island: "LHST-10:30LHDT-11,M10.1.0,M4.1.0").
FakeTimeZone::Rules HalfHourSummerTime(int32_t standard = 10 * 3600 + 1800);

// Owns one of each fake above and installs them, the zone as UTC, for its
// lifetime. A `logs_override` is installed in place of `logs`.
class FakePlatform {
 public:
  explicit FakePlatform(platform::LogSink* logs_override = nullptr);
  FakePlatform(const FakePlatform&) = delete;
  FakePlatform& operator=(const FakePlatform&) = delete;

  FakeClock clock;
  CapturingLogSink logs;
  FixedSpecialFolders folders;
  FakeProcesses processes;
  RecordingLauncher launcher;
  FakeTimeZone zone;

  // Installs the real zone in place of `zone`, after SetSystemZone(tz): for
  // benchmarks and fuzz targets, which exercise the real conversions. This
  // platform must be the one installed.
  void UseSystemZone(const char* tz);

 private:
  platform::Platform Pieces(platform::LogSink* logs_override);

  // Last, so that the fakes outlive their installation.
  platform::ScopedPlatform scope_;
};

// Sets TZ (a POSIX TZ text needs no time-zone database) and has the real
// zone re-read it.
void SetSystemZone(const char* tz);

// Unix seconds of a wall-clock reading in the installed zone: the first
// instant that shows it; for a skipped reading, the instant that shows the
// reading it becomes (02:30 in a gap from 02:00 to 03:00 gives the instant
// of 03:30).
int64_t UtcOf(int64_t year, int month, int day, int hour, int minute, int second = 0);

}  // namespace wendral::testing

#endif  // WENDRAL_TESTS_SUPPORT_FAKES_H_
