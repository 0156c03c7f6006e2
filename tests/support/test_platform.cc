/*
 * Gives each test its own fresh temporary folder, removed afterwards, and sets the fake clock from
 * a wall-clock reading in the installed zone.
 */
#include "tests/support/test_platform.h"

#include <unistd.h>

#include <atomic>
#include <string>
#include <system_error>

namespace wendral::testing {

PlatformTest::PlatformTest() {
  static std::atomic<int> counter{0};
  // The process id and counter keep apart the folders of tests in one process and of parallel test
  // processes.
  dir = std::filesystem::temp_directory_path() /
        ("wendral-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  // Clears a folder left behind by an earlier process that had the same id.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
}

PlatformTest::~PlatformTest() {
  std::error_code ignored;
  // The error-code form keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(dir, ignored);
}

void PlatformTest::SetNow(int64_t year, int month, int day, int hour, int minute, int second) {
  clock.utc = UtcOf(year, month, day, hour, minute, second);
}

}  // namespace wendral::testing
