/*
 * Tests ProcFsProcesses, which walks a /proc-style folder with a cursor and, for each process,
 * reports the real user ID and the identifier of the app bundle the process runs. A process counts
 * when its program, or the first non-option argument of an interpreter, lies directly in a
 * bundle's Contents/MacOS folder. That argument is resolved against the working folder and through
 * links, and the identifier comes from that bundle's Info.plist. ProcProcessesTest starts real
 * children and scans the live /proc. FakeProcTest builds its own folder of exe and cwd links,
 * cmdline and status files, so each case is exact. Lookups that may hang on a dead mount are
 * bounded so that every scan ends.
 */
#include "platform/proc_processes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/bundles.h"
#include "tests/support/hanging_mount.h"
#include "tests/support/plist_files.h"
#include "tests/support/test_platform.h"

namespace wendral::testing {
namespace {

namespace fs = std::filesystem;
using platform::ProcFsProcesses;

// Every bundle identifier a full scan reports, as the daemon's tick walks it.
std::multiset<std::string> ScanAll(ProcFsProcesses& processes) {
  // A multiset because several processes may report the same identifier, and the tests count
  // occurrences.
  std::multiset<std::string> ids;
  auto cursor = processes.NewCursor();
  // The cursor is placed by GetFirstProcess before anything is read; the do-while reads the
  // current process before advancing, so the first one is included and the loop stops when
  // GetNextProcess reports no further process.
  cursor->GetFirstProcess();
  do {
    ids.insert(cursor->BundleID());
  } while (cursor->GetNextProcess());
  return ids;
}

class ProcProcessesTest : public PlatformTest {
 protected:
  // An identifier no other process on the machine has.
  std::string UniqueId(const std::string& what) {
    // Combining the pid with a static counter keeps identifiers distinct across tests in this
    // process and across test processes running at the same time, so counts on the live /proc pick
    // up no unrelated process.
    static std::atomic<int> counter{0};
    return "test.wendral." + what + "." + std::to_string(getpid()) + "." +
           std::to_string(counter++);
  }

  // <dir>/<path>/Contents/{Info.plist, MacOS/<exe>} with the exe a copy of sleep.
  fs::path SleepBundle(const fs::path& bundle, const std::string& id, bool binary = false) {
    // The binary flag writes Info.plist in binary plist form instead of XML.
    WritePlist(bundle / "Contents/Info.plist", {{"CFBundleIdentifier", id}}, binary);
    // A copy of sleep gives a real executable whose exe link points into the bundle; the argument
    // "60" keeps it running through the scans.
    CopySleep(bundle / "Contents/MacOS/Sleeper");
    return bundle / "Contents/MacOS/Sleeper";
  }

