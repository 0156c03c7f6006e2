#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cctype>
#include <chrono>
#include <fstream>
#include <thread>

#include "daemon/app.h"
#include "daemon/main_app_bundle_id.h"
#include "platform/event_loop.h"
#include "tests/daemon_fixture.h"
#include "tests/support/abstract_socket.h"

extern char** environ;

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

// A file that never holds the size it claims, as a file being written does
// not: the command line of a process of its own, which holds `content`.
class TornFile {
 public:
  explicit TornFile(const std::string& content) {
    std::string seconds = "1000";
    char* argv[] = {const_cast<char*>(content.c_str()), seconds.data(), nullptr};
    if (posix_spawn(&pid_, "/bin/sleep", nullptr, nullptr, argv, environ) != 0) {
      pid_ = -1;
      ADD_FAILURE() << "cannot start /bin/sleep";
      return;
    }
    path_ = "/proc/" + std::to_string(pid_) + "/cmdline";
    // The arguments are in place only once the new image is.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!FolderItem(path_).ReadAll().value_or("").starts_with(content) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~TornFile() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  TornFile(const TornFile&) = delete;
  TornFile& operator=(const TornFile&) = delete;

  const fs::path& path() const { return path_; }

 private:
  pid_t pid_ = -1;
  fs::path path_;
};

TEST_F(TimerCheckAlarmsTest, ATornReadChangesNothingAndTheFileIsReadAgain) {
  WritePreferences(Launchable("<item>" + EverydayAlarm(8, 0), "<LastLaunch>42</LastLaunch>"));
  SetNow(2026, 12, 17, 8, 0, 30);
  ASSERT_EQ(peer.checkAlarms(), 1);
  const std::vector<std::string> loaded = logs.Texts();
  const double last_launch = peer.dLastLaunch()->TotalSeconds();

  // Every value differs from the file read whole, and the location leads to
  // another copy of the main application.
  const fs::path elsewhere = dir / "Elsewhere" / "Wendral.app";
  fs::create_directories(elsewhere);
  const std::string other = Document(
      "<mAutoLaunchWDL>false</mAutoLaunchWDL><iRingOffset>7</iRingOffset>"
      "<LastLaunch>9</LastLaunch><LastApplicationLocation>" +
      elsewhere.string() + "</LastApplicationLocation><new-alarms><item>" + EverydayAlarm(9, 0) +
      "</new-alarms>");
  const TornFile torn(other);
  fs::remove(prefs_file);
  fs::create_symlink(torn.path(), prefs_file);
  for (int tick = 0; tick < 2; ++tick) {
    SCOPED_TRACE(tick);
    EXPECT_EQ(peer.checkAlarms(), 1);
    EXPECT_EQ(logs.Texts(), loaded);
    ASSERT_EQ(peer.alarmArray().size(), 1u);
    EXPECT_EQ(peer.alarmArray()[0]->dHour, 8);
    EXPECT_TRUE(peer.mAutoLaunchWDL());
    EXPECT_EQ(GlobalMethods::iRingOffset, 0);
    EXPECT_EQ(peer.dLastLaunch()->TotalSeconds(), last_launch);
    EXPECT_EQ(peer.FWDLItem()->path(), app_bundle);
    // Nothing recorded: the next tick reads again.
    EXPECT_FALSE(peer.dLastPrefsDateSaved().has_value());
  }

  // Read whole, the same bytes are taken up.
  fs::remove(prefs_file);
  WriteRaw(other);
  EXPECT_EQ(peer.checkAlarms(), 0);
  EXPECT_EQ(CountLines(kRefreshed), 2);
  ASSERT_EQ(peer.alarmArray().size(), 1u);
  EXPECT_EQ(peer.alarmArray()[0]->dHour, 9);
  EXPECT_FALSE(peer.mAutoLaunchWDL());
  EXPECT_EQ(GlobalMethods::iRingOffset, 7);
  EXPECT_EQ(peer.FWDLItem()->path(), elsewhere);
}

TEST_F(TimerCheckAlarmsTest, ATornReadThatFindsNoMainApplicationDoesNotQuit) {
  fs::remove_all(app_bundle);
  const std::string document = Document(Launchable("<item>" + EverydayAlarm(8, 0)));
  const TornFile torn(document);
  fs::create_symlink(torn.path(), prefs_file);
  platform::Application app;
  platform::RegisterApplication(&app);
  timer.SetMode(platform::Timer::kModeMultiple);
  TickAt(8, 0, 0);
  TickAt(8, 0, 1);
  EXPECT_EQ(timer.Mode(), platform::Timer::kModeMultiple);
  EXPECT_FALSE(app.quitting());
  EXPECT_TRUE(logs.lines.empty());

  // Read whole, the same bytes end the program.
  fs::remove(prefs_file);
  WriteRaw(document);
  TickAt(8, 0, 2);
  platform::RegisterApplication(nullptr);
  EXPECT_EQ(timer.Mode(), platform::Timer::kModeOff);
  EXPECT_TRUE(app.quitting());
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
  // Ends the loop from outside after a number of sleeps.
  struct CountingClock : FakeClock {
    void SleepUntil(int64_t deadline) override {
      FakeClock::SleepUntil(deadline);
      if (sleeps == stop_after) platform::Quit(5);
    }
    int stop_after = 0;
  } counting;
  counting.utc = clock.utc;
  counting.stop_after = 10;
  // Every tick first drops the cached zone: that marks when the tick came,
  // and the tick's work then takes 300 ms, which must not move later ticks.
  struct TickMarkingZone : FakeTimeZone {
    void ResetSystem() override {
      FakeTimeZone::ResetSystem();
      ticks.push_back(clock->monotonic);
      clock->monotonic += 300'000'000;
    }
    FakeClock* clock = nullptr;
    std::vector<int64_t> ticks;
  } marking;
  marking.clock = &counting;
  platform::Platform platform = platform::Current();
  platform.clock = &counting;
  platform.zone = &marking;
  platform::ScopedPlatform scope(platform);

  // No preferences file: it keeps running, loading on every tick, once a
  // second from the start.
  EXPECT_EQ(Main(ProgramOfThisTest()), 5);
  std::vector<int64_t> every_second;
  for (int64_t second = 1; second <= 9; ++second) every_second.push_back(second * 1'000'000'000);
  EXPECT_EQ(marking.ticks, every_second);
  EXPECT_EQ(counting.monotonic, 10'000'000'000);
  EXPECT_TRUE(logs.lines.empty());

  // A readable file of the right version but no main application: the first
  // tick ends the program with 0.
  fs::remove_all(app_bundle);
  WritePreferences(Launchable("<item>" + EverydayAlarm(8, 0)));
  marking.ticks.clear();
  counting.stop_after = 1000;
  EXPECT_EQ(Main(ProgramOfThisTest()), 0);
  EXPECT_EQ(marking.ticks, std::vector<int64_t>{11'000'000'000});
}

}  // namespace
}  // namespace wendral::testing
