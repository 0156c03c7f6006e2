// The daemon finds the preferences beside its own bundle, wherever that
// bundle was copied.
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
using OwnBundleTest = DaemonProcessTest;

TEST_F(OwnBundleTest, ReadsThePreferencesBesideItsBundleFirst) {
  // The bundle of the program under test: <bundle>/Contents/MacOS/<program>.
  const fs::path bundle = fs::path(WENDRAL_DAEMON_BINARY).parent_path().parent_path().parent_path();
  const fs::path copy = home / "opt" / bundle.filename();
  fs::create_directories(copy.parent_path());
  fs::copy(bundle, copy, fs::copy_options::recursive);
  const fs::path program = copy / "Contents" / "MacOS" / fs::path(WENDRAL_DAEMON_BINARY).filename();

  // Beside the bundle: a file that makes the daemon quit, as no main
  // application is named and none is in the Applications folder. In the
  // Preferences folder, none: a daemon that looked only there would run on.
  fs::remove_all(home / "Applications");
  std::ofstream(copy.parent_path() / (WENDRAL_E2E_BUNDLE_ID ".xml"))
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
