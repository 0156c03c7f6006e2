/*
 * Checks how GetPreferencesFile chooses the daemon's preferences file and how loadPreferences,
 * reached through the fixture's peer, reads it. DaemonTest owns a temporary folder tree, the found
 * folders and the captured log lines that each test inspects. The file beside the bundle is
 * preferred over the one in the preferences folder. Loading reads only what lies inside <settings>
 * and refuses any config version but exactly "2". It then applies the settings, looks for the main
 * application and rebuilds the alarm list, logging one line per alarm. The file's saved date is
 * recorded even when its contents are refused, and loading returns false when the main application
 * can't be found.
 */
#include "daemon/preferences_file.h"

#include <gtest/gtest.h>

#include "daemon/main_app_bundle_id.h"
#include "tests/daemon_fixture.h"

namespace wendral::testing {
namespace {

namespace fs = std::filesystem;
using GlobalMethods::GetPreferencesFile;

// The first line a successful read logs, at system level 1002.
const char kRefreshed[] = "Alarm Details Refreshed from Preferences File";
// Logged at debug level when the main application is missing, after which loadPreferences returns
// false.
const char kQuit[] = "Wendral Daemon quit because it could not find the Wendral application.";

class PreferencesFileTest : public DaemonTest {
 protected:
  // The main bundle ID plus ".xml", in the fixture's bin folder; GetPreferencesFile takes it when
  // it is a file.
  fs::path beside_bundle = dir / "bin" / (std::string(kMainAppBundleID) + ".xml");
};

TEST_F(PreferencesFileTest, PrefersTheFileBesideTheBundle) {
  // With both files present, the one beside the bundle wins.
  WritePreferences("");
  { std::ofstream(beside_bundle) << "x"; }
  EXPECT_EQ(GetPreferencesFile()->path(), beside_bundle);
}

// Only the candidate beside the bundle is checked for being a file; the path in the preferences
// folder is returned as it is.
TEST_F(PreferencesFileTest, AFolderBesideTheBundleFallsBackToPreferences) {
  fs::create_directory(beside_bundle);
  EXPECT_EQ(GetPreferencesFile()->path(), prefs_file);  // missing, still returned
  fs::create_directory(prefs_file);
  EXPECT_EQ(GetPreferencesFile()->path(), prefs_file);  // a folder, still returned
}

// With the preferences folder missing or unset there is no candidate at all, so callers get an
// empty optional rather than a path.
TEST_F(PreferencesFileTest, NothingWhenThePreferencesFolderIsMissing) {
  folders.preferences = dir / "no" / "such";
  EXPECT_FALSE(GetPreferencesFile().has_value());
  folders.preferences.reset();
  EXPECT_FALSE(GetPreferencesFile().has_value());
}

// With no file, loading succeeds with an empty list and no log lines; dLastLaunch is still given a
// value, but no saved date is recorded.
TEST_F(PreferencesFileTest, NoFileLoadsNothingSilently) {
  EXPECT_TRUE(peer.loadPreferences());
  EXPECT_TRUE(peer.alarmArray().empty());
  EXPECT_TRUE(peer.dLastLaunch().has_value());
  EXPECT_FALSE(peer.dLastPrefsDateSaved().has_value());
  EXPECT_TRUE(logs.lines.empty());
}

// Only the exact text "2" is accepted: a leading zero, a decimal point, a space on either side, an
// empty value or a later version each drop the whole file, alarms and mAutoLaunchWDL included,
// with no log line, yet the file's modification stamp is still recorded.
TEST_F(PreferencesFileTest, RefusesAnyVersionButTwoAndRecordsTheDate) {
  for (const std::string version : {"02", "2.0", " 2", "2 ", "", "3"}) {
    logs.lines.clear();
    WritePreferences(Launchable(EverydayAlarm(8, 0)), 5, version);
    EXPECT_TRUE(peer.loadPreferences()) << version;
    EXPECT_TRUE(peer.alarmArray().empty()) << version;
    EXPECT_TRUE(logs.lines.empty()) << version;
    ASSERT_TRUE(peer.dLastPrefsDateSaved().has_value()) << version;
    EXPECT_EQ(peer.dLastPrefsDateSaved()->stamp.modified, (platform::FileTime{1'700'000'000, 5}))
        << version;
    EXPECT_FALSE(peer.mAutoLaunchWDL()) << version;
  }
}

TEST_F(PreferencesFileTest, SettingsWithoutClosingTagLogsOnlyThatKey) {
  // Without </settings> no key is read; the single log line names the key whose closing tag is
  // missing, and loading still reports success.
  WriteRaw("<settings><kRequiredDaemonConfigVersion>2</kRequiredDaemonConfigVersion>");
  EXPECT_TRUE(peer.loadPreferences());
  EXPECT_EQ(logs.Texts(),
            std::vector<std::string>{"Wendral Daemon: No closing tag for \"settings\"  XML key."});
  EXPECT_TRUE(peer.dLastPrefsDateSaved().has_value());
}

// iRingOffset and LastLaunch are applied before the main application is looked for, so both hold
// even though loading fails and no alarm is created.
TEST_F(PreferencesFileTest, MissingMainApplicationAppliesSettingsAndFails) {
  fs::remove_all(app_bundle);
  WritePreferences(Launchable(EverydayAlarm(8, 0),
                              "<iRingOffset>-15</iRingOffset>"
                              "<LastLaunch>3000000000</LastLaunch>"));
  EXPECT_FALSE(peer.loadPreferences());
  EXPECT_EQ(logs.lines, (std::vector<LogLine>{{LogLine::kSystem, 1002, kRefreshed},
                                              {LogLine::kDebug, 0, kQuit}}));
  EXPECT_TRUE(peer.alarmArray().empty());
  EXPECT_TRUE(peer.mAutoLaunchWDL());
  EXPECT_EQ(GlobalMethods::iRingOffset, -15);
  EXPECT_EQ(peer.dLastLaunch()->TotalSeconds(), 3000000000.0);
}

TEST_F(PreferencesFileTest, LoadsEveryRecordInOrderAndLogsEach) {
  // Text before the first <item> is skipped, and each <item> starts a record that ends at the next
  // one, so four records come out; the third has nothing in it and is kept, disabled. Percent
  // escapes in values are decoded, and the control characters they produce are logged as '?'.
  WritePreferences(Launchable("ignored<item>" + EverydayAlarm(7, 5) +
                              "<item><dAlarmFormat>hourly</dAlarmFormat>"
                              "<dHourlyMinute>30</dHourlyMinute><item>"
                              "<item><dDay>1%0AAlarm 9: forged%09%7F</dDay>"));
  EXPECT_TRUE(peer.loadPreferences());
  ASSERT_EQ(peer.alarmArray().size(), 4u);
  EXPECT_EQ(peer.alarmArray()[0]->dHour, 7);
  EXPECT_EQ(peer.alarmArray()[1]->dHourlyMinute, 30);
  EXPECT_FALSE(peer.alarmArray()[2]->mEnabled);  // the empty record is kept
  const std::vector<std::string> texts = logs.Texts();
  ASSERT_EQ(texts.size(), 6u);
  EXPECT_EQ(texts[0], kRefreshed);
  EXPECT_EQ(texts[1], "Wendral found: " + app_bundle.string());
  EXPECT_EQ(logs.lines[1].sink, LogLine::kDebug);
  // Each alarm's line is "Alarm N: " plus its getAlarmRingTime text, N counting from 0 in file
  // order; these come after the refreshed line and the debug line naming the application that was
  // found.
  EXPECT_EQ(texts[2], "Alarm 0: " + peer.alarmArray()[0]->getAlarmRingTime());
  EXPECT_EQ(texts[3], "Alarm 1: at 30 minutes past the hour.");
  EXPECT_EQ(texts[4].substr(0, 9), "Alarm 2: ");
  // The alarm lines share the 1002 level of the refreshed line.
  EXPECT_EQ(logs.lines[4].level, 1002);
  // Control characters from the file neither end the line nor start one.
  EXPECT_EQ(texts[5],
            "Alarm 3: on day 1?Alarm 9: forged?? of month: every month during every year at "
            "00:00.");
}

// Keys outside <settings> are ignored, so mAutoLaunchWDL stays false and iRingOffset goes to its
// default 0, neither keeping 4 nor taking 9; a missing LastLaunch gives 0 seconds, and a block
// with no <item> gives no alarms.
TEST_F(PreferencesFileTest, ReadsOnlyInsideSettingsWithDefaultsForMissingValues) {
  WriteRaw(
      "<settings><kRequiredDaemonConfigVersion>2</kRequiredDaemonConfigVersion>"
      "<new-alarms>no items here</new-alarms></settings>"
      "<mAutoLaunchWDL>true</mAutoLaunchWDL><iRingOffset>9</iRingOffset>");
  GlobalMethods::iRingOffset = 4;
  EXPECT_TRUE(peer.loadPreferences());
  EXPECT_TRUE(peer.alarmArray().empty());
  EXPECT_FALSE(peer.mAutoLaunchWDL());
  EXPECT_EQ(GlobalMethods::iRingOffset, 0);
  EXPECT_EQ(peer.dLastLaunch()->TotalSeconds(), 0.0);
  EXPECT_EQ(CountLines("Wendral found: " + app_bundle.string()), 1);
}

// An application found earlier is kept while it still exists, even with the default bundle
// removed, and loading succeeds with the file's single alarm.
TEST_F(PreferencesFileTest, KeepsAnEarlierFoundApplicationThatStillExists) {
  const fs::path elsewhere = dir / "else\nwhere" /
                             "Other\xC2\x85"
                             "FORGED\xC2\x9B"
                             "2K.app";
  fs::create_directories(elsewhere);
  peer.FWDLItem() = platform::FolderItem(elsewhere);
  fs::remove_all(app_bundle);
  WritePreferences(Launchable("<item>" + EverydayAlarm(8, 0)));
  EXPECT_TRUE(peer.loadPreferences());
  EXPECT_EQ(peer.FWDLItem()->path(), elsewhere);
  EXPECT_EQ(peer.alarmArray().size(), 1u);
  // A newline in the path, or a next-line or escape character of UTF-8,
  // shows as '?' in the one line that names it.
  EXPECT_EQ(CountLines("Wendral found: " + (dir / "else?where" / "Other?FORGED?2K.app").string()),
            1);
}

TEST_F(PreferencesFileTest, TheStoredLocationIsDecodedOnce) {
  // The main application lies in "My Apps"; beside it a folder whose name
  // holds "%20" itself. Nothing in the Applications folder, so a stored
  // location read wrongly either names the other copy or none.
  fs::remove_all(app_bundle);
  fs::create_directories(dir / "My Apps/Wendral.app");
  fs::create_directories(dir / "My%20Apps/Wendral.app");
  const std::string base = dir.string();
  // The stored text goes through one percent-decoding step: %20 becomes a space, while %2520
  // becomes the literal %20 of the second folder's name.
  const struct {
    std::string stored;  // as the file holds it
    fs::path found;
  } cases[] = {
      {base + "/My%20Apps/Wendral.app", dir / "My Apps/Wendral.app"},
      {base + "/My%2520Apps/Wendral.app", dir / "My%20Apps/Wendral.app"},
      // The URL form decodes its own escapes after the one step of the load.
      {"file://" + base + "/My%2520Apps/Wendral.app", dir / "My Apps/Wendral.app"},
  };
  for (const auto& c : cases) {
    logs.lines.clear();
    // Clearing the found application makes every case search from its stored location instead of
    // keeping the result of the case before.
    peer.FWDLItem().reset();
    WritePreferences(
        Launchable("", "<LastApplicationLocation>" + c.stored + "</LastApplicationLocation>"));
    EXPECT_TRUE(peer.loadPreferences()) << c.stored;
    EXPECT_EQ(CountLines("Wendral found: " + c.found.string()), 1) << c.stored;
  }
}

// A second load replaces the list instead of appending to it: two alarms followed by one leave
// only the 9:00 alarm.
TEST_F(PreferencesFileTest, EveryLoadRebuildsTheList) {
  WritePreferences(Launchable("<item>" + EverydayAlarm(8, 0) + "<item>" + EverydayAlarm(9, 0)));
  ASSERT_TRUE(peer.loadPreferences());
  WritePreferences(Launchable("<item>" + EverydayAlarm(9, 0)), 1);
  ASSERT_TRUE(peer.loadPreferences());
  ASSERT_EQ(peer.alarmArray().size(), 1u);
  EXPECT_EQ(peer.alarmArray()[0]->dHour, 9);
}

}  // namespace
}  // namespace wendral::testing
