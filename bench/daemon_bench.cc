// The daemon's running cost: one tick with an unchanged preferences file,
// against the system calls that any tick must make; a tick with 10,000
// alarms; and a load of a file with 10,000 alarms, log writing included.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "alarm_model/global_methods.h"
#include "bench/temp_folder.h"
#include "daemon/main_app_bundle_id.h"
#include "daemon/timer_check_alarms.h"
#include "tests/support/fakes.h"
#include "tests/support/timer_check_alarms_peer.h"

namespace wendral {
namespace {

namespace fs = std::filesystem;

// Writes each line to /dev/null, so that loading pays for formatting and
// writing its lines as the real sink does.
class NullWriteSink : public platform::LogSink {
 public:
  NullWriteSink() : fd_(open("/dev/null", O_WRONLY | O_CLOEXEC)) {}
  ~NullWriteSink() override { close(fd_); }
  void SystemLog(int32_t, std::string_view text) override { Write(text); }
  void DebugLog(std::string_view text) override { Write(text); }

 private:
  void Write(std::string_view text) {
    std::string line(text);
    line.push_back('\n');
    benchmark::DoNotOptimize(write(fd_, line.data(), line.size()));
  }
  int fd_;
};

// A home with the daemon's bundle, a preferences file and Wendral.app.
class Home {
 public:
  explicit Home(int alarms) : fakes(&logs) {
    auto& folders = fakes.folders;
    folders.bundle = dir / "bin" / "Wendral Daemon.app";
    folders.preferences = dir / "config";
    folders.applications = dir / "Applications";
    fs::create_directories(*folders.bundle);
    fs::create_directories(*folders.preferences);
    fs::create_directories(*folders.applications / "Wendral.app");
    std::ofstream file(*folders.preferences / (std::string(kMainAppBundleID) + ".xml"));
    file << "<settings><kRequiredDaemonConfigVersion>2</kRequiredDaemonConfigVersion>"
            "<mAutoLaunchWDL>true</mAutoLaunchWDL><iRingOffset>0</iRingOffset>"
            "<LastLaunch>0</LastLaunch><new-alarms>";
    for (int i = 0; i < alarms; ++i) file << Record(i);
    file << "</new-alarms></settings>";
    file.close();

    fakes.UseSystemZone("CET-1CEST,M3.5.0,M10.5.0/3");
    fakes.clock.utc = 1'781'000'000;  // a June afternoon, summer time
  }

  // Mixed kinds, enabled, none due at the benchmark's moment.
  static std::string Record(int i) {
    const std::string common =
        "<dAlarmName>Alarm%20" + std::to_string(i) + "</dAlarmName><mEnabled>true</mEnabled>";
    switch (i % 4) {
      case 0:
        return "<item><dHour>5</dHour><dMinute>" + std::to_string(i % 60) + "</dMinute>" + common;
      case 1:
        return "<item><dAlarmFormat>monthly</dAlarmFormat><dMonthlyWeekday-1>true"
               "</dMonthlyWeekday-1><dMonthlyWeekNum-0>true</dMonthlyWeekNum-0><dHour>6</dHour>"
               "<dMinute>30</dMinute>" +
               common;
      case 2:
        return "<item><dAlarmFormat>hourly</dAlarmFormat><dHourlyMinute>59</dHourlyMinute>" +
               common;
      default:
        return "<item><dYear>2030</dYear><dMonth>1</dMonth><dDay>2</dDay><dHour>7</dHour>"
               "<dExclusions><date><day>25</day><month>12</month><year></year></dExclusions>" +
               common;
    }
  }

  bench::TempFolder folder{"wendral-bench-daemon"};
  const fs::path& dir = folder.path();
  NullWriteSink logs;  // before `fakes`, which installs it
  testing::FakePlatform fakes;
};

void RunTicks(benchmark::State& state, int alarms) {
  Home home(alarms);
  TimerCheckAlarms timer;
  TimerCheckAlarmsPeer peer(timer);
  peer.checkAlarms();  // the first tick loads
  if (peer.alarmArray().size() != static_cast<size_t>(alarms)) state.SkipWithError("not loaded");
  for (auto _ : state) benchmark::DoNotOptimize(peer.checkAlarms());
}

void BM_TickUnchangedFile10Alarms(benchmark::State& state) { RunTicks(state, 10); }
BENCHMARK(BM_TickUnchangedFile10Alarms);

void BM_Tick10000Alarms(benchmark::State& state) { RunTicks(state, 10000); }
BENCHMARK(BM_Tick10000Alarms)->Unit(benchmark::kMillisecond);

// What a tick of BM_TickUnchangedFile10Alarms cannot avoid, call for call:
// the zone check (TZ, and TZDIR for a name that is not an absolute path; a
// stat of the zone file it names, here none, as TZ holds rules), the two
// places looked at for the file and the file beside the bundle (missing;
// lstat, as Exists asks), then the stamp of the file in the Preferences
// folder (stat).
void BM_TickUnavoidableSystemCalls(benchmark::State& state) {
  Home home(10);
  const std::string zone_file = std::string("/usr/share/zoneinfo/") + getenv("TZ");  // Home's
  const std::string first_place = (home.dir / "bin").string();
  const std::string first_file =
      (home.dir / "bin" / (std::string(kMainAppBundleID) + ".xml")).string();
  const std::string second_place = home.fakes.folders.preferences->string();
  const std::string second_file =
      (*home.fakes.folders.preferences / (std::string(kMainAppBundleID) + ".xml")).string();
  struct stat info {};
  for (auto _ : state) {
    benchmark::DoNotOptimize(getenv("TZ"));
    benchmark::DoNotOptimize(getenv("TZDIR"));
    benchmark::DoNotOptimize(stat(zone_file.c_str(), &info));
    benchmark::DoNotOptimize(lstat(first_place.c_str(), &info));
    benchmark::DoNotOptimize(lstat(first_file.c_str(), &info));
    benchmark::DoNotOptimize(lstat(second_place.c_str(), &info));
    benchmark::DoNotOptimize(stat(second_file.c_str(), &info));
  }
}
BENCHMARK(BM_TickUnavoidableSystemCalls);

void BM_Load10000Alarms(benchmark::State& state) {
  Home home(10000);
  TimerCheckAlarms timer;
  TimerCheckAlarmsPeer peer(timer);
  for (auto _ : state) benchmark::DoNotOptimize(peer.loadPreferences());
  if (peer.alarmArray().size() != 10000) state.SkipWithError("not loaded");
}
BENCHMARK(BM_Load10000Alarms)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace wendral
