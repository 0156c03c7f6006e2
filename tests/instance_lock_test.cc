#include "platform/instance_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "daemon/app.h"
#include "platform/event_loop.h"
#include "tests/daemon_fixture.h"
#include "tests/support/abstract_socket.h"
#include "tests/support/unprivileged.h"

extern char** environ;

namespace wendral::testing {
namespace {

namespace fs = std::filesystem;
using platform::InstanceLock;
using State = InstanceLock::State;

// What a fresh attempt in another process finds.
State StateInAnotherProcess(const std::string& program) {
  const pid_t child = fork();
  if (child == 0) _exit(static_cast<int>(InstanceLock(program).state()));
  int status = 0;
  waitpid(child, &status, 0);
  return static_cast<State>(WEXITSTATUS(status));
}

// A program name of this test process's own: the names are the machine's,
// and other tests run beside this one.
std::string ProgramOfThisTest() { return "wendral-test-" + std::to_string(getpid()) + ".daemon"; }

class InstanceLockTest : public PlatformTest {
 protected:
  const std::string program = ProgramOfThisTest();
  const std::string name = program + "." + std::to_string(geteuid());
};

TEST_F(InstanceLockTest, AnotherProcessIsRefusedWhileTheHolderHoldsIt) {
  {
    const InstanceLock lock(program);
    ASSERT_EQ(lock.state(), State::kHeld);
    EXPECT_EQ(lock.name(), name);
    EXPECT_EQ(lock.Failure(), "");
    EXPECT_EQ(StateInAnotherProcess(program), State::kHeldElsewhere);
    // A second attempt within the holder's own process is refused as well.
    EXPECT_EQ(InstanceLock(program).state(), State::kHeldElsewhere);
  }
  EXPECT_EQ(StateInAnotherProcess(program), State::kHeld);
}

TEST_F(InstanceLockTest, AHolderKilledOutrightLeavesNoMark) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    const InstanceLock lock(program);
    const char state = static_cast<char>(lock.state());
    if (write(ready[1], &state, 1) != 1) _exit(1);
    for (;;) pause();
  }
  close(ready[1]);
  char state = -1;
  ASSERT_EQ(read(ready[0], &state, 1), 1);
  close(ready[0]);
  EXPECT_EQ(static_cast<State>(state), State::kHeld);
  EXPECT_EQ(InstanceLock(program).state(), State::kHeldElsewhere);

  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  EXPECT_EQ(InstanceLock(program).state(), State::kHeld);
}

TEST_F(InstanceLockTest, AProgramStartedByTheHolderDoesNotKeepIt) {
  pid_t sleeper = -1;
  {
    const InstanceLock lock(program);
    ASSERT_EQ(lock.state(), State::kHeld);
    char sleep_program[] = "/bin/sleep";
    char seconds[] = "30";
    char* argv[] = {sleep_program, seconds, nullptr};
    ASSERT_EQ(posix_spawn(&sleeper, argv[0], nullptr, nullptr, argv, environ), 0);
  }
  // posix_spawn returns once the child's exec has begun, a moment before
  // the exec closes the child's copies of close-on-exec descriptors.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  State state = InstanceLock(program).state();
  while (state != State::kHeld && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    state = InstanceLock(program).state();
  }
  EXPECT_EQ(state, State::kHeld);
  EXPECT_EQ(kill(sleeper, 0), 0) << "the program must still run";
  kill(sleeper, SIGKILL);
  waitpid(sleeper, nullptr, 0);
}

TEST_F(InstanceLockTest, AHolderThatHasYetToListenIsWaitedFor) {
  const int fd = BindAbstract(name, -1);
  ASSERT_GE(fd, 0);
  std::thread holder([fd] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    listen(fd, 8);
  });
  EXPECT_EQ(InstanceLock(program).state(), State::kHeldElsewhere);
  holder.join();
  close(fd);
}

