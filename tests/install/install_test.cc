// The install rules, checked on a real install of this build: `cmake --install`
// into a temporary prefix whose name holds a space, "%", "$" and more, with
// DESTDIR set. The unit's ExecStart= and the autostart entry's Exec= are read
// back by each format's own rules and must name the installed program. The
// staged tree is then moved to the prefix, as a package manager would unpack
// it, for the checks that need the files in place: `systemd-analyze verify`
// and runs of the installed program, by root and by another user. Each install
// runs under umask 077, as many administrators have it, which must not reach
// the folders and files it makes.
//
// They install the "daemon" component, which CMake lists in the build folder's
// install_manifest_daemon.txt, so that the install_manifest.txt of a user's
// own install stays as it is. The tests share that file, so ctest runs them
// one at a time (RESOURCE_LOCK in tests/CMakeLists.txt).
//
// InstallFromAUsersBuild builds a daemon of its own as an ordinary user, as
// the README's install does, installs it as root and as that user into
// prefixes laid out like the usual ones, and uninstalls each with the
// README's own lines.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/unprivileged.h"

namespace wendral {
namespace {

namespace fs = std::filesystem;

constexpr char kQuit[] = "Wendral Daemon quit because it could not find the Wendral application.";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// ---------------------------------------------------------------------------
// Running a program.

struct Outcome {
  bool finished = false;  // false: it was killed after the time limit
  int status = -1;        // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// The ordinary user that the tests act as: "nobody" when they run as root.
uid_t User() { return geteuid() == 0 ? 65534 : geteuid(); }

// The status of a program that could not have a network namespace of its
// own, with the reason on its stderr.
constexpr int kNoNetworkOfItsOwn = 125;

bool WriteWhole(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return written;
}

// Puts this process in a network namespace of its own, where the abstract
// socket names of the machine's other programs (a daemon of the user's own
// install, say) are not seen. An ordinary user needs a user namespace for
// it, in which the user's ids stand for themselves.
bool TakeANetworkOfItsOwn() {
  if (geteuid() == 0) return unshare(CLONE_NEWNET) == 0;
  const std::string uid = std::to_string(geteuid());
  const std::string gid = std::to_string(getegid());
  return unshare(CLONE_NEWUSER | CLONE_NEWNET) == 0 && WriteWhole("/proc/self/setgroups", "deny") &&
         WriteWhole("/proc/self/uid_map", uid + " " + uid + " 1") &&
         WriteWhole("/proc/self/gid_map", gid + " " + gid + " 1");
}

// Runs `argv` (argv[0] an absolute path) with exactly `environment`, standard
// input from /dev/null (or `input`), and collects both output streams. With
// `as_user`, as User(); with `own_network`, in a network namespace of its
// own, or not at all (kNoNetworkOfItsOwn).
Outcome RunProgram(const std::vector<std::string>& argv,
                   const std::vector<std::string>& environment,
                   std::chrono::seconds limit = std::chrono::seconds(120),
                   const fs::path& input = "/dev/null", bool as_user = false,
                   bool own_network = false) {
  Outcome outcome;
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
    outcome.err = "pipe: " + std::string(std::strerror(errno));
    return outcome;
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (const std::string& entry : environment) env.push_back(const_cast<char*>(entry.c_str()));
  env.push_back(nullptr);

  const pid_t child = fork();
  if (child < 0) {
    outcome.err = "fork: " + std::string(std::strerror(errno));
    return outcome;
  }
  if (child == 0) {
    const int in = open(input.c_str(), O_RDONLY);
    if (in < 0 || dup2(in, STDIN_FILENO) < 0 || dup2(out_pipe[1], STDOUT_FILENO) < 0 ||
        dup2(err_pipe[1], STDERR_FILENO) < 0) {
      _exit(126);
    }
    if (own_network && !TakeANetworkOfItsOwn()) {
      const std::string message =
          "no network namespace of its own: " + std::string(std::strerror(errno)) + "\n";
      if (write(STDERR_FILENO, message.data(), message.size()) < 0) _exit(kNoNetworkOfItsOwn);
      _exit(kNoNetworkOfItsOwn);
    }
    if (as_user && geteuid() != User() &&
        (setgroups(0, nullptr) != 0 || setgid(User()) != 0 || setuid(User()) != 0)) {
      _exit(126);
    }
    execve(args[0], args.data(), env.data());
    const std::string message = "cannot execute " + argv[0] + ": " + std::strerror(errno) + "\n";
    if (write(STDERR_FILENO, message.data(), message.size()) < 0) _exit(127);
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);

  const auto end = std::chrono::steady_clock::now() + limit;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&outcome.out, &outcome.err};
  int open_streams = 2;
  bool killed = false;
  while (open_streams > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(child, SIGKILL);
      killed = true;
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
      if (got > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_streams;
      }
    }
  }
  for (const pollfd& fd : fds) {
    if (fd.fd >= 0) close(fd.fd);
  }
  int status = 0;
  waitpid(child, &status, 0);
  outcome.finished = !killed;
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return outcome;
}

std::string Describe(const Outcome& outcome) {
  return "status " + std::to_string(outcome.status) + (outcome.finished ? "" : " (killed)") +
         "\nstdout:\n" + outcome.out + "\nstderr:\n" + outcome.err;
}

// The program `name` in the usual folders, or nullopt.
std::optional<fs::path> FindProgram(const std::string& name) {
  for (const char* folder : {"/usr/local/bin", "/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
    const fs::path candidate = fs::path(folder) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Reading the two formats back.

// The value of `key` in `section` of an INI-style file (the last one wins,
// as for systemd's single-valued keys), or nullopt.
std::optional<std::string> ValueOf(const std::string& text, const std::string& section,
                                   const std::string& key) {
  std::optional<std::string> value;
  std::string current;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    if (line[0] == '[') {
      current = line.substr(1, line.find(']') - 1);
      continue;
    }
    const size_t equals = line.find('=');
    if (equals == std::string::npos || current != section) continue;
    std::string name = line.substr(0, equals);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name != key) continue;
    size_t start = equals + 1;
    while (start < line.size() && line[start] == ' ') ++start;
    value = line.substr(start);
  }
  return value;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A command line of ExecStart= as systemd reads it (systemd.service(5),
// "Command lines"; systemd.unit(5), "Specifiers").
struct SystemdCommand {
  std::string prefixes;           // the special characters before the path
  std::string path;               // the program executed
  std::vector<std::string> argv;  // its arguments, argv[0] first
};

std::optional<SystemdCommand> ParseExecStart(std::string_view value, std::string& error) {
  // 1. Specifiers, over the whole value: "%%" is "%"; any other would expand.
  std::string text;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      text.push_back(value[i]);
    } else if (i + 1 < value.size() && value[i + 1] == '%') {
      text.push_back('%');
      ++i;
    } else {
      error = "a specifier would be expanded: " + std::string(value.substr(i, 2));
      return std::nullopt;
    }
  }
  // 2. Words: separated by blanks; quotes anywhere in a word; C escapes.
  std::vector<std::string> words;
  size_t i = 0;
  while (true) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i == text.size()) break;
    std::string word;
    char quote = 0;
    for (; i < text.size(); ++i) {
      const char c = text[i];
      if (quote == 0 && (c == ' ' || c == '\t')) break;
      if (quote == 0 && (c == '"' || c == '\'')) {
        quote = c;
      } else if (quote != 0 && c == quote) {
        quote = 0;
      } else if (c == '\\') {
        if (++i == text.size()) {
          error = "a backslash ends the line";
          return std::nullopt;
        }
        static const std::map<char, char> kEscapes = {
            {'a', '\a'}, {'b', '\b'}, {'f', '\f'},  {'n', '\n'}, {'r', '\r'}, {'t', '\t'},
            {'v', '\v'}, {'s', ' '},  {'\\', '\\'}, {'"', '"'},  {'\'', '\''}};
        if (const auto known = kEscapes.find(text[i]); known != kEscapes.end()) {
          word.push_back(known->second);
        } else if (text[i] == 'x' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
                   HexDigit(text[i + 2]) >= 0) {
          word.push_back(static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2])));
          i += 2;
        } else {
          error = std::string("an escape systemd rejects: \\") + text[i];
          return std::nullopt;
        }
      } else {
        word.push_back(c);
      }
    }
    if (quote != 0) {
      error = "a quote is not closed";
      return std::nullopt;
    }
    if (words.empty() || word != ";") {
      words.push_back(word);
    } else {
      error = "more than one command";
      return std::nullopt;
    }
  }
  if (words.empty()) {
    error = "no command";
    return std::nullopt;
  }
  // 3. The special characters before the executable's path.
  SystemdCommand command;
  std::string& first = words[0];
  const size_t path_start = first.find_first_not_of("-@:+!");
  command.prefixes = first.substr(0, path_start);
  first.erase(0, path_start);
  command.path = words[0];
  if (command.prefixes.find('@') != std::string::npos) words.erase(words.begin());
  command.argv = words;
  // 4. "$" substitution, at run time, in the arguments only, unless ":".
  if (command.prefixes.find(':') == std::string::npos) {
    for (std::string& word : command.argv) {
      std::string replaced;
      for (size_t at = 0; at < word.size(); ++at) {
        if (word[at] != '$') {
          replaced.push_back(word[at]);
        } else if (at + 1 < word.size() && word[at + 1] == '$') {
          replaced.push_back('$');
          ++at;
        } else {
          error = "a variable would be substituted in: " + word;
          return std::nullopt;
        }
      }
      word = replaced;
    }
  }
  return command;
}

