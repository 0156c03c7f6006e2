// The real daemon binary at start-up: one copy per user, standard streams
// that are closed, lead nowhere or take nothing, and a system whose absolute
// sleeps fail.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/daemon_process.h"

namespace wendral::e2e {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using StartupTest = DaemonProcessTest;

const char kAlreadyRunning[] = "Wendral Daemon is already running for this user.";
const char kRefreshed[] = "Alarm Details Refreshed from Preferences File";
const char kLaunching[] = "Alarms ready, launching Wendral.";

bool IsRunning(pid_t pid) { return waitpid(pid, nullptr, WNOHANG) == 0; }

// The pid of the last launched stand-in, as it noted it.
pid_t LastLaunchedPid(const fs::path& launches) {
  const std::string text = ReadFile(launches);
  const size_t at = text.rfind("(pid ");
  return at == std::string::npos ? -1 : std::stoi(text.substr(at + 5));
}

// Whether `pid` ignores `signal`, from the SigIgn mask in its status.
bool Ignores(pid_t pid, int signal) {
  std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigIgn:", 0) == 0) {
      return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1) != 0;
    }
  }
  ADD_FAILURE() << "no SigIgn for " << pid;
  return false;
}

// Disabled alarms, each naming a day of 5,000 characters: one reading of the
// file logs more than a pipe holds (64 KiB), in lines longer than a pipe
// takes in one piece (PIPE_BUF, 4 KiB).
const std::string kLongDay(5000, 'x');
std::string LongAlarmRecords() {
  std::string records;
  for (int i = 0; i < 20; ++i) records += "<item><dDay>" + kLongDay + "</dDay>";
  return records;
}

// Whether the open file description behind `fd` is non-blocking.
bool NonBlocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

// What the read end `fd` of a pipe holds now.
std::string Drain(int fd) {
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

// Whether `text` is a run of whole lines of a daemon that read the records
// above: none cut short, none begun in the middle.
bool WholeLines(std::string text, const fs::path& app) {
  for (size_t at; (at = text.find(kLongDay)) != std::string::npos;) {
    text.replace(at, kLongDay.size(), "D");
  }
  if (text.empty() || text.back() != '\n') {
    ADD_FAILURE() << "a line cut short at the end: " << text.substr(text.rfind('\n') + 1, 200);
    return false;
  }
  const std::regex alarm(
      "Alarm [0-9]+: on (every day|day D) of month: every month during every year at [^.]+\\.");
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line != kRefreshed && line != kLaunching && line != "Wendral found: " + app.string() &&
        !std::regex_match(line, alarm)) {
      ADD_FAILURE() << "not a whole line: " << line.substr(0, 200);
      return false;
    }
  }
  return true;
}

TEST_F(StartupTest, OneDaemonPerUserEvenWhenTwoStartTogether) {
  LeaveInTheMinute(40);
  WritePreferences();
  const pid_t pids[] = {StartDaemon(), StartDaemon()};

  // One leaves at once with status 0 and one line, before reading anything.
  pid_t gone = -1;
  int status = -1;
  ASSERT_TRUE(WaitFor(
      [&] {
        for (const pid_t pid : pids) {
          if (waitpid(pid, &status, WNOHANG) == pid) gone = pid;
        }
        return gone > 0;
      },
      milliseconds(5000)));
  std::erase(daemon_pids, gone);
  const pid_t survivor = gone == pids[0] ? pids[1] : pids[0];
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // The other launches the main application, once.
  ASSERT_TRUE(
      WaitFor([&] { return CountOf(ReadFile(launches), "launched") == 1; }, milliseconds(5000)))
      << ReadFile(daemon_log);
  std::this_thread::sleep_for(milliseconds(2500));
  EXPECT_EQ(CountOf(ReadFile(launches), "launched"), 1);
  EXPECT_TRUE(IsRunning(survivor));
  std::string log = ReadFile(daemon_log);
  EXPECT_EQ(CountOf(log, kAlreadyRunning), 1) << log;
  EXPECT_EQ(CountOf(log, kRefreshed), 1) << log;

  // Killed outright, it leaves no mark: a new daemon starts and reads the
  // file, though the main application it launched still runs.
  kill(survivor, SIGKILL);
  waitpid(survivor, nullptr, 0);
  std::erase(daemon_pids, survivor);
  ASSERT_EQ(kill(LastLaunchedPid(launches), 0), 0);
  const pid_t next = StartDaemon();
  EXPECT_TRUE(
      WaitFor([&] { return CountOf(ReadFile(daemon_log), kRefreshed) == 2; }, milliseconds(5000)));
  std::this_thread::sleep_for(milliseconds(1000));
  EXPECT_TRUE(IsRunning(next));
  log = ReadFile(daemon_log);
  EXPECT_EQ(CountOf(log, kAlreadyRunning), 1) << log;
  EXPECT_EQ(CountOf(ReadFile(launches), "launched"), 1);
}

