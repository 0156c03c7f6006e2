#include "tests/support/test_platform.h"

#include <stdlib.h>

#include <algorithm>
#include <atomic>

#include "platform/civil.h"
#include "platform/time_zone.h"

namespace wendral::testing {
namespace {

class FakeCursor : public platform::ProcessCursor {
 public:
  explicit FakeCursor(FakeProcesses* owner) : owner_(owner) {}
  void GetFirstProcess() override { index_ = 0; }
  std::string BundleID() override {
    ++owner_->examined;
    return index_ < owner_->bundle_ids.size() ? owner_->bundle_ids[index_] : std::string();
  }
  bool GetNextProcess() override {
    if (index_ + 1 >= owner_->bundle_ids.size()) return false;
    ++index_;
    return true;
  }

 private:
  FakeProcesses* owner_;
  size_t index_ = 0;
};

}  // namespace

std::unique_ptr<platform::ProcessCursor> FakeProcesses::NewCursor() {
  ++scans;
  return std::make_unique<FakeCursor>(this);
}

void SetZone(const char* tz) {
  setenv("TZ", tz, 1);
  platform::RealPlatform().zone->ResetSystem();
}

int64_t UtcOf(int64_t year, int month, int day, int hour, int minute, int second) {
  const int64_t wall =
      platform::civil::DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
  platform::TimeZone& zone = *platform::RealPlatform().zone;
  const int32_t early = zone.OffsetAt(wall - 86400);
  const int32_t late = zone.OffsetAt(wall + 86400);
  // The earlier instant has the larger offset.
  for (const int32_t offset : {std::max(early, late), std::min(early, late)}) {
    const int64_t utc = wall - offset;
    if (utc + zone.OffsetAt(utc) == wall) return utc;
  }
  // A skipped reading: the instant that shows the reading it becomes.
  return wall - std::min(early, late);
}

PlatformTest::PlatformTest() {
  static std::atomic<int> counter{0};
  dir = std::filesystem::temp_directory_path() /
        ("wendral-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  SetZone("UTC0");
  platform::Platform fakes;
  fakes.clock = &clock;
  fakes.logs = &logs;
  fakes.folders = &folders;
  fakes.processes = &processes;
  fakes.launcher = &launcher;
  fakes.zone = platform::RealPlatform().zone;
  scope_ = std::make_unique<platform::ScopedPlatform>(fakes);
}

PlatformTest::~PlatformTest() {
  scope_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
}

void PlatformTest::SetNow(int64_t year, int month, int day, int hour, int minute, int second) {
  clock.utc = UtcOf(year, month, day, hour, minute, second);
}

}  // namespace wendral::testing