// The program a systemd command starts: its path, or the path handed to
// `/bin/sh -c 'exec "$1"'`, the form used for paths systemd refuses.
std::optional<std::string> ProgramStartedBy(const SystemdCommand& command, std::string& error) {
  if (command.path == "/bin/sh") {
    if (command.argv.size() == 5 && command.argv[1] == "-c" && command.argv[2] == "exec \"$1\"") {
      return command.argv[4];
    }
    error = "a /bin/sh command of another form";
    return std::nullopt;
  }
  if (command.argv.size() != 1 || command.argv[0] != command.path) {
    error = "arguments besides the program";
    return std::nullopt;
  }
  return command.path;
}

// The arguments of a desktop entry's Exec= (Desktop Entry Specification,
// "Possible value types" and "The Exec key").
std::optional<std::vector<std::string>> ParseDesktopExec(std::string_view value,
                                                         std::string& error) {
  // 1. The value is a string: \s \n \t \r \\ are its escapes.
  std::string text;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      text.push_back(value[i]);
      continue;
    }
    if (++i == value.size()) {
      error = "a backslash ends the value";
      return std::nullopt;
    }
    static const std::map<char, char> kEscapes = {
        {'s', ' '}, {'n', '\n'}, {'t', '\t'}, {'r', '\r'}, {'\\', '\\'}};
    const auto known = kEscapes.find(value[i]);
    if (known == kEscapes.end()) {
      error = std::string("an escape a string value does not have: \\") + value[i];
      return std::nullopt;
    }
    text.push_back(known->second);
  }
  // 2. Field codes: "%%" is "%"; any other would be expanded.
  std::string command;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      command.push_back(text[i]);
    } else if (i + 1 < text.size() && text[i + 1] == '%') {
      command.push_back('%');
      ++i;
    } else {
      error = "a field code would be expanded: " + text.substr(i, 2);
      return std::nullopt;
    }
  }
  // 3. Arguments: separated by spaces; a reserved character only inside
  // double quotes, where ", `, $ and \ take a backslash.
  const std::string reserved = "\t\n\"'\\><~|&;$*?#()`";
  std::vector<std::string> arguments;
  size_t i = 0;
  while (true) {
    while (i < command.size() && command[i] == ' ') ++i;
    if (i == command.size()) break;
    std::string argument;
    if (command[i] == '"') {
      for (++i;; ++i) {
        if (i == command.size()) {
          error = "a quote is not closed";
          return std::nullopt;
        }
        const char c = command[i];
        if (c == '"') break;
        if (c == '`' || c == '$') {
          error = std::string("an unescaped ") + c + " inside quotes";
          return std::nullopt;
        }
        if (c == '\\') {
          if (i + 1 == command.size() ||
              std::string("\"`$\\").find(command[i + 1]) == std::string::npos) {
            error = "a backslash that escapes nothing inside quotes";
            return std::nullopt;
          }
          ++i;
        }
        argument.push_back(command[i]);
      }
      ++i;
      if (i < command.size() && command[i] != ' ') {
        error = "an argument goes on after its closing quote";
        return std::nullopt;
      }
    } else {
      for (; i < command.size() && command[i] != ' '; ++i) {
        if (reserved.find(command[i]) != std::string::npos) {
          error = std::string("a reserved character outside quotes: ") + command[i];
          return std::nullopt;
        }
        argument.push_back(command[i]);
      }
    }
    arguments.push_back(argument);
  }
  return arguments;
}

