// The whole road of a preferences file: the input is written as the file,
// a new check timer loads it on its first tick, and a few more ticks follow
// while the clock moves across a daylight-saving change; before the last
// ticks the file is cut to half its length.
//
// The Applications folder holds Wendral.app, unless the file contains the
// marker "<!--no-apps-->": then it is missing, and a file without a usable
// stored location makes the daemon quit.
#include <fcntl.h>
#include <sys/stat.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "alarm_model/global_methods.h"
#include "daemon/main_app_bundle_id.h"
#include "daemon/timer_check_alarms.h"
#include "fuzz/fuzz_platform.h"
#include "tests/support/fakes.h"
#include "tests/support/timer_check_alarms_peer.h"

namespace {

namespace fs = std::filesystem;

void Check(bool condition) {
  if (!condition) std::abort();
}

struct Home {
  Home() {
    platform.UseSystemZone("CET-1CEST,M3.5.0,M10.5.0/3");
    root = wendral::fuzz::MakeTempFolder("wendral-fuzz-prefs");
    platform.folders.bundle = root / "bin" / "Wendral Daemon.app";
    platform.folders.preferences = root / "config";
    fs::create_directories(*platform.folders.bundle / "Contents" / "MacOS");
    fs::create_directories(*platform.folders.preferences);
    fs::create_directories(root / "Applications" / "Wendral.app");
    prefs = *platform.folders.preferences / (std::string(wendral::kMainAppBundleID) + ".xml");
    platform.processes.bundle_ids = {"org.example.Other", ""};
  }

  void Write(std::string_view content, int64_t mtime_seconds) {
    std::ofstream(prefs, std::ios::binary | std::ios::trunc)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
    struct timespec times[2] = {{mtime_seconds, 0}, {mtime_seconds, 0}};
    utimensat(AT_FDCWD, prefs.c_str(), times, 0);
  }

  wendral::testing::FakePlatform platform;
  fs::path root;
  fs::path prefs;
};

// 2025-03-30 00:58:30 UTC: 01:58:30 in Central Europe, a minute and a half
// before the clock jumps from 02:00 to 03:00.
constexpr int64_t kStart = 1'743'296'310;
// Seconds after kStart of each tick; the file is cut before the tick at
// index kCutBefore.
constexpr int64_t kTicks[] = {0, 1, 30, 60, 90, 150, 3600, 86'400};
constexpr size_t kCutBefore = 5;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* home = new Home;
  static int64_t mtime = 1'700'000'000;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  auto& platform = home->platform;
  platform.folders.applications.reset();
  if (input.find("<!--no-apps-->") == std::string_view::npos) {
    platform.folders.applications = home->root / "Applications";
  }
  home->Write(input, ++mtime);
  wendral::GlobalMethods::iRingOffset = 0;
  // The fakes record every call; one iteration's worth at a time.
  platform.logs.lines.clear();
  platform.launcher.launches.clear();
  platform.processes.scans = platform.processes.examined = platform.processes.identified = 0;

  wendral::TimerCheckAlarms timer;
  wendral::TimerCheckAlarmsPeer peer(timer);
  timer.SetMode(wendral::platform::Timer::kModeMultiple);
  int64_t last_launch_minute = INT64_MIN;
  for (size_t i = 0; i < std::size(kTicks) && timer.Mode() != 0; ++i) {
    if (i == kCutBefore) home->Write(input.substr(0, size / 2), ++mtime);
    platform.clock.utc = kStart + kTicks[i];
    const size_t before = platform.launcher.launches.size();
    timer.Event_Action();
    // Alarms are listed only while the main application is on disk, and a
    // launch needs a listed alarm and leave to launch.
    if (!peer.alarmArray().empty()) Check(peer.FWDLItem().has_value());
    const size_t launched = platform.launcher.launches.size() - before;
    if (launched != 0) {
      Check(peer.mAutoLaunchWDL() && !peer.alarmArray().empty());
      // At most one attempt a minute. The zone is a whole number of hours
      // off UTC, so its minutes are UTC's.
      const int64_t minute = platform.clock.utc / 60;
      Check(launched == 1 && minute != last_launch_minute);
      last_launch_minute = minute;
    }
  }
  return 0;
}
