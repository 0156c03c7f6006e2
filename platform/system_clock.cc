#include "platform/system_clock.h"

#include <time.h>

#include <cerrno>

namespace wendral::platform {

int64_t SystemClock::UtcSeconds() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

int64_t SystemClock::MonotonicNanos() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

void SystemClock::SleepUntil(int64_t deadline) {
  struct timespec when {};
  when.tv_sec = deadline / 1'000'000'000;
  when.tv_nsec = deadline % 1'000'000'000;
  // An absolute deadline on the monotonic clock: no drift, and a signal that
  // interrupts the sleep simply resumes it.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr) == EINTR) {
  }
}

}  // namespace wendral::platform
