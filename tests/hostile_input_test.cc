// Files and folders that no main application would write: huge, binary,
// unterminated, out of every numeric range, swapped under the daemon's feet,
// or looping back on themselves. The daemon keeps its ordinary rules in each
// and never crashes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "alarm_model/global_methods.h"
#include "platform/date.h"
#include "platform/event_loop.h"
#include "tests/daemon_fixture.h"
#include "tests/support/unprivileged.h"

namespace wendral::testing {
namespace {

namespace fs = std::filesystem;

const char kRefreshed[] = "Alarm Details Refreshed from Preferences File";
const char kLaunching[] = "Alarms ready, launching Wendral.";
const char kQuit[] = "Wendral Daemon quit because it could not find the Wendral application.";

std::string NoClosingTag(const std::string& key) {
  return "Wendral Daemon: No closing tag for \"" + key + "\"  XML key.";
}

class HostileInputTest : public DaemonTest {
 protected:
  // One tick at 2026-12-17 hh:mm:30; returns the launches it made.
  size_t TickAt(int hour, int minute) {
    const size_t before = launcher.launches.size();
    SetNow(2026, 12, 17, hour, minute, 30);
    timer.Event_Action();
    return launcher.launches.size() - before;
  }
  int CountLinesWith(const std::string& part) const {
    int count = 0;
    for (const LogLine& line : logs.lines) count += line.text.find(part) != std::string::npos;
    return count;
  }
};

TEST_F(HostileInputTest, AHundredMegabyteFileIsReadOnceAndItsAlarmRings) {
  // Filler full of tags, so that every key search crosses all of it before
  // it reaches the values at the end.
  std::string content = "<settings><kRequiredDaemonConfigVersion>2</kRequiredDaemonConfigVersion>";
  const std::string filler = "<filler>no value of interest here</filler>\n";
  content.reserve(100'000'000 + 1000);
  while (content.size() < 100'000'000) content += filler;
  content += Launchable("<item>" + EverydayAlarm(8, 0)) + "</settings>";
  WriteRaw(content);
  content.clear();
  content.shrink_to_fit();

  EXPECT_EQ(TickAt(7, 59), 0u);
  EXPECT_EQ(peer.alarmArray().size(), 1u);
  EXPECT_EQ(TickAt(8, 0), 1u);
  EXPECT_EQ(CountLines(kRefreshed), 1);  // the unchanged file is not read again
}

TEST_F(HostileInputTest, NulBytesAndInvalidUtf8PassThroughByteForByte) {
  // An existing bundle outside the Applications folder, named by a stored
  // location cut short by an escaped NUL: no file name holds a NUL, so the
  // location names nothing and the search finds the real bundle.
  fs::create_directories(dir / "Elsewhere" / "Wendral.app");
  const std::string location = (dir / "Elsewhere" / "Wendral.app").string() + "%00.x";
  using namespace std::string_literals;
  WriteRaw(
      "\0\xff\xfe<settings>\0"s
      "<kRequiredDaemonConfigVersion>2</kRequiredDaemonConfigVersion>"
      "<mAutoLaunchWDL>true</mAutoLaunchWDL>"
      "<LastApplicationLocation>" +
      location +
      "</LastApplicationLocation>"
      "<new-alarms>\xc3\x28\0<item><dAlarmName>%00%FF%C3%28\xfe</dAlarmName>"s
      "<dDay>1\0"
      "2</dDay><dHour>8</dHour><dMinute>0</dMinute><mEnabled>true</mEnabled>"s
      "<item><dYear>\xed\xa0\x80\0</dYear><mEnabled>\0true</mEnabled>"
      "</new-alarms></settings>\0\xff"s);

  SetNow(2026, 12, 1, 8, 0, 30);
  timer.Event_Action();
  ASSERT_EQ(peer.alarmArray().size(), 2u);
  EXPECT_EQ(peer.alarmArray()[0]->dAlarmName, "\0\xff\xc3\x28\xfe"s);
  EXPECT_EQ(peer.alarmArray()[0]->dDay,
            "1\0"
            "2"s);
  EXPECT_FALSE(peer.alarmArray()[1]->mEnabled);  // "\0true" is no Boolean word
  // The log lines carry the stored texts as they are, but for the NUL
  // bytes, which show as '?' like any control character.
  EXPECT_EQ(CountLinesWith("Alarm 0: on day 1?2 of "), 1);
  EXPECT_EQ(CountLinesWith(" during \xed\xa0\x80? at "), 1);
  // Day "1\02" reads as 1: the alarm is due on the 1st.
  ASSERT_EQ(launcher.launches.size(), 1u);
  EXPECT_EQ(launcher.launches[0], app_bundle);
}

// Each case: the file, and the closing-tag lines it must give, in order.
TEST_F(HostileInputTest, UnclosedTagsReadAsEmptyAndAreLoggedInReadingOrder) {
  const std::string version = "<kRequiredDaemonConfigVersion>2</kRequiredDaemonConfigVersion>";
  const std::vector<std::string> record_keys = {"dAlarmFormat",
                                                "dAlarmName",
                                                "dExclusions",
                                                "dDay",
                                                "dHour",
                                                "dHourlyMinute",
                                                "dMinute",
                                                "dMonth",
                                                "dMonthlyMonth",
                                                "dMonthlyToLast",
                                                "dMonthlyWeekday-0",
                                                "dMonthlyWeekday-1",
                                                "dMonthlyWeekday-2",
                                                "dMonthlyWeekday-3",
                                                "dMonthlyWeekday-4",
                                                "dMonthlyWeekday-5",
                                                "dMonthlyWeekday-6",
                                                "dMonthlyWeekNum-0",
                                                "dMonthlyWeekNum-1",
                                                "dMonthlyWeekNum-2",
                                                "dMonthlyWeekNum-3",
                                                "dMonthlyWeekNum-4",
                                                "dTimerHour",
                                                "dTimerMinute",
                                                "dTimerSecond",
                                                "dYear",
                                                "mEnabled"};
  std::string record = "<item>";
  for (const std::string& key : record_keys) record += "<" + key + ">1";
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> unclosed;  // in the order they must be logged
    size_t alarms;
  } const cases[] = {
      {"nothing closed",
       "<settings><kRequiredDaemonConfigVersion>2<mAutoLaunchWDL>true<iRingOffset>5"
       "<new-alarms><item><dHour>8",
       {"settings"},
       0},
      {"only the version closed",
       "<settings>" + version +
           "<mAutoLaunchWDL>true<iRingOffset>5<LastLaunch>3<LastApplicationLocation>/"
           "<new-alarms><item><dHour>8</settings>",
       {"mAutoLaunchWDL", "iRingOffset", "LastLaunch", "LastApplicationLocation", "new-alarms"},
       0},
      {"a record with nothing closed",
       "<settings>" + version + "<new-alarms>" + record + "</new-alarms></settings>", record_keys,
       1},
  };
  int64_t stamp = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logs.lines.clear();
    WriteRaw(c.content, ++stamp);
    EXPECT_EQ(peer.checkAlarms(), 0);
    EXPECT_EQ(peer.checkAlarms(), 0);  // not read again while unchanged
    std::vector<std::string> unclosed;
    for (const LogLine& line : logs.lines) {
      if (line.text.starts_with("Wendral Daemon: No closing tag")) unclosed.push_back(line.text);
    }
    std::vector<std::string> expected;
    for (const std::string& key : c.unclosed) expected.push_back(NoClosingTag(key));
    EXPECT_EQ(unclosed, expected);
    ASSERT_EQ(peer.alarmArray().size(), c.alarms);
    if (c.alarms == 1) {
      // Every value read as empty: the defaults of an empty record.
      const AlarmItem& alarm = *peer.alarmArray()[0];
      EXPECT_FALSE(alarm.mEnabled);
      EXPECT_EQ(alarm.dHour, 0);
      EXPECT_EQ(alarm.dTimerMinute, 5);
      EXPECT_TRUE(alarm.dExlcusionDays.empty());
    }
  }
}