  ProcFsProcesses processes_;
};

TEST_F(ProcProcessesTest, FindsBundledExecutableWithXmlOrBinaryPlist) {
  const std::string xml_id = UniqueId("xml");
  const std::string bin_id = UniqueId("bin");
  Child xml({SleepBundle(dir / "Xml.app", xml_id).string(), "60"});
  Child bin({SleepBundle(dir / "Bin.app", bin_id, /*binary=*/true).string(), "60"});

  std::multiset<std::string> ids = ScanAll(processes_);
  EXPECT_EQ(ids.count(xml_id), 1u);
  EXPECT_EQ(ids.count(bin_id), 1u);

  // Once it has ended, a new scan no longer sees it.
  xml.Stop();
  ids = ScanAll(processes_);
  EXPECT_EQ(ids.count(xml_id), 0u);
  EXPECT_EQ(ids.count(bin_id), 1u);
}

TEST_F(ProcProcessesTest, FindsBundledScriptRunByInterpreter) {
  const std::string id = UniqueId("script");
  // The bundle name holds a space, a semicolon and $(x), so any splitting or shell expansion of
  // the path on its way to the script or through the scan would make the count fail.
  const fs::path bundle = dir / "a b;$(x).app";
  WritePlist(bundle / "Contents/Info.plist", {{"CFBundleIdentifier", id}});
  // Blocks in the shell itself, so killing it leaves no grandchild behind.
  WriteFile(bundle / "Contents/MacOS/run", "#!/bin/sh\nread line < \"$1\"\n", true);
  const fs::path fifo = dir / "fifo";
  // The script blocks reading a fifo that nobody writes, so it stays alive through the scan.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

  // The exe link points at the shell, so only the script path in the command line leads to the
  // bundle.
  Child script({(bundle / "Contents/MacOS/run").string(), fifo.string()});
  EXPECT_EQ(ScanAll(processes_).count(id), 1u);
}

// Of four processes touching the bundle, only a script in Contents/MacOS counts; a file read by
// tail, or a script or executable in Resources, does not.
TEST_F(ProcProcessesTest, OnlyAProgramInTheBundlesMacOSFolderCounts) {
  const std::string id = UniqueId("programs");
  const fs::path bundle = dir / "Programs.app";
  WritePlist(bundle / "Contents/Info.plist", {{"CFBundleIdentifier", id}});
  const std::string script = "#!/bin/sh\nread line < \"$1\"\n";
  WriteFile(bundle / "Contents/MacOS/run", script, true);
  WriteFile(bundle / "Contents/Resources/run", script, true);
  CopySleep(bundle / "Contents/Resources/Sleeper");
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string plist = (bundle / "Contents/Info.plist").string();
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    bool counts;
  } const cases[] = {
      {"tail of the Info.plist", {"/usr/bin/tail", "-f", plist}, false},
      {"a script in Resources run by sh",
       {"/bin/sh", (bundle / "Contents/Resources/run").string(), fifo.string()},
       false},
      {"an executable in Resources",
       {(bundle / "Contents/Resources/Sleeper").string(), "60"},
       false},
      {"a script in MacOS run by sh",
       {"/bin/sh", (bundle / "Contents/MacOS/run").string(), fifo.string()},
       true},
  };
  for (const Case& c : cases) {
    // All cases share one identifier, so each expected count assumes the previous case's Child is
    // gone by the next iteration.
    Child child(c.argv);
    EXPECT_EQ(ScanAll(processes_).count(id), c.counts ? 1u : 0u) << c.name;
  }
}

// A link with a relative target, a bare name resolved against the working folder, and a path
// through a linked folder all reach the bundle's MacOS folder and count; a link into Resources or
// to a script in no bundle does not.
TEST_F(ProcProcessesTest, ScriptStartedThroughALinkCounts) {
  const std::string id = UniqueId("linked");
  const fs::path bundle = dir / "Apps/Linked.app";
  WritePlist(bundle / "Contents/Info.plist", {{"CFBundleIdentifier", id}});
  const std::string script = "#!/bin/sh\nread line < \"$1\"\n";
  WriteFile(bundle / "Contents/MacOS/run", script, true);
  WriteFile(bundle / "Contents/Resources/run", script, true);
  WriteFile(dir / "Scripts/run", script, true);
  fs::create_directories(dir / "bin");
  // A relative target leads from the link's own folder.
  fs::create_symlink("../Apps/Linked.app/Contents/MacOS/run", dir / "bin/wendral");
  // dir/programs links to the MacOS folder itself, so "../programs/run" from bin reaches the
  // bundle only once that folder link is followed.
  fs::create_directory_symlink(bundle / "Contents/MacOS", dir / "programs");
  fs::create_symlink(bundle / "Contents/Resources/run", dir / "bin/resource");
  fs::create_symlink(dir / "Scripts/run", dir / "bin/plain");
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string bin = (dir / "bin").string();
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    std::string cwd;
    bool counts;
  } const cases[] = {
      {"the link run as a program", {bin + "/wendral", fifo.string()}, "", true},
      {"the link run by sh", {"/bin/sh", bin + "/wendral", fifo.string()}, "", true},
      {"the link relative to the working folder", {"/bin/sh", "wendral", fifo.string()}, bin, true},
      {"through a linked folder", {"/bin/sh", "../programs/run", fifo.string()}, bin, true},
      {"a link to a script in Resources", {"/bin/sh", "resource", fifo.string()}, bin, false},
      {"a script in no bundle", {(dir / "Scripts/run").string(), fifo.string()}, "", false},
      {"a link to a script in no bundle", {"/bin/sh", "plain", fifo.string()}, bin, false},
  };
  for (const Case& c : cases) {
    // The third argument gives the child's working folder, against which the relative script names
    // in the cases are resolved.
    Child child(c.argv, std::nullopt, c.cwd);
    EXPECT_EQ(ScanAll(processes_).count(id), c.counts ? 1u : 0u) << c.name;
  }
}

