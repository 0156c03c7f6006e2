// The framework's application object, event loop and repeating timer.
//
// One thread: the loop raises the application's Open event once, then
// delivers timer ticks until Quit. A tick is never delivered while another
// tick of the same timer runs. Ticks of a running timer fall due on a fixed
// grid, start + n × period on the monotonic clock, so the work a tick does
// and changes of the wall clock do not make it drift; ticks missed while a
// tick ran are dropped, not delivered in a burst. Between ticks the loop
// sleeps until the next one is due, and a tick comes only once the
// monotonic clock has reached its time, however early a sleep returns.
#ifndef WENDRAL_PLATFORM_EVENT_LOOP_H_
#define WENDRAL_PLATFORM_EVENT_LOOP_H_

#include <cstdint>
#include <vector>

#include "platform/text.h"

namespace wendral::platform {

class Timer;

class Application {
 public:
  Application();
  virtual ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The Open event, raised once when the event loop starts.
  virtual void Event_Open() {}

  // Raises Open, then delivers ticks until Quit. Returns the code given to
  // Quit.
  Integer RunEventLoop();

  // Ends the event loop after the running event returns.
  void Quit(Integer code);

  bool quitting() const { return quitting_; }

 private:
  friend class Timer;
  Timer* NextDueTimer() const;

  std::vector<Timer*> timers_;
  bool quitting_ = false;
  Integer exit_code_ = 0;
};

// Registers `app` as the running application; nullptr clears it.
void RegisterApplication(Application* app);
// The running application, or nullptr before one is registered.
Application* RunningApplication();

// Quits the running application with `code`.
void Quit(Integer code);

class Timer {
 public:
  static constexpr Integer kModeOff = 0;
  static constexpr Integer kModeSingle = 1;
  static constexpr Integer kModeMultiple = 2;

  // REQUIRES: an application is registered; the timer joins its loop.
  Timer();
  virtual ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // The Action event, raised on every tick.
  virtual void Event_Action() {}

  Integer Period() const { return period_; }
  // Milliseconds between ticks; values below 1 count as 1. A running timer
  // starts its grid afresh from now.
  void SetPeriod(Integer milliseconds);

  Integer Mode() const { return mode_; }
  // kModeOff stops the timer, kModeSingle ticks once, kModeMultiple ticks
  // again and again; the first tick comes one period after this call.
  void SetMode(Integer mode);

 private:
  friend class Application;
  void Restart();
  void Fire();

  Application* app_;
  Integer period_ = 1000;
  Integer mode_ = kModeOff;
  int64_t start_ = 0;  // monotonic nanoseconds at the start of the grid
  int64_t ticks_ = 0;  // grid steps passed since start_
  int64_t due_ = 0;    // monotonic nanoseconds of the next tick
  bool in_action_ = false;
};

}  // namespace wendral::platform

#endif  // WENDRAL_PLATFORM_EVENT_LOOP_H_
