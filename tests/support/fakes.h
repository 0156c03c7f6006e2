// Test doubles for every piece of the platform, free of any test framework
// so that tests, benchmarks and fuzz targets share them: a clock that stands
// where it is set, captured log lines, special folders, a process list and a
// launcher that records. The time zone is the real one, chosen with SetZone().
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
  std::optional<std::filesystem::path> Runtime() override { return runtime; }

  std::optional<std::filesystem::path> preferences;
  std::optional<std::filesystem::path> applications;
  std::optional<std::filesystem::path> bundle;
  std::optional<std::filesystem::path> runtime;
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

// Owns one of each fake above and installs them, with the real time zone,
// for its lifetime. A `logs_override` is installed in place of `logs`.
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

 private:
  platform::Platform Pieces(platform::LogSink* logs_override);

  // Last, so that the fakes outlive their installation.
  platform::ScopedPlatform scope_;
};

// Sets TZ (a POSIX TZ text needs no time-zone database) and has the
// platform re-read the zone.
void SetZone(const char* tz);

// UTC seconds of a wall-clock reading in the current zone: the first instant
// that shows it; for a skipped reading, the instant that shows the reading it
// becomes (02:30 in a gap from 02:00 to 03:00 gives the instant of 03:30).
int64_t UtcOf(int64_t year, int month, int day, int hour, int minute, int second = 0);

}  // namespace wendral::testing

#endif  // WENDRAL_TESTS_SUPPORT_FAKES_H_
