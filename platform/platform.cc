/*
 * Holds one installed Platform by value, a copy of the real one until Install overwrites it, and
 * hands it out through Current. ScopedPlatform saves the copy in force when it starts and writes
 * it back when it ends, so nested scopes must end in reverse order of their start.
 */
#include "platform/platform.h"

#include "platform/detached_launcher.h"
#include "platform/log.h"
#include "platform/proc_processes.h"
#include "platform/special_folders.h"
#include "platform/system_clock.h"
#include "platform/system_time_zone.h"

namespace wendral::platform {
namespace {

Platform& Installed() {
  // Copying the real platform's pointers on first call is why Current is the real platform before
  // any Install.
  static Platform installed = RealPlatform();
  return installed;
}

}  // namespace

const Platform& RealPlatform() {
  // Built once and never destroyed, so it outlives every static user.
  static const Platform* real = [] {
    auto* platform = new Platform;
    platform->clock = new SystemClock;
    platform->logs = new SystemLogSink;
    platform->folders = new XdgSpecialFolders;
    platform->processes = new ProcFsProcesses;
    platform->launcher = new DetachedLauncher;
    platform->zone = new SystemTimeZone;
    return platform;
  }();
  return *real;
}

const Platform& Current() { return Installed(); }

// Assigns in place, so a reference that Current returned earlier sees the new pieces at once.
void Install(const Platform& platform) { Installed() = platform; }

ScopedPlatform::ScopedPlatform(const Platform& platform) : previous_(Current()) {
  Install(platform);
}

ScopedPlatform::~ScopedPlatform() { Install(previous_); }

}  // namespace wendral::platform
