/*
 * Tests for platform::DetachedLauncher that start small shell scripts through Launch and check,
 * from what each script records, what was started and in what state. Every script finds its marker
 * path in WENDRAL_MARKER, which the fixture sets for the whole test, and writes to a .tmp file
 * that it then renames, so a marker that exists is already complete. The recorder and the lister
 * then wait for a .release file, for about 20 seconds at most, so a test can inspect a program
 * that is still running; Release ends that wait. Launch reports success as an empty string and
 * failure as a non-empty one.
 */
#include "platform/detached_launcher.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/bundles.h"
#include "tests/support/plist_files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/test_platform.h"

namespace wendral::testing {
namespace {

namespace fs = std::filesystem;

// Our own children that have ended but were not reaped.
int ZombieChildren() {
  // Each entry of /proc whose stat text holds a ')' is checked. The fields after the command name
  // are the state and the parent pid, so for example ") Z 4242" counts as one zombie when 4242 is
  // this process.
  int zombies = 0;
  DIR* proc = opendir("/proc");
  while (const dirent* entry = readdir(proc)) {
    const std::string stat = ReadFile(fs::path("/proc") / entry->d_name / "stat");
    // The last ')' is used because the command name inside the parentheses may itself contain ')'.
    const size_t paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream fields(stat.substr(paren + 1));
    char state = 0;
    pid_t parent = 0;
    fields >> state >> parent;
    if (parent == getpid() && state == 'Z') ++zombies;
  }
  closedir(proc);
  return zombies;
}

// The program records what it was started with, then waits until the test
// lets it go (or gives up), so that the test can see that Launch did not
// wait for it.
constexpr char kRecorder[] = R"(#!/bin/sh
stdio=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)
{
  echo "$0"
  echo "$#"
  echo "$$"
  cut -d')' -f2- /proc/$$/stat
  echo "$stdio"
  pwd
} > "$WENDRAL_MARKER.tmp"
mv "$WENDRAL_MARKER.tmp" "$WENDRAL_MARKER"
i=0
while [ ! -e "$WENDRAL_MARKER.release" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done
touch "$WENDRAL_MARKER.done"
)";

// Holds the recorder's output. The pid comes from $$, and state, parent, group, session and tty
// are the first five stat fields after the command name; stdio holds the link targets of
// descriptors 0 to 2.
struct Recorded {
  std::string program;
  std::string argument_count;
  pid_t pid = 0;
  char state = 0;
  pid_t parent = 0, group = 0, session = 0;
  int tty = -1;
  std::string stdio[3];
  std::string cwd;
};

Recorded ReadRecord(const fs::path& marker) {
  std::istringstream in(ReadFile(marker));
  Recorded r;
  std::getline(in, r.program);
  std::getline(in, r.argument_count);
  in >> r.pid >> r.state >> r.parent >> r.group >> r.session >> r.tty;
  // Drops the remaining stat fields, so that the next getline starts at the first readlink line.
  in.ignore(1 << 20, '\n');
  for (std::string& link : r.stdio) std::getline(in, link);
  std::getline(in, r.cwd);
  return r;
}

// Notes its own path and ends.
constexpr char kNoter[] = R"(#!/bin/sh
echo "$0" > "$WENDRAL_MARKER.tmp"
mv "$WENDRAL_MARKER.tmp" "$WENDRAL_MARKER"
)";

// Lists the descriptors it inherited (those of `ls`, less the one it reads
// the list from), then waits like the recorder.
constexpr char kDescriptorLister[] = R"(#!/bin/sh
ls -l /proc/self/fd/ > "$WENDRAL_MARKER.tmp"
mv "$WENDRAL_MARKER.tmp" "$WENDRAL_MARKER"
i=0
while [ ! -e "$WENDRAL_MARKER.release" ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done
touch "$WENDRAL_MARKER.done"
)";

class DetachedLauncherTest : public PlatformTest {
 protected:
  // The variable lives as long as the fixture, so each script started during a test writes its
  // marker inside this test's directory.
  DetachedLauncherTest() : marker_env_("WENDRAL_MARKER", (dir / "marker").string()) {}

