/*
 * Tests the daemon's alarm check, driven through the DaemonTest fixture. Each test writes a
 * preferences file with chosen settings and a chosen modification time, and sets the fake wall
 * clock with SetNow. It then either calls checkAlarms through the peer, or fires the timer's own
 * action with TickAt, which is the path a running daemon takes. Results are read from the peer's
 * view of the timer's state, from the captured log lines, from the recording launcher's list of
 * launches, and from the fake process list's counters.
 */
#include <gtest/gtest.h>

#include "daemon/app.h"
#include "platform/event_loop.h"
#include "tests/daemon_fixture.h"

namespace wendral::testing {
namespace {

namespace fs = std::filesystem;

// CountLines on kRefreshed counts reloads of the preferences file, and CountLines on kLaunching
// counts launch attempts.
const char kRefreshed[] = "Alarm Details Refreshed from Preferences File";
const char kLaunching[] = "Alarms ready, launching Wendral.";

// Moves the wall clock first, so the timer's action sees the new minute when it checks alarms and
// the launch limit.
class CheckTimerTest : public DaemonTest {
 protected:
  // Ticks once at the given second of 2026-12-17.
  void TickAt(int hour, int minute, int second) {
    SetNow(2026, 12, 17, hour, minute, second);
    timer.Event_Action();
  }
};

TEST_F(CheckTimerTest, ANewTimerHoldsNothing) {
  EXPECT_TRUE(peer.alarmArray().empty());
  EXPECT_FALSE(peer.dLastPrefsDateSaved().has_value());
  EXPECT_FALSE(peer.mAutoLaunchWDL());
  EXPECT_FALSE(peer.dLastAttemptedLaunch().has_value());
  EXPECT_FALSE(peer.dLastLaunch().has_value());
  EXPECT_FALSE(peer.FWDLItem().has_value());
}

// Asked twice, the accessor gives the same object both times. Unregistering at the end keeps later
// code from reaching `app` once it is destroyed.
TEST_F(CheckTimerTest, TheAccessorGivesTheRegisteredApplication) {
  App app;
  platform::RegisterApplication(&app);
  EXPECT_EQ(&GlobalMethods::App(), &app);
  EXPECT_EQ(&GlobalMethods::App(), &app);
  platform::RegisterApplication(nullptr);
}

// The stamps 100 and 200 are nanoseconds after the same second. A change seen only in the
// nanoseconds must still force a reload, and the new 08:00 alarm then rings at the fixture's
// 08:00:00. Moving to 50 is earlier than 200 and must also reload, so any difference counts, not
// only a newer time.
TEST_F(CheckTimerTest, ReloadsOnlyWhenTheModificationTimeChanges) {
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

// With no file, every call returns 0 and logs nothing. A file created later is picked up on the
// next call.
TEST_F(CheckTimerTest, WithoutAFileLoadsOnEveryTickAndKeepsRunning) {
  for (int i = 0; i < 3; ++i) EXPECT_EQ(peer.checkAlarms(), 0);
  EXPECT_TRUE(logs.lines.empty());
  WritePreferences(Launchable("<item>" + EverydayAlarm(8, 0)));
  EXPECT_EQ(peer.checkAlarms(), 1);
}

// Version "1" is refused without a log line. The second call, with the same stamp, does not try
// again. Rewriting at stamp 1 with version 2 makes the 08:00 alarm ring.
TEST_F(CheckTimerTest, AWrongVersionIsNotReadAgainUntilTheFileChanges) {
  WritePreferences(Launchable("<item>" + EverydayAlarm(8, 0)), 0, "1");
  EXPECT_EQ(peer.checkAlarms(), 0);
  EXPECT_EQ(peer.checkAlarms(), 0);
  EXPECT_TRUE(logs.lines.empty());
  WritePreferences(Launchable("<item>" + EverydayAlarm(8, 0)), 1);
  EXPECT_EQ(peer.checkAlarms(), 1);
}

// Worked cases at 08:00:30. A LastLaunch of eight + 42 is 08:00:42, inside the current minute, so
// the result is 0. A LastLaunch of eight - 1 is 07:59:59, in the previous minute, so the result is
// 1. In "rings", only the second of the two records matches 08:00.
TEST_F(CheckTimerTest, ResultFollowsEnabledRingingAlarmsAndTheLastLaunchMinute) {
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
  // Each case gets a fresh, larger stamp, so its file is always reloaded instead of being taken
  // for the last one.
  int64_t stamp = 0;
  for (const Case& c : cases) {
    WritePreferences(
        Launchable(c.records, "<LastLaunch>" + std::to_string(c.last_launch) + "</LastLaunch>"),
        ++stamp);
    SetNow(2026, 12, 17, 8, 0, 30);
    EXPECT_EQ(peer.checkAlarms(), c.result) << c.name;
  }
}

// Three ticks give three process scans. So the 08:00:59 tick still scans even though the
// once-a-minute limit stops it from launching.
TEST_F(CheckTimerTest, LaunchesOnceAMinuteWhileTheMainApplicationIsAway) {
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

TEST_F(CheckTimerTest, NoScanNoLineNoLaunchWhenAutoLaunchIsOff) {
  WritePreferences("<new-alarms><item>" + EverydayAlarm(8, 0) + "</new-alarms>");
  TickAt(8, 0, 0);
  EXPECT_EQ(processes.scans, 0);
  EXPECT_EQ(CountLines(kLaunching), 0);
  EXPECT_TRUE(launcher.launches.empty());
}

TEST_F(CheckTimerTest, NoLaunchWhileTheMainApplicationRuns) {
  processes.bundle_ids = {"org.example.Other", "COM.wendral.wendral", "org.example.Last"};
  WritePreferences(Launchable("<item>" + EverydayAlarm(8, 0)));
  TickAt(8, 0, 0);
  EXPECT_TRUE(launcher.launches.empty());
  EXPECT_FALSE(peer.dLastAttemptedLaunch().has_value());
  EXPECT_EQ(processes.examined, 3);  // the scan never stops early
}

// The user's ID is 501, and the main application is listed first. In "another user's", the process
// owned by 502 is skipped and the two owned by 501 are identified, giving 2. In "the user's own",
// only the first process is identified, giving 1, because root (0) and 502 count as other users.
TEST_F(CheckTimerTest, OnlyTheUsersOwnMainApplicationStopsALaunch) {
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
  // Each case moves to a new minute. That gives a new alarm time, a new stamp that forces a
  // reload, and a minute not yet used by the once-a-minute limit.
  int minute = 0;
  for (const Case& c : cases) {
    processes.bundle_ids = {"com.wendral.Wendral", "org.example.Other", "org.example.Last"};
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

// The launcher checks, at the moment it is called, that the last log line is kLaunching and that
// the attempt time is already stored. So both steps must come before the launch itself.
TEST_F(CheckTimerTest, RecordsTheAttemptAndLogsBeforeLaunchingAndCountsAFailure) {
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
  // The test expects this text to come back as the last log line, at debug level.
  ordered.failure = "cannot start it";
  // Copies the current platform so that only the launcher changes, and only for this scope.
  platform::Platform platform = platform::Current();
  platform.launcher = &ordered;
  platform::ScopedPlatform scope(platform);

  WritePreferences(Launchable("<item>" + EverydayAlarm(8, 0)));
  TickAt(8, 0, 0);
  EXPECT_TRUE(ordered.logged_before);
  EXPECT_TRUE(ordered.attempt_recorded);
  EXPECT_EQ(logs.lines.back(), (LogLine{LogLine::kDebug, 0, "cannot start it"}));
  TickAt(8, 0, 30);  // the failed attempt counts for its minute
  EXPECT_EQ(ordered.launches.size(), 1u);
}

// 08:00:59 and 08:01:00 are one second apart but fall in different calendar minutes, so both ticks
// launch.
TEST_F(CheckTimerTest, TheLimitCountsCalendarMinutes) {
  WritePreferences(Launchable("<item>" + EverydayAlarm(8, 0) + "<item>" + EverydayAlarm(8, 1)));
  TickAt(8, 0, 59);
  TickAt(8, 1, 0);
  EXPECT_EQ(launcher.launches.size(), 2u);
}

TEST_F(CheckTimerTest, QuitsWithZeroWhenAReloadFindsNoMainApplication) {
  fs::remove_all(app_bundle);
  WritePreferences(Launchable("<item>" + EverydayAlarm(8, 0)));
  platform::Application app;
  platform::RegisterApplication(&app);
  // The mode is set to multiple first, so the test can see the tick switch it off.
  timer.SetMode(platform::Timer::kModeMultiple);
  TickAt(8, 0, 0);
  platform::RegisterApplication(nullptr);
  EXPECT_EQ(timer.Mode(), platform::Timer::kModeOff);
  EXPECT_TRUE(app.quitting());
  EXPECT_EQ(app.RunEventLoop(), 0);
  EXPECT_TRUE(launcher.launches.empty());
}

// CountingClock quits with 5 once its sleep count reaches stop_after. In the first run, ten sleeps
// move the fake monotonic clock to 10,000,000,000, which is 1,000,000,000 per tick. In the second
// run, the limit of 1000 is never reached. The clock moves on by just one more step, to
// 11,000,000,000, so the program ends with 0 after its first tick.
TEST_F(CheckTimerTest, TheProgramRunsUntilATickFindsNoMainApplication) {
  // Ends the loop from outside after a number of ticks.
  struct CountingClock : FakeClock {
    void SleepUntil(int64_t deadline) override {
      FakeClock::SleepUntil(deadline);
      if (sleeps == stop_after) platform::Quit(5);
    }
    int stop_after = 0;
  } counting;
  // Starts from the fixture clock's UTC reading, so the ticks happen at the date that SetNow set.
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
