// Where the preferences file lies: beside the daemon's own bundle first,
// then in the user's Preferences folder.
#ifndef WENDRAL_DAEMON_PREFERENCES_FILE_H_
#define WENDRAL_DAEMON_PREFERENCES_FILE_H_

#include <initializer_list>
#include <optional>
#include <string_view>

#include "platform/folder_item.h"

namespace wendral {

namespace GlobalMethods {

// Walks from `base` through `names`; nothing when `base` is nothing, a step
// gives nothing, or the enclosing folder of the result does not exist. The
// result itself may or may not exist.
std::optional<platform::FolderItem> GetSubFolderItem(
    const std::optional<platform::FolderItem>& base, std::initializer_list<std::string_view> names);

// The preferences file: the one beside the daemon's bundle when it exists
// and is no folder, else whatever the Preferences folder gives (which may
// not exist, may be a folder, or may be nothing).
std::optional<platform::FolderItem> GetPreferencesFile();

}  // namespace GlobalMethods
}  // namespace wendral

#endif  // WENDRAL_DAEMON_PREFERENCES_FILE_H_
