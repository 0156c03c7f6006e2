// Runs a check where permission bits count. Root reads any folder, so when
// the tests run as root the check runs in a child process that has dropped
// to the user "nobody" (uid and gid 65534).
#ifndef WENDRAL_TESTS_SUPPORT_UNPRIVILEGED_H_
#define WENDRAL_TESTS_SUPPORT_UNPRIVILEGED_H_

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace wendral::testing {

enum class Unprivileged { kPassed, kFailed, kUnavailable };

// `check` returns whether what it saw was right. Files it reads must be
// reachable by "nobody" when the tests run as root.
inline Unprivileged RunUnprivileged(const std::function<bool()>& check) {
  if (geteuid() != 0) return check() ? Unprivileged::kPassed : Unprivileged::kFailed;
  constexpr int kCannotDrop = 77;
  const pid_t child = fork();
  if (child < 0) return Unprivileged::kUnavailable;
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(kCannotDrop);
    _exit(check() ? 0 : 1);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return Unprivileged::kFailed;
  if (WEXITSTATUS(status) == kCannotDrop) return Unprivileged::kUnavailable;
  return WEXITSTATUS(status) == 0 ? Unprivileged::kPassed : Unprivileged::kFailed;
}

// A child process that runs `setup` and then stays, keeping what `setup`
// opened (a lock, a socket), until this object ends it.
class HoldingChild {
 public:
  explicit HoldingChild(const std::function<bool()>& setup) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      const char done = setup();
      if (write(ready[1], &done, 1) != 1) _exit(1);
      for (;;) pause();
    }
    close(ready[1]);
    char done = 0;
    holds_ = pid_ > 0 && read(ready[0], &done, 1) == 1 && done != 0;
    close(ready[0]);
  }
  ~HoldingChild() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  HoldingChild(const HoldingChild&) = delete;
  HoldingChild& operator=(const HoldingChild&) = delete;

  // Whether `setup` returned true.
  bool holds() const { return holds_; }

 private:
  pid_t pid_ = -1;
  bool holds_ = false;
};

// A HoldingChild that runs `setup` as "nobody". Needs root: holds() is false
// without it.
class UnprivilegedHolder : public HoldingChild {
 public:
  explicit UnprivilegedHolder(const std::function<bool()>& setup)
      : HoldingChild([&] {
          return geteuid() == 0 && setgroups(0, nullptr) == 0 && setgid(65534) == 0 &&
                 setuid(65534) == 0 && setup();
        }) {}
};

// Runs `check` in a child process, for a check that changes what the whole
// process may do (its descriptors, its limits). True when it returned true.
inline bool RunInChild(const std::function<bool()>& check) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) _exit(check() ? 0 : 1);
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace wendral::testing

#endif  // WENDRAL_TESTS_SUPPORT_UNPRIVILEGED_H_
