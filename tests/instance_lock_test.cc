/*
 * Checks the one-per-user instance lock, an abstract socket named after the program and the
 * effective user id, and how the daemon starts up around it. Forked children and spawned programs
 * try the lock and report whether it is held, held elsewhere or unavailable. BindAbstract and
 * ConnectAbstract build holders that do not listen or whose queue is full, and UnprivilegedHolder
 * builds holders of another user when the tests run as root. The daemon tests drive Main with a
 * fake clock whose sleeps can quit the run with 5 or run a hook, so a return of 5 shows that a
 * copy ran and 0 that it left at once.
 */
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "daemon/app.h"
#include "platform/event_loop.h"
#include "tests/daemon_fixture.h"
#include "tests/support/abstract_socket.h"
#include "tests/support/unprivileged.h"

// The process environment, passed unchanged to the program that posix_spawn starts below.
extern char** environ;

namespace wendral::testing {
namespace {

namespace fs = std::filesystem;
using platform::InstanceLock;
using State = InstanceLock::State;

// What a fresh attempt in another process finds.
State StateInAnotherProcess(const std::string& program) {
  // The child builds its own lock and reports the State through its exit status, so each State
  // value must fit the 0..255 range of an exit code; the child's lock goes when the child ends.
  const pid_t child = fork();
  // _exit skips exit handlers and stream flushing, which in this forked copy of the test runner
  // would repeat the parent's.
  if (child == 0) _exit(static_cast<int>(InstanceLock(program).state()));
  int status = 0;
  waitpid(child, &status, 0);
  return static_cast<State>(WEXITSTATUS(status));
}

class InstanceLockTest : public PlatformTest {
 protected:
  const std::string program = ProgramOfThisTest();
  // The abstract name the lock is expected to take: the program, a dot and the effective user id,
  // checked against name() below.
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
  // The lock was let go when its scope closed, so a fresh attempt in a child now takes it.
  EXPECT_EQ(StateInAnotherProcess(program), State::kHeld);
}

TEST_F(InstanceLockTest, AHolderKilledOutrightLeavesNoMark) {
  // The child writes its state into this pipe once it has built the lock, so the parent checks
  // only after the name is taken.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t holder = fork();
  if (holder == 0) {
    const InstanceLock lock(program);
    const char state = static_cast<char>(lock.state());
    if (write(ready[1], &state, 1) != 1) _exit(1);
    // Keeps the holder alive, with the lock held, until SIGKILL ends it.
    for (;;) pause();
  }
  // With the parent's copy of the write end closed, the read returns 0 instead of blocking if the
  // child dies before writing, and the assertion fails.
  close(ready[1]);
  char state = -1;
  ASSERT_EQ(read(ready[0], &state, 1), 1);
  close(ready[0]);
  EXPECT_EQ(static_cast<State>(state), State::kHeld);
  EXPECT_EQ(InstanceLock(program).state(), State::kHeldElsewhere);

  // SIGKILL gives the holder no chance to run the lock's destructor; waitpid makes sure the
  // process is gone before the next attempt, which must still find the name free.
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
    // /bin/sleep starts while the lock is held; if it kept a copy of the lock's descriptor, the
    // name would stay taken after the scope ends.
    ASSERT_EQ(posix_spawn(&sleeper, argv[0], nullptr, nullptr, argv, environ), 0);
  }
  // posix_spawn returns once the child's exec has begun, a moment before
  // the exec closes the child's copies of close-on-exec descriptors.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // Polls every 10 ms, for at most 5 s, until a fresh attempt takes the name.
  State state = InstanceLock(program).state();
  while (state != State::kHeld && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    state = InstanceLock(program).state();
  }
  EXPECT_EQ(state, State::kHeld);
  // Signal 0 only checks that the sleeper still exists, so the free name is not owed to its exit.
  EXPECT_EQ(kill(sleeper, 0), 0) << "the program must still run";
  kill(sleeper, SIGKILL);
  waitpid(sleeper, nullptr, 0);
}

// A stream socket that this process binds under the name must make the lock report kHeldElsewhere,
// even one that never listens or whose queue is full.
TEST_F(InstanceLockTest, AHolderOfTheUserCountsThoughItDoesNotListenOrItsQueueIsFull) {
  const struct {
    int backlog;  // of the holder; negative: it has yet to listen
    int queued;   // connections waiting in its queue
  } cases[] = {{-1, 0}, {0, 1}};
  for (const auto& c : cases) {
    const int fd = BindAbstract(name, c.backlog);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < c.queued; ++i) ASSERT_TRUE(ConnectAbstract(name));
    EXPECT_EQ(InstanceLock(program).state(), State::kHeldElsewhere) << c.backlog;
    // Closing the socket frees the name for the next case.
    close(fd);
  }
}

