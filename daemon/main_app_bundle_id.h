// The main application's bundle identifier, a setting of the build: it names
// the preferences file and identifies the running main application.
#ifndef WENDRAL_DAEMON_MAIN_APP_BUNDLE_ID_H_
#define WENDRAL_DAEMON_MAIN_APP_BUNDLE_ID_H_

#include <string_view>

namespace wendral {

inline constexpr std::string_view kMainAppBundleID = WENDRAL_MAIN_APP_BUNDLE_ID;

// The daemon's own bundle identifier (its Info.plist) is the main
// application's with this ending.
inline constexpr std::string_view kDaemonBundleIDSuffix = ".Daemon";

}  // namespace wendral

#endif  // WENDRAL_DAEMON_MAIN_APP_BUNDLE_ID_H_
