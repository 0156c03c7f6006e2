/*
 * Creates uniquely named temporary folders and records each one in a process-wide list; an exit
 * handler, registered with the first folder, removes every recorded folder and ignores errors.
 */
#include "fuzz/fuzz_platform.h"

#include <stdlib.h>

#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace wendral::fuzz {
namespace {

std::vector<std::filesystem::path>& FoldersToRemove() {
  // Left unfreed, so the list still exists when the exit handler runs.
  static auto* folders = new std::vector<std::filesystem::path>;
  return *folders;
}

}  // namespace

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
