// The worst case of the search for the main application, a walk of a whole
// Applications tree that holds no match, timed against `find` making the
// same walk over the same tree: every entry, packages and hidden folders not
// entered, links not followed.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <string>

#include "bench/temp_folder.h"
#include "daemon/main_app_locator.h"
#include "platform/platform.h"
#include "tests/support/fakes.h"

extern char** environ;

namespace wendral {
namespace {

namespace fs = std::filesystem;

constexpr int kEntries = 100'000;

void Touch(const fs::path& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
}

// A tree of about kEntries entries, built breadth first: every folder holds
// files, plain folders, an application package that does not match, a link
// back to its parent (a loop for anything that follows links) and a hidden
// folder with items of its own.
class Tree {
 public:
  Tree() {
    fs::create_directories(apps());
    std::deque<fs::path> pending{apps()};
    int entries = 0;
    while (entries < kEntries && !pending.empty()) {
      const fs::path folder = pending.front();
      pending.pop_front();
      for (int i = 0; i < 4; ++i) Touch(folder / ("Document " + std::to_string(i) + ".txt"));
      for (int i = 0; i < 3; ++i) {
        fs::create_directory(folder / ("Folder " + std::to_string(i)));
        pending.push_back(folder / ("Folder " + std::to_string(i)));
      }
      fs::create_directories(folder / "Tool.app/Contents/MacOS");
      fs::create_directory_symlink("..", folder / "Up");
      fs::create_directory(folder / ".hidden");
      Touch(folder / ".hidden/Wendral.app");
      Touch(folder / ".hidden/file");
      entries += 4 + 3 + 3 + 1 + 3;
    }
    entries_ = entries;
  }

  fs::path apps() const { return root_ / "Applications"; }
  int entries() const { return entries_; }

 private:
  bench::TempFolder folder_{"wendral-bench-locator"};
  const fs::path& root_ = folder_.path();
  int entries_ = 0;
};

const Tree& SharedTree() {
  static const Tree tree;
  return tree;
}

double Seconds(std::chrono::steady_clock::duration span) {
  return std::chrono::duration<double>(span).count();
}

// Runs find over the tree with its output thrown away; the time of the
// whole run, start-up included.
double TimeFind(const fs::path& apps) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  const std::string root = apps.native();
  const char* argv[] = {"find",  root.c_str(), "-mindepth", "1",      "(",  "-name",  ".*",   "-o",
                        "-name", "*.app",      ")",         "-prune", "-o", "-print", nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  if (posix_spawnp(&child, "find", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return -1;
  }
  int status = 0;
  waitpid(child, &status, 0);
  const double spent = Seconds(std::chrono::steady_clock::now() - start);
  posix_spawn_file_actions_destroy(&actions);
  return spent;
}

void BM_SearchWholeTreeAgainstFind(benchmark::State& state) {
  const Tree& tree = SharedTree();
  testing::FixedSpecialFolders folders;
  folders.applications = tree.apps();
  platform::Platform fakes = platform::RealPlatform();
  fakes.folders = &folders;
  platform::ScopedPlatform scope(fakes);

  // Warm the caches for both.
  std::optional<platform::FolderItem> found;
  FindMainApplication("", found);
  if (found || TimeFind(tree.apps()) < 0) {
    state.SkipWithError("the tree holds a match, or find cannot run");
    return;
  }

  double search_total = 0;
  double find_total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    FindMainApplication("", found);
    const double spent = Seconds(std::chrono::steady_clock::now() - start);
    state.SetIterationTime(spent);
    search_total += spent;
    find_total += TimeFind(tree.apps());
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["entries"] = tree.entries();
  state.counters["search_ms"] = search_total / runs * 1e3;
  state.counters["find_ms"] = find_total / runs * 1e3;
  state.counters["ratio_to_find"] = search_total / find_total;
}
BENCHMARK(BM_SearchWholeTreeAgainstFind)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

}  // namespace
}  // namespace wendral
