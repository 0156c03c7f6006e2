// A platform for fuzz targets: a clock that stands where it is set, logs
// that are counted rather than written, a fixed process list and a launcher
// that only counts. The time zone is the real one, chosen with TZ.
#ifndef WENDRAL_FUZZ_FUZZ_PLATFORM_H_
#define WENDRAL_FUZZ_FUZZ_PLATFORM_H_

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace wendral::fuzz {

class FuzzClock : public platform::Clock {
 public:
  int64_t UtcSeconds() override { return utc; }
  int64_t MonotonicNanos() override { return 0; }
  void SleepUntil(int64_t) override {}

  int64_t utc = 0;
};

class CountingLogSink : public platform::LogSink {
 public:
  void SystemLog(int32_t, std::string_view text) override {
    ++system_lines;
    last_system.assign(text);
  }
  void DebugLog(std::string_view) override { ++debug_lines; }

  int64_t system_lines = 0;
  int64_t debug_lines = 0;
  std::string last_system;
};

class FuzzFolders : public platform::SpecialFolders {
 public:
  std::optional<std::filesystem::path> Preferences() override { return preferences; }
  std::optional<std::filesystem::path> Applications() override { return applications; }
  std::optional<std::filesystem::path> BundleFolder() override { return bundle; }

  std::optional<std::filesystem::path> preferences;
  std::optional<std::filesystem::path> applications;
  std::optional<std::filesystem::path> bundle;
};

class FuzzProcesses : public platform::Processes {
 public:
  std::unique_ptr<platform::ProcessCursor> NewCursor() override;

  std::vector<std::string> bundle_ids;
};

class CountingLauncher : public platform::Launcher {
 public:
  std::string Launch(const std::filesystem::path&, bool) override {
    ++launches;
    return {};
  }

  int64_t launches = 0;
};

// Owns one set of fakes and installs it for the life of the process, in the
// zone `tz` (a POSIX TZ text, so no time-zone database is needed).
struct FuzzPlatform {
  explicit FuzzPlatform(const char* tz);

  FuzzClock clock;
  CountingLogSink logs;
  FuzzFolders folders;
  FuzzProcesses processes;
  CountingLauncher launcher;
};

// Switches the zone in force (a POSIX TZ text).
void SetZone(const char* tz);

// A fresh temporary folder, removed when the process exits normally.
std::filesystem::path MakeTempFolder(const char* prefix);

}  // namespace wendral::fuzz

#endif  // WENDRAL_FUZZ_FUZZ_PLATFORM_H_
