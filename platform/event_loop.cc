/*
 * Keeps one registered Application whose RunEventLoop raises Open once, then repeatedly picks the
 * running Timer with the earliest due time, sleeps on the platform clock until that time and fires
 * it. Each Timer joins the list of the application registered when it is built and leaves it when
 * destroyed. Firing sets the next due time on the timer's grid from start_. Quit only sets a flag,
 * which the loop checks between events.
 */
#include "platform/event_loop.h"

#include <algorithm>

#include "platform/platform.h"

namespace wendral::platform {
namespace {

constexpr int64_t kNanosPerMilli = 1'000'000;
// With no timer running, the loop wakes this seldom just to look again.
constexpr int64_t kIdleNanos = int64_t{3600} * 1'000'000'000;

// Cleared by the destructor only when it still points at that application.
Application* running_application = nullptr;

}  // namespace

Application::Application() = default;

Application::~Application() {
  if (running_application == this) running_application = nullptr;
}

void RegisterApplication(Application* app) { running_application = app; }

Application* RunningApplication() { return running_application; }

void Quit(Integer code) {
  if (running_application != nullptr) running_application->Quit(code);
}

void Application::Quit(Integer code) {
  quitting_ = true;
  exit_code_ = code;
}

// Ties go to the timer earliest in the list, since only a strictly earlier due time replaces the
// pick.
Timer* Application::NextDueTimer() const {
  Timer* next = nullptr;
  for (Timer* timer : timers_) {
    if (timer->mode_ == Timer::kModeOff) continue;
    if (next == nullptr || timer->due_ < next->due_) next = timer;
  }
  return next;
}

Integer Application::RunEventLoop() {
  Event_Open();
  Clock& clock = *Current().clock;
  while (!quitting_) {
    Timer* timer = NextDueTimer();
    if (timer == nullptr) {
      // The loop looks for a due timer again after this sleep.
      clock.SleepUntil(clock.MonotonicNanos() + kIdleNanos);
      continue;
    }
    // A sleep may come back early; a tick is never delivered before its
    // time, so the loop sleeps again instead.
    if (clock.MonotonicNanos() < timer->due_) {
      clock.SleepUntil(timer->due_);
      continue;
    }
    timer->Fire();
  }
  return exit_code_;
}

// A timer built while no application is registered never joins a loop.
Timer::Timer() : app_(RunningApplication()) {
  if (app_ != nullptr) app_->timers_.push_back(this);
}

Timer::~Timer() {
  if (app_ == nullptr) return;
  auto& timers = app_->timers_;
  timers.erase(std::remove(timers.begin(), timers.end(), this), timers.end());
}

void Timer::SetPeriod(Integer milliseconds) {
  period_ = std::max<Integer>(milliseconds, 1);
  if (mode_ != kModeOff) Restart();
}

void Timer::SetMode(Integer mode) {
  mode_ = mode;
  if (mode_ != kModeOff) Restart();
}

void Timer::Restart() {
  start_ = Current().clock->MonotonicNanos();
  ticks_ = 1;
  due_ = start_ + period_ * kNanosPerMilli;
}

void Timer::Fire() {
  // A Fire reached during this timer's own action returns at once.
  if (in_action_) return;
  // Turned off before the action, so the action can start the timer again with SetMode.
  if (mode_ == kModeSingle) mode_ = kModeOff;
  const int64_t period = period_ * kNanosPerMilli;
  const int64_t start = start_;
  in_action_ = true;
  Event_Action();
  in_action_ = false;
  // The action may have changed the period or mode, which restarts the grid.
  if (mode_ == kModeOff || start_ != start) return;
  const int64_t now = Current().clock->MonotonicNanos();
  ++ticks_;
  // Period 1000 ms, start 0, ticks 2, action ended at 3500 ms: 2000 <= 3500, so ticks is 4 and the
  // next tick falls at 4000; those at 2000 and 3000 are dropped.
  if (start_ + ticks_ * period <= now) ticks_ = (now - start_) / period + 1;
  due_ = start_ + ticks_ * period;
}

}  // namespace wendral::platform
