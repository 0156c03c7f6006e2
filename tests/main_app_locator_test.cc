#include "daemon/main_app_locator.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "daemon/main_app_bundle_id.h"
#include "tests/support/bundles.h"
#include "tests/support/test_platform.h"
#include "tests/support/unprivileged.h"

namespace wendral {
namespace {

using platform::FolderItem;

namespace fs = std::filesystem;
using GlobalMethods::GetRelativeOTL;
using GlobalMethods::PathInfoOTL;
using GlobalMethods::UnixPathOTL;
using testing::LogLine;

constexpr const char* kSaveInfoLine =
    "Last application location was not a valid SaveInfo() path. Trying URL path type.";
constexpr const char* kUrlLine =
    "Last application location was not a valid URL path. Trying absolute path type.";

class LocatorTest : public testing::PlatformTest {
 protected:
  LocatorTest() : apps(dir / "Applications") {
    fs::create_directories(apps);
    folders.applications = apps;
  }

  // Folders and files under the Applications folder; a name ending in "/"
  // is a folder.
  void Make(const std::vector<std::string>& paths) {
    for (const std::string& rel : paths) {
      if (!rel.empty() && rel.back() == '/') {
        fs::create_directories(apps / rel);
      } else {
        fs::create_directories((apps / rel).parent_path());
        std::ofstream(apps / rel) << "x";
      }
    }
  }

  // The path of what the search finds, relative to the Applications
  // folder; "" when it finds nothing.
  std::string Search(std::string_view stored = "") {
    std::optional<FolderItem> found;
    FindMainApplication(stored, found);
    if (!found) return "";
    return fs::path(found->PathText()).lexically_relative(apps).native();
  }

