// The real launcher: starts an application detached from the daemon, with
// no shell.
#ifndef WENDRAL_PLATFORM_DETACHED_LAUNCHER_H_
#define WENDRAL_PLATFORM_DETACHED_LAUNCHER_H_

#include "platform/platform.h"

namespace wendral::platform {

class DetachedLauncher : public Launcher {
 public:
  std::string Launch(const std::filesystem::path& path, bool activate) override;
};

}  // namespace wendral::platform

#endif  // WENDRAL_PLATFORM_DETACHED_LAUNCHER_H_
