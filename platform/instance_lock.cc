#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"

namespace wendral::platform {

InstanceLock::InstanceLock(const std::filesystem::path& path) : path_(path) {
  fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) {
    error_ = path.empty() ? 0 : errno;
    return;
  }
  int result;
  do {
    result = flock(fd_, LOCK_EX | LOCK_NB);
  } while (result != 0 && errno == EINTR);
  if (result == 0) {
    state_ = State::kHeld;
    return;
  }
  error_ = errno;
  if (error_ == EWOULDBLOCK) state_ = State::kHeldElsewhere;
  close(fd_);
  fd_ = -1;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) close(fd_);
}

std::string InstanceLock::Failure() const {
  if (state_ != State::kUnavailable) return {};
  std::string text = path_.empty() ? std::string("no folder for the lock file")
                                   : path_.native() + ": " + std::strerror(error_);
  // A path from the environment may hold anything; the line must stay one.
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return text;
}

std::optional<std::filesystem::path> UserLockFile(std::string_view name) {
  SpecialFolders& folders = *Current().folders;
  std::optional<std::filesystem::path> folder = folders.Runtime();
  if (!folder) folder = folders.Preferences();
  if (!folder) return std::nullopt;
  return *folder / name;
}

}  // namespace wendral::platform