TEST_F(ProcProcessesTest, AMountThatNeverAnswersHoldsNoScan) {
  HangingMount mount(dir / "mnt");
  // The test is skipped where no such mount can be made, which error() reports.
  if (!mount.error().empty()) GTEST_SKIP() << mount.error();
  // Processes of the user whose working folder, argument, or bundle lies on
  // the dead mount; each leaves a lookup there that never returns.
  mount.Start({"/bin/sleep", "600"}, mount.hang());
  mount.Start({"/usr/bin/tail", "-f", (mount.hang() / "notes.txt").string()});
  mount.Start({"/usr/bin/tail", "-f", (mount.hang() / "Dead.app/Contents/MacOS/run").string()});
  // Started after them, so that the scan meets it last: a script run
  // through a link, which only a lookup of the live file system finds.
  const std::string id = UniqueId("live");
  const fs::path bundle = dir / "Live.app";
  WritePlist(bundle / "Contents/Info.plist", {{"CFBundleIdentifier", id}});
  WriteFile(bundle / "Contents/MacOS/run", "#!/bin/sh\nread line < \"$1\"\n", true);
  fs::create_symlink(bundle / "Contents/MacOS/run", dir / "live");
  const fs::path fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Child live({(dir / "live").string(), fifo.string()});

  // Each scan ends, and finds the live one: the stuck lookups are given up
  // (the first time after the bound, then at once) and use up no helper
  // that the live lookups need. A scan stuck for good is released by
  // aborting the mount, so that the test fails rather than hangs.
  for (int scan = 0; scan < 3 * static_cast<int>(platform::BoundedCalls::kDefaultMaxHelpers);
       ++scan) {
    // The scan runs on its own thread, so a hang shows as a ten-second timeout instead of stopping
    // the whole run.
    std::future<size_t> found =
        std::async(std::launch::async, [&] { return ScanAll(processes_).count(id); });
    if (found.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      ADD_FAILURE() << "scan " << scan << " is held by the dead mount";
      // Release aborts the mount so that the stuck scan can finish; waiting for it before
      // returning keeps the lambda, which captures processes_ and id by reference, from outliving
      // them.
      mount.Release();
      found.wait();
      return;
    }
    ASSERT_EQ(found.get(), 1u) << "scan " << scan;
  }
}

