#include "platform/detached_launcher.h"

namespace wendral::platform {

std::string DetachedLauncher::Launch(const std::filesystem::path& path, bool activate) {
  (void)activate;
  return "cannot launch " + path.string() + ": not implemented";
}

}  // namespace wendral::platform
