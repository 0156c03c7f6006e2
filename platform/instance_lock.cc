#include "platform/instance_lock.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <linux/sock_diag.h>
#include <linux/unix_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/text.h"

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
    // Gone since the bind: try again. Unknown to the table: ask.
    NameHolder holder = NameHolderFromSocketTable(name_);
    if (holder.error == EPROTONOSUPPORT) holder = NameHolderByAsking(name_);
    if (holder.error == 0) {
      if (holder.user == user) {
        state_ = State::kHeldElsewhere;
      } else {
        failure_ = "held by user " + std::to_string(holder.user);
      }
      return;
    }
    // Refused: a holder that has yet to listen, or one that has just gone.
    const bool may_retry =
        holder.error == ENOENT || holder.error == ECONNREFUSED || holder.error == EINTR;
    if (!may_retry || attempt == kAttempts) {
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
  ReplaceControlCharacters(text);
  return text;
}

NameHolder NameHolderByAsking(const std::string& name) {
  NameHolder holder;
  sockaddr_un address;
  const socklen_t length = AbstractAddress(name, &address);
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

NameHolder NameHolderFromSocketTable(const std::string& name) {
  NameHolder holder{EPROTONOSUPPORT, 0};
  const int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return holder;
  // The kernel answers at once; the bound keeps a broken table from
  // holding the start.
  const timeval limit{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  struct {
    nlmsghdr header;
    unix_diag_req request;
  } query{};
  query.header.nlmsg_len = sizeof query;
  query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  query.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  query.request.sdiag_family = AF_UNIX;
  // A holder listens, or has yet to; a connected socket holds no lock.
  query.request.udiag_states = (1u << TCP_LISTEN) | (1u << TCP_CLOSE);
  query.request.udiag_show = UDIAG_SHOW_NAME | UDIAG_SHOW_UID;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(fd, &query, sizeof query, 0, reinterpret_cast<const sockaddr*>(&kernel),
             sizeof kernel) != static_cast<ssize_t>(sizeof query)) {
    close(fd);
    return holder;
  }

  // The name as the table gives it: the abstract namespace's NUL, then the
  // name.
  std::string wanted(1, '\0');
  wanted += name;
  alignas(nlmsghdr) char buffer[16384];
  bool done = false;
  holder.error = ENOENT;
  while (!done) {
    const ssize_t received = recv(fd, buffer, sizeof buffer, 0);
    if (received <= 0) {
      holder.error = EPROTONOSUPPORT;
      break;
    }
    auto left = static_cast<unsigned int>(received);
    for (auto* message = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(message, left);
         message = NLMSG_NEXT(message, left)) {
      if (message->nlmsg_type == NLMSG_DONE || message->nlmsg_type == NLMSG_ERROR) {
        if (message->nlmsg_type == NLMSG_ERROR) holder.error = EPROTONOSUPPORT;
        done = true;
        break;
      }
      if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
          message->nlmsg_len < NLMSG_LENGTH(sizeof(unix_diag_msg))) {
        continue;
      }
      // Sockets of every type may bind the name, each in a namespace of its
      // own: only a stream socket can be what took it from us.
      if (static_cast<const unix_diag_msg*>(NLMSG_DATA(message))->udiag_type != SOCK_STREAM) {
        continue;
      }
      bool named = false;
      bool has_user = false;
      uint32_t user = 0;
      // The entry's attributes follow it.
      auto* attribute = reinterpret_cast<rtattr*>(static_cast<char*>(NLMSG_DATA(message)) +
                                                  sizeof(unix_diag_msg));
      auto attributes =
          static_cast<unsigned int>(message->nlmsg_len - NLMSG_LENGTH(sizeof(unix_diag_msg)));
      for (; RTA_OK(attribute, attributes); attribute = RTA_NEXT(attribute, attributes)) {
        const auto* data = static_cast<const char*>(RTA_DATA(attribute));
        const size_t size = RTA_PAYLOAD(attribute);
        if (attribute->rta_type == UNIX_DIAG_NAME) {
          named = std::string_view(data, size) == wanted;
        } else if (attribute->rta_type == UNIX_DIAG_UID && size >= sizeof user) {
          std::memcpy(&user, data, sizeof user);
          has_user = true;
        }
      }
      if (!named) continue;
      holder.error = has_user ? 0 : EPROTONOSUPPORT;
      holder.user = user;
      done = true;
      break;
    }
  }
  close(fd);
  return holder;
}

}  // namespace wendral::platform
