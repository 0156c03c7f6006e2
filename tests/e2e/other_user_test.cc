// The real daemon beside another user: that user's running main application,
// lock file or lock name does not keep it from its work.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "tests/e2e/daemon_process.h"
#include "tests/support/abstract_socket.h"
#include "tests/support/unprivileged.h"

namespace wendral::e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::BindAbstract;
using testing::UnprivilegedHolder;
using OtherUserTest = DaemonProcessTest;

constexpr uid_t kNobody = 65534;
const char kAlreadyRunning[] = "Wendral Daemon is already running for this user.";

TEST_F(OtherUserTest, AnotherUsersMainApplicationDoesNotStopTheLaunch) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "starting the main application as another user needs root";
  }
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

TEST_F(OtherUserTest, AnotherUsersLockFileInASharedRuntimeFolderIsNoDaemon) {
  if (geteuid() != 0) GTEST_SKIP() << "a lock of another user needs root";
  LeaveInTheMinute(30);
  const fs::path shared = home / "shared-run";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  ShareWith(kNobody);
  const fs::path lock_file = shared / WENDRAL_E2E_BUNDLE_ID ".daemon.lock";
  const UnprivilegedHolder holder([&] {
    const int fd = open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
  });
  ASSERT_TRUE(holder.holds());
  environment.push_back("XDG_RUNTIME_DIR=" + shared.string());

  WritePreferences();
  StartDaemon();
  EXPECT_TRUE(
      WaitFor([&] { return CountOf(ReadFile(launches), "launched") == 1; }, milliseconds(5000)))
      << ReadFile(daemon_log);
  EXPECT_EQ(CountOf(ReadFile(daemon_log), kAlreadyRunning), 0);
}

TEST_F(OtherUserTest, AnotherUserHoldingTheLocksNameLeavesTheDaemonRunningUnlocked) {
  if (geteuid() != 0) GTEST_SKIP() << "a lock of another user needs root";
  LeaveInTheMinute(30);
  const std::string name = WENDRAL_E2E_BUNDLE_ID ".daemon." + std::to_string(geteuid());
  const UnprivilegedHolder holder([&] { return BindAbstract(name, 8) >= 0; });
  ASSERT_TRUE(holder.holds());

  WritePreferences();
  StartDaemon();
  EXPECT_TRUE(
      WaitFor([&] { return CountOf(ReadFile(launches), "launched") == 1; }, milliseconds(5000)))
      << ReadFile(daemon_log);
  const std::string log = ReadFile(daemon_log);
  EXPECT_EQ(CountOf(log, kAlreadyRunning), 0) << log;
  EXPECT_EQ(CountOf(log, "Wendral Daemon runs without its one-per-user lock: @" + name +
                             ": held by user 65534\n"),
            1)
      << log;
}

}  // namespace
}  // namespace wendral::e2e
