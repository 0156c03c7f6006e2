#include "tests/support/fakes.h"

#include <stdlib.h>

#include <algorithm>

#include "platform/civil.h"
#include "platform/time_zone.h"

namespace wendral::testing {
namespace {

class FakeCursor : public platform::ProcessCursor {
 public:
  explicit FakeCursor(FakeProcesses* owner) : owner_(owner) {}
  void GetFirstProcess() override { index_ = 0; }
  uid_t UserID() override {
    ++owner_->examined;
    if (index_ >= owner_->bundle_ids.size()) return platform::kNoUserID;
    return index_ < owner_->user_ids.size() ? owner_->user_ids[index_] : owner_->own_user_id;
  }
  std::string BundleID() override {
    ++owner_->identified;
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

FakePlatform::FakePlatform(platform::LogSink* logs_override) : scope_(Pieces(logs_override)) {}

platform::Platform FakePlatform::Pieces(platform::LogSink* logs_override) {
  platform::Platform pieces;
  pieces.clock = &clock;
  pieces.logs = logs_override != nullptr ? logs_override : &logs;
  pieces.folders = &folders;
  pieces.processes = &processes;
  pieces.launcher = &launcher;
  pieces.zone = platform::RealPlatform().zone;
  return pieces;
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

}  // namespace wendral::testing
