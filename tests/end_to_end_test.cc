// The real daemon binary, run as a user would run it: a temporary home with a
// preferences file and a stand-in main application that notes each launch.
#include <fcntl.h>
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
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace wendral {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;

// A file that cannot be opened yields an empty string, so polls on a log that does not exist yet
// simply fail until the file appears.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

int CountOf(const std::string& text, const std::string& piece) {
  int count = 0;
  // Each search resumes one character after the last match, so overlapping matches count: "aa"
  // occurs twice in "aaa".
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    ++count;
  }
  return count;
}

// Polls `done` until it holds or `limit` passes.
bool WaitFor(const std::function<bool()>& done, milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // done is checked again after each 50 ms sleep, even when that sleep crosses the deadline, so it
  // gets one last chance before false is returned.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return true;
}

class EndToEndTest : public ::testing::Test {
 protected:
  EndToEndTest() {
    // The pid and the test name keep concurrent test processes and tests apart, and the remove_all
    // below clears what an earlier killed run with the same pid left.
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
    // The sample Info.plist must contain sample_id; otherwise find returns npos and replace throws
    // std::out_of_range, which fails the fixture.
    info.replace(info.find(sample_id), sample_id.size(),
                 "<string>" WENDRAL_E2E_BUNDLE_ID "</string>");
    std::ofstream(plist, std::ios::trunc) << info;
    launches = home / "launches.log";
    daemon_log = home / "daemon.log";
    // TZ=UTC0 gives the daemon UTC as its local time, which matches the hour and minute that
    // WritePreferences derives from epoch seconds.
    environment = {"HOME=" + home.string(),
                   "XDG_CONFIG_HOME=" + (home / ".config").string(),
                   "TZ=UTC0",
                   "PATH=/usr/bin:/bin",
                   "WENDRAL_SAMPLE_LOG=" + launches.string(),
                   "WENDRAL_SAMPLE_SECONDS=60"};
  }
  ~EndToEndTest() override {
    // The daemon goes first, so that no application it launches can be missing from the launches
    // file read below.
    if (daemon_pid > 0) {
      kill(daemon_pid, SIGKILL);
      waitpid(daemon_pid, nullptr, 0);
    }
    // Stop every stand-in that was started, by the pids it noted.
    std::istringstream lines(ReadFile(launches));
    for (std::string line; std::getline(lines, line);) {
      const size_t at = line.find("(pid ");
      // Each noted line carries "(pid " and then the pid; stoi reads the digits after those five
      // characters and stops at the first non-digit.
      if (at != std::string::npos) kill(std::stoi(line.substr(at + 5)), SIGKILL);
    }
    std::error_code ignored;
    fs::remove_all(home, ignored);
  }

  // The preferences with one everyday alarm due in the current UTC minute.
  void WritePreferences(const std::string& extra = "") {
    const std::time_t now = std::time(nullptr);
    // For now = 3725, 3725 / 3600 % 24 is 1 and 3725 / 60 % 60 is 2, so the alarm is due at 01:02
    // UTC.
    const int hour = static_cast<int>(now / 3600 % 24);
    const int minute = static_cast<int>(now / 60 % 60);
    std::ofstream(home / ".config" / WENDRAL_E2E_BUNDLE_ID ".xml")
        << "<settings><kRequiredDaemonConfigVersion>2</kRequiredDaemonConfigVersion>"
           "<mAutoLaunchWDL>true</mAutoLaunchWDL><new-alarms><item><dHour>"
        << hour << "</dHour><dMinute>" << minute << "</dMinute><mEnabled>true</mEnabled>" << extra
        << "</new-alarms></settings>";
  }

  // Waits, if needed, so that at least `seconds` remain in the current minute.
  static void LeaveInTheMinute(int seconds) {
    const int second = static_cast<int>(std::time(nullptr) % 60);
    // With 30 seconds needed at second 35, only 25 are left, so it sleeps 26 seconds and resumes
    // at second 1 of the next minute.
    if (60 - second < seconds) std::this_thread::sleep_for(std::chrono::seconds(61 - second));
  }

