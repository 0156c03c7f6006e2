// The daemon's own bundle: it finds the preferences beside it, wherever that
// bundle was copied, and never takes it for the main application.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/e2e/daemon_process.h"

namespace wendral::e2e {
namespace {

namespace fs = std::filesystem;

class OwnBundleTest : public DaemonProcessTest {
 protected:
  // The bundle of the program under test: <bundle>/Contents/MacOS/<program>.
  static fs::path Bundle() {
    return fs::path(WENDRAL_DAEMON_BINARY).parent_path().parent_path().parent_path();
  }
  // A copy of that bundle in `folder`; its program.
  static fs::path CopyBundleInto(const fs::path& folder) {
    const fs::path copy = folder / Bundle().filename();
    fs::create_directories(folder);
    fs::copy(Bundle(), copy, fs::copy_options::recursive);
    return copy / "Contents" / "MacOS" / fs::path(WENDRAL_DAEMON_BINARY).filename();
  }

  // With "Wendral Daemon.app" beside the stand-in in the Applications
  // folder, where it sorts first, and no stored location: the daemon
  // `program` finds and launches the stand-in, not a bundle of its own.
  void ExpectTheStandInLaunched(const fs::path& program) {
    LeaveInTheMinute(20);
    WritePreferences();
    ASSERT_GT(Track(Spawn(program.string(), daemon_log)), 0);
    EXPECT_TRUE(WaitFor([&] { return CountOf(ReadFile(launches), "launched") == 1; },
                        std::chrono::milliseconds(10'000)))
        << ReadFile(daemon_log);
    const std::string log = ReadFile(daemon_log);
    EXPECT_EQ(
        CountOf(log, "Wendral found: " + (home / "Applications" / "Wendral.app").string() + "\n"),
        1)
        << log;
    EXPECT_EQ(CountOf(log, "Alarms ready, launching Wendral."), 1) << log;
  }
};

TEST_F(OwnBundleTest, PassesOverTheBundleItRunsFrom) {
  ExpectTheStandInLaunched(CopyBundleInto(home / "Applications"));
}

TEST_F(OwnBundleTest, PassesOverACopyOfItsBundle) {
  CopyBundleInto(home / "Applications");
  ExpectTheStandInLaunched(WENDRAL_DAEMON_BINARY);
}

TEST_F(OwnBundleTest, ReadsThePreferencesBesideItsBundleFirst) {
  const fs::path program = CopyBundleInto(home / "opt");

  // Beside the bundle: a file that makes the daemon quit, as no main
  // application is named and none is in the Applications folder. In the
  // Preferences folder, none: a daemon that looked only there would run on.
  fs::remove_all(home / "Applications");
  std::ofstream(home / "opt" / (WENDRAL_E2E_BUNDLE_ID ".xml"))
      << "<settings><kRequiredDaemonConfigVersion>2</kRequiredDaemonConfigVersion></settings>";
  const pid_t pid = Spawn(program.string(), daemon_log);
  ASSERT_GT(pid, 0);
  daemon_pids.push_back(pid);
  const std::optional<int> status = WaitForExit(pid, std::chrono::milliseconds(10'000));
  ASSERT_TRUE(status.has_value()) << ReadFile(daemon_log);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_EQ(CountOf(ReadFile(daemon_log),
                    "Wendral Daemon quit because it could not find the "
                    "Wendral application."),
            1);
}

}  // namespace
}  // namespace wendral::e2e