TEST_F(InstanceLockTest, CopiesThatFindItHeldLeaveNothingInTheHoldersQueue) {
  const InstanceLock lock(program);
  ASSERT_EQ(lock.state(), State::kHeld);
  // Twenty children each find the lock held, and their attempts must leave no connection behind.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(StateInAnotherProcess(program), State::kHeldElsewhere);
  // Each connection to the holder bears its name, listed once more in the
  // kernel's table until the holder ends.
  EXPECT_EQ(TypesNamed(name).size(), 1u);
}

TEST_F(InstanceLockTest, TheHolderIsToldFromTheSocketTableOrByAsking) {
  using platform::NameHolder;
  const uid_t user = geteuid();
  // Two answers agree when their errors match; the users are compared only when there is no error.
  const auto same = [](const NameHolder& a, const NameHolder& b) {
    return a.error == b.error && (a.error != 0 || a.user == b.user);
  };
  // The socket table names the holder's user in all three cases, while asking by connecting
  // succeeds only when the holder listens with room in its queue: no listening gives ECONNREFUSED,
  // a full queue EAGAIN.
  const struct {
    int backlog;  // of the holder; negative: it has yet to listen
    int queued;
    NameHolder from_table, by_asking;
  } cases[] = {
      {8, 0, {0, user}, {0, user}},
      {-1, 0, {0, user}, {ECONNREFUSED, 0}},
      {0, 1, {0, user}, {EAGAIN, 0}},
  };
  for (const auto& c : cases) {
    const int fd = BindAbstract(name, c.backlog);
    ASSERT_GE(fd, 0);
    for (int i = 0; i < c.queued; ++i) ASSERT_TRUE(ConnectAbstract(name));
    const NameHolder from_table = platform::NameHolderFromSocketTable(name);
    const NameHolder by_asking = platform::NameHolderByAsking(name);
    EXPECT_TRUE(same(from_table, c.from_table)) << c.backlog << ": " << from_table.error;
    EXPECT_TRUE(same(by_asking, c.by_asking)) << c.backlog << ": " << by_asking.error;
    close(fd);
  }
  // With the socket closed the table finds nothing, ENOENT, and asking is refused.
  EXPECT_EQ(platform::NameHolderFromSocketTable(name).error, ENOENT);
  EXPECT_EQ(platform::NameHolderByAsking(name).error, ECONNREFUSED);
}

TEST_F(InstanceLockTest, TheNameHeldByAnotherUserIsNotTheUsersCopy) {
  if (geteuid() != 0) GTEST_SKIP() << "a holder of another user needs root";
  // A name with a line break still gives a one-line failure.
  const std::string odd_program = program + "\n";
  const std::string odd_name = odd_program + "." + std::to_string(geteuid());
  // Both names are bound in a process of another user, which only root can start.
  const UnprivilegedHolder squatter(
      [&] { return BindAbstract(name, 8) >= 0 && BindAbstract(odd_name, 8) >= 0; });
  ASSERT_TRUE(squatter.holds());
  const InstanceLock lock(program);
  // A name held by another user is not this user's copy, so the state is kUnavailable rather than
  // kHeldElsewhere, and Failure() names the socket with a leading '@' and the holder's user.
  EXPECT_EQ(lock.state(), State::kUnavailable);
  EXPECT_EQ(lock.Failure(), "@" + name + ": held by user 65534");
  EXPECT_EQ(InstanceLock(odd_program).Failure(),
            "@" + program + "?." + std::to_string(geteuid()) + ": held by user 65534");
}

