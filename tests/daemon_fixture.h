// A daemon in a temporary home: the daemon's bundle, a Preferences folder,
// an Applications folder holding Wendral.app, and helpers to write the
// preferences file.
#ifndef WENDRAL_TESTS_DAEMON_FIXTURE_H_
#define WENDRAL_TESTS_DAEMON_FIXTURE_H_

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "alarm_model/global_methods.h"
#include "daemon/main_app_bundle_id.h"
#include "daemon/timer_check_alarms.h"
#include "tests/support/test_platform.h"
#include "tests/support/timer_check_alarms_peer.h"

namespace wendral::testing {

// An everyday alarm at hour:minute, enabled.
inline std::string EverydayAlarm(int hour, int minute, bool enabled = true) {
  return "<dHour>" + std::to_string(hour) + "</dHour><dMinute>" + std::to_string(minute) +
         "</dMinute><mEnabled>" + (enabled ? "true" : "false") + "</mEnabled>";
}

class DaemonTest : public PlatformTest {
 protected:
  DaemonTest() : peer(timer) {
    namespace fs = std::filesystem;
    GlobalMethods::iRingOffset = 0;
    folders.bundle = dir / "bin" / "Wendral Daemon.app";
    folders.preferences = dir / "config";
    folders.applications = dir / "Applications";
    fs::create_directories(*folders.bundle / "Contents" / "MacOS");
    fs::create_directories(*folders.preferences);
    fs::create_directories(app_bundle);
    SetNow(2026, 12, 17, 8, 0, 0);
  }
  ~DaemonTest() override { GlobalMethods::iRingOffset = 0; }

  // Writes the preferences file with `settings` inside a settings element,
  // version 2 unless `version` says otherwise, and the modification time
  // `mtime_ns` nanoseconds after an arbitrary second.
  void WritePreferences(const std::string& inner, int64_t mtime_ns = 0,
                        const std::string& version = "2") {
    WriteRaw(Document(inner, version), mtime_ns);
  }
  // A preferences file with `inner` inside its settings element.
  static std::string Document(const std::string& inner, const std::string& version = "2") {
    return "<?xml version=\"1.0\"?><root><settings><kRequiredDaemonConfigVersion>" + version +
           "</kRequiredDaemonConfigVersion>" + inner + "</settings></root>";
  }
  void WriteRaw(const std::string& content, int64_t mtime_ns = 0) {
    { std::ofstream(prefs_file, std::ios::binary) << content; }
    SetMtime(prefs_file, mtime_ns);
  }
  static void SetMtime(const std::filesystem::path& path, int64_t mtime_ns) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = 1'700'000'000 + mtime_ns / 1'000'000'000;
    times[0].tv_nsec = times[1].tv_nsec = mtime_ns % 1'000'000'000;
    utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
  // The settings that let the daemon launch, with these alarm records.
  static std::string Launchable(const std::string& records, const std::string& extra = "") {
    return "<mAutoLaunchWDL>true</mAutoLaunchWDL>" + extra + "<new-alarms>" + records +
           "</new-alarms>";
  }
  int CountLines(const std::string& text) const {
    int count = 0;
    for (const LogLine& line : logs.lines) count += line.text == text;
    return count;
  }

  std::filesystem::path prefs_file = dir / "config" / (std::string(kMainAppBundleID) + ".xml");
  std::filesystem::path app_bundle = dir / "Applications" / "Wendral.app";
  TimerCheckAlarms timer;
  TimerCheckAlarmsPeer peer;
};

}  // namespace wendral::testing

#endif  // WENDRAL_TESTS_DAEMON_FIXTURE_H_
