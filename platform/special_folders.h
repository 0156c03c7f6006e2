// The real special folders, from the environment of the user running the
// daemon:
//   Preferences   $XDG_CONFIG_HOME, else $HOME/.config
//   Applications  the build setting WENDRAL_APPLICATIONS_FOLDER, by default
//                 $HOME/Applications
//   BundleFolder  the "<Name>.app" folder that holds this executable as
//                 <Name>.app/Contents/MacOS/<exe>; else the executable's folder
#ifndef WENDRAL_PLATFORM_SPECIAL_FOLDERS_H_
#define WENDRAL_PLATFORM_SPECIAL_FOLDERS_H_

#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/platform.h"

namespace wendral::platform {

class XdgSpecialFolders : public SpecialFolders {
 public:
  std::optional<std::filesystem::path> Preferences() override;
  std::optional<std::filesystem::path> Applications() override;
  std::optional<std::filesystem::path> BundleFolder() override;

 private:
  // The executable does not move while it runs: read once, not every tick.
  bool bundle_read_ = false;
  std::optional<std::filesystem::path> bundle_;
};

// The bundle folder of an executable at `executable` (an absolute path).
std::filesystem::path BundleFolderOf(const std::filesystem::path& executable);

// `pattern` with a leading "$HOME" replaced by the value of HOME; nothing
// when HOME is needed and unset or not absolute.
std::optional<std::filesystem::path> ExpandHome(std::string_view pattern);

}  // namespace wendral::platform

#endif  // WENDRAL_PLATFORM_SPECIAL_FOLDERS_H_
