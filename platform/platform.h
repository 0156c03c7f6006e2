// The platform layer: everything the daemon needs from outside its own
// process (clock, time zone, logs, special folders, process list, launcher)
// reached through one object, the way a framework's runtime is reached.
//
// `main` installs the real platform (`RealPlatform()`); tests swap in fakes
// with `ScopedPlatform`. Code never caches a pointer to a piece: it asks
// `Current()` each time, so a swap takes effect at once.
#ifndef WENDRAL_PLATFORM_PLATFORM_H_
#define WENDRAL_PLATFORM_PLATFORM_H_

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace wendral::platform {

class TimeZone;

// Wall and monotonic time. Real: `SystemClock`; tests: `FakeClock`.
class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds since 1970-01-01 00:00:00 UTC.
  virtual int64_t UtcSeconds() = 0;
  // A monotonic reading in nanoseconds; unaffected by changes of the wall clock.
  virtual int64_t MonotonicNanos() = 0;
  // Returns once MonotonicNanos() has reached `deadline` (at once if it has).
  virtual void SleepUntil(int64_t deadline) = 0;
};

// The two log sinks. Each call writes one line holding `text` alone.
// Real: `SystemLogSink`; tests: `CapturingLogSink`.
class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void SystemLog(int32_t level, std::string_view text) = 0;
  virtual void DebugLog(std::string_view text) = 0;
};

// The places the framework knows by name. Each may be absent.
// Real: `XdgSpecialFolders`; tests: `FixedSpecialFolders`.
class SpecialFolders {
 public:
  virtual ~SpecialFolders() = default;
  // The user's Preferences folder.
  virtual std::optional<std::filesystem::path> Preferences() = 0;
  // The system's Applications folder.
  virtual std::optional<std::filesystem::path> Applications() = 0;
  // The folder of this program's own bundle.
  virtual std::optional<std::filesystem::path> BundleFolder() = 0;
};

// No process runs under this user id: the kernel reserves it.
inline constexpr uid_t kNoUserID = static_cast<uid_t>(-1);

// A cursor over the running processes, as the process kit offers it.
class ProcessCursor {
 public:
  virtual ~ProcessCursor() = default;
  // Places the cursor on the first running process.
  virtual void GetFirstProcess() = 0;
  // The real user id of the process under the cursor; kNoUserID when it has
  // ended, cannot be read, or the cursor stands on no process.
  virtual uid_t UserID() = 0;
  // The bundle identifier of the process under the cursor; empty when it
  // has none or the cursor stands on no process.
  virtual std::string BundleID() = 0;
  // Moves to the next process; false when there is none.
  virtual bool GetNextProcess() = 0;
};

// Real: `ProcFsProcesses` (reads /proc); tests: `FakeProcesses`.
class Processes {
 public:
  virtual ~Processes() = default;
  virtual std::unique_ptr<ProcessCursor> NewCursor() = 0;
  // The real user id of this program: the user whose processes it watches.
  virtual uid_t OwnUserID() = 0;
};

// Starts an application. Real: `DetachedLauncher`; tests: `RecordingLauncher`.
class Launcher {
 public:
  virtual ~Launcher() = default;
  // Starts the item at `path` detached from the caller. Returns an empty
  // text on success, else a one-line description of the failure.
  virtual std::string Launch(const std::filesystem::path& path, bool activate) = 0;
};

struct Platform {
  Clock* clock = nullptr;
  LogSink* logs = nullptr;
  SpecialFolders* folders = nullptr;
  Processes* processes = nullptr;
  Launcher* launcher = nullptr;
  TimeZone* zone = nullptr;
};

// The platform in force. Before anything is installed it is the real one.
const Platform& Current();

// The real platform, built on first use and never destroyed.
const Platform& RealPlatform();

// Makes `platform` current. Every member must be set.
void Install(const Platform& platform);

// Installs a platform for the lifetime of this object, then restores the
// one that was current before.
class ScopedPlatform {
 public:
  explicit ScopedPlatform(const Platform& platform);
  ~ScopedPlatform();
  ScopedPlatform(const ScopedPlatform&) = delete;
  ScopedPlatform& operator=(const ScopedPlatform&) = delete;

 private:
  Platform previous_;
};

}  // namespace wendral::platform

#endif  // WENDRAL_PLATFORM_PLATFORM_H_
