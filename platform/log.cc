#include "platform/log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/text.h"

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

// `text` itself when it holds no control character, as nearly every line
// does; else a copy in `escaped` with '?' for each.
std::string_view OneLine(std::string_view text, std::string& escaped) {
  if (!HasControlCharacters(text)) return text;
  escaped.assign(text);
  ReplaceControlCharacters(escaped);
  return escaped;
}

}  // namespace

void SystemLog(int32_t level, std::string_view text) {
  std::string escaped;
  Current().logs->SystemLog(level, OneLine(text, escaped));
}

void DebugLog(std::string_view text) {
  std::string escaped;
  Current().logs->DebugLog(OneLine(text, escaped));
}

LineWriter::LineWriter(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  struct stat info {};
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY || fstat(fd, &info) != 0) return;
  // A file never keeps a writer waiting, and its own description holds
  // O_APPEND and the offset it shares.
  if (S_ISREG(info.st_mode)) {
    way_ = Way::kWrite;
    fd_ = fd;
    return;
  }
  // A socket (the journal's stream) takes "do not wait" with each call.
  if (S_ISSOCK(info.st_mode)) {
    way_ = Way::kSend;
    fd_ = fd;
    return;
  }
  // A pipe or a device: a non-blocking description of this writer's own on
  // the same one. O_NONBLOCK set on the shared description would hold for
  // the parent (a shell, say) as well.
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  own_fd_ = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (own_fd_ >= 0) {
    way_ = Way::kWrite;
    fd_ = own_fd_;
    return;
  }
  // The reopening fails on another user's pipe or terminal (under sudo -u,
  // say) or without /proc. A pipe that shows room takes a line of up to
  // PIPE_BUF bytes whole and at once, unless another writer fills it in
  // between. A device is then not written at all: a terminal may take part
  // of a line and wait for room for the rest.
  if (S_ISFIFO(info.st_mode)) {
    way_ = Way::kWhenRoom;
    fd_ = fd;
  }
}

LineWriter::~LineWriter() {
  if (own_fd_ >= 0) close(own_fd_);
}

void LineWriter::WriteLine(std::string_view text) {
  if (!rest_.empty()) {
    iovec rest{rest_.data(), rest_.size()};
    const ssize_t written = Put(&rest, 1);
    if (written > 0) rest_.erase(0, static_cast<size_t>(written));
    if (!rest_.empty()) return;
    std::string().swap(rest_);  // a rest can be a long line: its memory goes back
  }
  // One call per line keeps lines whole when several processes share the
  // descriptor.
  char newline = '\n';
  iovec parts[] = {{const_cast<char*>(text.data()), text.size()}, {&newline, 1}};
  const ssize_t written = Put(parts, 2);
  if (written <= 0) return;
  const auto done = static_cast<size_t>(written);
  if (done <= text.size()) {
    rest_.assign(text.substr(done));
    rest_.push_back('\n');
  }
}

ssize_t LineWriter::Put(iovec* parts, int count) const {
  switch (way_) {
    case Way::kWrite:
      return writev(fd_, parts, count);
    case Way::kSend: {
      msghdr message{};
      message.msg_iov = parts;
      message.msg_iovlen = static_cast<size_t>(count);
      return sendmsg(fd_, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    case Way::kWhenRoom: {
      size_t size = 0;
      for (int i = 0; i < count; ++i) size += parts[i].iov_len;
      pollfd room{fd_, POLLOUT, 0};
      if (size > PIPE_BUF || poll(&room, 1, 0) != 1 || room.revents != POLLOUT) return -1;
      return writev(fd_, parts, count);
    }
    case Way::kDrop:
      break;
  }
  return -1;
}

SystemLogSink::SystemLogSink() : stderr_is_journal_(StderrIsJournal()), stderr_(STDERR_FILENO) {
  openlog(kSystemLogIdentity, LOG_PID, LOG_USER);
}

void SystemLogSink::SystemLog(int32_t level, std::string_view text) {
  const int priority = level == 1002 ? LOG_INFO : LOG_NOTICE;
  const int length = static_cast<int>(std::min<size_t>(text.size(), INT32_MAX));
  syslog(priority, "%.*s", length, text.data());
  if (!stderr_is_journal_) stderr_.WriteLine(text);
}

void SystemLogSink::DebugLog(std::string_view text) { stderr_.WriteLine(text); }

}  // namespace wendral::platform