// ---------------------------------------------------------------------------
// The install.

// A folder of the install rules, full, for this prefix (a temporary one, to
// which none of GNUInstallDirs' special cases apply).
fs::path FullFolder(const fs::path& prefix, const std::string& folder) {
  const fs::path path(folder);
  return (path.is_absolute() ? path : prefix / path).lexically_normal();
}

// A file's mode bits in octal ("755"), or "missing".
std::string ModeOf(const fs::path& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return "missing";
  char text[8];
  std::snprintf(text, sizeof text, "%o", static_cast<unsigned>(info.st_mode & 07777));
  return text;
}

// `root` and every folder under it, each with its mode.
std::map<fs::path, std::string> FolderModes(const fs::path& root) {
  std::map<fs::path, std::string> modes = {{root, ModeOf(root)}};
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    if (item.is_directory() && !item.is_symlink()) modes[item.path()] = ModeOf(item.path());
  }
  return modes;
}

// Whether `path` is `folder` or lies under it.
bool IsUnder(const fs::path& path, const fs::path& folder) {
  return std::mismatch(folder.begin(), folder.end(), path.begin(), path.end()).first ==
         folder.end();
}

// Makes `folder` and the missing folders above it, each 0755 whatever this
// process's umask, for the other user who reads through them.
void MakeOpenFolders(const fs::path& folder) {
  if (fs::exists(folder)) return;
  MakeOpenFolders(folder.parent_path());
  fs::create_directory(folder);
  fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

// The prefixes tried. Both hold a space and "%" ("%h" would be the home
// folder to systemd, "% " no specifier at all), "$" and "${...}"; the
// second holds the quotes and the backslash as well, which systemd refuses in
// an executable's path.
struct Variant {
  const char* name;
  const char* prefix;
};
void PrintTo(const Variant& variant, std::ostream* out) { *out << variant.name; }
const Variant kVariants[] = {
    {"Specials", "Wendral 100% %h $HOME ${USER} `date` #1 (a) é"},
    {"QuotesAndBackslash", "Wendral 100% %h $HOME \"quoted\" it's back\\slash"},
};

class InstallTest : public ::testing::TestWithParam<Variant> {
 protected:
  void SetUp() override {
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    work_ =
        (fs::temp_directory_path() / ("wendral-install-" + std::to_string(getpid()) + "-" + name))
            .lexically_normal();
    fs::remove_all(work_);
    MakeOpenFolders(work_ / "home" / ".config");
    fs::create_directories(work_ / "runtime");
    fs::permissions(work_ / "runtime", fs::perms::owner_all);
    prefix_ = work_ / GetParam().prefix;
    destdir_ = work_ / "stage";

    program_ = FullFolder(prefix_, WENDRAL_INSTALL_DAEMON_DIR) / "Wendral Daemon.app" / "Contents" /
               "MacOS" / "Wendral Daemon";
    info_plist_ = program_.parent_path().parent_path() / "Info.plist";
    unit_ = FullFolder(prefix_, WENDRAL_INSTALL_SYSTEMD_USER_UNIT_DIR) / "wendral-daemon.service";
    entry_ = FullFolder(prefix_, WENDRAL_INSTALL_AUTOSTART_DIR) / "wendral-daemon.desktop";

    Install(destdir_);
  }

  void TearDown() override { fs::remove_all(work_); }

  // `cmake --install` of this build with DESTDIR=`destdir`, under umask 077.
  // Notes the modes of the folders that are there before.
  void Install(const fs::path& destdir) {
    // CMake takes a backslash in a folder that it creates for a separator,
    // so folders whose path holds one have to be there already.
    if (prefix_.string().find('\\') != std::string::npos) {
      for (const fs::path& file : {program_, info_plist_, unit_, entry_}) {
        MakeOpenFolders(Staged(file, destdir).parent_path());
      }
    }
    folders_before_ = FolderModes(work_);

    const mode_t umask_before = umask(077);
    const Outcome install = RunProgram(
        {WENDRAL_CMAKE_COMMAND, "--install", WENDRAL_BUILD_DIR, "--prefix", prefix_.string(),
         "--component", "daemon"},
        {"PATH=/usr/bin:/bin", "HOME=" + (work_ / "home").string(), "DESTDIR=" + destdir.string()});
    umask(umask_before);
    ASSERT_TRUE(install.finished && install.status == 0)
        << "cmake --install: " << Describe(install);
  }

  // After Install(destdir): the folders it made are 0755 and the others keep
  // their mode; its files are 0644, the program 0755.
  void ExpectOpenModes(const fs::path& destdir) const {
    // Copying a file into a folder whose path holds a backslash, CMake also
    // makes (empty, with the umask's mode) the folders of that path read with
    // "/" for "\\", which are no part of the install.
    const fs::path staged = Staged(prefix_, destdir);
    std::string slashed = staged.string();
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    const auto cmakes_stray = [&](const fs::path& folder) {
      return (IsUnder(folder, slashed) || IsUnder(slashed, folder)) && !IsUnder(folder, staged) &&
             !IsUnder(staged, folder);
    };
    for (const auto& [folder, mode] : FolderModes(work_)) {
      if (cmakes_stray(folder)) continue;
      const auto before = folders_before_.find(folder);
      if (before == folders_before_.end()) {
        EXPECT_EQ(mode, "755") << folder << ", made by the install";
      } else {
        EXPECT_EQ(mode, before->second) << folder << ", there before the install";
      }
    }
    for (const fs::path& file : {program_, info_plist_, unit_, entry_}) {
      EXPECT_EQ(ModeOf(Staged(file, destdir)), file == program_ ? "755" : "644") << file;
    }
  }

  // Where a file of the install lies while it is staged in DESTDIR.
  fs::path Staged(const fs::path& file) const { return Staged(file, destdir_); }
  static fs::path Staged(const fs::path& file, const fs::path& destdir) {
    return fs::path(destdir.string() + file.string());
  }

  bool InPrefix(const fs::path& file) const {
    return std::mismatch(prefix_.begin(), prefix_.end(), file.begin(), file.end()).first ==
           prefix_.end();
  }

  // Moves the staged prefix to its place, as unpacking a package would. A
  // file of an absolute install folder stays staged.
  void Deploy() {
    if (!InPrefix(program_)) {
      GTEST_SKIP() << "WENDRAL_INSTALL_DAEMON_DIR is absolute (" << program_
                   << "): the checks of the deployed files need the program in the prefix";
    }
    fs::create_directories(prefix_.parent_path());
    fs::rename(Staged(prefix_), prefix_);
  }

  // Where a file is after Deploy().
  fs::path Placed(const fs::path& file) const { return InPrefix(file) ? file : Staged(file); }

  fs::path work_;
  fs::path prefix_;
  fs::path destdir_;
  fs::path program_;
  fs::path info_plist_;
  fs::path unit_;
  fs::path entry_;
  std::map<fs::path, std::string> folders_before_;
};

TEST_P(InstallTest, InstallsTheRealDaemonsBundleTheUnitAndTheEntryAndNothingElse) {
  std::set<fs::path> installed;
  for (const auto& item : fs::recursive_directory_iterator(destdir_)) {
    if (!item.is_directory()) installed.insert(item.path());
  }
  const std::set<fs::path> expected = {Staged(program_), Staged(info_plist_), Staged(unit_),
                                       Staged(entry_)};
  EXPECT_EQ(installed, expected);
  EXPECT_FALSE(fs::exists(prefix_)) << "an install with DESTDIR wrote outside DESTDIR";

  // The bundle exactly as the build makes it, the real daemon's (the
  // end-to-end tests' daemon is built by the same function).
  EXPECT_EQ(access(Staged(program_).c_str(), X_OK), 0);
  EXPECT_TRUE(ReadFile(Staged(program_)) == ReadFile(WENDRAL_BUILT_PROGRAM))
      << "the installed program differs from " << WENDRAL_BUILT_PROGRAM;
  EXPECT_EQ(ReadFile(Staged(info_plist_)), ReadFile(WENDRAL_BUILT_INFO_PLIST));
  EXPECT_EQ(ReadFile(Staged(info_plist_)).find("EndToEndTest"), std::string::npos);

  // The manifest names the files where they are meant to be, without DESTDIR.
  std::set<fs::path> listed;
  std::istringstream manifest(
      ReadFile(fs::path(WENDRAL_BUILD_DIR) / "install_manifest_daemon.txt"));
  for (std::string line; std::getline(manifest, line);) listed.insert(line);
  EXPECT_EQ(listed, (std::set<fs::path>{program_, info_plist_, unit_, entry_}));
}

TEST_P(InstallTest, TheUnitStartsTheInstalledProgramAndLeavesWhatItLaunched) {
  const std::string unit = ReadFile(Staged(unit_));
  ASSERT_FALSE(unit.empty()) << Staged(unit_);
  EXPECT_EQ(unit.find(destdir_.string()), std::string::npos) << "DESTDIR leaked into the unit";

  const std::optional<std::string> exec_start = ValueOf(unit, "Service", "ExecStart");
  ASSERT_TRUE(exec_start);
  std::string error;
  const std::optional<SystemdCommand> command = ParseExecStart(*exec_start, error);
  ASSERT_TRUE(command) << error << "\nExecStart=" << *exec_start;
  const std::optional<std::string> program = ProgramStartedBy(*command, error);
  ASSERT_TRUE(program) << error << "\nExecStart=" << *exec_start;
  EXPECT_EQ(*program, program_.string()) << "ExecStart=" << *exec_start;

  // Stopping the unit ends the daemon, never the main application it
  // launched; a clean exit (the main application is gone) is not restarted.
  EXPECT_EQ(ValueOf(unit, "Service", "KillMode"), "process");
  EXPECT_EQ(ValueOf(unit, "Service", "Restart"), "on-failure");
  EXPECT_EQ(ValueOf(unit, "Unit", "PartOf"), "graphical-session.target");
  EXPECT_EQ(ValueOf(unit, "Unit", "After"), "graphical-session.target");
  EXPECT_EQ(ValueOf(unit, "Install", "WantedBy"), "graphical-session.target");
}

TEST_P(InstallTest, SystemdAcceptsTheUnit) {
  const std::optional<fs::path> analyze = FindProgram("systemd-analyze");
  if (!analyze) GTEST_SKIP() << "no systemd-analyze here (Debian package systemd)";
  Deploy();
  if (IsSkipped()) return;
  // Without a running systemd, verify needs a runtime folder to set up its
  // manager; it checks the unit's syntax, its dependencies and that the
  // program it executes is there.
  const Outcome verify = RunProgram({analyze->string(), "verify", "--user", Placed(unit_).string()},
                                    {"PATH=/usr/bin:/bin", "HOME=" + (work_ / "home").string(),
                                     "XDG_RUNTIME_DIR=" + (work_ / "runtime").string()});
  EXPECT_TRUE(verify.finished && verify.status == 0) << Describe(verify);
  // It warns of an unknown key or a value it cannot parse, yet succeeds.
  EXPECT_EQ((verify.out + verify.err).find("wendral-daemon.service"), std::string::npos)
      << Describe(verify);
}

TEST_P(InstallTest, TheAutostartEntryStartsTheInstalledProgram) {
  const std::string entry = ReadFile(Staged(entry_));
  ASSERT_FALSE(entry.empty()) << Staged(entry_);
  EXPECT_EQ(entry.find(destdir_.string()), std::string::npos) << "DESTDIR leaked into the entry";

  const std::optional<std::string> exec = ValueOf(entry, "Desktop Entry", "Exec");
  ASSERT_TRUE(exec);
  std::string error;
  const std::optional<std::vector<std::string>> arguments = ParseDesktopExec(*exec, error);
  ASSERT_TRUE(arguments) << error << "\nExec=" << *exec;
  EXPECT_EQ(*arguments, std::vector<std::string>{program_.string()}) << "Exec=" << *exec;

  EXPECT_EQ(ValueOf(entry, "Desktop Entry", "Type"), "Application");
  EXPECT_TRUE(ValueOf(entry, "Desktop Entry", "Name"));
  EXPECT_EQ(ValueOf(entry, "Desktop Entry", "NoDisplay"), "true");
  // Where the session's systemd runs autostart entries, the unit does it.
  EXPECT_EQ(ValueOf(entry, "Desktop Entry", "X-systemd-skip"), "true");
}

TEST_P(InstallTest, DesktopFileValidateAcceptsTheEntry) {
  const std::optional<fs::path> validate = FindProgram("desktop-file-validate");
  ASSERT_TRUE(validate) << "no desktop-file-validate: install the Debian package "
                           "desktop-file-utils (bash scripts/setup.sh test does)";
  const Outcome check =
      RunProgram({validate->string(), Staged(entry_).string()}, {"PATH=/usr/bin:/bin"});
  EXPECT_TRUE(check.finished && check.status == 0) << Describe(check);
  EXPECT_EQ(check.out + check.err, "") << Describe(check);
}

TEST_P(InstallTest, TheInstalledProgramRunsFromItsPlace) {
  Deploy();
  if (IsSkipped()) return;
  // Version 2 preferences, and no main application anywhere: the daemon
  // looks, says so and quits with status 0.
  const fs::path home = work_ / "home";
  std::ofstream(home / ".config" / (WENDRAL_MAIN_APP_BUNDLE_ID ".xml"))
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<preferences>\n<settings>\n"
         "<kRequiredDaemonConfigVersion>2</kRequiredDaemonConfigVersion>\n"
         "<mAutoLaunchWDL>true</mAutoLaunchWDL>\n"
         "<LastApplicationLocation></LastApplicationLocation>\n"
         "<new-alarms></new-alarms>\n</settings>\n</preferences>\n";
  // Out of sight of a daemon of the user's own install, which holds the
  // same one-per-user lock.
  const Outcome run =
      RunProgram({program_.string()}, {"HOME=" + home.string(), "PATH=/usr/bin:/bin", "TZ=UTC0"},
                 std::chrono::seconds(60), "/dev/null", false, true);
  if (run.status == kNoNetworkOfItsOwn) GTEST_SKIP() << run.err;
  EXPECT_TRUE(run.finished && run.status == 0) << Describe(run);
  EXPECT_NE(run.err.find(kQuit), std::string::npos) << Describe(run);
}

TEST_P(InstallTest, UnderAStrictUmaskEveryFolderItMakesIsOpenAndEveryFileReadable) {
  ExpectOpenModes(destdir_);
}

TEST_P(InstallTest, FoldersThatWereThereKeepTheirMode) {
  if (!InPrefix(unit_)) GTEST_SKIP() << "the unit's folder is not in the prefix: " << unit_;
  // Another package's folder, open to its group alone, in a prefix that
  // others may pass through but not list.
  const fs::path again = work_ / "stage-again";
  const fs::path shared = Staged(prefix_ / *unit_.lexically_relative(prefix_).begin(), again);
  MakeOpenFolders(shared);
  fs::permissions(shared, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  fs::permissions(Staged(prefix_, again),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  ASSERT_NO_FATAL_FAILURE(Install(again));
  EXPECT_EQ(folders_before_.at(shared), "750");
  ExpectOpenModes(again);
}

TEST_P(InstallTest, AnotherUserFindsTheUnitAndTheEntryAndStartsTheInstalledDaemon) {
  Deploy();
  if (IsSkipped()) return;
  const auto listed_and_read = [](const fs::path& file) {
    std::error_code error;
    for (fs::directory_iterator item(file.parent_path(), error), end; !error && item != end;
         item.increment(error)) {
      if (item->path() == file) return !ReadFile(file).empty();
    }
    return false;
  };
  EXPECT_EQ(testing::RunUnprivileged([&] {
              return listed_and_read(Placed(unit_)) && listed_and_read(Placed(entry_)) &&
                     listed_and_read(Placed(info_plist_));
            }),
            testing::Unprivileged::kPassed)
      << "another user cannot list or read the unit, the entry or the bundle";

  // Version 2 preferences, and no main application anywhere: the daemon
  // looks, says so and quits with status 0.
  const fs::path preferences = work_ / "home" / ".config" / (WENDRAL_MAIN_APP_BUNDLE_ID ".xml");
  std::ofstream(preferences)
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<preferences>\n<settings>\n"
         "<kRequiredDaemonConfigVersion>2</kRequiredDaemonConfigVersion>\n"
         "<mAutoLaunchWDL>true</mAutoLaunchWDL>\n"
         "<LastApplicationLocation></LastApplicationLocation>\n"
         "<new-alarms></new-alarms>\n</settings>\n</preferences>\n";
  fs::permissions(preferences, fs::perms::owner_read | fs::perms::owner_write |
                                   fs::perms::group_read | fs::perms::others_read);
  // In a network namespace of its own, out of sight of a daemon that runs
  // on this machine and holds the same one-per-user lock.
  const Outcome run = RunProgram(
      {program_.string()}, {"HOME=" + (work_ / "home").string(), "PATH=/usr/bin:/bin", "TZ=UTC0"},
      std::chrono::seconds(60), "/dev/null", true, true);
  if (run.status == kNoNetworkOfItsOwn) GTEST_SKIP() << run.err;
  EXPECT_TRUE(run.finished && run.status == 0) << Describe(run);
  EXPECT_NE(run.err.find(kQuit), std::string::npos) << Describe(run);
}

INSTANTIATE_TEST_SUITE_P(Prefixes, InstallTest, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant>& variant) {
                           return std::string(variant.param.name);
                         });

// Installs that CMake would send elsewhere are refused before they make any
// folder: one that has to make a folder whose path holds a backslash (CMake
// takes it for a separator), and one whose DESTDIR begins with "~" (CMake
// takes it for the home folder).
TEST(InstallRefused, WhereCMakeWouldMakeOtherFoldersThanItIsGiven) {
  const fs::path work =
      fs::temp_directory_path() / ("wendral-install-refused-" + std::to_string(getpid()));
  const struct {
    std::string prefix;
    std::string destdir;
    std::string error;
  } kCases[] = {
      {(work / "back\\slash" / "prefix").string(), (work / "stage").string(), "backslash"},
      {(work / "prefix").string(), "~nobody/stage", "DESTDIR begins with \"~\""},
  };
  for (const auto& refused : kCases) {
    SCOPED_TRACE(refused.prefix + " with DESTDIR " + refused.destdir);
    fs::remove_all(work);
    fs::create_directories(work);
    const Outcome install =
        RunProgram({WENDRAL_CMAKE_COMMAND, "--install", WENDRAL_BUILD_DIR, "--prefix",
                    refused.prefix, "--component", "daemon"},
                   {"PATH=/usr/bin:/bin", "HOME=" + work.string(), "DESTDIR=" + refused.destdir});
    EXPECT_TRUE(install.finished && install.status != 0) << Describe(install);
    EXPECT_NE(install.err.find(refused.error), std::string::npos) << Describe(install);
    EXPECT_FALSE(fs::exists(work / "stage")) << "the refused install made folders";
  }
  fs::remove_all(work);
}

// A DESTDIR of "~/…" is in the home folder, as CMake takes it, and the
// folders made there are open like any others.
TEST(InstallIntoTheHome, ADestdirThatBeginsWithTildeIsInTheHomeFolder) {
  const fs::path work =
      fs::temp_directory_path() / ("wendral-install-home-" + std::to_string(getpid()));
  fs::remove_all(work);
  fs::create_directories(work);
  const mode_t umask_before = umask(077);
  const Outcome install =
      RunProgram({WENDRAL_CMAKE_COMMAND, "--install", WENDRAL_BUILD_DIR, "--prefix",
                  "/opt/wendral-test", "--component", "daemon"},
                 {"PATH=/usr/bin:/bin", "HOME=" + work.string(), "DESTDIR=~/stage"});
  umask(umask_before);
  EXPECT_TRUE(install.finished && install.status == 0) << Describe(install);
  const fs::path program = work / "stage/opt/wendral-test" / WENDRAL_INSTALL_DAEMON_DIR /
                           "Wendral Daemon.app/Contents/MacOS/Wendral Daemon";
  EXPECT_TRUE(fs::is_regular_file(program)) << program;
  for (fs::path folder = program.parent_path(); folder != work; folder = folder.parent_path()) {
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0) << folder;
    EXPECT_EQ(info.st_mode & 07777, 0755u) << folder;
  }
  fs::remove_all(work);
}

// ---------------------------------------------------------------------------
// Installs from an ordinary user's build, and the README's uninstall lines.

// Every file and folder under `root`, relative to it; a folder ends in "/".
std::set<std::string> Tree(const fs::path& root) {
  std::set<std::string> tree;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    std::string entry = item.path().lexically_relative(root).string();
    if (item.is_directory() && !item.is_symlink()) entry += '/';
    tree.insert(entry);
  }
  return tree;
}

