// Where the preferences file that the main application writes lies.
#include "daemon/preferences_file.h"

#include <string>
#include <string_view>

#include "daemon/main_app_bundle_id.h"
#include "platform/yield.h"

namespace wendral {

using platform::FolderItem;

// Folders along the way are not checked for existence, only the parent of the final item, so base
// /a with names {"b","c"} gives /a/b/c only when /a/b exists.
std::optional<FolderItem> GlobalMethods::GetSubFolderItem(
    const std::optional<FolderItem>& base, std::initializer_list<std::string_view> names) {
  if (!base) return std::nullopt;
  std::optional<FolderItem> item = base;
  for (const std::string_view name : names) {
    item = item->Child(name);
    if (!item) return std::nullopt;
    platform::YieldToBackgroundTasks();
  }
  // With an empty name list, this tests the parent of base itself.
  const std::optional<FolderItem> parent = item->Parent();
  if (!parent || !parent->Exists()) return std::nullopt;
  return item;
}

std::optional<FolderItem> GlobalMethods::GetPreferencesFile() {
  static const std::string kFileName = std::string(kMainAppBundleID) + ".xml";
  const std::optional<FolderItem> bundle = platform::BundleFolderKit();
  std::optional<FolderItem> file =
      GetSubFolderItem(bundle ? bundle->Parent() : std::nullopt, {kFileName});
  if (!file || !file->Exists() || file->Directory()) {
    file = GetSubFolderItem(platform::SpecialFolder::Preferences(), {kFileName});
  }
  return file;
}

}  // namespace wendral
