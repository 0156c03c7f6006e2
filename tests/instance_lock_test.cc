#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "daemon/app.h"
#include "daemon/main_app_bundle_id.h"
#include "platform/event_loop.h"
#include "platform/special_folders.h"
#include "tests/daemon_fixture.h"
#include "tests/support/scoped_env.h"
#include "tests/support/unprivileged.h"

extern char** environ;

namespace wendral::testing {
namespace {

namespace fs = std::filesystem;
using platform::InstanceLock;
using State = InstanceLock::State;

// What a fresh attempt in another process finds.
State StateInAnotherProcess(const fs::path& path) {
  const pid_t child = fork();
  if (child == 0) _exit(static_cast<int>(InstanceLock(path).state()));
  int status = 0;
  waitpid(child, &status, 0);
  return static_cast<State>(WEXITSTATUS(status));
}

class InstanceLockTest : public PlatformTest {
 protected:
  fs::path lock_file = dir / "test.lock";
};

TEST_F(InstanceLockTest, AnotherProcessIsRefusedWhileTheHolderHoldsIt) {
  {
    const InstanceLock lock(lock_file);
    ASSERT_EQ(lock.state(), State::kHeld);
    EXPECT_EQ(lock.Failure(), "");
    struct stat info {};
    ASSERT_EQ(stat(lock_file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(StateInAnotherProcess(lock_file), State::kHeldElsewhere);
    // A second attempt within the holder's own process is refused as well.
    EXPECT_EQ(InstanceLock(lock_file).state(), State::kHeldElsewhere);
  }
  EXPECT_EQ(StateInAnotherProcess(lock_file), State::kHeld);
}

TEST_F(InstanceLockTest, AHolderKilledOutrightLeavesNoMark) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    const InstanceLock lock(lock_file);
    const char state = static_cast<char>(lock.state());
    if (write(ready[1], &state, 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char state = -1;
  ASSERT_EQ(read(ready[0], &state, 1), 1);
  close(ready[0]);
  EXPECT_EQ(static_cast<State>(state), State::kHeld);
  EXPECT_EQ(InstanceLock(lock_file).state(), State::kHeldElsewhere);

  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(InstanceLock(lock_file).state(), State::kHeld);
}

TEST_F(InstanceLockTest, AProgramStartedByTheHolderDoesNotKeepIt) {
  pid_t sleeper = -1;
  {
    const InstanceLock lock(lock_file);
    ASSERT_EQ(lock.state(), State::kHeld);
    char sleep_program[] = "/bin/sleep";
    char seconds[] = "30";
    char* argv[] = {sleep_program, seconds, nullptr};
    ASSERT_EQ(posix_spawn(&sleeper, argv[0], nullptr, nullptr, argv, environ), 0);
  }
  EXPECT_EQ(InstanceLock(lock_file).state(), State::kHeld);
  kill(sleeper, SIGKILL);
  waitpid(sleeper, nullptr, 0);
}

TEST_F(InstanceLockTest, AnUnusablePlaceLeavesItUnavailable) {
  std::ofstream(dir / "a file") << "x";
  std::ofstream(dir / "elsewhere") << "x";
  fs::create_symlink(dir / "elsewhere", dir / "link.lock");
  const struct {
    fs::path path;
    const char* reason;
  } cases[] = {
      {dir / "missing" / "test.lock", "No such file or directory"},
      {dir / "a file" / "test.lock", "Not a directory"},
      {dir / "link.lock", "Too many levels of symbolic links"},
      {fs::path(), "no folder for the lock file"},
  };
  for (const auto& c : cases) {
    const InstanceLock lock(c.path);
    EXPECT_EQ(lock.state(), State::kUnavailable) << c.path;
    EXPECT_NE(lock.Failure().find(c.reason), std::string::npos) << lock.Failure();
    EXPECT_NE(lock.Failure().find(c.path.native()), std::string::npos) << lock.Failure();
  }
  // A path with a line break still gives one line.
  EXPECT_EQ(InstanceLock(dir / "no\nsuch" / "x").Failure().find('\n'), std::string::npos);
  std::string target;
  std::ifstream(dir / "elsewhere") >> target;
  EXPECT_EQ(target, "x");
}

TEST_F(InstanceLockTest, AFolderTheUserMayNotWriteLeavesItUnavailable) {
  // `dir` belongs to root when the tests run as root: "nobody" may not write.
  if (geteuid() != 0) fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  const Unprivileged result = RunUnprivileged([&] {
    const InstanceLock lock(lock_file);
    return lock.state() == State::kUnavailable &&
           lock.Failure() == lock_file.native() + ": Permission denied";
  });
  if (geteuid() != 0) fs::permissions(dir, fs::perms::owner_all);
  EXPECT_EQ(result, Unprivileged::kPassed);
}

TEST_F(InstanceLockTest, TheRuntimeFolderIsTakenWhenItIsAnAbsoluteFolder) {
  std::ofstream(dir / "a file") << "x";
  const struct {
    std::optional<std::string> value;
    bool taken;
  } cases[] = {
      {dir.native(), true},
      {std::nullopt, false},
      {"", false},
      {"relative/run", false},
      {(dir / "missing").native(), false},
      {(dir / "a file").native(), false},
  };
  for (const auto& c : cases) {
    const ScopedEnv runtime("XDG_RUNTIME_DIR", c.value);
    platform::XdgSpecialFolders real;
    EXPECT_EQ(real.Runtime(), c.taken ? std::optional<fs::path>(dir) : std::nullopt)
        << c.value.value_or("(unset)");
  }
}

TEST_F(InstanceLockTest, TheUserLockLivesInTheRuntimeFolderElseInPreferences) {
  folders.runtime = dir / "run";
  folders.preferences = dir / "config";
  EXPECT_EQ(platform::UserLockFile("x.lock"), dir / "run" / "x.lock");
  folders.runtime.reset();
  EXPECT_EQ(platform::UserLockFile("x.lock"), dir / "config" / "x.lock");
  folders.preferences.reset();
  EXPECT_EQ(platform::UserLockFile("x.lock"), std::nullopt);
}

// The daemon's start-up with an alarm due now and the main application on
// disk, so that a daemon that runs launches it on its first tick.
class DaemonStartTest : public DaemonTest {
 protected:
  DaemonStartTest() {
    WritePreferences(Launchable("<item>" + EverydayAlarm(8, 0)));
    ticking.utc = clock.utc;
    platform::Platform pieces = platform::Current();
    pieces.clock = &ticking;
    scope.emplace(pieces);
  }

  // Ends each run of the program after three ticks.
  struct TickingClock : FakeClock {
    void SleepUntil(int64_t deadline) override {
      FakeClock::SleepUntil(deadline);
      if (sleeps % 3 == 0) platform::Quit(5);
    }
  } ticking;
  std::optional<platform::ScopedPlatform> scope;
  const fs::path lock_file = dir / "config" / (std::string(kMainAppBundleID) + ".daemon.lock");
};

TEST_F(DaemonStartTest, ASecondCopyLeavesBeforeItReadsOrLaunchesAnything) {
  {
    const InstanceLock first(lock_file);
    ASSERT_EQ(first.state(), InstanceLock::State::kHeld);
    EXPECT_EQ(Main(), 0);
    EXPECT_EQ(logs.lines,
              (std::vector<LogLine>{
                  {LogLine::kDebug, 0, "Wendral Daemon is already running for this user."}}));
    EXPECT_EQ(ticking.sleeps, 0);
    EXPECT_TRUE(launcher.launches.empty());
  }
  // Once the first has gone, a copy runs: it reads the file and launches.
  logs.lines.clear();
  EXPECT_EQ(Main(), 5);
  EXPECT_EQ(launcher.launches.size(), 1u);
  EXPECT_EQ(CountLines("Wendral Daemon is already running for this user."), 0);
}

TEST_F(DaemonStartTest, WithoutAPlaceForTheLockItRunsAnyway) {
  folders.runtime = dir / "missing";
  EXPECT_EQ(Main(), 5);
  EXPECT_EQ(launcher.launches.size(), 1u);
  EXPECT_EQ(
      CountLines("Wendral Daemon runs without its one-per-user lock: " +
                 (dir / "missing" / (std::string(kMainAppBundleID) + ".daemon.lock")).native() +
                 ": No such file or directory"),
      1);
  ASSERT_FALSE(logs.lines.empty());
  EXPECT_EQ(logs.lines.front().sink, LogLine::kDebug);
}

}  // namespace
}  // namespace wendral::testing
