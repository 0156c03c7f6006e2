// Wendral Daemon: watches the alarms of the Wendral alarm clock and launches
// the main application when one is due. It reads no command line.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "daemon/app.h"
#include "platform/platform.h"

namespace {

// Runs before anything opens a file or writes a line.
void PrepareProcess() {
  // A log line on a stderr whose reader has gone must fail quietly, not end
  // the daemon. The launcher puts every signal back to its default in the
  // programs it starts.
  signal(SIGPIPE, SIG_IGN);
  // A standard descriptor that came closed would be taken by the next file
  // opened (the syslog socket, say), and log lines would go there. Going up
  // from 0, open gives exactly the descriptor that is missing.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    if (open("/dev/null", O_RDWR) < 0) return;
  }
}

}  // namespace

int main() {
  PrepareProcess();
  wendral::platform::Install(wendral::platform::RealPlatform());
  return wendral::Main(wendral::kDaemonLockProgram);
}