// `tree` with `files` added, and every folder that holds them.
std::set<std::string> With(std::set<std::string> tree, const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    tree.insert(file);
    for (size_t slash = file.find('/'); slash != std::string::npos;
         slash = file.find('/', slash + 1)) {
      tree.insert(file.substr(0, slash + 1));
    }
  }
  return tree;
}

// Makes the folders (ending in "/") and files of `entries` under `root`.
void MakeTree(const fs::path& root, const std::vector<std::string>& entries) {
  fs::create_directories(root);
  for (const std::string& entry : entries) {
    if (entry.back() == '/') {
      fs::create_directories(root / entry);
    } else {
      fs::create_directories((root / entry).parent_path());
      std::ofstream(root / entry) << "another program's\n";
    }
  }
}

// Hands everything under `root` to User() when the tests run as root.
void GiveToUser(const fs::path& root) {
  if (geteuid() != 0) return;
  ASSERT_EQ(lchown(root.c_str(), User(), User()), 0) << root;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    ASSERT_EQ(lchown(item.path().c_str(), User(), User()), 0) << item.path();
  }
}

// What under `root` the user does not own.
std::vector<std::string> NotOwnedByUser(const fs::path& root) {
  std::vector<std::string> found;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    struct stat info {};
    if (lstat(item.path().c_str(), &info) != 0 || info.st_uid != User()) {
      found.push_back(item.path().string());
    }
  }
  return found;
}

