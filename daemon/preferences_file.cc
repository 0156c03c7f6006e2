// Finding and reading the preferences file that the main application writes.
#include "daemon/preferences_file.h"

#include <functional>
#include <string>
#include <string_view>

#include "alarm_model/alarm_item.h"
#include "alarm_model/global_methods.h"
#include "daemon/main_app_locator.h"
#include "daemon/timer_check_alarms.h"
#include "platform/log.h"
#include "platform/text.h"
#include "platform/yield.h"

namespace wendral {

using platform::FolderItem;

std::optional<FolderItem> GlobalMethods::GetSubFolderItem(
    const std::optional<FolderItem>& base, std::initializer_list<std::string_view> names) {
  if (!base) return std::nullopt;
  std::optional<FolderItem> item = base;
  for (const std::string_view name : names) {
    item = item->Child(name);
    if (!item) return std::nullopt;
    platform::YieldToBackgroundTasks();
  }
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

bool TimerCheckAlarms::loadPreferences() {
  using GlobalMethods::CBool;
  using GlobalMethods::GetXMLValue;

  dLastLaunch.emplace();
  alarmArray.clear();

  const std::optional<FolderItem> file = GlobalMethods::GetPreferencesFile();
  if (!file || !file->Exists()) return true;
  std::optional<platform::FileStamp> stamp;
  const std::optional<std::string> content = file->ReadAll(&stamp);
  if (!content) return true;
  const std::string_view settings = GetXMLValue(*content, "settings");
  // A file that changed while it was read is read again on the next tick.
  dLastPrefsDateSaved.reset();
  if (stamp) dLastPrefsDateSaved = {*stamp, std::hash<std::string_view>{}(*content), false};

  if (!platform::TextEquals(GetXMLValue(settings, "kRequiredDaemonConfigVersion"), "2")) {
    return true;
  }
  platform::SystemLog(1002, "Alarm Details Refreshed from Preferences File");
  mAutoLaunchWDL = CBool(GetXMLValue(settings, "mAutoLaunchWDL"));
  GlobalMethods::iRingOffset =
      platform::DoubleToInteger(platform::Val(GetXMLValue(settings, "iRingOffset")));
  dLastLaunch->SetTotalSeconds(platform::Val(GetXMLValue(settings, "LastLaunch")));
  const std::string location =
      GlobalMethods::DecodingFromURLOTL(GetXMLValue(settings, "LastApplicationLocation"));

  FindMainApplication(location, FWDLItem);
  if (!FWDLItem || !FWDLItem->Exists()) {
    platform::DebugLog("Wendral Daemon quit because it could not find the Wendral application.");
    return false;
  }
  platform::DebugLog("Wendral found: " + GlobalMethods::UnixPathOTL(FWDLItem));

  const std::string_view alarms = GetXMLValue(settings, "new-alarms");
  if (alarms.empty()) return true;
  const std::vector<std::string_view> records = platform::Split(alarms, "<item>");
  alarmArray.reserve(records.size() - 1);
  for (size_t i = 1; i < records.size(); ++i) {
    AlarmItem filled;
    filled.setupUsingSaveData(records[i]);
    alarmArray.push_back(filled.DuplicateMe());
    platform::SystemLog(1002, "Alarm " + platform::Str(static_cast<int64_t>(i - 1)) + ": " +
                                  alarmArray.back()->getAlarmRingTime());
    platform::YieldToBackgroundTasks();
  }
  return true;
}

}  // namespace wendral
