// The real daemon beside another user: that user's running main application,
// lock file or lock name does not keep it from its work, nor lets a second
// daemon of the user run.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/instance_lock.h"
#include "tests/e2e/daemon_process.h"
#include "tests/support/abstract_socket.h"
#include "tests/support/unprivileged.h"

namespace wendral::e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::BindAbstract;
using testing::TypesNamed;
using testing::UnprivilegedHolder;
using OtherUserTest = DaemonProcessTest;

// Processes of the other user run with this uid, and the lock-holder log line below expects the
// same number in decimal.
constexpr uid_t kNobody = 65534;
const char kAlreadyRunning[] = "Wendral Daemon is already running for this user.";

TEST_F(OtherUserTest, AnotherUsersMainApplicationDoesNotStopTheLaunch) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "starting the main application as another user needs root";
  }
  // At least 40 seconds must be left in the minute, so that the alarm written later for the
  // current minute is still due after the wait for the first launch.
  LeaveInTheMinute(40);
  ShareWith(kNobody);
  const pid_t other = Spawn(app_executable().string(), home / "app.log", kNobody);
  ASSERT_GT(other, 0);
  // The application started here notes its launch in the same file, so a count of 1 is its own
  // start, before any daemon runs.
  ASSERT_TRUE(
      WaitFor([&] { return CountOf(ReadFile(launches), "launched") == 1; }, milliseconds(5000)))
      << ReadFile(home / "app.log");
  struct stat process {};
  // The owner of /proc/<pid> is the process's effective uid, so this proves the application really
  // runs as the other user; otherwise the test would show nothing.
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
  // All permissions plus the sticky bit let every user create files here, as in a shared runtime
  // folder, while only a file's owner may remove or rename it.
  fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
  ShareWith(kNobody);
  const fs::path lock_file = shared / WENDRAL_E2E_BUNDLE_ID ".daemon.lock";
  const UnprivilegedHolder holder([&] {
    const int fd = open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    // The lock is taken without waiting, so the lambda fails if the file cannot be opened or
    // someone else already holds it.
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
  // The abstract name for the user the daemon runs as: bundle identifier, ".daemon." and the uid,
  // which ends in ".daemon.0" here because non-root runs skip.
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
  // The fallback line names the socket with a leading @, the usual notation for an abstract name,
  // and gives the uid of the user holding it.
  EXPECT_EQ(CountOf(log, "Wendral Daemon runs without its one-per-user lock: @" + name +
                             ": held by user 65534\n"),
            1)
      << log;
}

TEST_F(OtherUserTest, AnotherUsersSocketsOfOtherTypesOnTheNameLetNoSecondDaemonRun) {
  if (geteuid() != 0) GTEST_SKIP() << "daemons of several users need root";
  // A copy of the daemon's bundle that every user may run.
  const fs::path bundle = fs::path(WENDRAL_DAEMON_BINARY).parent_path().parent_path().parent_path();
  fs::copy(bundle, home / bundle.filename(), fs::copy_options::recursive);
  // For a binary at /b/X.app/Contents/MacOS/p, the path relative to /b is X.app/Contents/MacOS/p,
  // which is placed under home to reach the copy's program.
  const fs::path program =
      home / fs::path(WENDRAL_DAEMON_BINARY).lexically_relative(bundle.parent_path());
  ShareWith(kNobody);
  // Whether the kernel lists a decoy before the daemon's socket depends on
  // the name, and so on the user: several users, so that at least one does.
  bool decoy_listed_first = false;
  for (const uid_t user : {0u, 1001u, 1002u, 1003u, 1004u, 1005u}) {
    const std::string name = WENDRAL_E2E_BUNDLE_ID ".daemon." + std::to_string(user);
    const auto as_user = [user] {
      // Supplementary groups and the gid change before the uid, because after setuid to an
      // unprivileged user the process could no longer change them.
      return setgroups(0, nullptr) == 0 && setgid(user) == 0 && setuid(user) == 0;
    };
    const pid_t first = Track(SpawnAfter(program.string(), daemon_log, as_user));
    // The first daemon holds its lock once exactly one socket is listed under the name and that
    // socket is a stream socket.
    ASSERT_TRUE(WaitFor([&] { return TypesNamed(name) == std::vector<int>{SOCK_STREAM}; },
                        milliseconds(5000)))
        << user << ": " << ReadFile(daemon_log);
    const UnprivilegedHolder decoys([&] {
      // The decoys share the name but not the type, so their binds succeed beside the daemon's
      // stream socket.
      return BindAbstract(name, -1, SOCK_DGRAM) >= 0 && BindAbstract(name, 8, SOCK_SEQPACKET) >= 0;
    });
    ASSERT_TRUE(decoys.holds()) << user;
    const std::vector<int> types = TypesNamed(name);
    ASSERT_EQ(types.size(), 3u) << user;
    decoy_listed_first |= types.front() != SOCK_STREAM;

    const pid_t second = Track(SpawnAfter(program.string(), daemon_log, as_user));
    // The second daemon must leave on its own within five seconds with status 0, having found the
    // first despite the decoys; no status means it still runs.
    const std::optional<int> status = WaitForExit(second, milliseconds(5000));
    ASSERT_TRUE(status) << "a second daemon of user " << user << " runs: " << ReadFile(daemon_log);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << user << ": " << *status;
    // A non-blocking waitpid returns 0 only while the first daemon has not exited.
    EXPECT_EQ(waitpid(first, nullptr, WNOHANG), 0) << user;
  }
  const std::string log = ReadFile(daemon_log);
  EXPECT_EQ(CountOf(log, kAlreadyRunning), 6) << log;
  EXPECT_EQ(CountOf(log, "without its one-per-user lock"), 0) << log;
  EXPECT_TRUE(decoy_listed_first) << "no user had a decoy listed first, so this shows nothing";
}

TEST_F(OtherUserTest, ADaemonWithoutTheLockTakesItWithinAMinuteOfTheOtherUserLettingGo) {
  if (geteuid() != 0) GTEST_SKIP() << "a lock of another user needs root";
  const std::string name = WENDRAL_E2E_BUNDLE_ID ".daemon." + std::to_string(geteuid());
  // The holder sits in an optional so that it can be destroyed part-way through, which releases
  // the name while the daemon runs.
  std::optional<UnprivilegedHolder> holder;
  holder.emplace([&] { return BindAbstract(name, 8) >= 0; });
  ASSERT_TRUE(holder->holds());
  const pid_t first = StartDaemon();
  ASSERT_TRUE(
      WaitFor([&] { return CountOf(ReadFile(daemon_log), "without its one-per-user lock") == 1; },
              milliseconds(5000)))
      << ReadFile(daemon_log);
  holder.reset();

  // Within about a minute the first daemon holds the name ...
  const auto held_by_the_user = [&] {
    const platform::NameHolder found = platform::NameHolderFromSocketTable(name);
    // The name counts as retaken only when the socket-table lookup succeeds and reports the user
    // the daemon runs as.
    return found.error == 0 && found.user == geteuid();
  };
  // The limit leaves fifteen seconds beyond the minute within which the daemon must take the name.
  ASSERT_TRUE(WaitFor(held_by_the_user, milliseconds(75'000))) << ReadFile(daemon_log);
  // ... so a second one leaves, and the first runs on.
  const std::optional<int> status = WaitForExit(StartDaemon(), milliseconds(5000));
  ASSERT_TRUE(status) << "a second daemon runs: " << ReadFile(daemon_log);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_EQ(waitpid(first, nullptr, WNOHANG), 0);
  EXPECT_EQ(CountOf(ReadFile(daemon_log), kAlreadyRunning), 1) << ReadFile(daemon_log);
}

}  // namespace
}  // namespace wendral::e2e