TEST_F(StartupTest, OneDaemonPerUserWhateverTheSessionsEnvironmentSays) {
  LeaveInTheMinute(30);
  WritePreferences();
  const fs::path runtime = home / "run";
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  environment.push_back("XDG_RUNTIME_DIR=" + runtime.string());
  const pid_t first = StartDaemon();
  ASSERT_TRUE(
      WaitFor([&] { return CountOf(ReadFile(daemon_log), kRefreshed) == 1; }, milliseconds(5000)))
      << ReadFile(daemon_log);

  // The runtime folder made anew, as at the next login, then no runtime
  // folder at all, as from a desktop without a session manager: each later
  // daemon finds the first and leaves.
  fs::remove_all(runtime);
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all);
  const pid_t anew = StartDaemon();
  environment.pop_back();
  const pid_t without = StartDaemon();
  for (const pid_t pid : {anew, without}) {
    const std::optional<int> status = WaitForExit(pid, milliseconds(5000));
    ASSERT_TRUE(status.has_value()) << ReadFile(daemon_log);
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  }
  EXPECT_TRUE(IsRunning(first));
  const std::string log = ReadFile(daemon_log);
  EXPECT_EQ(CountOf(log, kAlreadyRunning), 2) << log;
  EXPECT_EQ(CountOf(log, kRefreshed), 1) << log;
}

TEST_F(StartupTest, DaemonsOfTwoMachinesThatShareTheHomeBothRun) {
  if (geteuid() != 0) GTEST_SKIP() << "a network namespace of its own needs root";
  WritePreferences();
  const pid_t here = StartDaemon();
  ASSERT_TRUE(
      WaitFor([&] { return CountOf(ReadFile(daemon_log), kRefreshed) == 1; }, milliseconds(5000)))
      << ReadFile(daemon_log);
  // The other machine: the same home and environment, and a network
  // namespace of its own, which is what sets one machine's sockets apart.
  const pid_t there = Track(
      SpawnAfter(WENDRAL_DAEMON_BINARY, daemon_log, [] { return unshare(CLONE_NEWNET) == 0; }));
  EXPECT_TRUE(
      WaitFor([&] { return CountOf(ReadFile(daemon_log), kRefreshed) == 2; }, milliseconds(5000)))
      << ReadFile(daemon_log);
  EXPECT_TRUE(IsRunning(here));
  EXPECT_TRUE(IsRunning(there));
  EXPECT_EQ(CountOf(ReadFile(daemon_log), kAlreadyRunning), 0);
}

