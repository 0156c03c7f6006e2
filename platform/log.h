// The system log and the debug log, reached through the current platform.
#ifndef WENDRAL_PLATFORM_LOG_H_
#define WENDRAL_PLATFORM_LOG_H_

#include <sys/uio.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace wendral::platform {

// One line in the system log, with the program's numeric level.
// Control characters in `text` (bytes below 0x20, and 0x7f) show as '?', so
// that an outside text in it (a path, an alarm's field) can neither end the
// line early nor forge another.
void SystemLog(int32_t level, std::string_view text);

// One line in the debug log, with control characters as above.
void DebugLog(std::string_view text);

// Writes lines to a descriptor the program may share with others (a pipe,
// a terminal, the journal's socket) without ever waiting on it, and without
// changing the descriptor's own mode. A line it cannot take at once is
// dropped whole. A line it takes only in part has its rest written before
// any later line; later lines are dropped while that rest waits.
class LineWriter {
 public:
  // Decides, once, how to write to `fd`.
  explicit LineWriter(int fd);
  ~LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Writes `text` and a newline, or drops them.
  void WriteLine(std::string_view text);

 private:
  enum class Way { kDrop, kWrite, kSend, kWhenRoom };
  // Writes what it can of `parts` at once; the bytes written, or -1.
  ssize_t Put(iovec* parts, int count) const;

  Way way_ = Way::kDrop;
  int fd_ = -1;
  int own_fd_ = -1;  // this writer's own open file description, or -1
  std::string rest_;
};

// The real sinks. System-log lines go to syslog(3) with the identity
// "wendral-daemon", the process id and the facility LOG_USER: level 1002 (the
// level of every line this program writes) is LOG_INFO, and any other level
// LOG_NOTICE.
// They are also written to stderr unless stderr already is the journal
// (JOURNAL_STREAM names it), so that a line is never shown twice. Debug-log
// lines go to stderr. Stderr is written through a LineWriter: a stderr that
// no one reads never holds the daemon.
class SystemLogSink : public LogSink {
 public:
  SystemLogSink();
  void SystemLog(int32_t level, std::string_view text) override;
  void DebugLog(std::string_view text) override;

 private:
  bool stderr_is_journal_;
  LineWriter stderr_;
};

}  // namespace wendral::platform

#endif  // WENDRAL_PLATFORM_LOG_H_
