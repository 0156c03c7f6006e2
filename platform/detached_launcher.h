// The real launcher: starts an application detached from the daemon, with
// no shell.
//
// A "<Name>.app" folder starts Contents/MacOS/<CFBundleExecutable> (the
// bundle's name when its Info.plist gives none, or gives anything but a plain
// file name); an executable file starts itself; anything else goes to
// xdg-open when PATH has one. The program runs in a session of its own, with
// its standard streams on /dev/null and no other descriptor of the daemon's,
// the working folder "/" and the daemon's environment. It is not the
// daemon's child, so it never lingers as a zombie.
#ifndef WENDRAL_PLATFORM_DETACHED_LAUNCHER_H_
#define WENDRAL_PLATFORM_DETACHED_LAUNCHER_H_

#include "platform/platform.h"

namespace wendral::platform {

class DetachedLauncher : public Launcher {
 public:
  // Returns once the program has been started or has failed to start.
  // `activate` means nothing here: a desktop raises new windows itself.
  std::string Launch(const std::filesystem::path& path, bool activate) override;
};

}  // namespace wendral::platform

#endif  // WENDRAL_PLATFORM_DETACHED_LAUNCHER_H_
