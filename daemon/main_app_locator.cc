#include "daemon/main_app_locator.h"

#include <cstdint>
#include <deque>
#include <utility>

#include "daemon/main_app_bundle_id.h"
#include "platform/file_names.h"
#include "platform/info_plist.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/yield.h"

namespace wendral {
namespace {

using platform::FolderItem;
using platform::TextEquals;
using platform::YieldToBackgroundTasks;

constexpr int32_t kLogLevel = 1002;
constexpr std::string_view kNamePrefix = "Wendral";

// Left(name, 7) = "Wendral" and Right(name, 4) = ".app". Both literals are
// ASCII, so comparing bytes gives what comparing characters would; past the
// prefix, the suffix test is the bundle-name test.
bool IsMainAppName(std::string_view name) {
  return name.size() >= kNamePrefix.size() &&
         TextEquals(name.substr(0, kNamePrefix.size()), kNamePrefix) &&
         platform::IsBundleName(name);
}

// The daemon's own bundle passes the name test ("Wendral Daemon.app", and it
// sorts before "Wendral.app"). Taken for the main application, a due alarm
// would start a second daemon, which finds the lock held and quits, and
// nothing would ring. A copy of it elsewhere is told by its identifier.
class OwnBundle {
 public:
  bool Is(const FolderItem& item) {
    if (!folder_read_) {
      if (const std::optional<FolderItem> own = platform::BundleFolderKit()) folder_ = own->Stamp();
      folder_read_ = true;
    }
    // The same file, however it is reached: a link to the bundle is the
    // bundle.
    if (folder_) {
      if (const std::optional<platform::FileStamp> stamp = item.Stamp();
          stamp && stamp->device == folder_->device && stamp->inode == folder_->inode) {
        return true;
      }
    }
    const std::optional<std::string> id =
        platform::InfoPlistString(item.path() / "Contents/Info.plist", "CFBundleIdentifier");
    if (!id) return false;
    std::string own_id(kMainAppBundleID);
    own_id += kDaemonBundleIDSuffix;
    return TextEquals(*id, own_id);
  }

 private:
  bool folder_read_ = false;
  std::optional<platform::FileStamp> folder_;
};

}  // namespace

namespace GlobalMethods {

std::optional<FolderItem> GetRelativeOTL(std::string_view location) {
  if (location.empty()) return std::nullopt;
  std::optional<FolderItem> result;
  if (const std::optional<FolderItem> root = platform::Volume(0)) {
    result = root->GetRelative(location);
  }
  if (!result && location.size() >= 7 && TextEquals(location.substr(0, 7), "file://")) {
    platform::SystemLog(
        kLogLevel,
        "Last application location was not a valid SaveInfo() path. Trying URL path type.");
    result = platform::GetFolderItem(location, 2);
  }
  if (!result) {
    platform::SystemLog(
        kLogLevel,
        "Last application location was not a valid URL path. Trying absolute path type.");
    result = platform::GetFolderItem(location, 0);
  }
  return result;
}

std::string PathInfoOTL(const std::optional<FolderItem>& item) {
  if (!item) return "";
  return item->GetSaveInfo(nullptr, 2);
}

std::string UnixPathOTL(const std::optional<FolderItem>& item) {
  if (!item) return "";
  std::deque<std::string> components;
  FolderItem cur = *item;
  while (std::optional<FolderItem> parent = cur.Parent()) {
    components.push_front(cur.Name());
    cur = std::move(*parent);
    platform::YieldToBackgroundTasks();
  }
  if (PathInfoOTL(cur) != PathInfoOTL(platform::Volume(0))) {
    components.push_front(cur.Name());
    components.push_front("Volumes");
  }
  std::string path = "/";
  for (size_t i = 0; i < components.size(); ++i) {
    if (i > 0) path += '/';
    path += components[i];
  }
  return path;
}

}  // namespace GlobalMethods

void FindMainApplication(std::string_view storedLocation, std::optional<FolderItem>& FWDLItem) {
  if (!storedLocation.empty()) {
    std::optional<FolderItem> r = GlobalMethods::GetRelativeOTL(storedLocation);
    if (r && r->Exists()) {
      FWDLItem = std::move(r);
      return;
    }
  }

  // Without an Applications folder there is nothing to search.
  std::optional<FolderItem> applications = platform::SpecialFolder::Applications();
  if (!applications) return;
  std::deque<FolderItem> queue;
  queue.push_back(std::move(*applications));
  OwnBundle own_bundle;
  bool found = false;
  while (!queue.empty() && !found) {
    const FolderItem head = std::move(queue.front());
    queue.pop_front();
    const std::string head_name = head.Name();
    if (head.Visible() && !(!head_name.empty() && head_name.front() == '.') && head.Directory()) {
      const Integer n = head.Count();
      for (Integer i = 1; i <= n; ++i) {
        if (!head.IsReadable()) break;
        std::optional<FolderItem> c = head.TrueItem(i);
        // An item gone since the count is passed over. Only a match is
        // checked: a vanished folder lists nothing when it is reached. The
        // daemon's own bundle is passed over too, and, matching the name,
        // not entered.
        if (c) {
          if (IsMainAppName(c->Name())) {
            if (c->Exists() && !own_bundle.Is(*c)) {
              FWDLItem = std::move(c);
              found = true;
              break;
            }
          } else if (TextEquals(platform::KindKit(*c), "Folder")) {
            queue.push_back(std::move(*c));
          }
        }
        YieldToBackgroundTasks();
      }
    }
    YieldToBackgroundTasks();
  }
}

}  // namespace wendral
