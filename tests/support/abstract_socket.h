// A Unix stream socket bound to a name in the abstract namespace, as a
// program that holds (or squats on) an instance lock's name would make it.
#ifndef WENDRAL_TESTS_SUPPORT_ABSTRACT_SOCKET_H_
#define WENDRAL_TESTS_SUPPORT_ABSTRACT_SOCKET_H_

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace wendral::testing {

inline socklen_t AbstractAddress(const std::string& name, sockaddr_un* address) {
  *address = {};
  address->sun_family = AF_UNIX;
  std::memcpy(address->sun_path + 1, name.data(), name.size());
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

// A socket of `type` bound to `name` (without its leading NUL) and, unless
// `backlog` is negative, listening with that backlog; -1 on failure.
inline int BindAbstract(const std::string& name, int backlog, int type = SOCK_STREAM) {
  sockaddr_un address;
  const socklen_t length = AbstractAddress(name, &address);
  const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
      (backlog >= 0 && listen(fd, backlog) != 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

// Connects to the socket bound to `name` without waiting; whether it did.
inline bool ConnectAbstract(const std::string& name) {
  sockaddr_un address;
  const socklen_t length = AbstractAddress(name, &address);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
  close(fd);
  return connected;
}

// The type of each socket bound to `name`, in the order the kernel lists
// them (which its hash of the name and the type sets).
inline std::vector<int> TypesNamed(const std::string& name) {
  std::ifstream table("/proc/net/unix");
  std::vector<int> types;
  for (std::string line; std::getline(table, line);) {
    if (!line.ends_with(" @" + name)) continue;
    // Num RefCount Protocol Flags Type St Inode Path
    std::istringstream fields(line);
    std::string skip, type;
    fields >> skip >> skip >> skip >> skip >> type;
    types.push_back(std::stoi(type, nullptr, 16));
  }
  return types;
}

// A program name for instance locks of this test process's own: the names
// are the machine's, and other tests, or the user's own daemon, may run
// beside this one.
inline std::string ProgramOfThisTest() {
  return "wendral-test-" + std::to_string(getpid()) + ".daemon";
}

}  // namespace wendral::testing

#endif  // WENDRAL_TESTS_SUPPORT_ABSTRACT_SOCKET_H_
