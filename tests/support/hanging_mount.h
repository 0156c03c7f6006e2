// A mount that never answers (see hanging_fs.cc), with processes of the
// user stuck on it, for as long as this object lives.
#ifndef WENDRAL_TESTS_SUPPORT_HANGING_MOUNT_H_
#define WENDRAL_TESTS_SUPPORT_HANGING_MOUNT_H_

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bundles.h"

namespace wendral::testing {

class HangingMount {
 public:
  // Mounts the file system at `mount_point`, which is made; once it answers
  // (Answer), each name in hang() is a link to `target`, when there is one.
  // When it cannot be mounted, error() says why and nothing is left mounted.
  explicit HangingMount(const std::filesystem::path& mount_point,
                        const std::filesystem::path& target = {})
      : mount_point_(mount_point) {
    namespace fs = std::filesystem;
    const int fuse = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fuse < 0) {
      error_ = std::string("/dev/fuse cannot be used: ") + strerror(errno);
      return;
    }
    close(fuse);
    fs::create_directories(mount_point_);
    struct stat parent;
    if (stat(mount_point_.parent_path().c_str(), &parent) != 0) {
      error_ = "cannot stat " + mount_point_.parent_path().string();
      return;
    }
    const fs::path server_log =
        mount_point_.parent_path() / (mount_point_.filename().string() + ".log");
    std::vector<std::string> argv = {WENDRAL_HANGING_FS, mount_point_.string()};
    if (!target.empty()) argv.push_back(target.string());
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    server_ = fork();
    if (server_ == 0) {
      const int log = open(server_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (log >= 0) dup2(log, STDERR_FILENO);
      execv(args[0], args.data());
      _exit(127);
    }
    if (server_ < 0) {
      error_ = std::string("fork: ") + strerror(errno);
      return;
    }
    // Mounted once the mount point lies on another device.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      int status = 0;
      if (waitpid(server_, &status, WNOHANG) == server_) {
        server_ = -1;
        error_ = "mounting a FUSE file system failed: " + ReadFile(server_log);
        return;
      }
      struct stat mounted;
      if (stat(mount_point_.c_str(), &mounted) == 0 && mounted.st_dev != parent.st_dev) {
        device_ = mounted.st_dev;
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        error_ = "the FUSE file system did not come up: " + ReadFile(server_log);
        Release();
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~HangingMount() { Release(); }
  HangingMount(const HangingMount&) = delete;
  HangingMount& operator=(const HangingMount&) = delete;

  // Empty once mounted; else why it could not be.
  const std::string& error() const { return error_; }

  // The folder whose lookups never answer.
  std::filesystem::path hang() const { return mount_point_ / "hang"; }

  // From now on lookups in hang() answer, and those waiting fail.
  void Answer() {
    struct stat ignored;
    stat((mount_point_ / "answer").c_str(), &ignored);
  }

  // Starts a process in `cwd`, with its output on /dev/null, that is ended
  // once the mount is released; returns once its arguments are in place.
  void Start(const std::vector<std::string>& argv, const std::filesystem::path& cwd = {}) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(error, 0) << argv[0] << ": " << strerror(error);
    processes_.push_back(pid);
    const std::string cmdline = "/proc/" + std::to_string(pid) + "/cmdline";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ReadFile(cmdline).empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Aborts the connection, so that every lookup waiting on it fails at once;
  // then ends the processes and unmounts. Safe to call again.
  void Release() {
    if (device_ != 0 && major(device_) == 0) {
      // Where the fuse control file system is mounted; killing the server
      // below aborts the connection anyway.
      std::ofstream("/sys/fs/fuse/connections/" + std::to_string(minor(device_)) + "/abort") << "1";
    }
    if (server_ > 0) {
      kill(server_, SIGKILL);
      waitpid(server_, nullptr, 0);
      server_ = -1;
    }
    for (const pid_t pid : processes_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    processes_.clear();
    if (device_ != 0) {
      // Without root, the mount was made through fusermount3, which undoes it.
      if (umount2(mount_point_.c_str(), MNT_DETACH) != 0 && !Unmount()) {
        ADD_FAILURE() << "cannot unmount " << mount_point_;
      }
      device_ = 0;
    }
  }

 private:
  bool Unmount() {
    std::string point = mount_point_.string();
    char program[] = "fusermount3";
    char options[] = "-uz";
    char* argv[] = {program, options, point.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, program, nullptr, nullptr, argv, environ) != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  std::filesystem::path mount_point_;
  std::string error_;
  pid_t server_ = -1;
  dev_t device_ = 0;
  std::vector<pid_t> processes_;
};

}  // namespace wendral::testing

#endif  // WENDRAL_TESTS_SUPPORT_HANGING_MOUNT_H_