TEST_F(InstanceLockTest, AnotherUsersSocketsOfOtherTypesOnTheNameAreNoHolder) {
  if (geteuid() != 0) GTEST_SKIP() << "sockets of another user need root";
  // Whether the kernel lists a decoy before the holder depends on the name:
  // several names, so that at least one does.
  bool decoy_listed_first = false;
  for (int i = 0; i < 8; ++i) {
    const std::string program_i = program + std::to_string(i);
    const std::string name_i = program_i + "." + std::to_string(geteuid());
    // The decoys, of another user, are a datagram socket that does not listen and a listening
    // seqpacket socket; the table lookup must pass over both, reporting ENOENT, and then find this
    // user's stream socket among three.
    const UnprivilegedHolder decoys([&] {
      return BindAbstract(name_i, -1, SOCK_DGRAM) >= 0 &&
             BindAbstract(name_i, 8, SOCK_SEQPACKET) >= 0;
    });
    ASSERT_TRUE(decoys.holds());
    EXPECT_EQ(platform::NameHolderFromSocketTable(name_i).error, ENOENT) << name_i;
    const InstanceLock lock(program_i);
    ASSERT_EQ(lock.state(), State::kHeld) << name_i;
    const std::vector<int> types = TypesNamed(name_i);
    ASSERT_EQ(types.size(), 3u) << name_i;
    // Records whether, for any name, a decoy came before the stream socket in the table's order.
    decoy_listed_first |= types.front() != SOCK_STREAM;

    const platform::NameHolder holder = platform::NameHolderFromSocketTable(name_i);
    EXPECT_EQ(holder.error, 0) << name_i;
    EXPECT_EQ(holder.user, geteuid()) << name_i;
    EXPECT_EQ(StateInAnotherProcess(program_i), State::kHeldElsewhere) << name_i;
  }
  EXPECT_TRUE(decoy_listed_first) << "no name had a decoy listed first, so this shows nothing";
}

TEST_F(InstanceLockTest, ANameTooLongForAnAbstractSocketHasItsProgramHashed) {
  const std::string suffix = "." + std::to_string(geteuid());
  // fitting plus the suffix comes to exactly 107 characters, the most an abstract address holds
  // after its leading zero byte, and is used as is; one more character makes the lock hash the
  // program into 16 characters, plus the suffix.
  const std::string fitting = program + std::string(107 - suffix.size() - program.size(), 'x');
  const std::string longer = fitting + "x";
  const std::string other = fitting + "y";
  EXPECT_EQ(InstanceLock(fitting).name(), fitting + suffix);
  const InstanceLock lock(longer);
  EXPECT_EQ(lock.state(), State::kHeld);
  const std::string& hashed = lock.name();
  EXPECT_EQ(hashed.size(), 16 + suffix.size()) << hashed;
  EXPECT_TRUE(hashed.ends_with(suffix)) << hashed;
  // The same program gives the same hash, so a second attempt finds the hashed name taken; a
  // program that differs only in its last character gets another name.
  EXPECT_EQ(InstanceLock(longer).state(), State::kHeldElsewhere);
  const InstanceLock other_lock(other);
  EXPECT_EQ(other_lock.state(), State::kHeld);
  EXPECT_NE(other_lock.name(), hashed);
}

// The daemon's start-up with an alarm due now and the main application on
// disk, so that a daemon that runs launches it on its first tick.
class DaemonStartTest : public DaemonTest {
 protected:
  // The platform is built in the body, after the preferences are written and ticking starts at the
  // fixture clock's time; scope is declared after ticking, so it is destroyed first, while the
  // ticking it points to still exists.
  DaemonStartTest() {
    WritePreferences(Launchable("<item>" + EverydayAlarm(8, 0)));
    ticking.utc = clock.utc;
    platform::Platform pieces = platform::Current();
    pieces.clock = &ticking;
    scope.emplace(pieces);
  }

  // Ends each run of the program after `quit_after` sleeps, and runs
  // `each_sleep` after every one.
  struct TickingClock : FakeClock {
    // Sleeps as FakeClock does, runs the hook, then asks the program to quit with 5 whenever the
    // sleep count is a multiple of quit_after.
    void SleepUntil(int64_t deadline) override {
      FakeClock::SleepUntil(deadline);
      if (each_sleep) each_sleep();
      if (sleeps % quit_after == 0) platform::Quit(5);
    }
    // A very large value leaves quitting to the hook.
    int quit_after = 3;
    std::function<void()> each_sleep;
  } ticking;
  std::optional<platform::ScopedPlatform> scope;
  const std::string program = ProgramOfThisTest();
};

TEST_F(DaemonStartTest, ASecondCopyLeavesBeforeItReadsOrLaunchesAnything) {
  {
    const InstanceLock first(program);
    ASSERT_EQ(first.state(), InstanceLock::State::kHeld);
    // Main returns 0 with one debug line, no sleep and no launch, so it left before ticking even
    // once.
    EXPECT_EQ(Main(program), 0);
    EXPECT_EQ(logs.lines,
              (std::vector<LogLine>{
                  {LogLine::kDebug, 0, "Wendral Daemon is already running for this user."}}));
    EXPECT_EQ(ticking.sleeps, 0);
    EXPECT_TRUE(launcher.launches.empty());
  }
  // Once the first has gone, a copy runs: it reads the file and launches.
  logs.lines.clear();
  // The 5 comes from ticking's Quit, so this copy ran its loop, and the single launch is the alarm
  // that is due.
  EXPECT_EQ(Main(program), 5);
  EXPECT_EQ(launcher.launches.size(), 1u);
  EXPECT_EQ(CountLines("Wendral Daemon is already running for this user."), 0);
}

