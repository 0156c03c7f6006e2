// One running copy of a program per user on this machine: a listening Unix
// stream socket bound to a name in the abstract namespace, made of the
// program's name and the user id. The name belongs to the machine (its
// network namespace), not to a session or a file system: the session's
// environment cannot move it, a home shared over the network does not carry
// it to other machines, and the kernel frees it when its holder ends,
// however it ends. Anyone may bind any abstract name, so a name that is
// taken counts as this user's copy only when its holder runs as this user,
// which the kernel's table of sockets tells (or, where that table cannot be
// read, the holder's credentials on a connection).
#ifndef WENDRAL_PLATFORM_INSTANCE_LOCK_H_
#define WENDRAL_PLATFORM_INSTANCE_LOCK_H_

#include <sys/types.h>

#include <string>
#include <string_view>

namespace wendral::platform {

class InstanceLock {
 public:
  enum class State {
    kHeld,           // this process holds it
    kHeldElsewhere,  // another process of this user holds it
    kUnavailable,    // none could be taken: the name is held by another
                     // user or by a holder that cannot be asked, ...
  };

  // Tries, without waiting on anyone, to take the lock of `program` for the
  // user this process runs as. When the name is taken, its holder is looked
  // up in the kernel's table of sockets, so that asking leaves nothing in
  // the holder's queue; only where the table cannot be read is the holder
  // asked on a connection, and one caught between binding the name and
  // listening on it is then given a moment (at most about 200 ms) to begin.
  // The socket is closed on exec, so a program started later never holds
  // the lock.
  explicit InstanceLock(std::string_view program);
  // Releases the lock.
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  State state() const { return state_; }
  // The abstract name, without its leading NUL: "<program>.<user id>", with
  // a fixed-length hash of `program` in its place when the name would not
  // fit the 107 bytes an abstract name may hold.
  const std::string& name() const { return name_; }
  // When unavailable, why, on one line: "@<name>: <reason>".
  std::string Failure() const;

 private:
  std::string name_;
  int fd_ = -1;
  State state_ = State::kUnavailable;
  std::string failure_;
};

// Who holds the abstract name `name` (without its leading NUL): `error` is
// 0 when `user` is known, ENOENT when no socket is bound to it, else why the
// holder could not be told.
struct NameHolder {
  int error = 0;
  uid_t user = 0;
};

// From the kernel's table of Unix sockets (sock_diag): the user id of the
// stream socket bound to `name`, listening or not yet; sockets of the other
// types may bind the same name and do not count. EPROTONOSUPPORT when the
// table cannot be read or gives no user ids.
NameHolder NameHolderFromSocketTable(const std::string& name);

// By connecting without waiting and reading the peer's credentials: the
// effective user id of the listener. The connection stays in the holder's
// queue until it ends, so this is the fallback.
NameHolder NameHolderByAsking(const std::string& name);

}  // namespace wendral::platform

#endif  // WENDRAL_PLATFORM_INSTANCE_LOCK_H_
