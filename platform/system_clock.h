// The real clock: CLOCK_REALTIME for the wall clock, CLOCK_MONOTONIC for
// the timer.
#ifndef WENDRAL_PLATFORM_SYSTEM_CLOCK_H_
#define WENDRAL_PLATFORM_SYSTEM_CLOCK_H_

#include "platform/platform.h"

namespace wendral::platform {

class SystemClock : public Clock {
 public:
  int64_t UtcSeconds() override;
  int64_t MonotonicNanos() override;
  void SleepUntil(int64_t deadline) override;
};

}  // namespace wendral::platform

#endif  // WENDRAL_PLATFORM_SYSTEM_CLOCK_H_