// The lines of the README's code block that comes right after the line
// `heading`, without their indentation; empty when there is none.
std::string ReadmeBlock(const std::string& heading) {
  std::istringstream lines(ReadFile(fs::path(WENDRAL_SOURCE_DIR) / "README.md"));
  const std::string code_indent(heading.find_first_not_of(' ') + 4, ' ');
  std::string block;
  bool found = false;
  for (std::string line; std::getline(lines, line);) {
    if (!found) {
      found = line == heading;
    } else if (line.rfind(code_indent, 0) == 0) {
      block += line.substr(code_indent.size()) + '\n';
    } else if (!line.empty()) {
      break;
    }
  }
  return block;
}

// `text` with every path that begins with the folder `from` (at the start of
// a word or after a quote) moved under `to`.
std::string MovePaths(const std::string& text, const std::string& from, const std::string& to) {
  std::string moved;
  for (size_t i = 0; i < text.size();) {
    const bool word_start =
        i == 0 || std::string_view(" \t\n\"'").find(text[i - 1]) != std::string_view::npos;
    if (word_start && text.compare(i, from.size() + 1, from + "/") == 0) {
      moved += to;
      i += from.size();
    } else {
      moved += text[i++];
    }
  }
  return moved;
}

// Whether `lines` would still touch the machine's own /usr or /etc.
bool NamesSystemFolders(const std::string& lines) {
  return MovePaths(lines, "/usr", "") != lines || MovePaths(lines, "/etc", "") != lines;
}

