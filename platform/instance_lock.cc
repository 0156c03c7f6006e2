#include "platform/instance_lock.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace wendral::platform {
namespace {

// sun_path less the NUL that marks the name as abstract.
constexpr size_t kMaxNameBytes = sizeof(sockaddr_un::sun_path) - 1;

// A holder that has bound the name but not yet listened refuses
// connections; these many tries, this far apart, give it time to begin.
constexpr int kAttempts = 8;
constexpr long kPauseNanos = 25'000'000;

// FNV-1a: the same on every build, so that daemons of different builds
// agree on the name.
std::string Hash(std::string_view text) {
  uint64_t hash = 14695981039346656037u;
  for (const char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211u;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex(16, '0');
  for (int i = 15; i >= 0; --i, hash >>= 4) hex[static_cast<size_t>(i)] = kDigits[hash & 0xf];
  return hex;
}

std::string LockName(std::string_view program, uid_t user) {
  const std::string suffix = "." + std::to_string(user);
  if (program.size() + suffix.size() <= kMaxNameBytes) return std::string(program) + suffix;
  return Hash(program) + suffix;
}

socklen_t AbstractAddress(const std::string& name, sockaddr_un* address) {
  *address = {};
  address->sun_family = AF_UNIX;
  // sun_path[0] stays NUL; the name is the bytes after it, unpadded.
  std::memcpy(address->sun_path + 1, name.data(), name.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

struct Holder {
  int error = 0;  // why it could not be asked; 0 when `user` is known
  uid_t user = 0;
};

// Who holds the name, from the credentials the kernel noted when the
// holder began to listen. The connection is made without blocking: a holder
// whose queue is full is not waited for.
Holder AskHolder(const sockaddr_un& address, socklen_t length) {
  Holder holder;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    holder.error = errno;
    return holder;
  }
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    holder.error = errno;
  } else {
    holder.user = credentials.uid;
  }
  close(fd);
  return holder;
}

}  // namespace

InstanceLock::InstanceLock(std::string_view program) {
  // The kernel notes the effective user id of a listener, so that is the
  // id the name and the check go by.
  const uid_t user = geteuid();
  name_ = LockName(program, user);
  sockaddr_un address;
  const socklen_t length = AbstractAddress(name_, &address);
  for (int attempt = 1;; ++attempt) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
      failure_ = std::strerror(errno);
      return;
    }
    // The holder never accepts: a connection completes in the kernel, and
    // a generous queue keeps later askers from finding it full.
    if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), length) == 0 &&
        listen(fd_, SOMAXCONN) == 0) {
      state_ = State::kHeld;
      return;
    }
    const int error = errno;
    close(fd_);
    fd_ = -1;
    if (error != EADDRINUSE) {
      failure_ = std::strerror(error);
      return;
    }
    const Holder holder = AskHolder(address, length);
    if (holder.error == 0) {
      if (holder.user == user) {
        state_ = State::kHeldElsewhere;
      } else {
        failure_ = "held by user " + std::to_string(holder.user);
      }
      return;
    }
    // Refused: a holder that has yet to listen, or one that has just gone.
    if ((holder.error != ECONNREFUSED && holder.error != EINTR) || attempt == kAttempts) {
      failure_ =
          std::string("held, but its holder cannot be asked: ") + std::strerror(holder.error);
      return;
    }
    const timespec pause{0, kPauseNanos};
    nanosleep(&pause, nullptr);
  }
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) close(fd_);
}

std::string InstanceLock::Failure() const {
  if (state_ != State::kUnavailable) return {};
  std::string text = "@" + name_ + ": " + failure_;
  // The program's name may hold anything; the line must stay one.
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return text;
}

}  // namespace wendral::platform
