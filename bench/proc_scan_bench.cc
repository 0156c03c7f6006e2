// A full process scan, as a due tick makes it (the user id of every
// process, the bundle identifier of the user's own), next to pgrep doing the
// same walk. pgrep's own work is `pgrep -f <id>` less `pgrep --version` (the same
// start-up: exec, dynamic linking, locale, then exit without a scan); the
// scan should cost at most about 1.5 times that difference.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/temp_folder.h"
#include "daemon/main_app_bundle_id.h"
#include "platform/bounded_calls.h"
#include "platform/proc_processes.h"
#include "tests/support/bundles.h"

extern char** environ;

namespace wendral {
namespace {

// As the tick walks the list: each process's user id, and the bundle
// identifier of this user's own processes only.
void ScanAll(platform::ProcFsProcesses& processes, benchmark::State& state) {
  int found = 0;
  const uid_t own_user = processes.OwnUserID();
  auto cursor = processes.NewCursor();
  cursor->GetFirstProcess();
  do {
    found += cursor->UserID() == own_user && cursor->BundleID() == kMainAppBundleID;
    ++state.counters["processes"];
  } while (cursor->GetNextProcess());
  benchmark::DoNotOptimize(found);
}

// The daemon keeps one ProcFsProcesses, so its plist cache is warm.
void BM_ProcScan(benchmark::State& state) {
  platform::ProcFsProcesses processes;
  for (auto _ : state) ScanAll(processes, state);
  state.counters["processes"] =
      benchmark::Counter(state.counters["processes"], benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ProcScan)->Unit(benchmark::kMicrosecond);

// The user ids alone: what a scan costs when no process is the user's.
void BM_ProcScanUserIDsOnly(benchmark::State& state) {
  platform::ProcFsProcesses processes;
  for (auto _ : state) {
    uid_t last = 0;
    auto cursor = processes.NewCursor();
    cursor->GetFirstProcess();
    do {
      last = cursor->UserID();
    } while (cursor->GetNextProcess());
    benchmark::DoNotOptimize(last);
  }
}
BENCHMARK(BM_ProcScanUserIDsOnly)->Unit(benchmark::kMicrosecond);

void BM_ProcScanColdCache(benchmark::State& state) {
  for (auto _ : state) {
    platform::ProcFsProcesses processes;
    ScanAll(processes, state);
  }
  state.counters["processes"] =
      benchmark::Counter(state.counters["processes"], benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_ProcScanColdCache)->Unit(benchmark::kMicrosecond);

// With 32 processes of one bundle running, so that the plist cache matters:
// argument 1 keeps the cache across scans, 0 starts each scan without it.
void BM_ProcScanWithBundledProcesses(benchmark::State& state) {
  namespace fs = std::filesystem;
  const bench::TempFolder dir("wendral-bench-scan");
  const fs::path bundle = dir.path() / "Bench.app";
  testing::WritePlist(bundle / "Contents/Info.plist",
                      {{"CFBundleIdentifier", "com.wendral.Bench"}, {"CFBundleName", "Bench"}});
  testing::CopySleep(bundle / "Contents/MacOS/Bench");
  {
    std::vector<std::unique_ptr<testing::Child>> children;
    for (int i = 0; i < 32; ++i) {
      children.push_back(std::make_unique<testing::Child>(
          std::vector<std::string>{(bundle / "Contents/MacOS/Bench").string(), "600"}));
    }
    auto processes = std::make_unique<platform::ProcFsProcesses>();
    for (auto _ : state) {
      if (state.range(0) == 0) processes = std::make_unique<platform::ProcFsProcesses>();
      ScanAll(*processes, state);
    }
    state.counters["processes"] =
        benchmark::Counter(state.counters["processes"], benchmark::Counter::kAvgIterations);
  }
}
BENCHMARK(BM_ProcScanWithBundledProcesses)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// What a bounded call adds to a lookup on a live file system: the stat of an
// Info.plist through a helper thread (argument 1) or directly (0).
void BM_BoundedStat(benchmark::State& state) {
  const bench::TempFolder dir("wendral-bench-bounded");
  const std::string plist = (dir.path() / "Info.plist").string();
  testing::WritePlist(plist, {{"CFBundleIdentifier", "com.wendral.Bench"}});
  const auto look = [plist] {
    struct stat info;
    return stat(plist.c_str(), &info);
  };
  platform::BoundedCalls calls;
  for (auto _ : state) {
    if (state.range(0) != 0) {
      benchmark::DoNotOptimize(calls.Run<int>(plist, look));
    } else {
      benchmark::DoNotOptimize(look());
    }
  }
}
BENCHMARK(BM_BoundedStat)->Arg(1)->Arg(0);

void RunPgrep(benchmark::State& state, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), "/usr/bin/pgrep");
  std::vector<char*> argv;
  for (std::string& arg : arguments) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("cannot start pgrep");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
}

void BM_PgrepFull(benchmark::State& state) { RunPgrep(state, {"-f", "com.wendral.Wendral"}); }
BENCHMARK(BM_PgrepFull)->Unit(benchmark::kMicrosecond);

void BM_PgrepStartupOnly(benchmark::State& state) { RunPgrep(state, {"--version"}); }
BENCHMARK(BM_PgrepStartupOnly)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace wendral
