#include "daemon/app.h"

#include <exception>
#include <string>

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

// Whether this copy goes on. When no lock can be taken at all it does: a
// second daemon at worst launches the main application twice, while a
// daemon that stays away lets the alarm pass in silence.
bool MayRun(const platform::InstanceLock& lock) {
  switch (lock.state()) {
    case platform::InstanceLock::State::kHeld:
      return true;
    case platform::InstanceLock::State::kHeldElsewhere:
      platform::DebugLog("Wendral Daemon is already running for this user.");
      return false;
    case platform::InstanceLock::State::kUnavailable:
      platform::DebugLog("Wendral Daemon runs without its one-per-user lock: " + lock.Failure());
      return true;
  }
  return true;
}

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
    const platform::InstanceLock lock(lock_program);
    if (!MayRun(lock)) return 0;
    InitFileTypes();
    const std::unique_ptr<wendral::App> app = NewAppInstance();
    ApplicationAddMenuHandlers();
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
