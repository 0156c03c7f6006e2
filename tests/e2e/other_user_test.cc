// The real daemon with the main application running, but as another user.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "tests/e2e/daemon_process.h"

namespace wendral::e2e {
namespace {

using std::chrono::milliseconds;
using OtherUserTest = DaemonProcessTest;

TEST_F(OtherUserTest, AnotherUsersMainApplicationDoesNotStopTheLaunch) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "starting the main application as another user needs root";
  }
  constexpr uid_t kNobody = 65534;
  LeaveInTheMinute(40);
  ShareWith(kNobody);
  const pid_t other = Spawn(app_executable().string(), home / "app.log", kNobody);
  ASSERT_GT(other, 0);
  ASSERT_TRUE(
      WaitFor([&] { return CountOf(ReadFile(launches), "launched") == 1; }, milliseconds(5000)))
      << ReadFile(home / "app.log");
  struct stat process {};
  ASSERT_EQ(stat(("/proc/" + std::to_string(other)).c_str(), &process), 0);
  EXPECT_EQ(process.st_uid, kNobody);

  WritePreferences();
  StartDaemon();
  EXPECT_TRUE(
      WaitFor([&] { return CountOf(ReadFile(launches), "launched") == 2; }, milliseconds(5000)))
      << ReadFile(daemon_log);
  EXPECT_EQ(CountOf(ReadFile(daemon_log), "Alarms ready, launching Wendral."), 1);
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
}

}  // namespace
}  // namespace wendral::e2e
