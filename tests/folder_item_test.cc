/*
 * These tests check FolderItem, the platform's handle on a path, against real files the fixture's
 * helpers create under the temporary folder dir. One group covers path rules: Child refuses names
 * that leave the folder, paths are kept normalised, and an optional second constructor argument
 * sets the root at which Parent stops. Another covers listing: Count reads a folder's entries
 * once, sorted by bytes, and TrueItem numbers them from 1. The rest cover Kind and visibility,
 * ReadAll with its optional stamp, modification times, save-info and file-URL round trips,
 * platform volumes and folders, and Launch through the fake launcher.
 */
#include "platform/folder_item.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/test_platform.h"
#include "tests/support/unprivileged.h"

namespace wendral::platform {
namespace {

namespace fs = std::filesystem;

class FolderItemTest : public testing::PlatformTest {
 protected:
  // Creates every missing level and returns the absolute path; an existing folder is not an error.
  fs::path MakeDir(const fs::path& rel) {
    fs::create_directories(dir / rel);
    return dir / rel;
  }
  // Creates the parents first. The binary stream writes bytes such as NUL and \r\n unchanged, and
  // the temporary stream is closed at the end of the statement, so the file is complete when the
  // path is returned.
  fs::path MakeFile(const fs::path& rel, const std::string& content = "") {
    fs::create_directories((dir / rel).parent_path());
    std::ofstream(dir / rel, std::ios::binary) << content;
    return dir / rel;
  }
  // Walks items 1 through Count and dereferences each TrueItem without checking, so it relies on
  // every number in that range having an item.
  std::vector<std::string> Names(const FolderItem& folder) {
    std::vector<std::string> names;
    const Integer n = folder.Count();
    for (Integer i = 1; i <= n; ++i) names.push_back(folder.TrueItem(i)->Name());
    return names;
  }
};

// Refused names: empty, "." and "..", a lone or embedded slash, an absolute name, and an embedded
// NUL (a three-byte view). The item need not exist, and spaces are kept.
TEST_F(FolderItemTest, ChildRefusesNamesThatLeaveTheFolder) {
  const FolderItem folder(dir);
  for (const std::string_view name :
       {std::string_view(""), std::string_view("."), std::string_view(".."), std::string_view("/"),
        std::string_view("a/b"), std::string_view("/etc"), std::string_view("a\0b", 3)}) {
    EXPECT_FALSE(folder.Child(name).has_value()) << "name: " << name;
  }
  const std::optional<FolderItem> child = folder.Child("missing .app");
  ASSERT_TRUE(child.has_value());
  EXPECT_EQ(child->PathText(), (dir / "missing .app").native());
  EXPECT_FALSE(child->Exists());
  // Joining onto the root gives "/etc", with no doubled slash.
  EXPECT_EQ(FolderItem("/").Child("etc")->PathText(), "/etc");
}

TEST_F(FolderItemTest, PathsAreKeptInNormalFormAndParentsEndAtTheVolumeRoot) {
  // Runs of slashes collapse, "." parts drop out and the trailing slash goes: "//a/./b//c/"
  // becomes "/a/b/c".
  const FolderItem item("//a/./b//c/");
  EXPECT_EQ(item.PathText(), "/a/b/c");
  EXPECT_EQ(item.Name(), "c");
  EXPECT_EQ(item.Parent()->PathText(), "/a/b");
  EXPECT_EQ(FolderItem("/a").Parent()->PathText(), "/");
  EXPECT_FALSE(FolderItem("/").Parent().has_value());
  EXPECT_EQ(FolderItem("/").Name(), "");

  // With the second argument as the root, a child's Parent leads back to that root, and the root
  // itself has no parent, just as "/" has none.
  const FolderItem root(dir / "Backup", dir / "Backup");
  const FolderItem inside = *root.Child("Applications");
  EXPECT_EQ(inside.Parent()->PathText(), root.PathText());
  EXPECT_FALSE(root.Parent().has_value());
  EXPECT_EQ(root.Name(), "Backup");
}

// The order is plain byte order: '.' 0x2E, 'B' 0x42, '_' 0x5F, 'a', 'b', then the lead byte 0xC3.
// Case and locale play no part. Numbers outside 1..6, including 0 and negatives, give nothing.
TEST_F(FolderItemTest, ItemsAreNumberedInByteOrderOfTheirNames) {
  for (const char* name : {"b", "\xC3\xA9", "a", "B", "_", ".hidden"})
    MakeFile(fs::path("f") / name);
  const FolderItem folder(dir / "f");
  EXPECT_EQ(Names(folder), (std::vector<std::string>{".hidden", "B", "_", "a", "b", "\xC3\xA9"}));
  EXPECT_FALSE(folder.TrueItem(0).has_value());
  EXPECT_FALSE(folder.TrueItem(7).has_value());
  EXPECT_FALSE(folder.TrueItem(-1).has_value());
  EXPECT_TRUE(folder.IsReadable());
}

// The listing is read by Count and reused by TrueItem until Count runs again.
TEST_F(FolderItemTest, TrueItemKeepsTheListingCountRead) {
  MakeFile("f/a");
  MakeFile("f/c");
  const FolderItem folder(dir / "f");
  ASSERT_EQ(folder.Count(), 2);
  MakeFile("f/b");
  fs::remove(dir / "f/c");
  // The count was read once; its items stay numbered as it saw them, and
  // one that has gone since says so.
  EXPECT_EQ(folder.TrueItem(2)->Name(), "c");
  EXPECT_FALSE(folder.TrueItem(2)->Exists());
  // Calling Count again reads the folder afresh: it now holds a and b, so item 2 becomes b.
  EXPECT_EQ(folder.Count(), 2);
  EXPECT_EQ(folder.TrueItem(2)->Name(), "b");
}

// A regular file counts as readable but holds no items. A missing path is neither readable,
// existing nor a folder, and its Count is 0.
TEST_F(FolderItemTest, NoItemsInAFileOrAMissingFolder) {
  const FolderItem file(MakeFile("file.txt", "x"));
  EXPECT_EQ(file.Count(), 0);
  EXPECT_FALSE(file.TrueItem(1).has_value());
  EXPECT_TRUE(file.IsReadable());
  const FolderItem missing(dir / "missing");
  EXPECT_EQ(missing.Count(), 0);
  EXPECT_FALSE(missing.IsReadable());
  EXPECT_FALSE(missing.Exists());
  EXPECT_FALSE(missing.Directory());
}

TEST_F(FolderItemTest, UnreadableFolderHasNoItems) {
  MakeFile("locked/Wendral.app");
  // dir is opened up so that the unprivileged process can reach locked, whose own bits are all
  // cleared. The check runs unprivileged because root would read the folder whatever its bits.
  fs::permissions(dir, fs::perms(0755));
  fs::permissions(dir / "locked", fs::perms::none);
  const FolderItem locked(dir / "locked");
  const auto result = testing::RunUnprivileged([&] {
    return locked.Exists() && locked.Directory() && !locked.IsReadable() && locked.Count() == 0 &&
           !locked.TrueItem(1).has_value();
  });
  // Restored before GTEST_SKIP can return from the test, so it happens on every path.
  fs::permissions(dir / "locked", fs::perms(0755));
  if (result == testing::Unprivileged::kUnavailable) GTEST_SKIP() << "cannot drop root";
  EXPECT_EQ(result, testing::Unprivileged::kPassed);
}

// A folder whose name ends in ".app", in any letter case, is an Application even without Contents.
// ".bundle" stays a plain Folder, and a file named ".app" is a Document. Both symbolic links are
// Aliases and both exist, even the dangling one, while Directory follows the link: true for the
// link to a folder, false for the dangling one.
TEST_F(FolderItemTest, KindTellsPlainFoldersFromPackagesAliasesAndFiles) {
  MakeDir("k/Folder");
  MakeDir("k/Tool.app/Contents");
  MakeDir("k/Upper.APP");
  MakeDir("k/Wendral.bundle");
  MakeFile("k/file.app");
  fs::create_directory_symlink(dir / "k/Folder", dir / "k/link");
  fs::create_symlink(dir / "k/nowhere", dir / "k/dangling");
  const struct {
    const char* name;
    const char* kind;
    bool directory;
  } cases[] = {
      {"Folder", "Folder", true},         {"Tool.app", "Application", true},
      {"Upper.APP", "Application", true}, {"Wendral.bundle", "Folder", true},
      {"file.app", "Document", false},    {"link", "Alias", true},
      {"dangling", "Alias", false},
  };
  const FolderItem folder(dir / "k");
  ASSERT_EQ(folder.Count(), 7);
  for (const auto& c : cases) {
    // Once as a fresh item, once as listed (from what the listing saw).
    const FolderItem fresh(dir / "k" / c.name);
    std::optional<FolderItem> listed;
    // Finds the listed item by name, so the check does not depend on where it falls in byte order.
    for (Integer i = 1; i <= folder.Count(); ++i) {
      if (folder.TrueItem(i)->Name() == c.name) listed = folder.TrueItem(i);
    }
    ASSERT_TRUE(listed.has_value()) << c.name;
    for (const FolderItem& item : {fresh, *listed}) {
      EXPECT_EQ(KindKit(item), c.kind) << c.name;
      EXPECT_EQ(item.Directory(), c.directory) << c.name;
      EXPECT_TRUE(item.Exists()) << c.name;
    }
  }
  // A missing item has an empty kind.
  EXPECT_EQ(KindKit(FolderItem(dir / "k/missing")), "");
}

// Only a leading '.' hides an item. The root's name is empty, so it stays visible.
TEST_F(FolderItemTest, VisibleIsFalseForADotName) {
  EXPECT_TRUE(FolderItem(dir / "Apps").Visible());
  EXPECT_FALSE(FolderItem(dir / ".Apps").Visible());
  EXPECT_TRUE(FolderItem("/").Visible());
}

// The bytes come back exactly, NUL and \r\n included. An empty file gives "", not nullopt. The
// file of 5,000,003 bytes with one 'y' near its end checks that a large read comes back whole and
// in order. Folders, missing paths and a FIFO give nullopt, while a symbolic link is followed to
// its file.
TEST_F(FolderItemTest, ReadAllGivesTheBytesOfAFileAndNothingElse) {
  const std::string bytes("<a>\0\xFF\r\n\xC3\xA9", 9);
  EXPECT_EQ(FolderItem(MakeFile("bytes", bytes)).ReadAll(), bytes);
  EXPECT_EQ(FolderItem(MakeFile("empty")).ReadAll(), "");
  std::string big(5'000'003, 'x');
  big[4'999'999] = 'y';
  EXPECT_EQ(FolderItem(MakeFile("big", big)).ReadAll(), big);

  EXPECT_EQ(FolderItem(MakeDir("folder")).ReadAll(), std::nullopt);
  EXPECT_EQ(FolderItem(dir / "missing").ReadAll(), std::nullopt);
  // A pipe with no writer must not hang the reader.
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);
  EXPECT_EQ(FolderItem(dir / "pipe").ReadAll(), std::nullopt);
  fs::create_symlink(dir / "bytes", dir / "link");
  EXPECT_EQ(FolderItem(dir / "link").ReadAll(), bytes);
}

TEST_F(FolderItemTest, ModificationTimeHasFullResolutionAndDateIsLocal) {
  const fs::path file = MakeFile("prefs.xml", "x");
  // 2024-06-30 22:59:58.123456789 UTC.
  const timespec times[2] = {{1719788398, 0}, {1719788398, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  const FolderItem item(file);
  EXPECT_EQ(item.ModificationTime(), (FileTime{1719788398, 123456789}));

  // The zone is two hours ahead of UTC here, so the local date passes midnight into the next day
  // and month.
  zone.Set(testing::EuropeanSummerTime());
  const Date date = item.ModificationDate();
  EXPECT_EQ(date.Year(), 2024);
  EXPECT_EQ(date.Month(), 7);
  EXPECT_EQ(date.Day(), 1);
  EXPECT_EQ(date.Hour(), 0);
  EXPECT_EQ(date.Minute(), 59);
  EXPECT_EQ(date.Second(), 58);

  // With no modification time, ModificationDate falls back to the current moment set by SetNow.
  const FolderItem missing(dir / "missing");
  EXPECT_EQ(missing.ModificationTime(), std::nullopt);
  SetNow(2025, 1, 2, 3, 4, 5);
  EXPECT_EQ(missing.ModificationDate().TotalSeconds(), Date().TotalSeconds());
}

// For a stable file the stamp equals Stamp(), and its size of 11 is the length of "<settings/>".
TEST_F(FolderItemTest, ReadAllGivesAStampOnlyWhenItHoldsForEveryByteRead) {
  const fs::path file = MakeFile("prefs.xml", "<settings/>");
  const FolderItem item(file);
  std::optional<FileStamp> stamp;
  EXPECT_EQ(item.ReadAll(&stamp), "<settings/>");
  EXPECT_EQ(stamp, item.Stamp());
  EXPECT_EQ(stamp->size, 11);

  // A file whose bytes do not match its size (as one being written does):
  // its content, but no stamp to trust it by.
  EXPECT_NE(FolderItem("/proc/self/status").ReadAll(&stamp), std::nullopt);
  EXPECT_EQ(stamp, std::nullopt);

  // A failed read also clears the stamp argument.
  EXPECT_EQ(FolderItem(dir / "missing").ReadAll(&stamp), std::nullopt);
  EXPECT_EQ(stamp, std::nullopt);
  EXPECT_EQ(FolderItem(dir / "missing").Stamp(), std::nullopt);
}

// Save info is relative, neither an absolute path nor a file URL, and GetRelative on the volume
// root turns it back into the same path. The names hold a literal "%20", a newline, a colon and
// non-ASCII bytes, all of which must survive the encoding unchanged.
TEST_F(FolderItemTest, SaveInfoResolvesBackToTheSameItem) {
  const FolderItem root = *Volume(0);
  for (const std::string name : {"Wendral.app", "a b%20c", "\xE2\x82\xAC\nx", "x:y"}) {
    const FolderItem item(dir / name);
    const std::string info = item.GetSaveInfo(nullptr, 2);
    ASSERT_FALSE(info.empty());
    EXPECT_NE(info.front(), '/');
    EXPECT_NE(info.substr(0, 7), "file://");
    const std::optional<FolderItem> back = root.GetRelative(info);
    ASSERT_TRUE(back.has_value()) << info;
    EXPECT_EQ(back->PathText(), item.PathText());
  }
  // An item under a custom root gives different save info from the root "/".
  EXPECT_NE(FolderItem("/").GetSaveInfo(nullptr, 2),
            FolderItem(dir / "Backup", dir / "Backup").GetSaveInfo(nullptr, 2));
}

TEST_F(FolderItemTest, GetRelativeRefusesWhatIsNoSaveInfo) {
  const FolderItem root = *Volume(0);
  // The root's save info without its last byte.
  const std::string prefix =
      root.GetSaveInfo(nullptr, 2).substr(0, root.GetSaveInfo(nullptr, 2).size() - 1);
  // Refused: plain paths and URLs, empty text, the bare prefix, text joined to the prefix without
  // a slash, truncated or non-hex escapes, an escaped NUL, and a text with another prefix.
  for (const std::string& text :
       {std::string("/Applications/Wendral.app"), std::string("file:///Applications"),
        std::string(""), prefix, prefix + "relative", prefix + "/a%2", prefix + "/a%zz",
        prefix + "/a%00b", std::string("WENDRAL-ITEM:/x")}) {
    EXPECT_FALSE(root.GetRelative(text).has_value()) << text;
  }
}

// Type 0 takes absolute paths only and normalises them. Type 1 refuses every text tried here. Type
// 2 takes file URLs whose host is empty or "localhost", in any case; it decodes escapes and drops
// a trailing slash, and refuses other hosts, a missing path, an encoded slash or NUL, bad escapes,
// raw spaces, queries, other schemes and plain paths.
TEST_F(FolderItemTest, GetFolderItemReadsAbsolutePathsAndFileUrls) {
  const struct {
    const char* text;
    Integer type;
    const char* path;  // nullptr: nothing
  } cases[] = {
      {"/Applications//Wendral.app/", 0, "/Applications/Wendral.app"},
      {"/", 0, "/"},
      {"Applications/Wendral.app", 0, nullptr},
      {"", 0, nullptr},
      {"file:///Applications/Wendral.app", 0, nullptr},
      {"/Applications", 1, nullptr},
      {"file:///Applications/Wendral%20X.app", 2, "/Applications/Wendral X.app"},
      {"file://localhost/Applications/W.app/", 2, "/Applications/W.app"},
      {"FILE://LOCALHOST/x", 2, "/x"},
      {"file:///%E2%82%AC", 2, "/\xE2\x82\xAC"},
      {"file:///", 2, "/"},
      {"file://", 2, nullptr},
      {"file://server/Applications", 2, nullptr},
      {"file:///a%2Fb", 2, nullptr},
      {"file:///a%00b", 2, nullptr},
      {"file:///a%zz", 2, nullptr},
      {"file:///a b", 2, nullptr},
      {"file:///a?q=1", 2, nullptr},
      {"http://localhost/a", 2, nullptr},
      {"/Applications/Wendral.app", 2, nullptr},
  };
  for (const auto& c : cases) {
    const std::optional<FolderItem> item = GetFolderItem(c.text, c.type);
    if (c.path == nullptr) {
      EXPECT_FALSE(item.has_value()) << c.text << " type " << c.type;
    } else {
      ASSERT_TRUE(item.has_value()) << c.text << " type " << c.type;
      EXPECT_EQ(item->PathText(), c.path) << c.text;
    }
  }
  // An embedded NUL in a plain path is refused.
  EXPECT_FALSE(GetFolderItem(std::string_view("/a\0b", 4), 0).has_value());
}

TEST_F(FolderItemTest, UrlPathResolvesBackToTheSameItem) {
  // The name holds '%', a space, '#', '?' and non-ASCII bytes, all of which URLPath must escape
  // for type 2 to decode them back.
  const FolderItem item(dir / "Wendral X%.app" / "\xE2\x82\xAC#?");
  const std::string url = item.URLPath();
  EXPECT_EQ(url.substr(0, 8), "file:///");
  EXPECT_EQ(GetFolderItem(url, 2)->PathText(), item.PathText());
}

// Only volume 0 exists, and it is "/". The special folders come only from the fixture's folders
// settings; a relative bundle path still gives none.
TEST_F(FolderItemTest, VolumesAndSpecialFoldersComeFromThePlatform) {
  EXPECT_EQ(Volume(0)->PathText(), "/");
  EXPECT_FALSE(Volume(1).has_value());
  EXPECT_FALSE(SpecialFolder::Applications().has_value());
  EXPECT_FALSE(SpecialFolder::Preferences().has_value());
  EXPECT_FALSE(BundleFolderKit().has_value());
  folders.applications = dir / "Applications";
  folders.preferences = dir / "Preferences";
  folders.bundle = "relative/Daemon.app";
  EXPECT_EQ(SpecialFolder::Applications()->PathText(), (dir / "Applications").native());
  EXPECT_EQ(SpecialFolder::Preferences()->PathText(), (dir / "Preferences").native());
  EXPECT_FALSE(BundleFolderKit().has_value());
}

// A successful launch only passes the path to the launcher. A failure is logged once at debug
// level, with code 0 and the launcher's text unchanged.
TEST_F(FolderItemTest, LaunchGoesToTheLauncherAndLogsAFailure) {
  const FolderItem app(dir / "Wendral.app");
  app.Launch(true);
  EXPECT_EQ(launcher.launches, std::vector<fs::path>{dir / "Wendral.app"});
  EXPECT_TRUE(logs.lines.empty());
  launcher.failure = "cannot start: no such file";
  app.Launch(true);
  EXPECT_EQ(logs.lines,
            (std::vector<testing::LogLine>{{testing::LogLine::kDebug, 0, launcher.failure}}));
}

}  // namespace
}  // namespace wendral::platform