TEST_F(ProcProcessesTest, ReportsTheRealUserIdOfEachProcess) {
  const std::string own_id = UniqueId("own");
  const std::string other_id = UniqueId("other");
  Child own({SleepBundle(dir / "Own.app", own_id).string(), "60"});
  // Another user's process can be started only by root.
  std::optional<Child> other;
  // Starting a process as another user needs root; the folder is opened to others so that user can
  // reach the copied executable.
  if (geteuid() == 0) {
    fs::permissions(dir, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    other.emplace(std::vector<std::string>{SleepBundle(dir / "Other.app", other_id).string(), "60"},
                  65534);
  }

  std::multimap<std::string, uid_t> users;
  auto cursor = processes_.NewCursor();
  cursor->GetFirstProcess();
  do {
    const uid_t user = cursor->UserID();
    users.emplace(cursor->BundleID(), user);
  } while (cursor->GetNextProcess());
  // OwnUserID matches getuid, the real ID, rather than geteuid.
  EXPECT_EQ(processes_.OwnUserID(), getuid());
  ASSERT_EQ(users.count(own_id), 1u);
  // A child started by this test reports this process's real user ID.
  EXPECT_EQ(users.find(own_id)->second, getuid());
  if (!other) GTEST_SKIP() << "only root can start a process as another user";
  ASSERT_EQ(users.count(other_id), 1u);
  EXPECT_EQ(users.find(other_id)->second, 65534u);
}

TEST_F(ProcProcessesTest, HostileInfoPlistsGiveNoIdentifier) {
  const std::string id = UniqueId("hostile");
  // Each content from HostileInfoPlists must give an empty identifier; the bundle is removed first
  // so that no earlier case's file is left behind.
  for (const HostilePlist& plist : HostileInfoPlists(id, "Other")) {
    const fs::path bundle = dir / "Hostile.app";
    fs::remove_all(bundle);
    WriteFile(bundle / "Contents/Info.plist", plist.content);
    EXPECT_EQ(processes_.BundleIdentifierOf(bundle.string()), "") << plist.name;
  }
  // Nor does anything but a regular file; a FIFO would block the open.
  const fs::path fifo = dir / "Fifo.app";
  fs::create_directories(fifo / "Contents");
  ASSERT_EQ(mkfifo((fifo / "Contents/Info.plist").c_str(), 0600), 0);
  EXPECT_EQ(processes_.BundleIdentifierOf(fifo.string()), "");
  // A folder named Info.plist is refused in the same way.
  fs::create_directories(dir / "Folder.app/Contents/Info.plist");
  EXPECT_EQ(processes_.BundleIdentifierOf((dir / "Folder.app").string()), "");
}

// With a bundle nested inside another's Contents, the identifier comes from the inner bundle whose
// MacOS folder holds the program, and the outer one is not reported.
TEST_F(ProcProcessesTest, InnermostOfNestedBundlesWins) {
  const std::string outer_id = UniqueId("outer");
  const std::string inner_id = UniqueId("inner");
  const fs::path outer = dir / "Outer.app";
  WritePlist(outer / "Contents/Info.plist", {{"CFBundleIdentifier", outer_id}});
  Child inner({SleepBundle(outer / "Contents/Helpers/Inner.app", inner_id).string(), "60"});

  const std::multiset<std::string> ids = ScanAll(processes_);
  EXPECT_EQ(ids.count(inner_id), 1u);
  EXPECT_EQ(ids.count(outer_id), 0u);
}

TEST_F(ProcProcessesTest, RereadsInfoPlistThatChangedBetweenScans) {
  const std::string before = UniqueId("before");
  // The new identifier is longer than the old, so a read that kept the earlier file's size would
  // cut it short and fail the count.
  const std::string after = UniqueId("after-a-longer-name");
  Child child({SleepBundle(dir / "Changing.app", before).string(), "60"});
  EXPECT_EQ(ScanAll(processes_).count(before), 1u);

  WritePlist(dir / "Changing.app/Contents/Info.plist", {{"CFBundleIdentifier", after}});
  const std::multiset<std::string> ids = ScanAll(processes_);
  EXPECT_EQ(ids.count(after), 1u);
  EXPECT_EQ(ids.count(before), 0u);
}

TEST_F(ProcProcessesTest, ProcessEndingDuringScanIsPassedOver) {
  const std::string id = UniqueId("ending");
  Child child({SleepBundle(dir / "Ending.app", id).string(), "60"});
  auto cursor = processes_.NewCursor();
  cursor->GetFirstProcess();
  // Stopping the child after the cursor is placed means the walk meets an entry that has vanished;
  // it is not reported, and the walk carries on to the other processes.
  child.Stop();
  std::multiset<std::string> ids;
  do {
    ids.insert(cursor->BundleID());
  } while (cursor->GetNextProcess());
  EXPECT_EQ(ids.count(id), 0u);
  EXPECT_GT(ids.size(), 1u);  // the rest of the scan went on
}

// A status file as the kernel writes it, `ids` on the Uid line.
std::string StatusOfUser(const std::string& ids, const std::string& name = "sleep") {
  // The name goes on the first line as given, which lets a case put text before the Uid line.
  return "Name:\t" + name +
         "\nUmask:\t0022\nState:\tS (sleeping)\nTgid:\t42\nNgid:\t0\nPid:\t42\n"
         "PPid:\t1\nTracerPid:\t0\nUid:\t" +
         ids + "\nGid:\t0\t0\t0\t0\nFDSize:\t64\n";
}

// A /proc of our own making: each process is a folder with the links and
// files the scan reads, so that every case is exact.
class FakeProcTest : public PlatformTest {
 protected:
  // root must stay declared before processes, since members initialize in declaration order and
  // processes is built from root. App.app has the identifier fake.app, Bare.app has a plist
  // without one, and elsewhere lies outside any bundle.
  FakeProcTest() : root(dir / "proc"), processes(root.string()) {
    fs::create_directories(root);
    WritePlist(dir / "App.app/Contents/Info.plist", {{"CFBundleIdentifier", "fake.app"}});
    WritePlist(dir / "Bare.app/Contents/Info.plist", {{"CFBundleName", "Bare"}});
    fs::create_directories(dir / "elsewhere");
  }

  // `exe` and `cwd` empty: no such link, as for a kernel thread.
  void AddProcess(const std::string& pid, const std::string& exe, const std::string& cwd,
                  const std::vector<std::string>& argv,
                  const std::string& status = StatusOfUser("1000")) {
    const fs::path folder = root / pid;
    fs::create_directories(folder);
    // A missing exe or cwd link stands for a process whose link can't be read.
    if (!exe.empty()) fs::create_symlink(exe, folder / "exe");
    if (!cwd.empty()) fs::create_symlink(cwd, folder / "cwd");
    std::string cmdline;
    // Each argument is followed by a NUL, as in a kernel cmdline; an empty argv gives an empty
    // file.
    for (const std::string& arg : argv) cmdline += arg + '\0';
    WriteFile(folder / "cmdline", cmdline);
    WriteFile(folder / "status", status);
  }

  // Unlike ScanAll, keeps every entry in walk order, empty identifiers included.
  std::vector<std::string> Scan() {
    std::vector<std::string> ids;
    auto cursor = processes.NewCursor();
    cursor->GetFirstProcess();
    do {
      ids.push_back(cursor->BundleID());
    } while (cursor->GetNextProcess());
    return ids;
  }

  fs::path root;
  ProcFsProcesses processes;
};

// The exe link is tried first, and a bundled program decides even when the kernel appends "
// (deleted)" or its bundle has no identifier, as Bare.app shows. Otherwise the first non-option
// argument, with at most two options before it, is resolved against cwd and through links, and
// must land directly in a MacOS folder of a bundle that has an identifier.
TEST_F(FakeProcTest, BundleOfExecutableOrScript) {
  const std::string app = (dir / "App.app").string();
  const std::string script = app + "/Contents/MacOS/run";
  const std::string other = (dir / "elsewhere").string();
  WriteFile(script, "");
  fs::create_directories(dir / "bin");
  fs::create_symlink(script, dir / "bin/wendral");
  // A link to a path that doesn't exist, used by the dangling-link case.
  fs::create_symlink(dir / "gone", dir / "bin/dangling");
  struct Case {
    const char* name;
    std::string exe;
    std::string cwd;
    std::vector<std::string> argv;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"bundled executable", app + "/Contents/MacOS/App", "/", {"App"}, "fake.app"},
      {"replaced executable", app + "/Contents/MacOS/App (deleted)", "/", {"App"}, "fake.app"},
      {"script", "/bin/sh", "/", {"/bin/sh", script}, "fake.app"},
      {"script after options", "/bin/sh", "/", {"sh", "-e", "-u", script}, "fake.app"},
      {"script relative to cwd", "/bin/sh", app, {"sh", "Contents/MacOS/run"}, "fake.app"},
      {"script via ..", "/bin/sh", other, {"sh", "../App.app/Contents/MacOS/run"}, "fake.app"},
      {"script via .. into MacOS",
       "/bin/sh",
       app + "/Contents/Resources",
       {"sh", "../MacOS/run"},
       "fake.app"},
      {"script through a link", "/bin/sh", "/", {"sh", dir.string() + "/bin/wendral"}, "fake.app"},
      // The same process id with another script, which leads nowhere.
      {"a dangling link", "/bin/sh", dir.string() + "/bin", {"sh", "dangling"}, ""},
      {"executable wins over script",
       (dir / "Bare.app/Contents/MacOS/Bare").string(),
       "/",
       {"Bare", script},
       ""},
      {"bundle without identifier",
       "/bin/sh",
       "/",
       {"sh", dir.string() + "/Bare.app/Contents/MacOS/x"},
       ""},
      {".. leads out of the bundle", "/bin/sh", dir.string(), {"sh", "App.app/../x"}, ""},
      {"executable elsewhere in the bundle", app + "/Contents/Resources/helper", "/", {"h"}, ""},
      {"another file of the bundle",
       "/usr/bin/tail",
       "/",
       {"tail", "-f", app + "/Contents/Info.plist"},
       ""},
      {"script elsewhere in the bundle", "/bin/sh", "/", {"sh", app + "/Contents/run"}, ""},
      {"script below MacOS", "/bin/sh", "/", {"sh", app + "/Contents/MacOS/lib/run"}, ""},
      {"the bundle itself, not a file in it", "/bin/ls", "/", {"ls", app + "/"}, ""},
      {"only the first argument that is no option", "/bin/cp", "/", {"cp", "a", script}, ""},
      {"too many options", "/bin/sh", "/", {"sh", "-a", "-b", "-c", script}, ""},
      {"unreadable cwd", "/bin/sh", "", {"sh", "Contents/MacOS/run"}, ""},
      {"no links, no arguments", "", "", {}, ""},
      {"not in a bundle", "/usr/bin/sleep", "/", {"sleep", "60"}, ""},
  };
  // The root is rebuilt for every case, so only pid 4242 exists and Scan yields exactly one entry.
  for (const Case& c : cases) {
    fs::remove_all(root);
    fs::create_directories(root);
    AddProcess("4242", c.exe, c.cwd, c.argv);
    EXPECT_EQ(Scan(), std::vector<std::string>{c.expected}) << c.name;
  }
}

