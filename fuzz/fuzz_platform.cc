#include "fuzz/fuzz_platform.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/time_zone.h"

namespace wendral::fuzz {
namespace {

class FuzzCursor : public platform::ProcessCursor {
 public:
  explicit FuzzCursor(const std::vector<std::string>& ids) : ids_(ids) {}
  void GetFirstProcess() override { index_ = 0; }
  std::string BundleID() override { return index_ < ids_.size() ? ids_[index_] : std::string(); }
  bool GetNextProcess() override {
    if (index_ + 1 >= ids_.size()) return false;
    ++index_;
    return true;
  }

 private:
  const std::vector<std::string>& ids_;
  size_t index_ = 0;
};

std::vector<std::filesystem::path>& FoldersToRemove() {
  static auto* folders = new std::vector<std::filesystem::path>;
  return *folders;
}

}  // namespace

std::unique_ptr<platform::ProcessCursor> FuzzProcesses::NewCursor() {
  return std::make_unique<FuzzCursor>(bundle_ids);
}

void SetZone(const char* tz) {
  setenv("TZ", tz, 1);
  platform::RealPlatform().zone->ResetSystem();
}

FuzzPlatform::FuzzPlatform(const char* tz) {
  SetZone(tz);
  platform::Platform fakes;
  fakes.clock = &clock;
  fakes.logs = &logs;
  fakes.folders = &folders;
  fakes.processes = &processes;
  fakes.launcher = &launcher;
  fakes.zone = platform::RealPlatform().zone;
  platform::Install(fakes);
}

std::filesystem::path MakeTempFolder(const char* prefix) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  if (FoldersToRemove().empty()) {
    std::atexit([] {
      std::error_code ignored;
      for (const auto& folder : FoldersToRemove()) std::filesystem::remove_all(folder, ignored);
    });
  }
  FoldersToRemove().push_back(pattern);
  return pattern;
}

}  // namespace wendral::fuzz
