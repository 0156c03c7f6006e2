// A gtest fixture base that installs the shared platform fakes for each
// test, in a fresh temporary folder.
#ifndef WENDRAL_TESTS_SUPPORT_TEST_PLATFORM_H_
#define WENDRAL_TESTS_SUPPORT_TEST_PLATFORM_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "tests/support/fakes.h"

namespace wendral::testing {

// Installs the fakes (`clock`, `logs`, `folders`, `processes`, `launcher`,
// `zone`) for each test, in a fresh temporary folder `dir` that is removed
// afterwards. The zone starts as UTC.
class PlatformTest : public ::testing::Test, public FakePlatform {
 protected:
  PlatformTest();
  ~PlatformTest() override;

  // Sets the clock to a wall-clock reading in the installed zone (UtcOf).
  void SetNow(int64_t year, int month, int day, int hour, int minute, int second = 0);

  std::filesystem::path dir;
};

}  // namespace wendral::testing

#endif  // WENDRAL_TESTS_SUPPORT_TEST_PLATFORM_H_