TEST_F(StartupTest, AStderrWithoutAReaderDoesNotEndTheDaemon) {
  LeaveInTheMinute(30);
  WritePreferences();
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  close(ends[0]);  // the reader has gone
  const pid_t pid = StartDaemon([&](posix_spawn_file_actions_t* actions) {
    posix_spawn_file_actions_adddup2(actions, ends[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  });
  close(ends[1]);

  // The launch comes after the lines about the loaded alarms and the launch.
  ASSERT_TRUE(
      WaitFor([&] { return CountOf(ReadFile(launches), "launched") == 1; }, milliseconds(5000)));
  std::this_thread::sleep_for(milliseconds(1500));
  EXPECT_TRUE(IsRunning(pid));
  // What the daemon ignores, the main application does not inherit.
  EXPECT_FALSE(Ignores(LastLaunchedPid(launches), SIGPIPE));
}

TEST_F(StartupTest, AStderrPipeNobodyReadsHoldsNeitherTheLaunchNorHalfALine) {
  LeaveInTheMinute(30);
  WritePreferences(LongAlarmRecords());
  // Like a parent that keeps the pipe but has stopped reading it.
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  const pid_t pid = StartDaemon([&](posix_spawn_file_actions_t* actions) {
    posix_spawn_file_actions_adddup2(actions, ends[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  });

  ASSERT_TRUE(
      WaitFor([&] { return CountOf(ReadFile(launches), "launched") == 1; }, milliseconds(5000)));
  EXPECT_TRUE(IsRunning(pid));
  EXPECT_FALSE(NonBlocking(ends[1])) << "the mode of the pipe it shares was changed";
  // The pipe filled: some of the 21 alarm lines could not go in.
  std::string got = Drain(ends[0]);
  EXPECT_LT(CountOf(got, ": on "), 21);

  // Once the pipe is read again, lines come through again, after the rest
  // of one that went in only in part.
  WritePreferences();
  EXPECT_TRUE(WaitFor(
      [&] {
        got += Drain(ends[0]);
        return CountOf(got, kRefreshed) == 2 &&
               got.find(": on every day", got.rfind(kRefreshed)) != std::string::npos;
      },
      milliseconds(5000)));
  EXPECT_TRUE(WholeLines(got, home / "Applications" / "Wendral.app"));
  close(ends[0]);
  close(ends[1]);
}

TEST_F(StartupTest, AStderrThatTakesNoByteHoldsNoLaunch) {
  // The stand-in ends at once, so that each daemon below launches anew.
  std::ranges::replace(environment, std::string("WENDRAL_SAMPLE_SECONDS=60"),
                       std::string("WENDRAL_SAMPLE_SECONDS=0"));
  struct Case {
    const char* name;
    // Opens the daemon's stderr, with anything to be kept open beside it.
    std::function<int(std::vector<int>& keep)> open;
  };
  const Case cases[] = {
      {"a pipe filled before the start",
       [](std::vector<int>& keep) {
         int ends[2];
         if (pipe2(ends, O_CLOEXEC) != 0) return -1;
         keep = {ends[0], ends[1]};
         fcntl(ends[1], F_SETFL, O_NONBLOCK);
         const std::string page(4096, 'f');
         while (write(ends[1], page.data(), page.size()) > 0) {
         }
         fcntl(ends[1], F_SETFL, 0);
         return ends[1];
       }},
      {"/dev/full",
       [](std::vector<int>& keep) {
         const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
         keep = {fd};
         return fd;
       }},
      {"a terminal whose output is stopped, as by Ctrl-S",
       [](std::vector<int>& keep) {
         const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
         if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
         const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
         keep = {master, terminal};
         if (terminal < 0 || tcflow(terminal, TCOOFF) != 0) return -1;
         return terminal;
       }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    LeaveInTheMinute(10);
    WritePreferences();
    std::vector<int> keep;
    const int output = test.open(keep);
    ASSERT_GE(output, 0) << std::strerror(errno);
    const int launched = CountOf(ReadFile(launches), "launched") + 1;
    const pid_t pid = StartDaemon([&](posix_spawn_file_actions_t* actions) {
      posix_spawn_file_actions_adddup2(actions, output, STDERR_FILENO);
      posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    });
    EXPECT_TRUE(WaitFor([&] { return CountOf(ReadFile(launches), "launched") == launched; },
                        milliseconds(5000)));
    EXPECT_TRUE(IsRunning(pid));
    EXPECT_FALSE(NonBlocking(output)) << "the mode of the stderr it shares was changed";
    kill(pid, SIGKILL);
    WaitForExit(pid, milliseconds(5000));
    for (const int fd : keep) close(fd);
  }
}

TEST_F(StartupTest, ClosedStandardDescriptorsAreOpenedOnDevNull) {
  LeaveInTheMinute(30);
  WritePreferences();
  const pid_t pid = StartDaemon([](posix_spawn_file_actions_t* actions) {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
      posix_spawn_file_actions_addclose(actions, fd);
    }
  });
  // Once it has logged and launched, nothing of its own sits on 0 to 2.
  ASSERT_TRUE(
      WaitFor([&] { return CountOf(ReadFile(launches), "launched") == 1; }, milliseconds(5000)));
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    std::error_code error;
    const fs::path link =
        fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd), error);
    EXPECT_EQ(link, "/dev/null") << "fd " << fd << ": " << error.message();
  }
  EXPECT_TRUE(IsRunning(pid));
}

TEST_F(StartupTest, AnAbsoluteSleepThatAlwaysFailsNeitherSpinsNorStopsTheTicks) {
  LeaveInTheMinute(30);
  WritePreferences();
  const fs::path calls_folder = home / "sleep-calls";
  fs::create_directory(calls_folder);
  environment.push_back("LD_PRELOAD=" WENDRAL_FAILING_SLEEP_SHIM);
  environment.push_back("WENDRAL_SLEEP_CALLS=" + calls_folder.string());
  // A sanitizer runtime would otherwise refuse to come after the shim.
  environment.push_back("ASAN_OPTIONS=verify_asan_link_order=0");
  const pid_t pid = StartDaemon();

  // It ticks: the alarm launches the main application.
  ASSERT_TRUE(
      WaitFor([&] { return CountOf(ReadFile(launches), "launched") == 1; }, milliseconds(5000)))
      << ReadFile(daemon_log);
  // One failed sleep a tick, about four in four seconds.
  const fs::path calls = calls_folder / std::to_string(pid);
  const uintmax_t before = fs::file_size(calls);
  std::this_thread::sleep_for(milliseconds(4000));
  const uintmax_t made = fs::file_size(calls) - before;
  EXPECT_GE(made, 2u);
  EXPECT_LE(made, 8u);
  EXPECT_TRUE(IsRunning(pid));
}

}  // namespace
}  // namespace wendral::e2e