// A lookup through a working folder on the dead mount is given up, leaving "" on two scans; once
// the mount answers, a later scan asks again and finds fake.app.
TEST_F(FakeProcTest, ALookupGivenUpIsAskedAgainOnceItHasReturned) {
  const fs::path script = dir / "App.app/Contents/MacOS/run";
  WriteFile(script, "");
  HangingMount mount(dir / "mnt", script);
  if (!mount.error().empty()) GTEST_SKIP() << mount.error();
  // Its text names no bundle, so only the lookup through its working folder
  // on the dead mount could tell.
  AddProcess("4242", "/bin/sh", mount.hang().string(), {"sh", "wendral"});
  EXPECT_EQ(Scan(), std::vector<std::string>{""});
  EXPECT_EQ(Scan(), std::vector<std::string>{""});

  // Once the mount answers (the stuck lookup fails, and "wendral" is a link
  // to the script), a scan looks again and follows the link.
  mount.Answer();
  // The retry need not come on the first scan after Answer, so the loop polls every 10 ms for up
  // to ten seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (Scan() != std::vector<std::string>{"fake.app"}) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the given-up lookup was kept";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

TEST_F(FakeProcTest, UserIdIsTheFirstIdOfTheUidLine) {
  // A name long enough that the first kilobyte ends inside "1000".
  const size_t before_id = StatusOfUser("", "").find("Uid:\t") + 5;
  const std::string cutting_name(1024 - 2 - before_id, 'n');
  struct Case {
    const char* name;
    std::string status;
    uid_t expected;
  } const cases[] = {
      {"real, effective, saved, file system", StatusOfUser("1000\t0\t0\t0"), 1000},
      {"root", StatusOfUser("0\t0\t0\t0"), 0},
      {"the largest id", StatusOfUser("4294967294\t1\t1\t1"), 4294967294u},
      {"a name like a Uid line", StatusOfUser("7\t7\t7\t7", "x\\nUid:\t5"), 7},
      {"past 32 bits", StatusOfUser("4294967296\t0\t0\t0"), platform::kNoUserID},
      {"no number", StatusOfUser("x\t0\t0\t0"), platform::kNoUserID},
      {"no Uid line", "Name:\tsleep\nGid:\t0\t0\t0\t0\n", platform::kNoUserID},
      {"empty", "", platform::kNoUserID},
      {"an id cut short by the read", StatusOfUser("1000\t0\t0\t0", cutting_name),
       platform::kNoUserID},
  };
  for (const Case& c : cases) {
    fs::remove_all(root);
    fs::create_directories(root);
    AddProcess("4242", "/bin/true", "/", {"true"}, c.status);
    auto cursor = processes.NewCursor();
    cursor->GetFirstProcess();
    EXPECT_EQ(cursor->UserID(), c.expected) << c.name;
  }
  // The last case's entry for pid 4242 is kept, so the cursor has a process but no status file.
  fs::remove(root / "4242" / "status");
  auto cursor = processes.NewCursor();
  cursor->GetFirstProcess();
  EXPECT_EQ(cursor->UserID(), platform::kNoUserID) << "no status file";
}

// Only all-digit entries are processes: "self" and "12ab" are skipped, leaving 1 and 22, which
// give fake.app and "". The result is sorted because directory order is not fixed.
TEST_F(FakeProcTest, VisitsEveryProcessEntryAndNothingElse) {
  const std::string exe = (dir / "App.app/Contents/MacOS/App").string();
  AddProcess("1", exe, "/", {"App"});
  AddProcess("22", "/bin/true", "/", {"true"});
  AddProcess("self", exe, "/", {"App"});
  AddProcess("12ab", exe, "/", {"App"});
  std::vector<std::string> ids = Scan();
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<std::string>{"", "fake.app"}));

  // A second pass of the same cursor starts over.
  auto cursor = processes.NewCursor();
  // With two entries left, after the rewind one GetNextProcess succeeds and the next fails.
  cursor->GetFirstProcess();
  while (cursor->GetNextProcess()) {
  }
  cursor->GetFirstProcess();
  EXPECT_TRUE(cursor->GetNextProcess());
  EXPECT_FALSE(cursor->GetNextProcess());
}

