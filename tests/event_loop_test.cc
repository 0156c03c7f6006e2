/*
 * These tests drive Application::RunEventLoop against the fixture's fake clock and check the
 * timing of its ticks. On open, ScriptedApp creates a repeating timer with a 1000 ms period.
 * ScriptedTimer records the monotonic time of every tick, then runs a per-test action that can
 * advance the clock, change the timer's mode or call Quit. All expected times are counted from
 * opened_at, so ticks must fall on a grid measured from the open. Some tests swap in a clock of
 * their own through ScopedPlatform and a copy of the current Platform.
 */
#include "platform/event_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "tests/support/test_platform.h"

namespace wendral::platform {
namespace {

// Nanoseconds per millisecond. The clock counts monotonic nanoseconds, so the 1000 ms period shows
// up as 1000 * kMilli between ticks.
constexpr int64_t kMilli = 1'000'000;

class ScriptedTimer : public Timer {
 public:
  // The time is pushed before the action runs, so ticks holds the moment of delivery, not the
  // clock after the action has moved it. An action that reads ticks.size() sees the current tick
  // already counted.
  void Event_Action() override {
    ticks.push_back(Current().clock->MonotonicNanos());
    if (action) action(*this);
  }
  std::vector<int64_t> ticks;
  std::function<void(ScriptedTimer&)> action;
};

class ScriptedApp : public Application {
 public:
  // Copies action into the new timer, so a test must set app.action before RunEventLoop; setting
  // it later never reaches the timer.
  void Event_Open() override {
    opened_at = Current().clock->MonotonicNanos();
    ++opens;
    timer = std::make_unique<ScriptedTimer>();
    timer->action = action;
    timer->SetPeriod(1000);
    timer->SetMode(Timer::kModeMultiple);
  }
  int opens = 0;
  // Stays -1 until Event_Open runs.
  int64_t opened_at = -1;
  std::function<void(ScriptedTimer&)> action;
  std::unique_ptr<ScriptedTimer> timer;
};

// The clock starts at 5 ms, so a grid counted from zero instead of from the open would give
// different times. The destructor body runs while app is still alive, so unregistering there
// leaves no registered pointer to a destroyed member.
class EventLoopTest : public testing::PlatformTest {
 protected:
  EventLoopTest() {
    clock.monotonic = 5 * kMilli;
    RegisterApplication(&app);
  }
  ~EventLoopTest() override { RegisterApplication(nullptr); }
  ScriptedApp app;
};

// Each tick's work moves the clock 300 ms. The next tick is still due a whole period after the
// open, not 1000 ms after the work ends: after the tick at +1000 ms the clock reads +1300 ms, and
// the loop sleeps until +2000 ms. Quit's value comes back as RunEventLoop's result.
TEST_F(EventLoopTest, TicksOnAFixedGridWhateverTheWorkOrTheWallClock) {
  app.action = [this](ScriptedTimer& timer) {
    clock.monotonic += 300 * kMilli;  // the tick's own work
    clock.utc -= 3600;                // the wall clock is set back
    if (timer.ticks.size() == 5) Quit(7);
  };
  EXPECT_EQ(app.RunEventLoop(), 7);
  EXPECT_EQ(app.opens, 1);
  const int64_t start = app.opened_at;
  EXPECT_EQ(app.timer->ticks, (std::vector<int64_t>{start + 1000 * kMilli, start + 2000 * kMilli,
                                                    start + 3000 * kMilli, start + 4000 * kMilli,
                                                    start + 5000 * kMilli}));
  EXPECT_EQ(clock.sleeps, 5);  // one wake-up per tick
}

// The first tick pushes the clock from start+1000 ms to start+3500 ms. The grid points at +2000 ms
// and +3000 ms have passed, so both are dropped rather than delivered in a burst, and the next
// tick comes at +4000 ms.
TEST_F(EventLoopTest, DropsTicksMissedWhileATickRan) {
  app.action = [this](ScriptedTimer& timer) {
    if (timer.ticks.size() == 1) clock.monotonic += 2500 * kMilli;
    if (timer.ticks.size() == 3) Quit(0);
  };
  app.RunEventLoop();
  const int64_t start = app.opened_at;
  EXPECT_EQ(app.timer->ticks, (std::vector<int64_t>{start + 1000 * kMilli, start + 4000 * kMilli,
                                                    start + 5000 * kMilli}));
}

// After the mode is set off inside the tick, no further tick is recorded, and the loop returns
// Quit's value.
TEST_F(EventLoopTest, ModeOffStopsTicksAndQuitEndsTheLoop) {
  app.action = [](ScriptedTimer& timer) {
    timer.SetMode(Timer::kModeOff);
    Quit(3);
  };
  EXPECT_EQ(app.RunEventLoop(), 3);
  EXPECT_EQ(app.timer->ticks.size(), 1u);
  EXPECT_EQ(app.timer->Mode(), Timer::kModeOff);
}

// The action switches to single mode during the first tick, so exactly one more tick follows, one
// period later.
TEST_F(EventLoopTest, ASingleTimerTicksOnce) {
  app.action = [](ScriptedTimer& timer) {
    if (timer.ticks.size() == 1) timer.SetMode(Timer::kModeSingle);
  };
  // The loop idles once no timer runs; end it from the idle sleep.
  struct StopWhenIdle : testing::FakeClock {
    void SleepUntil(int64_t deadline) override {
      // When no timer is due, the loop sleeps more than 60 s ahead. That long a sleep is taken as
      // the idle state, and the test ends there.
      if (deadline - monotonic > int64_t{60} * 1'000'000'000) Quit(0);
      FakeClock::SleepUntil(deadline);
    }
  } idle_clock;
  // The new clock starts at the fixture clock's time. Only the clock is replaced in the copied
  // Platform.
  idle_clock.monotonic = clock.monotonic;
  Platform platform = Current();
  platform.clock = &idle_clock;
  ScopedPlatform scope(platform);
  app.RunEventLoop();
  ASSERT_EQ(app.timer->ticks.size(), 2u);
  EXPECT_EQ(app.timer->ticks[1] - app.timer->ticks[0], 1000 * kMilli);
}

// Each kind of clock returns from a sleep before its deadline. The ticks must still land exactly
// on the grid, so the loop has to sleep again towards the same tick time.
TEST_F(EventLoopTest, ASleepThatComesBackEarlyNeverBringsATickEarly) {
  // Each clock's sleep falls short of the deadline in its own way.
  struct ShortSleepClock : testing::FakeClock {
    void SleepUntil(int64_t deadline) override {
      ++sleeps;
      // Sleeps are counted even when the deadline has already passed.
      if (deadline <= monotonic) return;
      switch (kind) {
        case kNoProgressEveryOtherTime:
          if (sleeps % 2 == 1) return;
          monotonic = deadline;
          break;
        // Advances at most 300 ms a sleep, so a 1000 ms wait takes four sleeps.
        case kPartWay:
          monotonic += std::min<int64_t>(deadline - monotonic, 300 * kMilli);
          break;
        // Halves the remaining gap until it is at most 1 ms, then closes it. From 1000 ms that is
        // ten halvings and a final step, eleven sleeps a tick.
        case kHalfWayThenAll:
          monotonic +=
              deadline - monotonic > kMilli ? (deadline - monotonic) / 2 : deadline - monotonic;
          break;
      }
    }
    enum Kind { kNoProgressEveryOtherTime, kPartWay, kHalfWayThenAll } kind;
  };
  // Each kind gets a fresh clock and a fresh application, so the sleep count and the opened_at
  // value are its own.
  for (const auto kind : {ShortSleepClock::kNoProgressEveryOtherTime, ShortSleepClock::kPartWay,
                          ShortSleepClock::kHalfWayThenAll}) {
    SCOPED_TRACE(kind);
    ShortSleepClock short_clock;
    short_clock.kind = kind;
    short_clock.monotonic = clock.monotonic;
    Platform platform = Current();
    platform.clock = &short_clock;
    ScopedPlatform scope(platform);
    ScriptedApp one_app;
    RegisterApplication(&one_app);
    one_app.action = [](ScriptedTimer& timer) {
      if (timer.ticks.size() == 3) Quit(0);
    };
    one_app.RunEventLoop();
    const int64_t start = one_app.opened_at;
    EXPECT_EQ(one_app.timer->ticks,
              (std::vector<int64_t>{start + 1000 * kMilli, start + 2000 * kMilli,
                                    start + 3000 * kMilli}));
    // Each sleep aims at the tick's time, not at small steps towards it.
    EXPECT_LE(short_clock.sleeps, 3 * 40);
  }
}

}  // namespace
}  // namespace wendral::platform