// The files an install with the default folders puts under its prefix.
const std::vector<std::string> kInstalled = {
    "lib/wendral/Wendral Daemon.app/Contents/MacOS/Wendral Daemon",
    "lib/wendral/Wendral Daemon.app/Contents/Info.plist",
    "share/systemd/user/wendral-daemon.service",
    "etc/xdg/autostart/wendral-daemon.desktop",
};

std::vector<std::string> Under(const std::string& folder, const std::vector<std::string>& files) {
  std::vector<std::string> moved;
  for (const std::string& file : files) moved.push_back(folder + file);
  return moved;
}

constexpr char kSystemctlCalls[] =
    "--user disable --now wendral-daemon.service\n"
    "--user daemon-reload\n";

// One daemon-only build, configured and built by the user with the default
// install folders, shared by the cases (ctest runs them as one test).
class InstallFromAUsersBuild : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    work_ = (fs::temp_directory_path() / ("wendral-install-build-" + std::to_string(getpid())))
                .lexically_normal();
    fs::remove_all(work_);
    // `systemctl --user` needs a user manager, which is not there: a stand-in
    // notes its arguments. `sudo` is not needed by root.
    fs::create_directories(work_ / "bin");
    WriteScript(work_ / "bin" / "systemctl",
                "#!/bin/sh\necho \"$*\" >>\"$WENDRAL_SYSTEMCTL_LOG\"\n");
    WriteScript(work_ / "bin" / "sudo", "#!/bin/sh\nexec \"$@\"\n");
    // The sources are copied, so that the user can read them wherever the
    // checkout lies.
    const fs::path source = work_ / "source";
    fs::create_directories(source);
    for (const char* part : {"CMakeLists.txt", "platform", "alarm_model", "daemon"}) {
      fs::copy(fs::path(WENDRAL_SOURCE_DIR) / part, source / part, fs::copy_options::recursive);
    }
    fs::create_directories(Build());
    fs::create_directories(work_ / "calls");
    for (const fs::path& mine : {source, Build(), work_ / "calls"}) GiveToUser(mine);

    const std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "HOME=" + Build().string()};
    const Outcome configure =
        RunProgram({WENDRAL_CMAKE_COMMAND, "-S", source.string(), "-B", Build().string(), "-G",
                    WENDRAL_CMAKE_GENERATOR, "-DCMAKE_MAKE_PROGRAM=" WENDRAL_MAKE_PROGRAM,
                    "-DBUILD_TESTING=OFF", "-DWENDRAL_BENCHMARKS=OFF"},
                   environment, std::chrono::seconds(300), "/dev/null", true);
    if (!configure.finished || configure.status != 0) {
      build_error_ = "configure: " + Describe(configure);
      return;
    }
    const Outcome build = RunProgram({WENDRAL_CMAKE_COMMAND, "--build", Build().string(),
                                      "--target", "wendral_daemon", "--parallel", "4"},
                                     environment, std::chrono::seconds(600), "/dev/null", true);
    if (!build.finished || build.status != 0) build_error_ = "build: " + Describe(build);
  }

  static void TearDownTestSuite() { fs::remove_all(work_); }

  void SetUp() override { ASSERT_EQ(build_error_, "") << "the user's build failed"; }

  static fs::path Build() { return work_ / "build"; }

  static void WriteScript(const fs::path& path, const std::string& text) {
    std::ofstream(path) << text;
    fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
  }

  // `cmake --install` of the build with `arguments`, as root or as the user.
  static Outcome Install(const std::vector<std::string>& arguments, bool as_user,
                         const std::string& destdir = "") {
    std::vector<std::string> argv = {WENDRAL_CMAKE_COMMAND, "--install", Build().string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "HOME=" + Build().string()};
    if (!destdir.empty()) environment.push_back("DESTDIR=" + destdir);
    return RunProgram(argv, environment, std::chrono::seconds(120), "/dev/null", as_user);
  }

  // Runs README lines with `home` as the home folder; `systemctl_calls_`
  // gets what they asked of systemctl.
  Outcome RunLines(const std::string& lines, const fs::path& home, bool as_user) {
    const fs::path log = work_ / "calls" / ("systemctl-" + std::to_string(++runs_));
    const Outcome run =
        RunProgram({"/bin/sh", "-ec", lines},
                   {"PATH=" + (work_ / "bin").string() + ":/usr/bin:/bin", "HOME=" + home.string(),
                    "WENDRAL_SYSTEMCTL_LOG=" + log.string()},
                   std::chrono::seconds(60), "/dev/null", as_user);
    systemctl_calls_ = ReadFile(log);
    return run;
  }

  static inline fs::path work_;
  static inline std::string build_error_;
  int runs_ = 0;
  std::string systemctl_calls_;
};