TEST_F(FakeProcTest, ProcessGoneBetweenStepsOrNoProcessAtAll) {
  // On an empty root the cursor still reads as one entry with "", so a do-while scan yields a
  // single empty identifier.
  EXPECT_EQ(Scan(), std::vector<std::string>{""});  // GetFirstProcess on nothing

  AddProcess("7", (dir / "App.app/Contents/MacOS/App").string(), "/", {"App"});
  auto cursor = processes.NewCursor();
  cursor->GetFirstProcess();
  // Removing the entry after the cursor is placed makes the reads give kNoUserID and "", with no
  // further process.
  fs::remove_all(root / "7");
  EXPECT_EQ(cursor->UserID(), platform::kNoUserID);
  EXPECT_EQ(cursor->BundleID(), "");
  EXPECT_FALSE(cursor->GetNextProcess());

  // A root folder that doesn't exist behaves like an empty one.
  ProcFsProcesses no_proc((dir / "missing").string());
  auto empty = no_proc.NewCursor();
  empty->GetFirstProcess();
  EXPECT_EQ(empty->UserID(), platform::kNoUserID);
  EXPECT_EQ(empty->BundleID(), "");
  EXPECT_FALSE(empty->GetNextProcess());
}

TEST(ProgramBundleEndTest, Cases) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/a/X.app/Contents/MacOS/X", "/a/X.app"},
      {"/a/X.app/b/Y.app/Contents/MacOS/Y", "/a/X.app/b/Y.app"},
      {"/a/X.app/Contents/MacOS/Y.app/Contents/MacOS/y", "/a/X.app/Contents/MacOS/Y.app"},
      {"/a/X Y.app/Contents/MacOS/x (deleted)", "/a/X Y.app"},
      {"/a/X.APP/Contents/MacOS/x", "/a/X.APP"},  // as any other bundle test has it
      {"/a/.app/Contents/MacOS/x", ""},           // ".app" alone has no name
      {".app/Contents/MacOS/x", ""},
      {"X.app/Contents/MacOS/x", "X.app"},
      {"/a/X.app/Contents/MacOS/", ""},
      {"/a/X.app/Contents/MacOS", ""},
      {"/a/X.app/Contents/MacOS/sub/x", ""},
      {"/a/X.app/Contents/Resources/x", ""},
      {"/a/X.app/Contents/Info.plist", ""},
      {"/a/X.app/MacOS/x", ""},
      {"/a/X.apps/Contents/MacOS/x", ""},
      {"/a/X.app", ""},
      {"", ""},
  };
  for (const auto& [path, bundle] : cases) {
    EXPECT_EQ(std::string(path).substr(0, platform::ProgramBundleEnd(path)), bundle) << path;
  }
}

}  // namespace
}  // namespace wendral::testing