  fs::path apps;
};

TEST_F(LocatorTest, StoredLocationFormsAndTheirLogLines) {
  Make({"Elsewhere/Wendral.app/", "notes.txt", "Wendral.app/"});
  const FolderItem stored(apps / "Elsewhere/Wendral.app");
  const std::string url = stored.URLPath();
  const struct {
    std::string location;
    std::vector<const char*> lines;
    std::string found;  // relative to Applications
  } cases[] = {
      // Empty: straight to the search, nothing logged.
      {"", {}, "Wendral.app"},
      // A saved-location text is taken whatever it names, even a plain file.
      {FolderItem(apps / "notes.txt").GetSaveInfo(nullptr, 2), {}, "notes.txt"},
      {url, {kSaveInfoLine}, "Elsewhere/Wendral.app"},
      {"file://localhost" + stored.PathText(), {kSaveInfoLine}, "Elsewhere/Wendral.app"},
      // A broken URL fails the absolute form too, and the search runs.
      {"file://server" + stored.PathText(), {kSaveInfoLine, kUrlLine}, "Wendral.app"},
      {"file:///bad%zz", {kSaveInfoLine, kUrlLine}, "Wendral.app"},
      {stored.PathText(), {kUrlLine}, "Elsewhere/Wendral.app"},
      // Names a missing item: the search runs, no further line.
      {(apps / "Gone.app").native(), {kUrlLine}, "Wendral.app"},
      {"Elsewhere/Wendral.app", {kUrlLine}, "Wendral.app"},
  };
  for (const auto& c : cases) {
    logs.lines.clear();
    EXPECT_EQ(Search(c.location), c.found) << c.location;
    std::vector<LogLine> expected;
    for (const char* text : c.lines) expected.push_back({LogLine::kSystem, 1002, text});
    EXPECT_EQ(logs.lines, expected) << c.location;
  }
}

TEST_F(LocatorTest, GetRelativeOtlGivesNothingForTheEmptyText) {
  EXPECT_FALSE(GetRelativeOTL("").has_value());
  EXPECT_TRUE(logs.lines.empty());
  // It does not test existence.
  EXPECT_EQ(GetRelativeOTL("/no/such/item")->PathText(), "/no/such/item");
}

TEST_F(LocatorTest, NothingFoundLeavesTheEarlierItem) {
  Make({"Tools/Other.app/", "Wendral/"});
  std::optional<FolderItem> item;
  FindMainApplication((apps / "Gone.app").native(), item);
  EXPECT_FALSE(item.has_value());

  const FolderItem earlier(dir / "Earlier/Wendral.app");
  item = earlier;
  FindMainApplication("", item);
  ASSERT_TRUE(item.has_value());
  EXPECT_EQ(item->PathText(), earlier.PathText());

  Make({"Tools/Wendral.app/"});
  FindMainApplication("", item);
  EXPECT_EQ(item->PathText(), (apps / "Tools/Wendral.app").native());
}

TEST_F(LocatorTest, BreadthFirstAndLowerIndexWin) {
  // Each layout tells breadth first from depth first, forward order from
  // reverse, and the first match from a later one.
  const struct {
    std::vector<std::string> layout;
    std::string found;
  } cases[] = {
      // Depth first would find the deeper copy in A.
      {{"A/B/Wendral.app/", "Z/Wendral X.app/"}, "Z/Wendral X.app"},
      // Depth first in reverse order would find the deeper copy in Z.
      {{"A/Wendral.app/", "Z/Y/Wendral.app/"}, "A/Wendral.app"},
      // An item of the Applications folder itself comes before any in its
      // folders, though the folder A sorts first.
      {{"A/Wendral.app/", "Wendral.app/"}, "Wendral.app"},
      // Level by level: Z/Y, queued before A/B/C, is listed first.
      {{"A/B/C/Wendral.app/", "Z/Y/Wendral.app/"}, "Z/Y/Wendral.app"},
      // Siblings in order, folders and items alike.
      {{"A/Wendral X.app/", "B/Wendral A.app/"}, "A/Wendral X.app"},
      {{"Z/Wendral A.app/", "Z/Wendral B.app"}, "Z/Wendral A.app"},
  };
  for (const auto& c : cases) {
    fs::remove_all(apps);
    fs::create_directories(apps);
    Make(c.layout);
    EXPECT_EQ(Search(), c.found) << c.found;
  }
}

TEST_F(LocatorTest, NameTest) {
  const struct {
    const char* name;
    bool matches;
  } cases[] = {
      {"Wendral.app", true},      {"Wendral Extra.app", true}, {"wendral.APP", true},
      {"Wendral.app.zip", false}, {"My Wendral.app", false},   {"Wendra.app", false},
      {"Wendral", false},         {".Wendral.app", false},     {"Wendral.bundle", false},
  };
  for (const auto& c : cases) {
    fs::remove_all(apps);
    fs::create_directories(apps / c.name);
    EXPECT_EQ(Search(), c.matches ? c.name : "") << c.name;
  }
  // A file or an alias of a matching name is taken as it is.
  fs::remove_all(apps);
  Make({"Wendral.app"});
  EXPECT_EQ(Search(), "Wendral.app");
  fs::remove_all(apps);
  fs::create_directories(apps);
  fs::create_symlink(dir / "nowhere", apps / "Wendral.app");
  EXPECT_EQ(Search(), "Wendral.app");
  std::optional<FolderItem> alias;
  FindMainApplication("", alias);
  EXPECT_EQ(platform::KindKit(*alias), "Alias");
}

TEST_F(LocatorTest, PassesOverTheDaemonsOwnBundle) {
  // "Wendral Daemon.app" passes the name test and sorts before "Wendral.app".
  const std::string daemon_id = std::string(kMainAppBundleID) + ".Daemon";
  fs::create_directory_symlink(apps, dir / "Link");
  const struct {
    const char* name;
    fs::path bundle;  // the daemon's own bundle folder
    std::string id;   // of Applications/Wendral Daemon.app; "" for none
    std::vector<std::string> others;
    std::string found;
  } cases[] = {
      {"its own folder", apps / "Wendral Daemon.app", "", {"Wendral.app/"}, "Wendral.app"},
      {"its own folder, reached through a link",
       dir / "Link/Wendral Daemon.app",
       "",
       {"Wendral.app/"},
       "Wendral.app"},
      {"a copy: its identifier",
       dir / "bin/Wendral Daemon.app",
       daemon_id,
       {"Wendral.app/"},
       "Wendral.app"},
      {"the next match in order",
       apps / "Wendral Daemon.app",
       "",
       {"Sub/Wendral.app/", "Wendral Extra.app/", "Wendral.app/"},
       "Wendral Extra.app"},
      {"a deeper match", apps / "Wendral Daemon.app", "", {"Sub/Wendral.app/"}, "Sub/Wendral.app"},
      {"nothing else", apps / "Wendral Daemon.app", daemon_id, {"Sub/"}, ""},
      {"another identifier is no daemon",
       dir / "bin/Wendral Daemon.app",
       std::string(kMainAppBundleID),
       {"Wendral.app/"},
       "Wendral Daemon.app"},
      {"nor a daemon's of another application",
       dir / "bin/Wendral Daemon.app",
       "com.other.App.Daemon",
       {"Wendral.app/"},
       "Wendral Daemon.app"},
  };
  for (const auto& c : cases) {
    fs::remove_all(apps);
    fs::remove_all(dir / "bin");
    fs::create_directories(apps / "Wendral Daemon.app/Contents/MacOS");
    fs::create_directories(dir / "bin/Wendral Daemon.app/Contents/MacOS");
    if (!c.id.empty()) {
      testing::WritePlist(apps / "Wendral Daemon.app/Contents/Info.plist",
                          {{"CFBundleIdentifier", c.id}});
    }
    Make(c.others);
    folders.bundle = c.bundle;
    EXPECT_EQ(Search(), c.found) << c.name;
  }

  // An alias in the Applications folder that leads to the daemon's bundle.
  fs::remove_all(apps);
  fs::create_directories(apps / "Sub/Wendral.app");
  fs::create_directory_symlink(dir / "bin/Wendral Daemon.app", apps / "Wendral.app");
  folders.bundle = dir / "bin/Wendral Daemon.app";
  EXPECT_EQ(Search(), "Sub/Wendral.app");
  // The stored location is taken as it is.
  EXPECT_EQ(Search((dir / "bin/Wendral Daemon.app").native()), "../bin/Wendral Daemon.app");
}

TEST_F(LocatorTest, WhichFoldersAreEntered) {
  const struct {
    const char* container;
    bool entered;
  } cases[] = {
      {"Wendral/", true},  {"Wendral.bundle/", true}, {"Utilities/", true},
      {".hidden/", false}, {"Other.app/", false},     {"Other.APP/", false},
  };
  for (const auto& c : cases) {
    fs::remove_all(apps);
    fs::create_directories(apps / c.container / "Contents/Wendral Helper.app");
    const std::string expected =
        c.entered ? std::string(c.container) + "Contents/Wendral Helper.app" : "";
    EXPECT_EQ(Search(), expected) << c.container;
  }
}

TEST_F(LocatorTest, AliasesAreNeverEnteredSoLoopsEnd) {
  Make({"Real/Deep/", "Elsewhere/Wendral.app/"});
  fs::create_directory_symlink(apps, apps / "Real/loop");
  fs::create_directory_symlink(apps / "Real", apps / "Real/Deep/back");
  fs::create_directory_symlink(dir / "outside", apps / "To Outside");
  fs::create_directories(dir / "outside/Wendral.app");
  // Elsewhere is only reachable through a link.
  fs::rename(apps / "Elsewhere", dir / "Elsewhere");
  fs::create_directory_symlink(dir / "Elsewhere", apps / "Link");
  EXPECT_EQ(Search(), "");
  Make({"Real/Deep/Wendral.app/"});
  EXPECT_EQ(Search(), "Real/Deep/Wendral.app");
}

TEST_F(LocatorTest, HiddenOrMissingApplicationsFolderIsNotSearched) {
  fs::create_directories(dir / ".apps/Wendral.app");
  folders.applications = dir / ".apps";
  EXPECT_EQ(Search(), "");
  folders.applications = dir / "missing";
  EXPECT_EQ(Search(), "");
  folders.applications.reset();
  EXPECT_EQ(Search(), "");
  // A file where the folder should be.
  std::ofstream(dir / "file") << "x";
  folders.applications = dir / "file";
  EXPECT_EQ(Search(), "");
}

TEST_F(LocatorTest, UnreadableFolderIsPassedOver) {
  Make({"A Locked/Wendral.app/", "A Locked/Sub/", "B/C/Wendral Later.app/"});
  fs::permissions(dir, fs::perms(0755));
  fs::permissions(apps / "A Locked", fs::perms::none);
  const auto result = testing::RunUnprivileged([&] { return Search() == "B/C/Wendral Later.app"; });
  fs::permissions(apps / "A Locked", fs::perms(0755));
  if (result == testing::Unprivileged::kUnavailable) GTEST_SKIP() << "cannot drop root";
  EXPECT_EQ(result, testing::Unprivileged::kPassed);
}

TEST_F(LocatorTest, UnixPathOtl) {
  EXPECT_EQ(UnixPathOTL(std::nullopt), "");
  EXPECT_EQ(PathInfoOTL(std::nullopt), "");
  EXPECT_EQ(UnixPathOTL(platform::Volume(0)), "/");
  EXPECT_EQ(UnixPathOTL(FolderItem("/Applications/Wendral X.app")), "/Applications/Wendral X.app");
  EXPECT_EQ(UnixPathOTL(FolderItem("/a b/c%20d")), "/a b/c%20d");

  const FolderItem backup(dir / "Backup", dir / "Backup");
  EXPECT_NE(PathInfoOTL(backup), PathInfoOTL(platform::Volume(0)));
  EXPECT_EQ(UnixPathOTL(backup), "/Volumes/Backup");
  EXPECT_EQ(UnixPathOTL(backup.Child("Applications")->Child("X.app")),
            "/Volumes/Backup/Applications/X.app");
  EXPECT_TRUE(logs.lines.empty());
}

}  // namespace
}  // namespace wendral