  pid_t Spawn(const std::string& program, const fs::path& output) {
    std::vector<char*> env;
    // env points into the strings of environment, which must not change until posix_spawn below
    // has returned.
    for (std::string& entry : environment) env.push_back(entry.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's stderr appends to `output`, which is created if missing; stdout goes to
    // /dev/null and stdin is inherited.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::string program_copy = program;
    char* argv[] = {program_copy.data(), nullptr};
    pid_t pid = -1;
    const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
  }

  void StartDaemon() {
    // A failed spawn leaves daemon_pid at -1, so the destructor kills nothing.
    daemon_pid = Spawn(WENDRAL_DAEMON_BINARY, daemon_log);
    ASSERT_GT(daemon_pid, 0);
  }

  fs::path app_executable() const {
    return home / "Applications" / "Wendral.app" / "Contents" / "MacOS" / "Wendral";
  }

  fs::path home;
  fs::path launches;
  fs::path daemon_log;
  std::vector<std::string> environment;
  // -1 means there is no daemon to kill; a test that reaps the daemon itself resets it, so the
  // destructor never signals a pid the system may have reused.
  pid_t daemon_pid = -1;
};

TEST_F(EndToEndTest, LaunchesTheMainApplicationOnlyWhenItIsNotRunning) {
  // The waits below can take 5000 + 5000 + 2500 + 5000 + 2500 + 5000 + 5000 = 30000 ms, and forty
  // seconds keep the alarm due throughout.
  LeaveInTheMinute(40);
  // The main application is already running when the alarm comes due.
  const pid_t running = Spawn(app_executable().string(), home / "app.log");
  ASSERT_GT(running, 0);
  ASSERT_TRUE(
      WaitFor([&] { return CountOf(ReadFile(launches), "launched") == 1; }, milliseconds(5000)));
  WritePreferences();
  StartDaemon();
  // "Alarm 0: " shows the daemon has read the alarm, and the pause that follows gives any launch
  // it should not make time to appear.
  ASSERT_TRUE(
      WaitFor([&] { return CountOf(ReadFile(daemon_log), "Alarm 0: ") == 1; }, milliseconds(5000)))
      << ReadFile(daemon_log);
  std::this_thread::sleep_for(milliseconds(2500));
  EXPECT_EQ(CountOf(ReadFile(launches), "launched"), 1);
  EXPECT_EQ(CountOf(ReadFile(daemon_log), "Alarms ready, launching Wendral."), 0);

  // Once it has quit, the daemon launches it, once.
  kill(running, SIGKILL);
  waitpid(running, nullptr, 0);
  EXPECT_TRUE(
      WaitFor([&] { return CountOf(ReadFile(launches), "launched") == 2; }, milliseconds(5000)))
      << ReadFile(daemon_log);
  std::this_thread::sleep_for(milliseconds(2500));
  EXPECT_EQ(CountOf(ReadFile(launches), "launched"), 2);
  EXPECT_EQ(CountOf(ReadFile(daemon_log), "Alarms ready, launching Wendral."), 1);
  const std::string log = ReadFile(daemon_log);
  EXPECT_NE(log.find("Wendral found: " + (home / "Applications" / "Wendral.app").string()),
            std::string::npos);

  // A changed file is read again.
  WritePreferences("<item><dAlarmFormat>hourly</dAlarmFormat>");
  // The extra record adds a second, hourly alarm, so the file differs and the daemon must refresh
  // again and list that alarm as Alarm 1.
  EXPECT_TRUE(WaitFor(
      [&] {
        return CountOf(ReadFile(daemon_log), "Alarm Details Refreshed from Preferences File") == 2;
      },
      milliseconds(5000)));
  EXPECT_TRUE(WaitFor(
      [&] { return CountOf(ReadFile(daemon_log), "Alarm 1: at 0 minutes past the hour.") == 1; },
      milliseconds(5000)));
}

TEST_F(EndToEndTest, ExitsWithZeroWhenTheMainApplicationIsMissing) {
  fs::remove_all(home / "Applications");
  WritePreferences();
  StartDaemon();
  int status = -1;
  ASSERT_TRUE(WaitFor([&] { return waitpid(daemon_pid, &status, WNOHANG) == daemon_pid; },
                      milliseconds(5000)));
  daemon_pid = -1;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(ReadFile(daemon_log)
                .find("Wendral Daemon quit because it could not find the Wendral application."),
            std::string::npos);
}

}  // namespace
}  // namespace wendral