TEST_F(HostileInputTest, AHundredThousandItemsAreAllListedAndTheLastOneRings) {
  std::string records;
  records.reserve(100'000 * 6 + 100);
  for (int i = 0; i < 99'999; ++i) records += "<item>";
  records += "<item>" + EverydayAlarm(8, 0);
  WritePreferences(Launchable(records));

  EXPECT_EQ(TickAt(8, 0), 1u);
  EXPECT_EQ(peer.alarmArray().size(), 100'000u);
  EXPECT_EQ(CountLinesWith("Alarm 99999: "), 1);
  EXPECT_EQ(CountLinesWith("Alarm 100000: "), 0);
  EXPECT_EQ(TickAt(8, 0), 0u);  // one attempt a minute
  EXPECT_EQ(TickAt(8, 1), 0u);
}

// The offset is stored clamped to the Integer range and shifts the tested
// moment by that many whole minutes, with no overflow on the way.
TEST_F(HostileInputTest, RingOffsetAtAndBeyondTheIntegerLimits) {
  struct Case {
    const char* text;
    Integer stored;
  } const cases[] = {
      {"2147483647", 2147483647},
      {"2147483648", 2147483647},
      {"1e400", 2147483647},
      {"-2147483648", -2147483648},
      {"-2147483649", -2147483648},
      {"-1e400", -2147483648},
      {"-0", 0},
      {"nan", 0},
      {"inf", 0},
      {"1e-400", 0},
      {"99.9", 99},
      {"-99.9", -99},
  };
  int64_t stamp = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The alarm's minute of the day is now (08:00) moved on by the offset.
    const int64_t minute_of_day = ((480 + int64_t{c.stored}) % 1440 + 1440) % 1440;
    WritePreferences(Launchable("<item>" + EverydayAlarm(static_cast<int>(minute_of_day / 60),
                                                         static_cast<int>(minute_of_day % 60)),
                                std::string("<iRingOffset>") + c.text + "</iRingOffset>"),
                     ++stamp);
    SetNow(2026, 12, 17, 8, 0, 30);
    EXPECT_EQ(peer.checkAlarms(), 1);
    EXPECT_EQ(GlobalMethods::iRingOffset, c.stored);
    SetNow(2026, 12, 17, 8, 1, 30);
    EXPECT_EQ(peer.checkAlarms(), 0);
  }
}

TEST_F(HostileInputTest, LastLaunchAtAndBeyondTheDoubleLimits) {
  const double this_minute = platform::Date::FromCivil(2026, 12, 17, 8, 0, 0).TotalSeconds();
  struct Case {
    std::string text;
    bool held_back;  // the last launch lies in the current minute
  } const cases[] = {
      {"1e400", false},
      {"-1e400", false},
      {"1.7976931348623157e308", false},
      {"-1.7976931348623157e308", false},
      {"4.9e-324", false},
      {"nan", false},
      {"-0", false},
      {"9223372036854775808", false},
      {std::to_string(this_minute + 59.9), true},
      {std::to_string(this_minute - 0.5), false},
  };
  int64_t stamp = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    WritePreferences(
        Launchable("<item>" + EverydayAlarm(8, 0), "<LastLaunch>" + c.text + "</LastLaunch>"),
        ++stamp);
    SetNow(2026, 12, 17, 8, 0, 30);
    EXPECT_EQ(peer.checkAlarms(), c.held_back ? 0 : 1);
  }
}

// Hours, minutes and days far out of range are carried as dates carry; the
// daemon lists such alarms, describes them and asks them all day long.
TEST_F(HostileInputTest, AlarmNumbersBeyondEveryLimitAreCarriedNotCrashedOn) {
  const std::vector<std::string> numbers = {
      "2147483647", "2147483648", "-2147483648", "-2147483649", "1e400",
      "-1e400",     "-0",         "nan",         "1e-400",      "99999999999999999999"};
  std::string records;
  for (const std::string& n : numbers) {
    records +=
        "<item><dHour>" + n + "</dHour><dMinute>" + n + "</dMinute><mEnabled>true</mEnabled>";
    records += "<item><dAlarmFormat>hourly</dAlarmFormat><dHourlyMinute>" + n +
               "</dHourlyMinute><mEnabled>true</mEnabled>";
    records += "<item><dAlarmFormat>monthly</dAlarmFormat><dMonthlyMonth>" + n +
               "</dMonthlyMonth><dHour>" + n +
               "</dHour><dMonthlyWeekday-4>true</dMonthlyWeekday-4>"
               "<dMonthlyWeekNum-2>true</dMonthlyWeekNum-2><mEnabled>true</mEnabled>";
    // Day, month or year out of range never matches 17 December 2026.
    for (const char* part : {"dDay", "dMonth", "dYear"}) {
      if (n == "-0" || n == "nan" || n == "1e-400") continue;  // these read as 0
      records += std::string("<item><") + part + ">" + n + "</" + part +
                 "><dHour>8</dHour><mEnabled>true</mEnabled>";
    }
    records += "<item><dExclusions><date><day>" + n + "</day><month>" + n + "</month><year>" + n +
               "</year></dExclusions><dHour>8</dHour><mEnabled>true</mEnabled>";
  }
  WritePreferences(Launchable(records));
  std::vector<size_t> launches;
  for (int minute = 0; minute < 24 * 60; ++minute) {
    launches.push_back(TickAt(minute / 60, minute % 60));
  }
  EXPECT_EQ(peer.alarmArray().size(), numbers.size() * 4 + 7 * 3);
  EXPECT_EQ(CountLines(kRefreshed), 1);
  // The hourly alarms whose minute reads as 0 ring at the top of every hour.
  for (int hour = 0; hour < 24; ++hour) EXPECT_EQ(launches[hour * 60], 1u) << hour;

  // The dated alarms alone: none of them ever rings.
  std::string dated;
  for (const std::string& n : numbers) {
    if (n == "-0" || n == "nan" || n == "1e-400") continue;
    for (const char* part : {"dDay", "dMonth", "dYear"}) {
      dated += std::string("<item><") + part + ">" + n + "</" + part +
               "><dHour>8</dHour><mEnabled>true</mEnabled>";
    }
  }
  WritePreferences(Launchable(dated), 1);
  for (int minute = 0; minute < 24 * 60; ++minute) EXPECT_EQ(TickAt(minute / 60, minute % 60), 0u);
}

TEST_F(HostileInputTest, AFileReplacedOrTruncatedBetweenTicksIsReadAfresh) {
  const std::string original =
      "<settings><kRequiredDaemonConfigVersion>2"
      "</kRequiredDaemonConfigVersion>" +
      Launchable("<item>" + EverydayAlarm(8, 0) + "<item>" + EverydayAlarm(8, 2)) + "</settings>";
  WriteRaw(original, 1);
  EXPECT_EQ(TickAt(8, 0), 1u);

  // Replaced by rename, as editors and careful writers do.
  const fs::path replacement = dir / "config" / "replacement.xml";
  {
    std::ofstream(replacement, std::ios::binary)
        << "<settings><kRequiredDaemonConfigVersion>2</kRequiredDaemonConfigVersion>"
        << Launchable("<item>" + EverydayAlarm(8, 1)) << "</settings>";
  }
  SetMtime(replacement, 2);
  fs::rename(replacement, prefs_file);
  EXPECT_EQ(TickAt(8, 1), 1u);
  ASSERT_EQ(peer.alarmArray().size(), 1u);

  // Truncated at every length, each with its own modification time: no
  // cut point breaks the reader, and no cut gives more alarms than written.
  int64_t stamp = 10;
  for (size_t length = 0; length <= original.size(); length += 7) {
    SCOPED_TRACE(length);
    WriteRaw(original.substr(0, length), ++stamp);
    TickAt(8, 2);
    EXPECT_LE(peer.alarmArray().size(), 2u);
  }
  // Emptied in place: no settings, so no alarms.
  fs::resize_file(prefs_file, 0);
  SetMtime(prefs_file, ++stamp);
  EXPECT_EQ(TickAt(8, 3), 0u);
  EXPECT_TRUE(peer.alarmArray().empty());
  // And written whole again.
  WriteRaw(original, ++stamp);
  EXPECT_EQ(TickAt(8, 0), 1u);
}

// A preferences item that cannot be read: no alarms, no lines, a new try on
// every tick, and a normal load once a real file takes its place.
TEST_F(HostileInputTest, AnUnreadablePreferencesItemIsRetriedUntilItIsAFile) {
  struct Case {
    const char* name;
    void (*make)(const fs::path& prefs);
  } const cases[] = {
      {"folder", [](const fs::path& prefs) { fs::create_directory(prefs); }},
      {"symbolic link to itself", [](const fs::path& prefs) { fs::create_symlink(prefs, prefs); }},
      {"symbolic link loop",
       [](const fs::path& prefs) {
         fs::create_symlink(prefs.parent_path() / "b", prefs);
         fs::create_symlink(prefs, prefs.parent_path() / "b");
       }},
      // Opening a pipe with no writer, or reading an endless device, would
      // hang the daemon or fill its memory.
      {"named pipe", [](const fs::path& prefs) { ASSERT_EQ(mkfifo(prefs.c_str(), 0600), 0); }},
      {"endless device", [](const fs::path& prefs) { fs::create_symlink("/dev/zero", prefs); }},
  };
  int minute = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ++minute;  // each case launches in a minute of its own
    fs::remove_all(prefs_file);
    fs::remove(dir / "config" / "b");
    logs.lines.clear();
    c.make(prefs_file);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(TickAt(8, 0), 0u);
    EXPECT_TRUE(peer.alarmArray().empty());
    EXPECT_TRUE(logs.lines.empty());

    fs::remove_all(prefs_file);
    WritePreferences(Launchable("<item>" + EverydayAlarm(8, minute)), minute);
    EXPECT_EQ(TickAt(8, minute), 1u);
  }
}