TEST_F(DaemonStartTest, WithItsNameHeldByAnotherUserItRunsUnlocked) {
  if (geteuid() != 0) GTEST_SKIP() << "a holder of another user needs root";
  const std::string name = program + "." + std::to_string(geteuid());
  // Another user holds the name, so the lock is kUnavailable; the daemon logs the Failure text
  // first and runs anyway.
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

namespace wendral::testing {
namespace {

// Nanoseconds per second, the unit in which these tests read ticking.monotonic.
constexpr int64_t kSecond = 1'000'000'000;

TEST_F(DaemonStartTest, UnlockedItTriesForTheLockEveryMinuteOnceTheOtherUsersHolderHasGone) {
  if (geteuid() != 0) GTEST_SKIP() << "a holder of another user needs root";
  const std::string name = program + "." + std::to_string(geteuid());
  const struct {
    const char* what;
    bool other_copy;  // another daemon of the user takes the freed name first
  } cases[] = {{"alone", false}, {"after another copy", true}};
  for (const auto& c : cases) {
    // Held in an optional so that the hook can drop it at 5 s, freeing the name.
    std::optional<UnprivilegedHolder> squatter;
    squatter.emplace([&] { return BindAbstract(name, 8) >= 0; });
    ASSERT_TRUE(squatter->holds()) << c.what;
    std::optional<HoldingChild> other;
    std::optional<State> found_at_59s, found_at_61s;
    // Each case starts the clock over, since the case before moved it on; quit_after is set out of
    // reach, so only the 61 s hook ends a lone run.
    ticking.monotonic = 0;
    ticking.utc = clock.utc;
    ticking.quit_after = 1'000'000;
    // The hook compares for equality, so each step runs only if a sleep ends on exactly that
    // second.
    ticking.each_sleep = [&] {
      if (ticking.monotonic == 5 * kSecond) squatter.reset();
      if (ticking.monotonic == 30 * kSecond && c.other_copy) {
        // The static keeps the lock alive after the lambda returns, so the other copy holds the
        // name from 30 s on.
        other.emplace([&] {
          static std::optional<InstanceLock> lock;  // the child's, while it lives
          lock.emplace(program);
          return lock->state() == State::kHeld;
        });
        ASSERT_TRUE(other->holds()) << c.what;
      }
      // A child's attempt at 59 s takes the name and drops it as the child exits, so it does not
      // stand in the daemon's way at 60 s.
      if (ticking.monotonic == 59 * kSecond && !c.other_copy) {
        found_at_59s = StateInAnotherProcess(program);
      }
      if (ticking.monotonic == 61 * kSecond) {
        found_at_61s = StateInAnotherProcess(program);
        platform::Quit(5);
      }
    };
    // Counts start empty for each case.
    logs.lines.clear();
    launcher.launches.clear();

    if (!c.other_copy) {
      // The name is free from 5 s, and the daemon takes it at 60 s, not
      // before: it tries once a minute.
      EXPECT_EQ(Main(program), 5) << c.what;
      EXPECT_EQ(found_at_59s, State::kHeld) << c.what;
      EXPECT_EQ(found_at_61s, State::kHeldElsewhere) << c.what;
      EXPECT_EQ(CountLines("Wendral Daemon is already running for this user."), 0) << c.what;
    } else {
      // The other copy holds it: at its minute this one leaves, with 0.
      EXPECT_EQ(Main(program), 0) << c.what;
      // The run ended at the daemon's own try at 60 s, before the 61 s hook could run.
      EXPECT_EQ(ticking.monotonic, 60 * kSecond) << c.what;
      EXPECT_FALSE(found_at_61s) << c.what;
      ASSERT_FALSE(logs.lines.empty());
      EXPECT_EQ(logs.lines.back(),
                (LogLine{LogLine::kDebug, 0, "Wendral Daemon is already running for this user."}))
          << c.what;
    }
    // It did its work while it ran without the lock.
    EXPECT_EQ(launcher.launches.size(), 1u) << c.what;
    // The hook refers to this iteration's squatter, other and c, which end with it; clearing it
    // keeps later sleeps from touching them.
    ticking.each_sleep = nullptr;
  }
}

}  // namespace
}  // namespace wendral::testing
