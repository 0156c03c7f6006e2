// The real process list: the processes in /proc, each with its real user id
// and the bundle identifier of the "<Name>.app" bundle whose Contents/MacOS
// folder holds its executable or, for an interpreted program, its script
// (as named, or where its links lead).
//
// Whatever of this reaches into the user's file systems (the Info.plist, a
// script resolved through the working folder and links) runs as a bounded
// call: on a mount that does not answer it is given up after a short while,
// and the process then counts by its text alone, so no process of the user
// can hold the caller.
#ifndef WENDRAL_PLATFORM_PROC_PROCESSES_H_
#define WENDRAL_PLATFORM_PROC_PROCESSES_H_

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/bounded_calls.h"
#include "platform/platform.h"
#include "platform/regular_file.h"

namespace wendral::platform {

class ProcFsProcesses : public Processes {
 public:
  // `proc_root` is where procfs is mounted.
  explicit ProcFsProcesses(std::string proc_root = "/proc");

  // Cursors refer to this object and must not outlive it.
  std::unique_ptr<ProcessCursor> NewCursor() override;
  uid_t OwnUserID() override;

  // The CFBundleIdentifier of the bundle at `bundle` ("<dir>/<Name>.app");
  // empty when its Info.plist is missing, unreadable or has none, or when
  // looking at it was given up. Parsed plists are kept until the file
  // changes.
  std::string BundleIdentifierOf(std::string_view bundle);

  // The bundle identifier of the running process `pid`; empty when it has
  // none, has ended, or its files cannot be read.
  // `proc_fd` is an open descriptor of proc_root().
  std::string BundleIdentifierOfProcess(int proc_fd, const char* pid);

  const std::string& proc_root() const { return proc_root_; }

 private:
  struct CachedPlist {
    FileStamp stamp;  // of the Info.plist that was read
    std::string identifier;
  };
  // Where a process's script leads once its links are resolved.
  struct ResolvedScript {
    uint64_t script;     // ContentDigest of the path the process gave, made absolute
    std::string bundle;  // of the program it leads to; empty for none
  };

  std::string proc_root_;
  std::unordered_map<std::string, CachedPlist> plists_;
  std::unordered_map<std::string, ResolvedScript> scripts_;  // by process id
  // Keyed by the path each call looks at.
  BoundedCalls calls_;
};

// Where the "<Name>.app" bundle ends whose program folder holds `path`
// directly: "/a/X.app/Contents/MacOS/x" gives the length of "/a/X.app". 0 when
// `path` lies anywhere else, another folder of a bundle included.
size_t ProgramBundleEnd(std::string_view path);

}  // namespace wendral::platform

#endif  // WENDRAL_PLATFORM_PROC_PROCESSES_H_