  // Lets a recorder go and waits until it has finished.
  void Release() {
    // The scripts poll for this file every 0.05 s. The wait on marker.done makes sure the script
    // has ended before the test and its directory go away.
    WriteFile(dir / "marker.release", "");
    EXPECT_TRUE(WaitForFile(dir / "marker.done"));
  }

  // Launches `bundle`, whose programs are noters, and returns the path of
  // the one that ran.
  std::string ProgramStartedFor(const fs::path& bundle) {
    // Removing a marker left by an earlier call keeps its path from being taken for this launch.
    fs::remove(dir / "marker");
    const std::string failure = launcher_.Launch(bundle, true);
    if (!failure.empty()) return failure;
    // A launch that reports success but starts nothing leaves no marker, and this returns a text
    // that can never equal an expected path.
    if (!WaitForFile(dir / "marker")) return "nothing ran";
    std::string program = ReadFile(dir / "marker");
    if (!program.empty() && program.back() == '\n') program.pop_back();
    return program;
  }

  platform::DetachedLauncher launcher_;
  ScopedEnv marker_env_;
};

TEST_F(DetachedLauncherTest, StartsBundleExecutableDetached) {
  const fs::path bundle = dir / "Clock.app";
  WritePlist(bundle / "Contents/Info.plist", {{"CFBundleExecutable", "Run Me"}});
  WriteFile(bundle / "Contents/MacOS/Run Me", kRecorder, true);

  // An empty result means success.
  EXPECT_EQ(launcher_.Launch(bundle, true), "");
  // Launch returned while the program still waits for its release.
  ASSERT_TRUE(WaitForFile(dir / "marker"));
  EXPECT_FALSE(fs::exists(dir / "marker.done"));
  // No child of this process may be left unreaped once Launch has returned.
  EXPECT_EQ(ZombieChildren(), 0);

  const Recorded r = ReadRecord(dir / "marker");
  EXPECT_EQ(r.program, (bundle / "Contents/MacOS/Run Me").string());
  EXPECT_EQ(r.argument_count, "0");
  EXPECT_NE(r.parent, getpid());
  // A different parent and a different session show that the program was moved out of this
  // process's family and session.
  EXPECT_NE(r.session, getsid(0));
  EXPECT_EQ(r.tty, 0);  // no controlling terminal
  for (const std::string& link : r.stdio) EXPECT_EQ(link, "/dev/null");
  EXPECT_EQ(r.cwd, "/");
  int status = 0;
  // waitpid gives -1 for a pid that is not a child of the caller.
  EXPECT_EQ(waitpid(r.pid, &status, WNOHANG), -1);  // not our child
  Release();
}

TEST_F(DetachedLauncherTest, NameIsNeverInterpreted) {
  // No Info.plist: the executable is named after the bundle.
  const fs::path bundle = dir / "a b;$(touch $WENDRAL_MARKER.pwned) `id`.app";
  WriteFile(bundle / "Contents/MacOS/a b;$(touch $WENDRAL_MARKER.pwned) `id`", kRecorder, true);

  // The trailing slash must not change the bundle name that the executable name is derived from.
  EXPECT_EQ(launcher_.Launch(bundle.string() + "/", true), "");
  ASSERT_TRUE(WaitForFile(dir / "marker"));
  EXPECT_EQ(ReadRecord(dir / "marker").program,
            (bundle / "Contents/MacOS/a b;$(touch $WENDRAL_MARKER.pwned) `id`").string());
  Release();
  // This is checked after Release, when the program has ended, so any command hidden in the name
  // would have had time to run.
  EXPECT_FALSE(fs::exists(dir / "marker.pwned"));
}

