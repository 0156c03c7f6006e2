#include "platform/proc_processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <utility>

#include "platform/file_names.h"
#include "platform/info_plist.h"

namespace wendral::platform {
namespace {

// How many leading arguments may be options before the script: covers
// "#!/bin/sh -e" and "python3 -u script.py" without wandering into the
// program's own arguments.
constexpr int kMaxArgumentsBeforeScript = 3;

// A bundle count well above any desktop's; past it the cache starts afresh
// rather than grow for the life of the daemon.
constexpr size_t kMaxCachedPlists = 4096;

// Several times the number of a user's processes that run a script from outside
// any bundle; past it, as for the plists, the cache starts afresh.
constexpr size_t kMaxResolvedScripts = 1024;

bool IsPid(const char* name) {
  if (*name == '\0') return false;
  for (; *name != '\0'; ++name) {
    if (*name < '0' || *name > '9') return false;
  }
  return true;
}

// readlinkat into a string; nothing when the link cannot be read.
std::optional<std::string> ReadLink(int dir_fd, const char* name) {
  char target[PATH_MAX];
  const ssize_t n = readlinkat(dir_fd, name, target, sizeof target);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof target) return std::nullopt;
  return std::string(target, static_cast<size_t>(n));
}

// The real user id of process `pid`: the first of the ids on the "Uid:" line
// of its status file.
uid_t RealUserID(int proc_fd, const char* pid) {
  char name[64];
  snprintf(name, sizeof name, "%s/status", pid);
  const int fd = openat(proc_fd, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return kNoUserID;
  // The line comes within the first few hundred bytes, after the name (at
  // most 64 bytes escaped) and six short lines.
  char text[1024];
  const ssize_t read_bytes = read(fd, text, sizeof text);
  close(fd);
  if (read_bytes <= 0) return kNoUserID;
  const std::string_view status(text, static_cast<size_t>(read_bytes));
  constexpr std::string_view kLine = "\nUid:\t";
  const size_t line = status.find(kLine);
  if (line == std::string_view::npos) return kNoUserID;
  const char* const end = status.data() + status.size();
  uid_t user = kNoUserID;
  const auto [stop, error] = std::from_chars(status.data() + line + kLine.size(), end, user);
  // A number cut off by the buffer is no number.
  if (error != std::errc() || stop == end || (*stop != '\t' && *stop != '\n')) return kNoUserID;
  return user;
}

// Where `path` leads once every symbolic link on the way is resolved, as the
// kernel resolves the executable's; nothing when it leads nowhere the daemon
// may reach (a file gone, a folder it may not search). May block for as long
// as a mount on the way does not answer.
std::optional<std::string> ResolvePath(const std::string& path) {
  // O_PATH opens no file for reading, so a FIFO or a device cannot block.
  const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char self[64];
  snprintf(self, sizeof self, "/proc/self/fd/%d", fd);
  std::optional<std::string> resolved = ReadLink(AT_FDCWD, self);
  close(fd);
  return resolved;
}

// What a look at a bundle's Info.plist found.
struct PlistLook {
  bool regular = false;                // it is a regular file
  bool known = false;                  // with the stamp that was known, so not read
  std::optional<std::string> content;  // else what was read, when it could be
  struct stat read_info {};            // the file as it was read
};

// Looks at the Info.plist at `plist` and reads it unless its stamp is
// `known`. May block for as long as its mount does not answer.
PlistLook LookAtPlist(const std::string& plist, const std::optional<FileStamp>& known) {
  PlistLook look;
  struct stat st;
  if (stat(plist.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return look;
  look.regular = true;
  look.known = known && *known == StampOf(st);
  if (look.known) return look;
  look.content = ReadInfoPlist(plist.c_str(), &look.read_info);
  return look;
}

class ProcCursor : public ProcessCursor {
 public:
  explicit ProcCursor(ProcFsProcesses* owner) : owner_(owner) {}
  ~ProcCursor() override {
    if (dir_ != nullptr) closedir(dir_);
  }
  ProcCursor(const ProcCursor&) = delete;
  ProcCursor& operator=(const ProcCursor&) = delete;

  void GetFirstProcess() override {
    if (dir_ == nullptr) {
      dir_ = opendir(owner_->proc_root().c_str());
    } else {
      rewinddir(dir_);
    }
    on_process_ = false;
    if (dir_ != nullptr) Advance();
  }

  uid_t UserID() override {
    if (!on_process_) return kNoUserID;
    if (!user_) user_ = RealUserID(dirfd(dir_), pid_);
    return *user_;
  }

  std::string BundleID() override {
    if (!on_process_) return {};
    if (!identifier_) {
      identifier_ = owner_->BundleIdentifierOfProcess(dirfd(dir_), pid_);
    }
    return *identifier_;
  }

  bool GetNextProcess() override { return on_process_ && Advance(); }

 private:
  // Moves to the next process entry; stays put when there is none.
  bool Advance() {
    while (const dirent* entry = readdir(dir_)) {
      const size_t length = strlen(entry->d_name);
      if (length >= sizeof pid_ || !IsPid(entry->d_name)) continue;
      memcpy(pid_, entry->d_name, length + 1);
      user_.reset();
      identifier_.reset();
      on_process_ = true;
      return true;
    }
    return false;
  }

  ProcFsProcesses* owner_;
  DIR* dir_ = nullptr;
  bool on_process_ = false;
  char pid_[32] = {};
  std::optional<uid_t> user_;
  std::optional<std::string> identifier_;
};

}  // namespace

size_t ProgramBundleEnd(std::string_view path) {
  constexpr std::string_view kProgramFolder = "/Contents/MacOS/";
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == path.size()) return 0;
  const std::string_view folder = path.substr(0, slash + 1);
  if (!folder.ends_with(kProgramFolder)) return 0;
  const std::string_view bundle = folder.substr(0, folder.size() - kProgramFolder.size());
  const size_t name = bundle.rfind('/') + 1;  // 0 when there is no "/"
  return IsBundleName(bundle.substr(name)) ? bundle.size() : 0;
}

ProcFsProcesses::ProcFsProcesses(std::string proc_root) : proc_root_(std::move(proc_root)) {}

std::unique_ptr<ProcessCursor> ProcFsProcesses::NewCursor() {
  return std::make_unique<ProcCursor>(this);
}

uid_t ProcFsProcesses::OwnUserID() { return getuid(); }

std::string ProcFsProcesses::BundleIdentifierOf(std::string_view bundle) {
  std::string plist(bundle);
  plist += "/Contents/Info.plist";
  const auto cached = plists_.find(plist);
  std::optional<FileStamp> known;
  if (cached != plists_.end()) known = cached->second.stamp;
  // Given up, it counts as no bundle for now; the cache keeps what it had.
  const std::optional<PlistLook> look =
      calls_.Run<PlistLook>(plist, [plist, known] { return LookAtPlist(plist, known); });
  if (!look || !look->regular) return {};
  if (look->known) return cached->second.identifier;
  if (!look->content) return {};

  // Key the cache by what was actually read, not by the earlier stat.
  std::string identifier = PlistString(*look->content, "CFBundleIdentifier").value_or("");
  if (plists_.size() >= kMaxCachedPlists) plists_.clear();
  plists_[std::move(plist)] = {StampOf(look->read_info), identifier};
  return identifier;
}

std::string ProcFsProcesses::BundleIdentifierOfProcess(int proc_fd, const char* pid) {
  char name[64];
  snprintf(name, sizeof name, "%s/exe", pid);
  if (const std::optional<std::string> exe = ReadLink(proc_fd, name)) {
    if (const size_t end = ProgramBundleEnd(*exe)) {
      return BundleIdentifierOf(std::string_view(*exe).substr(0, end));
    }
  }

  // Not a bundled executable: perhaps an interpreter running a bundled
  // script, which the kernel and the usual launchers pass as the first
  // argument that is not an option. Only a script among the bundle's
  // programs counts: an editor or `tail` of another file of the bundle is
  // not the application.
  snprintf(name, sizeof name, "%s/cmdline", pid);
  const int fd = openat(proc_fd, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char args[4096];
  const ssize_t read_bytes = read(fd, args, sizeof args);
  close(fd);
  if (read_bytes <= 0) return {};
  const std::string_view all(args, static_cast<size_t>(read_bytes));

  size_t start = all.find('\0');  // skip argv[0]
  for (int index = 0; index < kMaxArgumentsBeforeScript && start != std::string_view::npos;
       ++index) {
    ++start;
    const size_t stop = all.find('\0', start);
    if (stop == std::string_view::npos) break;  // cut off by the buffer
    const std::string_view argument = all.substr(start, stop - start);
    start = stop;
    if (argument.empty()) break;
    if (argument.front() == '-') continue;

    std::string script;
    if (argument.front() == '/') {
      script = argument;
    } else {
      snprintf(name, sizeof name, "%s/cwd", pid);
      std::optional<std::string> cwd = ReadLink(proc_fd, name);
      if (!cwd) break;
      script = std::move(*cwd);
      script += '/';
      script += argument;
    }
    if (script.find("/.") != std::string::npos) {
      script = std::filesystem::path(script).lexically_normal().native();
    }
    if (const size_t end = ProgramBundleEnd(script)) {
      return BundleIdentifierOf(std::string_view(script).substr(0, end));
    }
    // A link to the bundle's program, such as ~/bin/wendral, hides it in
    // the text. Resolving costs system calls, so it comes only now, and once
    // for each process: the script a process runs does not change.
    const uint64_t digest = ContentDigest(script);
    std::string bundle;
    if (const auto known = scripts_.find(pid);
        known != scripts_.end() && known->second.script == digest) {
      bundle = known->second.bundle;
    } else {
      std::string path;
      if (argument.front() != '/') {
        path = proc_root_ + '/' + pid + "/cwd/";
      }
      path += argument;
      // Given up, the text alone has decided, for this scan: nothing is
      // kept, so a later one asks again once the lookup has returned.
      const std::optional<std::optional<std::string>> resolved =
          calls_.Run<std::optional<std::string>>(path, [path] { return ResolvePath(path); });
      if (!resolved) return {};
      if (*resolved) {
        if (const size_t end = ProgramBundleEnd(**resolved)) bundle = (*resolved)->substr(0, end);
      }
      if (scripts_.size() >= kMaxResolvedScripts) scripts_.clear();
      scripts_[pid] = {digest, bundle};
    }
    return bundle.empty() ? std::string() : BundleIdentifierOf(bundle);
  }
  return {};
}

}  // namespace wendral::platform
