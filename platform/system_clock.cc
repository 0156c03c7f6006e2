#include "platform/system_clock.h"

#include <poll.h>

#include <climits>

namespace wendral::platform {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kNanosPerMilli = 1'000'000;

struct timespec ToTimespec(int64_t nanos) {
  struct timespec value {};
  value.tv_sec = nanos / kNanosPerSecond;
  value.tv_nsec = nanos % kNanosPerSecond;
  return value;
}

}  // namespace

SystemClock::SystemClock(AbsoluteSleep absolute_sleep, RelativeSleep relative_sleep)
    : absolute_sleep_(absolute_sleep), relative_sleep_(relative_sleep) {}

int64_t SystemClock::UtcSeconds() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

int64_t SystemClock::MonotonicNanos() {
  struct timespec now {};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return int64_t{now.tv_sec} * kNanosPerSecond + now.tv_nsec;
}

void SystemClock::SleepUntil(int64_t deadline) {
  // Each way of sleeping hands over to the next when it comes back before
  // the deadline, whatever it returned (a signal included), so that a sleep
  // that keeps failing cannot turn this into a loop that never sleeps.
  for (;;) {
    if (MonotonicNanos() >= deadline) return;
    // An absolute deadline: no drift however the sleep is cut short.
    const struct timespec when = ToTimespec(deadline);
    absolute_sleep_(CLOCK_MONOTONIC, TIMER_ABSTIME, &when, nullptr);

    int64_t left = deadline - MonotonicNanos();
    if (left <= 0) return;
    const struct timespec span = ToTimespec(left);
    relative_sleep_(&span, nullptr);

    left = deadline - MonotonicNanos();
    if (left <= 0) return;
    const int64_t millis = (left + kNanosPerMilli - 1) / kNanosPerMilli;  // never short
    poll(nullptr, 0, static_cast<int>(millis < INT_MAX ? millis : INT_MAX));
  }
}

}  // namespace wendral::platform
