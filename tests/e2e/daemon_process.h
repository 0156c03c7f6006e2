// The real daemon binary, run as a user would run it: a temporary home with a
// preferences file and a stand-in main application that notes each launch.
//
// The daemon under test is built to look for an identifier of its own
// (WENDRAL_E2E_BUNDLE_ID, unique to the build tree), so that whatever else
// runs on the machine, another test run included, cannot change what it
// sees. Tests of one run share that identifier and so run one at a time.
#ifndef WENDRAL_TESTS_E2E_DAEMON_PROCESS_H_
#define WENDRAL_TESTS_E2E_DAEMON_PROCESS_H_

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace wendral::e2e {

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline int CountOf(const std::string& text, const std::string& piece) {
  int count = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    ++count;
  }
  return count;
}

// Polls `done` until it holds or `limit` passes.
inline bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

class DaemonProcessTest : public ::testing::Test {
 protected:
  DaemonProcessTest() {
    namespace fs = std::filesystem;
    home = fs::temp_directory_path() /
           ("wendral-e2e-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(home);
    fs::create_directories(home / ".config");
    fs::copy(fs::path(WENDRAL_SOURCE_DIR) / "sample" / "Applications", home / "Applications",
             fs::copy_options::recursive);
    // The stand-in answers to the identifier this test's daemon looks for.
    const fs::path plist = home / "Applications" / "Wendral.app" / "Contents" / "Info.plist";
    std::string info = ReadFile(plist);
    const std::string sample_id = "<string>com.wendral.Wendral</string>";
    info.replace(info.find(sample_id), sample_id.size(),
                 "<string>" WENDRAL_E2E_BUNDLE_ID "</string>");
    std::ofstream(plist, std::ios::trunc) << info;
    launches = home / "launches.log";
    daemon_log = home / "daemon.log";
    environment = {"HOME=" + home.string(),
                   "XDG_CONFIG_HOME=" + (home / ".config").string(),
                   "TZ=UTC0",
                   "PATH=/usr/bin:/bin",
                   "WENDRAL_SAMPLE_LOG=" + launches.string(),
                   "WENDRAL_SAMPLE_SECONDS=60"};
  }
  ~DaemonProcessTest() override {
    for (const pid_t pid : daemon_pids) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    // Stop every stand-in that was started, by the pids it noted.
    std::istringstream lines(ReadFile(launches));
    for (std::string line; std::getline(lines, line);) {
      const size_t at = line.find("(pid ");
      if (at != std::string::npos) kill(std::stoi(line.substr(at + 5)), SIGKILL);
    }
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
  }

  std::filesystem::path prefs_file() const {
    return home / ".config" / WENDRAL_E2E_BUNDLE_ID ".xml";
  }

  // The preferences with one everyday alarm due in the current UTC minute.
  void WritePreferences(const std::string& extra = "") {
    const std::time_t now = std::time(nullptr);
    const int hour = static_cast<int>(now / 3600 % 24);
    const int minute = static_cast<int>(now / 60 % 60);
    std::ofstream(prefs_file())
        << "<settings><kRequiredDaemonConfigVersion>2</kRequiredDaemonConfigVersion>"
           "<mAutoLaunchWDL>true</mAutoLaunchWDL><new-alarms><item><dHour>"
        << hour << "</dHour><dMinute>" << minute << "</dMinute><mEnabled>true</mEnabled>" << extra
        << "</new-alarms></settings>";
  }

  // Waits, if needed, so that at least `seconds` remain in the current minute.
  static void LeaveInTheMinute(int seconds) {
    const int second = static_cast<int>(std::time(nullptr) % 60);
    if (60 - second < seconds) std::this_thread::sleep_for(std::chrono::seconds(61 - second));
  }

  // Arranges a started program's descriptors.
  using Streams = std::function<void(posix_spawn_file_actions_t*)>;

  // Starts `program` without arguments in the test's environment, with
  // every signal at its default whatever the test runner ignores, and the
  // descriptors `streams` arranges.
  pid_t Spawn(const std::string& program, const Streams& streams) {
    std::vector<char*> env;
    for (std::string& entry : environment) env.push_back(entry.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    streams(&actions);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    std::string program_copy = program;
    char* argv[] = {program_copy.data(), nullptr};
    pid_t pid = -1;
    const int error = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, env.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
  }

  // As above, its stderr appended to `output` and its stdout on /dev/null.
  pid_t Spawn(const std::string& program, const std::filesystem::path& output) {
    return Spawn(program, [&](posix_spawn_file_actions_t* actions) {
      posix_spawn_file_actions_addopen(actions, STDERR_FILENO, output.c_str(),
                                       O_WRONLY | O_CREAT | O_APPEND, 0644);
      posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    });
  }

  // Lets `user` read the home and run the stand-in, and note launches.
  void ShareWith(uid_t user) {
    namespace fs = std::filesystem;
    fs::permissions(home, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    std::ofstream(launches, std::ios::app).close();
    if (chown(launches.c_str(), user, static_cast<gid_t>(-1)) != 0) {
      ADD_FAILURE() << "cannot give " << launches << " to user " << user;
    }
  }

  // Starts a daemon with its stderr in `daemon_log`, or with the descriptors
  // `streams` arranges; the fixture kills it at the end unless the test has
  // reaped it (see WaitForExit).
  pid_t StartDaemon() { return Track(Spawn(WENDRAL_DAEMON_BINARY, daemon_log)); }
  pid_t StartDaemon(const Streams& streams) { return Track(Spawn(WENDRAL_DAEMON_BINARY, streams)); }

  // Waits for the daemon `pid` to end; its wait status, or nothing when it
  // is still running after `limit`.
  std::optional<int> WaitForExit(pid_t pid, std::chrono::milliseconds limit) {
    int status = -1;
    if (!WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, limit)) {
      return std::nullopt;
    }
    std::erase(daemon_pids, pid);
    return status;
  }

  // Notes a started daemon for the fixture to stop.
  pid_t Track(pid_t pid) {
    EXPECT_GT(pid, 0);
    if (pid > 0) daemon_pids.push_back(pid);
    return pid;
  }

  // Starts `program` as the user and group `user` (which needs root), its
  // stderr appended to `output` and its stdout on /dev/null; the files it
  // uses must be reachable by that user (see ShareWith).
  pid_t Spawn(const std::string& program, const std::filesystem::path& output, uid_t user) {
    return SpawnAfter(program, output, [user] {
      return setgroups(0, nullptr) == 0 && setgid(user) == 0 && setuid(user) == 0;
    });
  }

  // Starts `program` from a child process that first runs `prepare` (and
  // gives up when it returns false), its stderr appended to `output` and
  // its stdout on /dev/null.
  pid_t SpawnAfter(const std::string& program, const std::filesystem::path& output,
                   const std::function<bool()>& prepare) {
    std::vector<char*> env;
    for (std::string& entry : environment) env.push_back(entry.data());
    env.push_back(nullptr);
    std::string program_copy = program;
    char* argv[] = {program_copy.data(), nullptr};
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int err = open(output.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (err < 0 || out < 0 || dup2(err, STDERR_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
        !prepare()) {
      _exit(127);
    }
    execve(program.c_str(), argv, env.data());
    _exit(127);
  }

  std::filesystem::path app_executable() const {
    return home / "Applications" / "Wendral.app" / "Contents" / "MacOS" / "Wendral";
  }

  std::filesystem::path home;
  std::filesystem::path launches;
  std::filesystem::path daemon_log;
  std::vector<std::string> environment;
  std::vector<pid_t> daemon_pids;
};

}  // namespace wendral::e2e

#endif  // WENDRAL_TESTS_E2E_DAEMON_PROCESS_H_