TEST_F(HostileInputTest, AFileWithoutReadPermissionIsRetriedUntilReadable) {
  WritePreferences(Launchable("<item>" + EverydayAlarm(8, 0)));
  fs::permissions(dir, fs::perms(0755));
  // Root reads the file whatever its bits, so the daemon runs as "nobody",
  // who owns the file and so may make it readable again.
  if (geteuid() == 0) {
    ASSERT_EQ(chown(prefs_file.c_str(), 65534, 65534), 0);
  }
  const auto result = RunUnprivileged([&] {
    fs::permissions(prefs_file, fs::perms::none);
    bool ok = true;
    for (int i = 0; i < 3; ++i) ok = ok && TickAt(8, 0) == 0;
    ok = ok && logs.lines.empty();
    fs::permissions(prefs_file, fs::perms::owner_read);
    return ok && TickAt(8, 0) == 1;
  });
  ASSERT_NE(result, Unprivileged::kUnavailable) << "cannot drop root";
  EXPECT_EQ(result, Unprivileged::kPassed);
}

TEST_F(HostileInputTest, AFileThatCannotBeOpenedNowIsTriedAgainOnTheNextTick) {
  // The file stays as it is, stamp and all, while the daemon loses and then
  // regains the right to open it: a failed read must not count as a read.
  // Root can do that to its own file access alone (setfsuid); that runs in a
  // child, so this process keeps its rights whatever happens.
  if (geteuid() != 0) GTEST_SKIP() << "only root can take file access away and give it back";
  WritePreferences(Launchable("<item>" + EverydayAlarm(8, 0) + "<item>" + EverydayAlarm(8, 1)));
  fs::permissions(dir, fs::perms(0755));
  fs::permissions(prefs_file, fs::perms::owner_read | fs::perms::owner_write);
  // Read once whole first, so that a stamp of that read is there to be kept.
  ASSERT_EQ(TickAt(8, 0), 1u);
  const size_t lines = logs.lines.size();
  EXPECT_TRUE(RunInChild([&] {
    setfsuid(65534);
    const bool failed_quietly = TickAt(8, 1) == 0 && logs.lines.size() == lines;
    setfsuid(0);
    return failed_quietly && TickAt(8, 1) == 1;
  }));
}