TEST_F(DetachedLauncherTest, StartsExecutableFileItselfAlsoByRelativePath) {
  WriteFile(dir / "tool", kRecorder, true);
  const fs::path cwd = fs::current_path();
  // The working directory is set back right after Launch and before any ASSERT, so a failed
  // assertion cannot leave the process running in dir.
  fs::current_path(dir);
  const std::string failure = launcher_.Launch("tool", false);
  fs::current_path(cwd);
  EXPECT_EQ(failure, "");
  ASSERT_TRUE(WaitForFile(dir / "marker"));
  // The recorded $0 must be the absolute path, so "tool" is resolved against the working directory
  // that was current when Launch was called.
  EXPECT_EQ(ReadRecord(dir / "marker").program, (dir / "tool").string());
  Release();
}

TEST_F(DetachedLauncherTest, OtherItemsGoToXdgOpenFromPath) {
  WriteFile(dir / "bin/xdg-open", "#!/bin/sh\necho \"$#:$1\" > \"$WENDRAL_MARKER\"\n", true);
  WriteFile(dir / "notes.txt", "not a program");
  {
    // The empty first entry and the missing "none" directory come before bin, so the search has to
    // pass over both to find xdg-open.
    ScopedEnv path("PATH", ":" + (dir / "none").string() + ":" + (dir / "bin").string());
    EXPECT_EQ(launcher_.Launch(dir / "notes.txt", true), "");
    ASSERT_TRUE(WaitForFile(dir / "marker"));
    EXPECT_EQ(ReadFile(dir / "marker"), "1:" + (dir / "notes.txt").string() + "\n");
  }
  // With no xdg-open anywhere on PATH, the launch has to fail.
  ScopedEnv path("PATH", (dir / "none").string());
  EXPECT_NE(launcher_.Launch(dir / "notes.txt", true), "");
}

TEST_F(DetachedLauncherTest, FailuresComeBackAsOneLine) {
  // The newline in this bundle's path makes sure that a failure message naming the item still
  // comes back as one line.
  const fs::path no_exe = dir / "Empty\nLine.app";
  WritePlist(no_exe / "Contents/Info.plist", {{"CFBundleExecutable", "Missing"}});
  const fs::path not_executable = dir / "Plain.app";
  WriteFile(not_executable / "Contents/MacOS/Plain", kRecorder, false);
  for (const fs::path& item : {no_exe, not_executable, dir / "nothing here"}) {
    const std::string failure = launcher_.Launch(item, true);
    EXPECT_NE(failure, "") << item;
    EXPECT_EQ(failure.find('\n'), std::string::npos) << failure;
  }
  EXPECT_EQ(ZombieChildren(), 0);
  // No marker means none of the three items started a program.
  EXPECT_FALSE(fs::exists(dir / "marker"));
}

TEST_F(DetachedLauncherTest, ExecutableNameThatIsNoPlainFileNameGivesWayToTheBundleName) {
  const fs::path bundle = dir / "Named.app";
  const fs::path own = bundle / "Contents/MacOS/Named";
  WriteFile(own, kNoter, true);
  // Where each name would lead.
  WriteFile(bundle / "Contents/MacOS/Run", kNoter, true);
  WriteFile(bundle / "Contents/x", kNoter, true);
  WriteFile(bundle / "Contents/MacOS/a/b", kNoter, true);
  WriteFile(dir / "elsewhere/bin/x", kNoter, true);
  using namespace std::string_literals;
  // Each name would lead to a decoy, to a system program or to nothing at all: "../x" to
  // Contents/x, "a/b" to MacOS/a/b, and the three ".." to dir/elsewhere/bin/x. The s suffix keeps
  // the NUL in "Run\0x", which, cut at the NUL, would start MacOS/Run.
  const std::u16string units[] = {
      u"../x", u"a/b", u"../../../elsewhere/bin/x", u"/bin/true", u".", u"..", u"", u"Run\0x"s};
  for (const std::u16string& name : units) {
    BinaryPlistBuilder plist;
    const size_t key = plist.String("CFBundleExecutable");
    // The names go in as UTF-16 strings of a binary plist.
    WriteFile(bundle / "Contents/Info.plist", plist.Build(plist.Dict({{key, plist.Utf16(name)}})));
    EXPECT_EQ(ProgramStartedFor(bundle), own.string()) << std::string(name.begin(), name.end());
  }
  WritePlist(bundle / "Contents/Info.plist", {{"CFBundleExecutable", "Run"}});
  // A plain file name is still honoured, so the fallback does not hide valid names.
  EXPECT_EQ(ProgramStartedFor(bundle), (bundle / "Contents/MacOS/Run").string());
}