// Root installs from the user's build (`sudo cmake --install`), then the user
// installs from it into ~/.local; each uninstalls with the README's lines.
TEST_F(InstallFromAUsersBuild, RootAndTheUserInstallAndEachUninstallsWithTheReadmesLines) {
  if (geteuid() != 0) GTEST_SKIP() << "the install for every user needs the tests to run as root";
  // /usr/local as Debian has it, with another package's user unit; a home
  // with the usual folders and other programs' entries.
  const fs::path system = work_ / "usr-local";
  MakeTree(system, {"lib/", "etc/", "share/systemd/user/other.service"});
  const fs::path home = work_ / "home";
  MakeTree(home, {".config/autostart/other.desktop", ".local/lib/",
                  ".local/share/applications/other.desktop"});
  GiveToUser(home);
  const std::set<std::string> system_before = Tree(system);
  const std::set<std::string> home_before = Tree(home);
  const std::vector<std::vector<std::string>> kinds = {{}, {"--component", "daemon"}};

  for (std::vector<std::string> arguments : kinds) {
    arguments.insert(arguments.end(), {"--prefix", system.string()});
    const Outcome install = Install(arguments, false);
    ASSERT_TRUE(install.finished && install.status == 0) << "as root: " << Describe(install);
  }
  const std::set<std::string> system_installed = With(system_before, kInstalled);
  EXPECT_EQ(Tree(system), system_installed);
  EXPECT_EQ(NotOwnedByUser(Build()), std::vector<std::string>{})
      << "the install as root left files the user does not own in the user's build";

  for (std::vector<std::string> arguments : kinds) {
    arguments.insert(arguments.end(), {"--prefix", (home / ".local").string()});
    const Outcome install = Install(arguments, true);
    ASSERT_TRUE(install.finished && install.status == 0) << "as the user: " << Describe(install);
  }
  const std::string copy =
      ReadmeBlock("- prefix `~/.local`: copy the entry to your own autostart folder:");
  ASSERT_NE(copy, "");
  const Outcome copied = RunLines(copy, home, true);
  ASSERT_TRUE(copied.finished && copied.status == 0) << copy << Describe(copied);
  std::vector<std::string> in_home = Under(".local/", kInstalled);
  in_home.push_back(".config/autostart/wendral-daemon.desktop");
  EXPECT_EQ(Tree(home), With(home_before, in_home));
  EXPECT_EQ(Tree(system), system_installed);

  const std::string user_lines = ReadmeBlock("For the prefix `~/.local`:");
  ASSERT_NE(user_lines, "");
  ASSERT_FALSE(NamesSystemFolders(user_lines)) << user_lines;
  const Outcome user_uninstall = RunLines(user_lines, home, true);
  EXPECT_TRUE(user_uninstall.finished && user_uninstall.status == 0)
      << user_lines << Describe(user_uninstall);
  EXPECT_EQ(systemctl_calls_, kSystemctlCalls);
  EXPECT_EQ(Tree(home), home_before);
  EXPECT_EQ(Tree(system), system_installed);

  const std::string root_lines =
      MovePaths(ReadmeBlock("For the prefix `/usr/local`:"), "/usr/local", system.string());
  ASSERT_NE(root_lines, "");
  ASSERT_FALSE(NamesSystemFolders(root_lines)) << root_lines;
  const Outcome root_uninstall = RunLines(root_lines, work_ / "root-home", false);
  EXPECT_TRUE(root_uninstall.finished && root_uninstall.status == 0)
      << root_lines << Describe(root_uninstall);
  EXPECT_EQ(systemctl_calls_, kSystemctlCalls);
  EXPECT_EQ(Tree(system), system_before);
}

