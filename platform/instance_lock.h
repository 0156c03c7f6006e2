// One running copy of a program per user: an exclusive flock(2) on a file
// in the user's runtime folder, else in the Preferences folder. The kernel
// drops the lock when its holder ends, however it ends, so a killed copy
// never leaves a stale mark behind.
#ifndef WENDRAL_PLATFORM_INSTANCE_LOCK_H_
#define WENDRAL_PLATFORM_INSTANCE_LOCK_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wendral::platform {

class InstanceLock {
 public:
  enum class State {
    kHeld,           // this process holds it
    kHeldElsewhere,  // another process holds it
    kUnavailable,    // none could be taken: no folder, no permission, ...
  };

  // Tries once, without waiting, to take the lock on the file at `path`,
  // made with mode 0600 when missing. A symbolic link there is not followed.
  // The descriptor is closed on exec, so a program started later never
  // holds the lock.
  explicit InstanceLock(const std::filesystem::path& path);
  // Releases the lock.
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  State state() const { return state_; }
  // When unavailable, why, on one line: "<path>: <reason>".
  std::string Failure() const;

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  State state_ = State::kUnavailable;
  int error_ = 0;
};

// The file for the lock named `name` of the current user: in the runtime
// folder when there is one, else in the Preferences folder; nothing when
// the user has neither.
std::optional<std::filesystem::path> UserLockFile(std::string_view name);

}  // namespace wendral::platform

#endif  // WENDRAL_PLATFORM_INSTANCE_LOCK_H_
