/*
 * Tests the XDG-based special folders: where preferences and applications live given
 * XDG_CONFIG_HOME and HOME, how a leading $HOME in a path is expanded, and which folder counts as
 * an executable's bundle. Each case sets the environment through ScopedEnv before
 * XdgSpecialFolders is built.
 */
#include "platform/special_folders.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/scoped_env.h"

namespace wendral::platform {
namespace {

namespace fs = std::filesystem;

using testing::ScopedEnv;

TEST(XdgSpecialFoldersTest, PreferencesFollowXdgConfigHomeThenHome) {
  // An empty optional means the variable is unset or, for preferences, that no folder is found. An
  // empty or relative XDG_CONFIG_HOME falls back to HOME/.config, and a missing or relative HOME
  // then yields no folder at all.
  struct Case {
    std::optional<std::string> config_home, home, preferences;
  } const cases[] = {
      {"/x/config", "/home/u", "/x/config"},
      {std::nullopt, "/home/u", "/home/u/.config"},
      // Only an absolute folder is taken, as the XDG rules ask.
      {"relative/config", "/home/u", "/home/u/.config"},
      {"", "/home/u", "/home/u/.config"},
      {std::nullopt, std::nullopt, std::nullopt},
      {std::nullopt, "home/u", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config_home.value_or("(unset)") + " " + c.home.value_or("(unset)"));
    const ScopedEnv config_home("XDG_CONFIG_HOME", c.config_home);
    const ScopedEnv home("HOME", c.home);
    XdgSpecialFolders folders;
    EXPECT_EQ(folders.Preferences(), c.preferences);
  }
}

TEST(XdgSpecialFoldersTest, ApplicationsAndHomeExpansion) {
  {
    const ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(XdgSpecialFolders().Applications(), fs::path("/home/u/Applications"));
    EXPECT_EQ(ExpandHome("$HOME/Apps/x"), fs::path("/home/u/Apps/x"));
    EXPECT_EQ(ExpandHome("/opt/Applications"), fs::path("/opt/Applications"));
    // Only a leading $HOME is expanded.
    EXPECT_EQ(ExpandHome("/opt/$HOME"), fs::path("/opt/$HOME"));
  }
  // With HOME unset or relative, anything built on it has no answer, but a path that does not
  // start with $HOME passes through unchanged.
  for (const std::optional<std::string>& home : {std::optional<std::string>(), {"relative"}}) {
    const ScopedEnv scoped("HOME", home);
    EXPECT_EQ(XdgSpecialFolders().Applications(), std::nullopt);
    EXPECT_EQ(ExpandHome("$HOME/Applications"), std::nullopt);
    EXPECT_EQ(ExpandHome("/opt/Applications"), fs::path("/opt/Applications"));
  }
}

TEST(XdgSpecialFoldersTest, BundleFolderOfAnExecutable) {
  // A bundle is a folder with an .app suffix, in any case, that holds Contents/MacOS/<executable>.
  // A folder named just ".app" has no name before the suffix and is not taken, and any other
  // layout gives the executable's parent folder.
  struct Case {
    const char* executable;
    const char* bundle;
  } const cases[] = {
      {"/opt/w/Wendral Daemon.app/Contents/MacOS/Wendral Daemon", "/opt/w/Wendral Daemon.app"},
      {"/X.app/Contents/MacOS/x", "/X.app"},
      {"/opt/X.APP/Contents/MacOS/x", "/opt/X.APP"},
      {"/opt/.app/Contents/MacOS/x", "/opt/.app/Contents/MacOS"},
      // Not laid out as a bundle: the executable's own folder.
      {"/usr/bin/wendral", "/usr/bin"},
      {"/opt/X.app/Contents/Resources/x", "/opt/X.app/Contents/Resources"},
      {"/opt/X/Contents/MacOS/x", "/opt/X/Contents/MacOS"},
      {"/opt/X.app/MacOS/x", "/opt/X.app/MacOS"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BundleFolderOf(c.executable), fs::path(c.bundle)) << c.executable;
  }
  // The running program: this test binary lies in no bundle.
  EXPECT_EQ(XdgSpecialFolders().BundleFolder(), fs::read_symlink("/proc/self/exe").parent_path());
}

}  // namespace
}  // namespace wendral::platform