// With the prefix /usr, the autostart entry goes to /etc/xdg/autostart.
// Staged with DESTDIR, in a root laid out as Debian's with another package's
// entry there.
TEST_F(InstallFromAUsersBuild, TheReadmesLinesUninstallAnInstallIntoUsr) {
  const fs::path root = work_ / "usr-root";
  MakeTree(root, {"usr/lib/", "usr/share/", "etc/xdg/autostart/other.desktop"});
  const std::set<std::string> before = Tree(root);
  const Outcome install = Install({"--prefix", "/usr"}, false, root.string());
  ASSERT_TRUE(install.finished && install.status == 0) << Describe(install);
  EXPECT_EQ(Tree(root), With(before, {"usr/lib/wendral/Wendral Daemon.app/Contents/MacOS/"
                                      "Wendral Daemon",
                                      "usr/lib/wendral/Wendral Daemon.app/Contents/Info.plist",
                                      "usr/share/systemd/user/wendral-daemon.service",
                                      "etc/xdg/autostart/wendral-daemon.desktop"}));

  std::string lines = ReadmeBlock("For the prefix `/usr`:");
  ASSERT_NE(lines, "");
  lines =
      MovePaths(MovePaths(lines, "/usr", (root / "usr").string()), "/etc", (root / "etc").string());
  ASSERT_FALSE(NamesSystemFolders(lines)) << lines;
  const Outcome uninstall = RunLines(lines, work_ / "root-home", false);
  EXPECT_TRUE(uninstall.finished && uninstall.status == 0) << lines << Describe(uninstall);
  EXPECT_EQ(systemctl_calls_, kSystemctlCalls);
  EXPECT_EQ(Tree(root), before);
}

}  // namespace
}  // namespace wendral