TEST_F(InstanceLockTest, AHolderThatCannotBeAskedLeavesItUnavailable) {
  const struct {
    int backlog;  // of the holder; negative: it never listens
    int queued;   // connections waiting in its queue
    const char* reason;
  } cases[] = {
      {-1, 0, "held, but its holder cannot be asked: Connection refused"},
      {0, 1, "held, but its holder cannot be asked: Resource temporarily unavailable"},
  };
  for (const auto& c : cases) {
    const int fd = BindAbstract(name, c.backlog);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < c.queued; ++i) ASSERT_TRUE(ConnectAbstract(name));
    const InstanceLock lock(program);
    EXPECT_EQ(lock.state(), State::kUnavailable) << c.reason;
    EXPECT_EQ(lock.Failure(), "@" + name + ": " + c.reason);
    close(fd);
  }
  // A name with a line break still gives a one-line failure.
  const std::string suffix = "." + std::to_string(geteuid());
  const int fd = BindAbstract(program + "\n" + suffix, -1);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(
      InstanceLock(program + "\n").Failure(),
      "@" + program + "?" + suffix + ": held, but its holder cannot be asked: Connection refused");
  close(fd);
}

TEST_F(InstanceLockTest, TheNameHeldByAnotherUserIsNotTheUsersCopy) {
  if (geteuid() != 0) GTEST_SKIP() << "a holder of another user needs root";
  const UnprivilegedHolder squatter([&] { return BindAbstract(name, 8) >= 0; });
  ASSERT_TRUE(squatter.holds());
  const InstanceLock lock(program);
  EXPECT_EQ(lock.state(), State::kUnavailable);
  EXPECT_EQ(lock.Failure(), "@" + name + ": held by user 65534");
}

TEST_F(InstanceLockTest, ANameTooLongForAnAbstractSocketHasItsProgramHashed) {
  const std::string suffix = "." + std::to_string(geteuid());
  const std::string fitting = program + std::string(107 - suffix.size() - program.size(), 'x');
  const std::string longer = fitting + "x";
  const std::string other = fitting + "y";
  EXPECT_EQ(InstanceLock(fitting).name(), fitting + suffix);
  const InstanceLock lock(longer);
  EXPECT_EQ(lock.state(), State::kHeld);
  const std::string& hashed = lock.name();
  EXPECT_EQ(hashed.size(), 16 + suffix.size()) << hashed;
  EXPECT_TRUE(hashed.ends_with(suffix)) << hashed;
  EXPECT_EQ(InstanceLock(longer).state(), State::kHeldElsewhere);
  const InstanceLock other_lock(other);
  EXPECT_EQ(other_lock.state(), State::kHeld);
  EXPECT_NE(other_lock.name(), hashed);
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
  const std::string program = ProgramOfThisTest();
};

TEST_F(DaemonStartTest, ASecondCopyLeavesBeforeItReadsOrLaunchesAnything) {
  {
    const InstanceLock first(program);
    ASSERT_EQ(first.state(), InstanceLock::State::kHeld);
    EXPECT_EQ(Main(program), 0);
    EXPECT_EQ(logs.lines,
              (std::vector<LogLine>{
                  {LogLine::kDebug, 0, "Wendral Daemon is already running for this user."}}));
    EXPECT_EQ(ticking.sleeps, 0);
    EXPECT_TRUE(launcher.launches.empty());
  }
  // Once the first has gone, a copy runs: it reads the file and launches.
  logs.lines.clear();
  EXPECT_EQ(Main(program), 5);
  EXPECT_EQ(launcher.launches.size(), 1u);
  EXPECT_EQ(CountLines("Wendral Daemon is already running for this user."), 0);
}

TEST_F(DaemonStartTest, WithItsNameHeldByAnotherUserItRunsUnlocked) {
  if (geteuid() != 0) GTEST_SKIP() << "a holder of another user needs root";
  const std::string name = program + "." + std::to_string(geteuid());
  const UnprivilegedHolder squatter([&] { return BindAbstract(name, 8) >= 0; });
  ASSERT_TRUE(squatter.holds());
  EXPECT_EQ(Main(program), 5);
  EXPECT_EQ(launcher.launches.size(), 1u);
  ASSERT_FALSE(logs.lines.empty());
  EXPECT_EQ(logs.lines.front(), (LogLine{LogLine::kDebug, 0,
                                         "Wendral Daemon runs without its one-per-user lock: @" +
                                             name + ": held by user 65534"}));
  EXPECT_EQ(CountLines("Wendral Daemon is already running for this user."), 0);
}

}  // namespace
}  // namespace wendral::testing
