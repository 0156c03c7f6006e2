// The real SystemLogSink, checked on what reaches the system log: a forked
// child takes a mount namespace of its own (as root; else a user namespace
// too), puts a tmpfs over /dev and listens on /dev/log, where syslog(3)
// sends its datagrams. The child hands what it received to this process,
// which checks it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log.h"

namespace wendral {
namespace {

// LOG_USER (8) | LOG_INFO (6) for the daemon's level 1002; LOG_USER |
// LOG_NOTICE (5) for any other level, those near 1002 included.
struct Line {
  int32_t level;
  const char* priority;
  std::string_view text;
};
const Line kLines[] = {
    {1002, "<14>", "Alarm Details Refreshed from Preferences File"},
    {1001, "<13>", "level 1001"},
    {1003, "<13>", "level 1003"},
    {2002, "<13>", "level 2002"},
    {1002 + 65536, "<13>", "level 1002 + 2^16"},
    {-1002, "<13>", "level -1002"},
    // A '%' is no format, and the text ends where the view does.
    {0, "<13>", std::string_view("level 0 at 100%d%s, and no further").substr(0, 18)},
};

// What the child saw, or why it could not look.
struct Capture {
  std::string error;  // empty when the capture worked
  std::vector<std::string> datagrams;
  std::string stderr_copy;
};

// The child's report on the pipe: records "<kind> <length>\n<bytes>", kind
// E (error), D (a datagram) or S (what the sink wrote to stderr).
void Report(int fd, char kind, const std::string& bytes) {
  const std::string record =
      std::string(1, kind) + " " + std::to_string(bytes.size()) + "\n" + bytes;
  const char* data = record.data();
  size_t left = record.size();
  while (left > 0) {
    const ssize_t written = write(fd, data, left);
    if (written <= 0) return;
    data += written;
    left -= static_cast<size_t>(written);
  }
}

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

bool WriteFile(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return written;
}

// A mount namespace of this process's own; without root, inside a user
// namespace where this user is root. Returns an error, or "".
std::string OwnMountNamespace() {
  if (geteuid() == 0) {
    if (unshare(CLONE_NEWNS) != 0) return Errno("unshare(CLONE_NEWNS) as root");
    return "";
  }
  const uid_t uid = getuid();
  const gid_t gid = getgid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    return Errno("unshare(CLONE_NEWUSER | CLONE_NEWNS) as uid " + std::to_string(uid));
  }
  if (!WriteFile("/proc/self/setgroups", "deny") ||
      !WriteFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !WriteFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
    return Errno("mapping the user in the new user namespace");
  }
  return "";
}

// The child: sets up /dev/log, logs through the real sink and reports.
[[noreturn]] void CaptureInChild(int report) {
  auto fail = [report](const std::string& error) {
    Report(report, 'E', error);
    _exit(1);
  };
  if (std::string error = OwnMountNamespace(); !error.empty()) fail(error);
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    fail(Errno("making the mounts private"));
  }
  if (mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0) fail(Errno("mounting a tmpfs on /dev"));
  const int listener = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (listener < 0) fail(Errno("socket"));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, "/dev/log");
  if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    fail(Errno("binding /dev/log"));
  }

  // The sink's copies on stderr land in a memory file.
  const int copy = memfd_create("stderr", MFD_CLOEXEC);
  if (copy < 0 || dup2(copy, STDERR_FILENO) < 0) fail(Errno("redirecting stderr"));
  unsetenv("JOURNAL_STREAM");

  {
    platform::SystemLogSink sink;
    for (const Line& line : kLines) sink.SystemLog(line.level, line.text);
  }

  for (size_t i = 0; i < std::size(kLines); ++i) {
    pollfd ready{listener, POLLIN, 0};
    if (poll(&ready, 1, 10000) != 1) fail("no datagram reached /dev/log within 10 seconds");
    std::string datagram(65536, '\0');
    const ssize_t received = recv(listener, datagram.data(), datagram.size(), 0);
    if (received < 0) fail(Errno("recv"));
    datagram.resize(static_cast<size_t>(received));
    Report(report, 'D', datagram);
  }

  std::string written(65536, '\0');
  const ssize_t length = pread(copy, written.data(), written.size(), 0);
  if (length < 0) fail(Errno("reading stderr back"));
  written.resize(static_cast<size_t>(length));
  Report(report, 'S', written);
  _exit(0);
}

// Forks the child and collects its report; `child` receives its process id.
Capture CaptureSystemLog(pid_t& child) {
  Capture capture;
  int pipe_ends[2];
  if (pipe2(pipe_ends, O_CLOEXEC) != 0) {
    capture.error = Errno("pipe");
    return capture;
  }
  child = fork();
  if (child < 0) {
    capture.error = Errno("fork");
    return capture;
  }
  if (child == 0) {
    close(pipe_ends[0]);
    CaptureInChild(pipe_ends[1]);
  }
  close(pipe_ends[1]);
  std::string all;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(pipe_ends[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    all.append(buffer, static_cast<size_t>(got));
  }
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);

  size_t at = 0;
  while (at < all.size()) {
    const size_t line_end = all.find('\n', at);
    if (line_end == std::string::npos || line_end < at + 2) break;
    const char kind = all[at];
    const size_t length = std::strtoul(all.c_str() + at + 2, nullptr, 10);
    const std::string bytes = all.substr(line_end + 1, length);
    at = line_end + 1 + length;
    if (kind == 'E') capture.error = bytes;
    if (kind == 'D') capture.datagrams.push_back(bytes);
    if (kind == 'S') capture.stderr_copy = bytes;
  }
  if (capture.error.empty() && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    capture.error = "the child ended with status " + std::to_string(status);
  }
  return capture;
}

// Checks one datagram: "<priority>", the timestamp syslog(3) writes
// ("Mmm dd hh:mm:ss "), then "wendral-daemon[<pid>]: <text>", nothing more.
void ExpectLine(const std::string& datagram, const std::string& priority, pid_t pid,
                const std::string& text) {
  SCOPED_TRACE("datagram: " + datagram);
  ASSERT_EQ(datagram.substr(0, priority.size()), priority) << "wrong priority (facility|level)";
  const std::string stamp = datagram.substr(priority.size(), 16);
  EXPECT_TRUE(std::regex_match(
      stamp, std::regex("[A-Z][a-z]{2} [ 123][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] ")))
      << "no timestamp: \"" << stamp << "\"";
  EXPECT_EQ(datagram.substr(std::min(datagram.size(), priority.size() + 16)),
            "wendral-daemon[" + std::to_string(pid) + "]: " + text)
      << "wrong identity, process id or text";
}

TEST(SystemLogSinkTest, SendsOneWordIdentityPidAndPriorityToTheSystemLog) {
  pid_t child = 0;
  const Capture capture = CaptureSystemLog(child);
  ASSERT_TRUE(capture.error.empty())
      << "Could not listen on /dev/log in a private mount namespace (this test needs root, or "
         "user namespaces for other users): "
      << capture.error;
  ASSERT_EQ(capture.datagrams.size(), std::size(kLines));
  std::string copies;
  for (size_t i = 0; i < std::size(kLines); ++i) {
    SCOPED_TRACE("level " + std::to_string(kLines[i].level));
    ExpectLine(capture.datagrams[i], kLines[i].priority, child, std::string(kLines[i].text));
    copies += std::string(kLines[i].text) + "\n";
  }
  // A copy of each line on stderr, as stderr is not the journal here.
  EXPECT_EQ(capture.stderr_copy, copies);
}

}  // namespace
}  // namespace wendral