TEST_F(DetachedLauncherTest, HostileInfoPlistGivesWayToTheBundleName) {
  const fs::path bundle = dir / "Hostile.app";
  WriteFile(bundle / "Contents/MacOS/Hostile", kNoter, true);
  WriteFile(bundle / "Contents/MacOS/Other", kNoter, true);
  for (const HostilePlist& plist : HostileInfoPlists("org.example.Hostile", "Other")) {
    WriteFile(bundle / "Contents/Info.plist", plist.content);
    // Whatever each hostile plist holds, the program started must be the one named after the
    // bundle and never Other.
    EXPECT_EQ(ProgramStartedFor(bundle), (bundle / "Contents/MacOS/Hostile").string())
        << plist.name;
  }
}

TEST_F(DetachedLauncherTest, FifoAsInfoPlistDoesNotBlockTheLaunch) {
  const fs::path bundle = dir / "Fifo.app";
  WriteFile(bundle / "Contents/MacOS/Fifo", kNoter, true);
  const fs::path plist = bundle / "Contents/Info.plist";
  // Opening a FIFO for reading blocks until a writer opens it.
  ASSERT_EQ(mkfifo(plist.c_str(), 0600), 0);

  // Launch runs on its own thread, so the test can give up after 20 seconds instead of hanging on
  // the FIFO.
  std::packaged_task<std::string()> launch([&] { return ProgramStartedFor(bundle); });
  std::future<std::string> started = launch.get_future();
  std::thread thread(std::move(launch));
  if (started.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the launch blocked on the FIFO";
    // A writer lets a blocked open go on, so that the test ends.
    const int writer = open(plist.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) close(writer);
  }
  thread.join();
  EXPECT_EQ(started.get(), (bundle / "Contents/MacOS/Fifo").string());
}

TEST_F(DetachedLauncherTest, ProgramGetsTheStandardStreamsAlone) {
  const fs::path bundle = dir / "Lister.app";
  WriteFile(bundle / "Contents/MacOS/Lister", kDescriptorLister, true);
  // Descriptors of the daemon's that an exec would pass on.
  const int extra = open(bundle.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(extra, 0);
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);

  EXPECT_EQ(launcher_.Launch(bundle, true), "");
  // Once this write end is closed, a reader sees end of file only if no started process holds a
  // copy of it.
  close(pipe_ends[1]);
  ASSERT_TRUE(WaitForFile(dir / "marker"));
  std::set<int> inherited;
  std::istringstream lines(ReadFile(dir / "marker"));
  for (std::string line; std::getline(lines, line);) {
    const size_t arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    const std::string target = line.substr(arrow + 4);
    // The descriptor that ls itself opened on /proc/self/fd points at that directory and is left
    // out.
    if (target.starts_with("/proc/") && target.ends_with("/fd")) continue;  // ls's own
    // The descriptor number is the word just before " -> ". In "... 64 Jan 1 00:00 2 ->
    // /dev/null", searching back from the space before the arrow gives "2".
    inherited.insert(std::stoi(line.substr(line.rfind(' ', arrow - 1) + 1)));
  }
  EXPECT_EQ(inherited, (std::set<int>{0, 1, 2})) << ReadFile(dir / "marker");

  // With the program still running, the reader sees the end of the pipe.
  pollfd reader{pipe_ends[0], POLLIN, 0};
  EXPECT_EQ(poll(&reader, 1, 5000), 1);
  char byte = 0;
  // A read of 0 bytes is end of file, seen while marker.done is still missing and so while the
  // lister still runs.
  EXPECT_EQ(read(pipe_ends[0], &byte, 1), 0);
  EXPECT_FALSE(fs::exists(dir / "marker.done"));
  Release();
  close(pipe_ends[0]);
  close(extra);
}

}  // namespace
}  // namespace wendral::testing
