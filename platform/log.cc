#include "platform/log.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace wendral::platform {
namespace {

// One word: journald reads a syslog line's tag up to the first space, so a
// name with a space leaves the line without an identifier (and with the tag
// kept in the message), and `journalctl -t` finds nothing.
constexpr char kSystemLogIdentity[] = "wendral-daemon";

// systemd sets JOURNAL_STREAM to "<device>:<inode>" of the stream it hands
// a service; stderr is the journal only when it still is that stream.
bool StderrIsJournal() {
  const char* value = std::getenv("JOURNAL_STREAM");
  if (value == nullptr) return false;
  uintmax_t device = 0;
  uintmax_t inode = 0;
  if (std::sscanf(value, "%" SCNuMAX ":%" SCNuMAX, &device, &inode) != 2) return false;
  struct stat info {};
  if (fstat(STDERR_FILENO, &info) != 0) return false;
  return info.st_dev == device && info.st_ino == inode;
}

void WriteLine(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  // One write per line keeps lines whole when several processes share stderr.
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    const ssize_t written = write(STDERR_FILENO, data, left);
    if (written <= 0) return;
    data += written;
    left -= static_cast<size_t>(written);
  }
}

}  // namespace

void SystemLog(int32_t level, std::string_view text) { Current().logs->SystemLog(level, text); }

void DebugLog(std::string_view text) { Current().logs->DebugLog(text); }

SystemLogSink::SystemLogSink() : stderr_is_journal_(StderrIsJournal()) {
  openlog(kSystemLogIdentity, LOG_PID, LOG_USER);
}

void SystemLogSink::SystemLog(int32_t level, std::string_view text) {
  const int priority = level == 1002 ? LOG_INFO : LOG_NOTICE;
  const int length = static_cast<int>(std::min<size_t>(text.size(), INT32_MAX));
  syslog(priority, "%.*s", length, text.data());
  if (!stderr_is_journal_) WriteLine(text);
}

void SystemLogSink::DebugLog(std::string_view text) { WriteLine(text); }

}  // namespace wendral::platform
