#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <thread>

#include "daemon/app.h"
#include "daemon/main_app_bundle_id.h"
#include "platform/event_loop.h"
#include "tests/daemon_fixture.h"

namespace wendral::testing {
namespace {

using platform::Date;
using platform::FolderItem;

namespace fs = std::filesystem;

const char kRefreshed[] = "Alarm Details Refreshed from Preferences File";
const char kLaunching[] = "Alarms ready, launching Wendral.";

class TimerCheckAlarmsTest : public DaemonTest {
 protected:
  // Ticks once at the given second of 2026-12-17.
  void TickAt(int hour, int minute, int second) {
    SetNow(2026, 12, 17, hour, minute, second);
    timer.Event_Action();
  }
};

TEST_F(TimerCheckAlarmsTest, ANewTimerHoldsNothing) {
  EXPECT_TRUE(peer.alarmArray().empty());
  EXPECT_FALSE(peer.dLastPrefsDateSaved().has_value());
  EXPECT_FALSE(peer.mAutoLaunchWDL());
  EXPECT_FALSE(peer.dLastAttemptedLaunch().has_value());
  EXPECT_FALSE(peer.dLastLaunch().has_value());
  EXPECT_FALSE(peer.FWDLItem().has_value());
}

TEST_F(TimerCheckAlarmsTest, TheAccessorGivesTheRegisteredApplication) {
  App app;
  platform::RegisterApplication(&app);
  EXPECT_EQ(&GlobalMethods::App(), &app);
  EXPECT_EQ(&GlobalMethods::App(), &app);
  platform::RegisterApplication(nullptr);
}

TEST_F(TimerCheckAlarmsTest, ReloadsOnlyWhenTheModificationTimeChanges) {
  WritePreferences(Launchable("<item>" + EverydayAlarm(9, 0)), 100);
  EXPECT_EQ(peer.checkAlarms(), 0);
  EXPECT_EQ(peer.checkAlarms(), 0);
  EXPECT_EQ(CountLines(kRefreshed), 1);
  // Written again within the same second: still read again.
  WritePreferences(Launchable("<item>" + EverydayAlarm(8, 0)), 200);
  EXPECT_EQ(peer.checkAlarms(), 1);
  EXPECT_EQ(CountLines(kRefreshed), 2);
  // A modification time that moves backwards counts as a change too.
  SetMtime(prefs_file, 50);
  peer.checkAlarms();
  EXPECT_EQ(CountLines(kRefreshed), 3);
}

// Waits until a write to the file system gets a change time other than
// `file`'s, so that two writes in a test cannot share one coarse time stamp.
void WaitForTheFileSystemClock(const fs::path& file) {
  struct stat before {};
  ASSERT_EQ(stat(file.c_str(), &before), 0);
  const fs::path probe = file.parent_path() / "clock-probe";
  for (;;) {
    std::ofstream(probe) << "x";
    struct stat now {};
    ASSERT_EQ(stat(probe.c_str(), &now), 0);
    if (now.st_ctim.tv_sec != before.st_ctim.tv_sec ||
        now.st_ctim.tv_nsec != before.st_ctim.tv_nsec) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  fs::remove(probe);
}

TEST_F(TimerCheckAlarmsTest, ReloadsWhenTheFileMayHaveChangedWhateverItsModificationTime) {
  // Two files of one size: the alarm at 8:00 rings now, the one at 9:00 not.
  const std::string rings = Launchable("<item>" + EverydayAlarm(8, 0));
  const std::string silent = Launchable("<item>" + EverydayAlarm(9, 0));
  ASSERT_EQ(rings.size(), silent.size());
  WritePreferences(rings, 100);
  EXPECT_EQ(peer.checkAlarms(), 1);
  EXPECT_EQ(peer.checkAlarms(), 1);  // the second read finds the same bytes
  EXPECT_EQ(CountLines(kRefreshed), 1);
  ASSERT_TRUE(peer.dLastPrefsDateSaved().has_value());
  EXPECT_TRUE(peer.dLastPrefsDateSaved()->settled);

  // Rewritten in place with the old modification time put back.
  WaitForTheFileSystemClock(prefs_file);
  WritePreferences(silent, 100);
  EXPECT_EQ(peer.checkAlarms(), 0);
  EXPECT_EQ(CountLines(kRefreshed), 2);

  // Replaced by another file of the same size and modification time.
  const fs::path replacement = dir / "config" / "replacement.xml";
  std::ofstream(replacement, std::ios::binary) << Document(rings);
  SetMtime(replacement, 100);
  fs::rename(replacement, prefs_file);
  EXPECT_EQ(peer.checkAlarms(), 1);
  EXPECT_EQ(CountLines(kRefreshed), 3);
}

// A read that caught the writer half way, which then finished within the
// same time stamps: only the size tells, or, for a writer that kept the size,
// only the bytes themselves.
TEST_F(TimerCheckAlarmsTest, ATornReadDoesNotStayOnceTheWriterHasFinished) {
  const std::string whole = Launchable("<item>" + EverydayAlarm(8, 0));
  for (const bool same_size : {false, true}) {
    SCOPED_TRACE(same_size ? "same size" : "grown");
    const std::string torn =
        same_size ? Launchable("<item>" + EverydayAlarm(9, 0)) : whole.substr(0, whole.size() / 2);
    WritePreferences(torn, 100);
    EXPECT_EQ(peer.checkAlarms(), 0);
    WritePreferences(whole, 100);
    // What the kernel would show had both writes fallen in one time stamp:
    // the read's record carries the finished file's times.
    std::optional<PreferencesReading>& reading = peer.dLastPrefsDateSaved();
    ASSERT_TRUE(reading.has_value());
    const platform::FileStamp finished = *FolderItem(prefs_file).Stamp();
    reading->stamp.modified = finished.modified;
    reading->stamp.changed = finished.changed;
    // The size alone must tell, even once the second read has been made.
    if (!same_size) reading->settled = true;
    EXPECT_EQ(reading->stamp == finished, same_size);
    EXPECT_EQ(peer.checkAlarms(), 1);
    EXPECT_EQ(peer.alarmArray().size(), 1u);
  }
}

TEST_F(TimerCheckAlarmsTest, AFileThatChangesWhileItIsReadIsReadAgain) {
  // A procfs file never holds the size it claims, as a file being written
  // does not: what was read is not trusted, and the next tick reads again.
  fs::create_symlink("/proc/self/status", prefs_file);
  EXPECT_EQ(peer.checkAlarms(), 0);
  EXPECT_FALSE(peer.dLastPrefsDateSaved().has_value());
}

TEST_F(TimerCheckAlarmsTest, EachTickFollowsTheSystemZoneInForceThen) {
  WritePreferences(Launchable("<item>" + EverydayAlarm(8, 0)));
  SetNow(2026, 12, 17, 8, 0, 30);
  EXPECT_EQ(peer.checkAlarms(), 1);
  // The system zone moves an hour east and back before every tick, with the
  // file unchanged; only the tick itself looks at it again, every time, and
  // before it asks the alarms.
  int hour = 8;  // in the zone in force
  for (const int32_t offset : {3600, 0, 3600, 0}) {
    SCOPED_TRACE(offset);
    zone.SetPending(testing::FixedOffset(offset));
    EXPECT_EQ(platform::Date().Hour(), hour);
    hour = 8 + offset / 3600;
    EXPECT_EQ(peer.checkAlarms(), hour == 8 ? 1 : 0);
  }
  // An hour east, 08:00 there comes an hour earlier.
  zone.SetPending(testing::FixedOffset(3600));
  clock.utc -= 3600;
  EXPECT_EQ(peer.checkAlarms(), 1);
}

TEST_F(TimerCheckAlarmsTest, WithoutAFileLoadsOnEveryTickAndKeepsRunning) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(peer.checkAlarms(), 0);
  EXPECT_TRUE(logs.lines.empty());
  WritePreferences(Launchable("<item>" + EverydayAlarm(8, 0)));
  EXPECT_EQ(peer.checkAlarms(), 1);
}

TEST_F(TimerCheckAlarmsTest, AWrongVersionIsNotReadAgainUntilTheFileChanges) {
  WritePreferences(Launchable("<item>" + EverydayAlarm(8, 0)), 0, "1");
  EXPECT_EQ(peer.checkAlarms(), 0);
  EXPECT_EQ(peer.checkAlarms(), 0);
  EXPECT_TRUE(logs.lines.empty());
  WritePreferences(Launchable("<item>" + EverydayAlarm(8, 0)), 1);
  EXPECT_EQ(peer.checkAlarms(), 1);
}

TEST_F(TimerCheckAlarmsTest, ResultFollowsEnabledRingingAlarmsAndTheLastLaunchMinute) {
  // 2026-12-17 08:00 local (UTC here) on the 1904 wall-clock scale.
  const double eight = platform::Date::FromCivil(2026, 12, 17, 8, 0, 0).TotalSeconds();
  struct Case {
    const char* name;
    std::string records;
    double last_launch;
    Integer result;
  } const cases[] = {
      {"no alarm", "", 0, 0},
      {"disabled", "<item>" + EverydayAlarm(8, 0, false), 0, 0},
      {"not now", "<item>" + EverydayAlarm(8, 1), 0, 0},
      {"rings", "<item>" + EverydayAlarm(9, 0) + "<item>" + EverydayAlarm(8, 0), 0, 1},
      {"launched this minute", "<item>" + EverydayAlarm(8, 0), eight + 42, 0},
      {"launched last minute", "<item>" + EverydayAlarm(8, 0), eight - 1, 1},
  };
  int64_t stamp = 0;
  for (const Case& c : cases) {
    WritePreferences(
        Launchable(c.records, "<LastLaunch>" + std::to_string(c.last_launch) + "</LastLaunch>"),
        ++stamp);
    SetNow(2026, 12, 17, 8, 0, 30);
    EXPECT_EQ(peer.checkAlarms(), c.result) << c.name;
  }
}

TEST_F(TimerCheckAlarmsTest, LaunchesOnceAMinuteWhileTheMainApplicationIsAway) {
  WritePreferences(Launchable("<item>" + EverydayAlarm(8, 0) + "<item>" + EverydayAlarm(8, 1)));
  TickAt(8, 0, 10);
  EXPECT_EQ(launcher.launches, std::vector<fs::path>{app_bundle});
  TickAt(8, 0, 59);  // same minute: no second attempt
  EXPECT_EQ(launcher.launches.size(), 1u);
  EXPECT_EQ(CountLines(kLaunching), 1);
  TickAt(8, 1, 0);  // a new minute, an alarm still due
  EXPECT_EQ(launcher.launches.size(), 2u);
  ASSERT_TRUE(peer.dLastAttemptedLaunch().has_value());
  EXPECT_EQ(peer.dLastAttemptedLaunch()->Minute(), 1);
  EXPECT_EQ(processes.scans, 3);
}

TEST_F(TimerCheckAlarmsTest, NoScanNoLineNoLaunchWhenAutoLaunchIsOff) {
  WritePreferences("<new-alarms><item>" + EverydayAlarm(8, 0) + "</new-alarms>");
  TickAt(8, 0, 0);
  EXPECT_EQ(processes.scans, 0);
  EXPECT_EQ(CountLines(kLaunching), 0);
  EXPECT_TRUE(launcher.launches.empty());
}

TEST_F(TimerCheckAlarmsTest, NoLaunchWhileTheMainApplicationRuns) {
  // The identifier in another letter case: texts compare without regard to it.
  std::string other_case(kMainAppBundleID);
  for (char& c : other_case)
    c = static_cast<char>(std::isupper(c) ? std::tolower(c) : std::toupper(c));
  processes.bundle_ids = {"org.example.Other", other_case, "org.example.Last"};
  WritePreferences(Launchable("<item>" + EverydayAlarm(8, 0)));
  TickAt(8, 0, 0);
  EXPECT_TRUE(launcher.launches.empty());
  EXPECT_FALSE(peer.dLastAttemptedLaunch().has_value());
  EXPECT_EQ(processes.examined, 3);  // the scan never stops early
}

TEST_F(TimerCheckAlarmsTest, OnlyTheUsersOwnMainApplicationStopsALaunch) {
  processes.own_user_id = 501;
  struct Case {
    const char* name;
    std::vector<uid_t> user_ids;  // of the main application, then two others
    bool launches;
    // Other users' processes are passed over before any look at their files.
    int identified;
  } const cases[] = {
      {"another user's", {502, 501, 501}, true, 2},
      {"root's", {0, 501, 501}, true, 2},
      {"one whose user is unknown", {platform::kNoUserID, 501, 501}, true, 2},
      {"the user's own", {501, 0, 502}, false, 1},
  };
  int minute = 0;
  for (const Case& c : cases) {
    processes.bundle_ids = {std::string(kMainAppBundleID), "org.example.Other", "org.example.Last"};
    processes.user_ids = c.user_ids;
    processes.examined = processes.identified = 0;
    launcher.launches.clear();
    WritePreferences(Launchable("<item>" + EverydayAlarm(8, minute)), minute);
    TickAt(8, minute++, 0);
    EXPECT_EQ(launcher.launches.size(), c.launches ? 1u : 0u) << c.name;
    EXPECT_EQ(processes.examined, 3) << c.name;
    EXPECT_EQ(processes.identified, c.identified) << c.name;
  }
}

TEST_F(TimerCheckAlarmsTest, RecordsTheAttemptAndLogsBeforeLaunchingAndCountsAFailure) {
  struct OrderLauncher : RecordingLauncher {
    std::string Launch(const fs::path& path, bool activate) override {
      logged_before = !sink->lines.empty() && sink->lines.back().text == kLaunching;
      attempt_recorded = peer->dLastAttemptedLaunch().has_value();
      return RecordingLauncher::Launch(path, activate);
    }
    CapturingLogSink* sink = nullptr;
    TimerCheckAlarmsPeer* peer = nullptr;
    bool logged_before = false;
    bool attempt_recorded = false;
  } ordered;
  ordered.sink = &logs;
  ordered.peer = &peer;
  ordered.failure = "cannot start it";
  platform::Platform platform = platform::Current();
  platform.launcher = &ordered;
  platform::ScopedPlatform scope(platform);

  WritePreferences(Launchable("<item>" + EverydayAlarm(8, 0)));
  TickAt(8, 0, 0);
  EXPECT_TRUE(ordered.logged_before);
  EXPECT_TRUE(ordered.attempt_recorded);
  ASSERT_FALSE(logs.lines.empty());
  EXPECT_EQ(logs.lines.back(), (LogLine{LogLine::kDebug, 0, "cannot start it"}));
  TickAt(8, 0, 30);  // the failed attempt counts for its minute
  EXPECT_EQ(ordered.launches.size(), 1u);
}

TEST_F(TimerCheckAlarmsTest, TheLimitCountsCalendarMinutes) {
  WritePreferences(Launchable("<item>" + EverydayAlarm(8, 0) + "<item>" + EverydayAlarm(8, 1)));
  TickAt(8, 0, 59);
  TickAt(8, 1, 0);
  EXPECT_EQ(launcher.launches.size(), 2u);
}

TEST_F(TimerCheckAlarmsTest, QuitsWithZeroWhenAReloadFindsNoMainApplication) {
  fs::remove_all(app_bundle);
  WritePreferences(Launchable("<item>" + EverydayAlarm(8, 0)));
  platform::Application app;
  platform::RegisterApplication(&app);
  timer.SetMode(platform::Timer::kModeMultiple);
  TickAt(8, 0, 0);
  platform::RegisterApplication(nullptr);
  EXPECT_EQ(timer.Mode(), platform::Timer::kModeOff);
  EXPECT_TRUE(app.quitting());
  EXPECT_EQ(app.RunEventLoop(), 0);
  EXPECT_TRUE(launcher.launches.empty());
}

TEST_F(TimerCheckAlarmsTest, TheProgramRunsUntilATickFindsNoMainApplication) {
  // Ends the loop from outside after a number of ticks.
  struct CountingClock : FakeClock {
    void SleepUntil(int64_t deadline) override {
      FakeClock::SleepUntil(deadline);
      if (sleeps == stop_after) platform::Quit(5);
    }
    int stop_after = 0;
  } counting;
  counting.utc = clock.utc;
  counting.stop_after = 10;
  platform::Platform platform = platform::Current();
  platform.clock = &counting;
  platform::ScopedPlatform scope(platform);

  // No preferences file: it keeps running, loading on every tick.
  EXPECT_EQ(Main(), 5);
  EXPECT_EQ(counting.monotonic, 10'000'000'000);
  EXPECT_TRUE(logs.lines.empty());

  // A readable file of the right version but no main application: the first
  // tick ends the program with 0.
  fs::remove_all(app_bundle);
  WritePreferences(Launchable("<item>" + EverydayAlarm(8, 0)));
  counting.stop_after = 1000;
  EXPECT_EQ(Main(), 0);
  EXPECT_EQ(counting.monotonic, 11'000'000'000);
}

}  // namespace
}  // namespace wendral::testing
