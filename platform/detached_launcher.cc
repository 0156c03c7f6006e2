#include "platform/detached_launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_names.h"
#include "platform/info_plist.h"
#include "platform/text.h"

extern char** environ;

namespace wendral::platform {
namespace {

// The step of the start that failed, sent with its errno to the caller.
enum Step : int { kExec, kSession, kFork, kDevNull, kChdir };

struct StartFailure {
  int step;
  int error;
};

// The failure text must stay on one line whatever the path holds.
std::string Failure(std::string_view item, std::string_view reason) {
  std::string text = "Cannot launch ";
  text += item;
  text += ": ";
  text += reason;
  ReplaceControlCharacters(text);
  return text;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// The first executable `name` in PATH. Empty entries (the current folder)
// are passed over: the daemon's working folder is nothing to run from.
std::optional<std::string> FindInPath(std::string_view name) {
  const char* env = getenv("PATH");
  const std::string_view search = env != nullptr ? env : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= search.size()) {
    size_t stop = search.find(':', start);
    if (stop == std::string_view::npos) stop = search.size();
    const std::string_view folder = search.substr(start, stop - start);
    if (!folder.empty()) {
      std::string candidate(folder);
      candidate += '/';
      candidate += name;
      if (IsExecutableFile(candidate)) return candidate;
    }
    start = stop + 1;
  }
  return std::nullopt;
}

// Every descriptor of this process lies below this.
int DescriptorLimit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      limit.rlim_cur > INT_MAX) {
    return 1 << 20;  // the kernel's ceiling unless raised (fs.nr_open)
  }
  return static_cast<int>(limit.rlim_cur);
}

[[noreturn]] void ReportAndExit(int fd, Step step) {
  const StartFailure failure{step, errno};
  ssize_t ignored = write(fd, &failure, sizeof failure);
  (void)ignored;
  _exit(127);
}

// Runs in the grandchild: only async-signal-safe calls from here on.
[[noreturn]] void Exec(int report_fd, int descriptor_limit, const char* program,
                       char* const argv[]) {
  // Ignored signals and the blocked mask would carry over into the program.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction default_action = {};
  default_action.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &default_action, nullptr);

  // Keep the report pipe clear of the standard descriptors replaced below.
  if (report_fd <= STDERR_FILENO) {
    const int moved = fcntl(report_fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (moved < 0) _exit(127);
    report_fd = moved;
  }
  const int null_fd = open("/dev/null", O_RDWR);
  if (null_fd < 0) ReportAndExit(report_fd, kDevNull);
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (dup2(null_fd, fd) < 0) ReportAndExit(report_fd, kDevNull);
  }
  if (null_fd > STDERR_FILENO) close(null_fd);
  if (chdir("/") != 0) ReportAndExit(report_fd, kChdir);

  // The program gets the standard streams alone: any other descriptor of the
  // daemon's, a pipe's write end say, would stay open for as long as the
  // program runs. Marked rather than closed, so that the report pipe still
  // closes only with the exec; one by one where the kernel predates
  // close_range.
  if (close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    for (int fd = STDERR_FILENO + 1; fd < descriptor_limit; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
  }

  execve(program, argv, environ);
  ReportAndExit(report_fd, kExec);
}

// Starts `program` with `arguments` after argv[0], detached, and waits only
// until the exec has succeeded or failed. Returns the failure, if any.
std::optional<StartFailure> StartDetached(const std::string& program,
                                          const std::vector<std::string>& arguments) {
  std::vector<std::string> strings;
  strings.push_back(program);
  strings.insert(strings.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  const int descriptor_limit = DescriptorLimit();

  // Close-on-exec: the read end sees EOF once the exec has succeeded.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return StartFailure{kFork, errno};

  const pid_t middle = fork();
  if (middle < 0) {
    const int error = errno;
    close(report[0]);
    close(report[1]);
    return StartFailure{kFork, error};
  }
  if (middle == 0) {
    // The intermediate child starts the session and leaves at once, so the
    // program is re-parented away from the daemon.
    close(report[0]);
    if (setsid() < 0) ReportAndExit(report[1], kSession);
    const pid_t program_pid = fork();
    if (program_pid < 0) ReportAndExit(report[1], kFork);
    if (program_pid > 0) _exit(0);
    Exec(report[1], descriptor_limit, argv[0], argv.data());
  }

  close(report[1]);
  int status = 0;
  while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  StartFailure failure{};
  size_t got = 0;
  while (got < sizeof failure) {
    const ssize_t n =
        read(report[0], reinterpret_cast<char*>(&failure) + got, sizeof failure - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(report[0]);
  if (got == sizeof failure) return failure;
  if (got == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  // The intermediate child died before it could report (killed, or out of
  // descriptors); the start cannot be confirmed.
  return StartFailure{kFork, ECHILD};
}

std::string Describe(const StartFailure& failure, const std::string& program) {
  std::string reason;
  switch (failure.step) {
    case kExec:
      reason = program + ": ";
      break;
    case kSession:
      reason = "setsid: ";
      break;
    case kFork:
      reason = "fork: ";
      break;
    case kDevNull:
      reason = "/dev/null: ";
      break;
    case kChdir:
      reason = "chdir: ";
      break;
  }
  return reason + std::strerror(failure.error);
}

}  // namespace

std::string DetachedLauncher::Launch(const std::filesystem::path& path, bool activate) {
  (void)activate;
  std::string item = path.native();
  while (item.size() > 1 && item.back() == '/') item.pop_back();
  if (item.empty()) return Failure(item, "empty path");
  // The program starts in "/", so a relative path must not reach it as such.
  if (item.front() != '/') {
    std::error_code error;
    const std::filesystem::path absolute = std::filesystem::absolute(item, error);
    if (error) return Failure(item, error.message());
    item = absolute.native();
  }

  struct stat st;
  if (stat(item.c_str(), &st) != 0) return Failure(item, std::strerror(errno));

  const std::string_view name = std::string_view(item).substr(item.rfind('/') + 1);
  std::string program;
  std::vector<std::string> arguments;
  if (S_ISDIR(st.st_mode) && IsBundleName(name)) {
    std::string executable =
        InfoPlistString(item + "/Contents/Info.plist", "CFBundleExecutable").value_or("");
    // A file in the bundle's Contents/MacOS and nothing else: no path that
    // leads out of it.
    if (!IsPlainFileName(executable)) {
      executable = name.substr(0, name.size() - kBundleSuffix.size());
    }
    // Appended as text: a path operator would let an absolute name replace
    // the bundle's folder.
    program = item + "/Contents/MacOS/" + executable;
  } else if (S_ISREG(st.st_mode) && access(item.c_str(), X_OK) == 0) {
    program = item;
  } else {
    const std::optional<std::string> opener = FindInPath("xdg-open");
    if (!opener) return Failure(item, "not a program, and no xdg-open in PATH to open it with");
    program = *opener;
    arguments.push_back(item);
  }

  if (const std::optional<StartFailure> failure = StartDetached(program, arguments)) {
    return Failure(item, Describe(*failure, program));
  }
  return {};
}

}  // namespace wendral::platform
