// The real daemon beside processes of the user stuck on a mount that no
// longer answers: they hold neither its tick nor its launch.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/e2e/daemon_process.h"
#include "tests/support/hanging_mount.h"

namespace wendral::e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::HangingMount;
using DeadMountTest = DaemonProcessTest;

TEST_F(DeadMountTest, ProcessesStuckOnADeadMountHoldNoLaunch) {
  HangingMount mount(home / "mnt");
  if (!mount.error().empty()) GTEST_SKIP() << mount.error();
  LeaveInTheMinute(40);
  // Its working folder, its argument, or the bundle its argument names lies
  // on the dead mount.
  mount.Start({"/bin/sleep", "600"}, mount.hang());
  mount.Start({"/usr/bin/tail", "-f", (mount.hang() / "notes.txt").string()});
  mount.Start({"/usr/bin/tail", "-f", (mount.hang() / "Dead.app/Contents/MacOS/run").string()});
  // The main application is running, started through a link, which only a
  // lookup on the live file system tells.
  fs::create_directories(home / "bin");
  fs::create_symlink(app_executable(), home / "bin" / "wendral");
  const pid_t running = Spawn((home / "bin" / "wendral").string(), home / "app.log");
  ASSERT_GT(running, 0);
  ASSERT_TRUE(
      WaitFor([&] { return CountOf(ReadFile(launches), "launched") == 1; }, milliseconds(5000)));

  WritePreferences();
  StartDaemon();
  ASSERT_TRUE(
      WaitFor([&] { return CountOf(ReadFile(daemon_log), "Alarm 0: ") == 1; }, milliseconds(5000)))
      << ReadFile(daemon_log);
  std::this_thread::sleep_for(milliseconds(3000));
  EXPECT_EQ(CountOf(ReadFile(launches), "launched"), 1) << "the running one was missed";

  // Once it has quit, the daemon launches it within its minute.
  kill(running, SIGKILL);
  waitpid(running, nullptr, 0);
  EXPECT_TRUE(
      WaitFor([&] { return CountOf(ReadFile(launches), "launched") == 2; }, milliseconds(5000)))
      << ReadFile(daemon_log);
  EXPECT_EQ(CountOf(ReadFile(daemon_log), "Alarms ready, launching Wendral."), 1);
}

}  // namespace
}  // namespace wendral::e2e
