// The real daemon binary, run as a user would run it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/e2e/daemon_process.h"

namespace wendral::e2e {
namespace {

using std::chrono::milliseconds;
using EndToEndTest = DaemonProcessTest;

TEST_F(EndToEndTest, LaunchesTheMainApplicationOnlyWhenItIsNotRunning) {
  // The alarm is due in the current UTC minute, so at least 40 seconds must remain for the waits
  // below, about 15 seconds in all, to finish within it.
  LeaveInTheMinute(40);
  // The main application is already running when the alarm comes due.
  const pid_t running = Spawn(app_executable().string(), home / "app.log");
  ASSERT_GT(running, 0);
  ASSERT_TRUE(
      WaitFor([&] { return CountOf(ReadFile(launches), "launched") == 1; }, milliseconds(5000)));
  WritePreferences();
  StartDaemon();
  ASSERT_TRUE(
      WaitFor([&] { return CountOf(ReadFile(daemon_log), "Alarm 0: ") == 1; }, milliseconds(5000)))
      << ReadFile(daemon_log);
  // This gives the daemon time to launch wrongly; the count has to stay at the one launch made
  // directly.
  std::this_thread::sleep_for(milliseconds(2500));
  EXPECT_EQ(CountOf(ReadFile(launches), "launched"), 1);
  EXPECT_EQ(CountOf(ReadFile(daemon_log), "Alarms ready, launching Wendral."), 0);

  // Once it has quit, the daemon launches it, once.
  kill(running, SIGKILL);
  waitpid(running, nullptr, 0);
  EXPECT_TRUE(
      WaitFor([&] { return CountOf(ReadFile(launches), "launched") == 2; }, milliseconds(5000)))
      << ReadFile(daemon_log);
  // Waiting again makes sure the daemon does not launch a second time within the same minute.
  std::this_thread::sleep_for(milliseconds(2500));
  EXPECT_EQ(CountOf(ReadFile(launches), "launched"), 2);
  EXPECT_EQ(CountOf(ReadFile(daemon_log), "Alarms ready, launching Wendral."), 1);
  const std::string log = ReadFile(daemon_log);
  EXPECT_NE(log.find("Wendral found: " + (home / "Applications" / "Wendral.app").string()),
            std::string::npos);

  // A changed file is read again.
  WritePreferences("<item><dAlarmFormat>hourly</dAlarmFormat>");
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
  // Without Applications the daemon finds no main application.
  std::filesystem::remove_all(home / "Applications");
  WritePreferences();
  // WaitForExit takes the reaped pid off the fixture's kill list.
  const std::optional<int> status = WaitForExit(StartDaemon(), milliseconds(5000));
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 0);
  EXPECT_NE(ReadFile(daemon_log)
                .find("Wendral Daemon quit because it could not find the Wendral application."),
            std::string::npos);
}

}  // namespace
}  // namespace wendral::e2e