// A folder chain `depth` levels deep at `top`, built by renames so that no
// call ever names a path longer than the system allows.
void MakeDeepChain(const fs::path& top, int depth) {
  const fs::path parent = top.parent_path();
  fs::create_directory(parent / "level0");
  for (int i = 1; i < depth; ++i) {
    const fs::path next = parent / ("level" + std::to_string(i));
    fs::create_directory(next);
    fs::rename(parent / ("level" + std::to_string(i - 1)), next / "d");
  }
  fs::rename(parent / ("level" + std::to_string(depth - 1)), top);
}

// Takes the chain apart from the top, again with short paths only; the
// fixture's own clean-up could not reach that deep.
struct DeepChainRemover {
  ~DeepChainRemover() {
    const fs::path spare = top.parent_path() / "spare";
    std::error_code ignored;
    while (fs::exists(top / "d", ignored)) {
      fs::rename(top / "d", spare, ignored);
      fs::remove(top, ignored);
      fs::rename(spare, top, ignored);
    }
    fs::remove(top, ignored);
  }
  fs::path top;
};

TEST_F(HostileInputTest, AnApplicationsTreeTenThousandFoldersDeepEndsTheSearch) {
  const fs::path deep = dir / "Applications" / "deep";
  const DeepChainRemover remover{deep};
  MakeDeepChain(deep, 10'000);
  fs::remove_all(app_bundle);
  WritePreferences(Launchable("<item>" + EverydayAlarm(8, 0)));

  timer.SetMode(platform::Timer::kModeMultiple);
  TickAt(8, 0);
  EXPECT_EQ(timer.Mode(), platform::Timer::kModeOff);  // the daemon quits
  EXPECT_EQ(CountLines(kQuit), 1);
  EXPECT_TRUE(launcher.launches.empty());

  // With the bundle beside the deep chain the search finds it.
  fs::create_directories(app_bundle);
  WritePreferences(Launchable("<item>" + EverydayAlarm(8, 1)), 1);
  EXPECT_EQ(peer.checkAlarms(), 0);
  ASSERT_TRUE(peer.FWDLItem().has_value());
  EXPECT_EQ(peer.FWDLItem()->path(), app_bundle);
}

TEST_F(HostileInputTest, SymbolicLinkLoopsInTheApplicationsTreeAreNotEntered) {
  const fs::path apps = dir / "Applications";
  fs::remove_all(app_bundle);
  fs::create_directories(apps / "a" / "b");
  fs::create_symlink(apps, apps / "a" / "b" / "up");
  fs::create_symlink(apps / "loop", apps / "loop");
  fs::create_symlink(apps / "a", apps / "a" / "back");
  WritePreferences(Launchable("<item>" + EverydayAlarm(8, 0)));
  EXPECT_EQ(peer.checkAlarms(), -1);
  EXPECT_EQ(CountLines(kQuit), 1);

  // A bundle queued after the loops is still reached.
  fs::create_directories(apps / "z" / "Wendral X.app");
  WritePreferences(Launchable("<item>" + EverydayAlarm(8, 0)), 1);
  SetNow(2026, 12, 17, 8, 0, 30);
  EXPECT_EQ(peer.checkAlarms(), 1);
  ASSERT_TRUE(peer.FWDLItem().has_value());
  EXPECT_EQ(peer.FWDLItem()->path(), apps / "z" / "Wendral X.app");

  // The Applications folder itself a loop: nothing to search.
  fs::remove_all(apps);
  fs::create_symlink(apps, apps);
  peer.FWDLItem().reset();
  WritePreferences(Launchable("<item>" + EverydayAlarm(8, 0)), 2);
  EXPECT_EQ(peer.checkAlarms(), -1);
}

}  // namespace
}  // namespace wendral::testing
