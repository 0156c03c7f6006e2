// The system log and the debug log, reached through the current platform.
#ifndef WENDRAL_PLATFORM_LOG_H_
#define WENDRAL_PLATFORM_LOG_H_

#include <cstdint>
#include <string_view>

#include "platform/platform.h"

namespace wendral::platform {

// One line in the system log, with the program's numeric level.
void SystemLog(int32_t level, std::string_view text);

// One line in the debug log.
void DebugLog(std::string_view text);

// The real sinks. System-log lines go to syslog(3) with the identity
// "wendral-daemon", the process id and the facility LOG_USER: level 1002 (the
// level of every line this program writes) is LOG_INFO, and any other level
// LOG_NOTICE.
// They are also written to stderr unless stderr already is the journal
// (JOURNAL_STREAM names it), so that a line is never shown twice. Debug-log
// lines go to stderr.
class SystemLogSink : public LogSink {
 public:
  SystemLogSink();
  void SystemLog(int32_t level, std::string_view text) override;
  void DebugLog(std::string_view text) override;

 private:
  bool stderr_is_journal_;
};

}  // namespace wendral::platform

#endif  // WENDRAL_PLATFORM_LOG_H_
