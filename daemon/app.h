// The application object: its Open event starts the daemon's one check
// timer, which does all the work from then on.
#ifndef WENDRAL_DAEMON_APP_H_
#define WENDRAL_DAEMON_APP_H_

#include <memory>
#include <string_view>

#include "platform/event_loop.h"

namespace wendral {

class TimerCheckAlarms;

class App : public platform::Application {
 public:
  App();
  // Releases the check timer.
  ~App() override;

  // Makes the check timer and sets it ticking every second.
  void Event_Open() override;

 private:
  std::unique_ptr<TimerCheckAlarms> tmrCheckAlarms;
};

namespace GlobalMethods {

// The registered application object.
// REQUIRES: it has been made (by the program's start-up).
wendral::App& App();

}  // namespace GlobalMethods

// The program whose one copy per user the daemon's lock stands for: told
// apart by the main application it serves, so that a build for another
// identifier is another daemon.
inline constexpr std::string_view kDaemonLockProgram = WENDRAL_MAIN_APP_BUNDLE_ID ".daemon";

// The program's start-up and shut-down: takes the one-per-user lock of
// `lock_program` (a second copy returns 0 at once; one that cannot take it
// runs, tries again every minute, and returns 0 once it finds another copy
// of the user holding it), registers the App, runs the event loop, and
// returns the exit status. No document types, no menus.
int Main(std::string_view lock_program);

}  // namespace wendral

#endif  // WENDRAL_DAEMON_APP_H_
