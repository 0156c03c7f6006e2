// Wendral Daemon: watches the alarms of the Wendral alarm clock and launches
// the main application when one is due. It reads no command line.
#include "daemon/app.h"
#include "platform/platform.h"

int main() {
  wendral::platform::Install(wendral::platform::RealPlatform());
  return wendral::Main();
}
