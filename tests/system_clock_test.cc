/*
 * Tests that SystemClock::SleepUntil returns only once the monotonic clock reaches the deadline,
 * even when its injected sleep functions fail with EINVAL or return at once, and that a deadline
 * already passed calls neither sleep. The fakes count their calls in shared globals, which each
 * test resets before building its clock.
 */
#include "platform/system_clock.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace wendral::platform {
namespace {

// Sleeps that fail the way some clock-shifting preload libraries make them
// fail, counting their calls.
int absolute_calls = 0;
int relative_calls = 0;

// Absolute fakes report failure through the return value, as clock_nanosleep does; relative ones
// set errno and return -1, as nanosleep does.
int AbsoluteFailsWithEinval(clockid_t, int, const struct timespec*, struct timespec*) {
  ++absolute_calls;
  return EINVAL;
}
int AbsoluteReturnsAtOnce(clockid_t, int, const struct timespec*, struct timespec*) {
  ++absolute_calls;
  return 0;
}
int RelativeFailsWithEinval(const struct timespec*, struct timespec*) {
  ++relative_calls;
  errno = EINVAL;
  return -1;
}
int RelativeReturnsAtOnce(const struct timespec*, struct timespec*) {
  ++relative_calls;
  return 0;
}
// Counts the call but really sleeps, so a fallback to the relative sleep can reach the deadline.
int RealRelative(const struct timespec* span, struct timespec* left) {
  ++relative_calls;
  return nanosleep(span, left);
}

TEST(SystemClockTest, ASleepThatFailsStillEndsOnlyAtTheDeadline) {
  const struct {
    const char* name;
    SystemClock::AbsoluteSleep absolute;
    SystemClock::RelativeSleep relative;
  } cases[] = {
      {"absolute fails", AbsoluteFailsWithEinval, RealRelative},
      {"absolute returns at once", AbsoluteReturnsAtOnce, RealRelative},
      {"both fail", AbsoluteFailsWithEinval, RelativeFailsWithEinval},
      {"both return at once", AbsoluteReturnsAtOnce, RelativeReturnsAtOnce},
  };
  // Nanoseconds, so 30 ms per round and three rounds per case.
  constexpr int64_t kSpan = 30'000'000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    absolute_calls = relative_calls = 0;
    SystemClock clock(c.absolute, c.relative);
    for (int round = 0; round < 3; ++round) {
      const int64_t deadline = clock.MonotonicNanos() + kSpan;
      clock.SleepUntil(deadline);
      EXPECT_GE(clock.MonotonicNanos(), deadline);
    }
    // One try of each way a sleep, not a loop that keeps trying.
    EXPECT_LE(absolute_calls, 3 * 2);
    // Three rounds, at most two calls per round.
    EXPECT_LE(relative_calls, 3 * 2);
  }
}

TEST(SystemClockTest, APassedDeadlineReturnsAtOnceWithoutSleeping) {
  absolute_calls = relative_calls = 0;
  SystemClock clock(AbsoluteFailsWithEinval, RelativeFailsWithEinval);
  // A deadline one nanosecond past and a deadline of 0 must both return before either failing
  // sleep is tried.
  clock.SleepUntil(clock.MonotonicNanos() - 1);
  clock.SleepUntil(0);
  EXPECT_EQ(absolute_calls + relative_calls, 0);
}

}  // namespace
}  // namespace wendral::platform
