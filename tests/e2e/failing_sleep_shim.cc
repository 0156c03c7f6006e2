// Preloaded into the daemon by an end-to-end test: clock_nanosleep fails
// with EINVAL, as it does under some clock-shifting preload libraries, and
// each call appends one byte to "$WENDRAL_SLEEP_CALLS/<pid>" so that the
// test can count the calls of each process.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

extern "C" int clock_nanosleep(clockid_t, int, const struct timespec*, struct timespec*) {
  if (const char* folder = getenv("WENDRAL_SLEEP_CALLS")) {
    char path[4096];
    snprintf(path, sizeof path, "%s/%ld", folder, static_cast<long>(getpid()));
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      const ssize_t ignored = write(fd, "x", 1);
      (void)ignored;
      close(fd);
    }
  }
  return EINVAL;
}
