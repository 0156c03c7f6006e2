// Finding the main application on disk: its stored location first, then a
// breadth-first search of the Applications folder; and path texts of items.
#ifndef WENDRAL_DAEMON_MAIN_APP_LOCATOR_H_
#define WENDRAL_DAEMON_MAIN_APP_LOCATOR_H_

#include <optional>
#include <string>
#include <string_view>

#include "platform/folder_item.h"

namespace wendral {

namespace GlobalMethods {

// The item a stored location names: tried as a saved-location text, then
// (for a "file://" text) as a file URL, then as an absolute path, logging
// each fallback. Nothing for the empty text or when no form gives an item.
// Whether the item exists is not tested.
std::optional<platform::FolderItem> GetRelativeOTL(std::string_view location);

// The saved-location text of `item`; empty for nothing.
std::string PathInfoOTL(const std::optional<platform::FolderItem>& item);

// The "/"-separated path of `item` ("/Volumes/<name>/..." on a volume other
// than the boot volume); empty for nothing.
std::string UnixPathOTL(const std::optional<platform::FolderItem>& item);

}  // namespace GlobalMethods

// The search step of a preferences load: sets `FWDLItem` to the main
// application's bundle when the stored location names an existing item or
// the Applications folder holds an item named "Wendral*.app" that is not the
// daemon's own bundle (the same folder, or the daemon's bundle identifier);
// otherwise leaves `FWDLItem` as it was.
void FindMainApplication(std::string_view storedLocation,
                         std::optional<platform::FolderItem>& FWDLItem);

}  // namespace wendral

#endif  // WENDRAL_DAEMON_MAIN_APP_LOCATOR_H_
