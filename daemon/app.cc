#include "daemon/app.h"

#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "daemon/timer_check_alarms.h"
#include "platform/instance_lock.h"
#include "platform/log.h"

namespace wendral {

App::App() = default;

App::~App() { tmrCheckAlarms.reset(); }

void App::Event_Open() {
  tmrCheckAlarms = std::make_unique<TimerCheckAlarms>();
  tmrCheckAlarms->SetPeriod(1000);
  tmrCheckAlarms->SetMode(platform::Timer::kModeMultiple);
}

wendral::App& GlobalMethods::App() {
  return *static_cast<wendral::App*>(platform::RunningApplication());
}

namespace {

// What becomes of an exception that no code of the program handled: it is
// reported and the program ends with a failure status.
constexpr int kUnhandledExceptionStatus = 1;

void UnhandledException(const char* what) {
  platform::DebugLog(std::string("Wendral Daemon: unhandled exception: ") + what);
}

// The daemon has no document types and no menus: these start-up steps are
// empty.
void InitFileTypes() {}
void ApplicationAddMenuHandlers() {}

constexpr char kAlreadyRunning[] = "Wendral Daemon is already running for this user.";

// Whether this copy goes on. When no lock can be taken at all it does: a
// second daemon at worst launches the main application twice, while a
// daemon that stays away lets the alarm pass in silence.
bool MayRun(const platform::InstanceLock& lock) {
  switch (lock.state()) {
    case platform::InstanceLock::State::kHeld:
      return true;
    case platform::InstanceLock::State::kHeldElsewhere:
      platform::DebugLog(kAlreadyRunning);
      return false;
    case platform::InstanceLock::State::kUnavailable:
      platform::DebugLog("Wendral Daemon runs without its one-per-user lock: " + lock.Failure());
      return true;
  }
  return true;
}

// A daemon that runs without its lock tries again to take it once a minute
// until it does. Otherwise, once another user's holder of the name has gone,
// the user's next daemon would take the lock and run beside this one; and
// when that next daemon was quicker, this one is the second and leaves.
class LockRetryTimer : public platform::Timer {
 public:
  static constexpr Integer kPeriod = 60'000;

  LockRetryTimer(std::string_view program, std::optional<platform::InstanceLock>& lock)
      : program_(program), lock_(lock) {}

  void Event_Action() override {
    lock_.reset();
    lock_.emplace(program_);
    switch (lock_->state()) {
      case platform::InstanceLock::State::kHeld:
        SetMode(kModeOff);
        return;
      case platform::InstanceLock::State::kHeldElsewhere:
        platform::DebugLog(kAlreadyRunning);
        SetMode(kModeOff);
        platform::Quit(0);
        return;
      case platform::InstanceLock::State::kUnavailable:
        return;
    }
  }

 private:
  const std::string program_;
  std::optional<platform::InstanceLock>& lock_;
};

// Makes the one application object and registers it as the running one.
std::unique_ptr<wendral::App> NewAppInstance() {
  auto app = std::make_unique<wendral::App>();
  platform::RegisterApplication(app.get());
  return app;
}

}  // namespace

int Main(std::string_view lock_program) {
  int status = 0;
  try {
    // Before anything is read or started, and held until the program ends.
    std::optional<platform::InstanceLock> lock(std::in_place, lock_program);
    if (!MayRun(*lock)) return 0;
    InitFileTypes();
    const std::unique_ptr<wendral::App> app = NewAppInstance();
    ApplicationAddMenuHandlers();
    std::optional<LockRetryTimer> retry;
    if (lock->state() != platform::InstanceLock::State::kHeld) {
      retry.emplace(lock_program, lock);
      retry->SetPeriod(LockRetryTimer::kPeriod);
      retry->SetMode(platform::Timer::kModeMultiple);
    }
    status = app->RunEventLoop();
  } catch (const std::exception& error) {
    UnhandledException(error.what());
    status = kUnhandledExceptionStatus;
  } catch (...) {
    UnhandledException("unknown");
    status = kUnhandledExceptionStatus;
  }
  return status;
}

}  // namespace wendral
