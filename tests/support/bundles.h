// Builders for "<Name>.app" bundles in a test folder, and for processes
// started from them.
#ifndef WENDRAL_TESTS_SUPPORT_BUNDLES_H_
#define WENDRAL_TESTS_SUPPORT_BUNDLES_H_

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace wendral::testing {

// Writes a property list holding the dictionary `entries`, as XML or binary.
inline void WritePlist(const std::filesystem::path& path,
                       const std::map<std::string, std::string>& entries, bool binary = false) {
  plist_t dict = plist_new_dict();
  for (const auto& [key, value] : entries) {
    plist_dict_set_item(dict, key.c_str(), plist_new_string(value.c_str()));
  }
  char* data = nullptr;
  uint32_t length = 0;
  if (binary) {
    plist_to_bin(dict, &data, &length);
  } else {
    plist_to_xml(dict, &data, &length);
  }
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(data, length);
  if (binary) {
    plist_to_bin_free(data);
  } else {
    plist_to_xml_free(data);
  }
  plist_free(dict);
}

inline void WriteFile(const std::filesystem::path& path, const std::string& content,
                      bool executable = false) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
  if (executable) {
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
  }
}

inline std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Puts a copy of /bin/sleep at `path` (a copy, so that the process's
// /proc/<pid>/exe lies there).
inline void CopySleep(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  std::filesystem::copy_file(std::filesystem::canonical("/bin/sleep"), path,
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add);
}

// Waits for `path` to appear, for at most `limit`.
inline bool WaitForFile(const std::filesystem::path& path,
                        std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A child process started without a shell, killed and reaped when this
// object goes. With `user`, it runs under that user id and group id (which
// needs root). With `cwd`, it starts in that folder.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv, std::optional<uid_t> user = std::nullopt,
                 const std::filesystem::path& cwd = {}) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    if (user) {
      StartAs(*user, args, cwd);
    } else {
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
      const int error = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
      posix_spawn_file_actions_destroy(&actions);
      EXPECT_EQ(error, 0) << argv[0];
      if (error != 0) pid_ = -1;
    }
    if (pid_ < 0) return;
    // posix_spawn returns while the kernel still sets up the new image;
    // wait until its arguments are in place, as a scan will read them.
    const std::string cmdline = "/proc/" + std::to_string(pid_) + "/cmdline";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (ReadFile(cmdline).empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~Child() { Stop(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  // fork, drop to `user`, exec; returns once the exec has succeeded (the
  // close-on-exec pipe then reads EOF) or failed (it reads the errno).
  void StartAs(uid_t user, const std::vector<char*>& args, const std::filesystem::path& cwd) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(report[0]);
      if (setgroups(0, nullptr) == 0 && setgid(user) == 0 && setuid(user) == 0 &&
          (cwd.empty() || chdir(cwd.c_str()) == 0)) {
        execve(args[0], args.data(), environ);
      }
      const int error = errno;
      ssize_t ignored = write(report[1], &error, sizeof error);
      (void)ignored;
      _exit(127);
    }
    close(report[1]);
    int error = 0;
    ssize_t got = 0;
    while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    EXPECT_GT(pid_, 0) << args[0];
    EXPECT_EQ(got, 0) << args[0] << " as user " << user << ": " << strerror(error);
    if (pid_ > 0 && got != 0) {
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }

  pid_t pid_ = -1;
};

}  // namespace wendral::testing

#endif  // WENDRAL_TESTS_SUPPORT_BUNDLES_H_
