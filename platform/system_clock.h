// The real clock: CLOCK_REALTIME for the wall clock, CLOCK_MONOTONIC for
// the timer.
#ifndef WENDRAL_PLATFORM_SYSTEM_CLOCK_H_
#define WENDRAL_PLATFORM_SYSTEM_CLOCK_H_

#include <time.h>

#include "platform/platform.h"

namespace wendral::platform {

class SystemClock : public Clock {
 public:
  // Called as clock_nanosleep(2) is, returning as it does.
  using AbsoluteSleep = int (*)(clockid_t, int, const struct timespec*, struct timespec*);
  // Called as nanosleep(2) is, returning as it does.
  using RelativeSleep = int (*)(const struct timespec*, struct timespec*);

  // Tests pass sleeps that fail.
  explicit SystemClock(AbsoluteSleep absolute_sleep = clock_nanosleep,
                       RelativeSleep relative_sleep = nanosleep);

  int64_t UtcSeconds() override;
  int64_t MonotonicNanos() override;
  // Sleeps to an absolute deadline on the monotonic clock. Should that sleep
  // fail or come back early (as it does under some clock-shifting preload
  // libraries), a relative sleep for the time left takes over, and after
  // that poll(2), which cannot fail for want of a clock.
  void SleepUntil(int64_t deadline) override;

 private:
  AbsoluteSleep absolute_sleep_;
  RelativeSleep relative_sleep_;
};

}  // namespace wendral::platform

#endif  // WENDRAL_PLATFORM_SYSTEM_CLOCK_H_
