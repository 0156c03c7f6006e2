// Reading the preferences file into the check timer: whether it may have
// changed since the last read, and the load that rebuilds the alarm list.
#include <string>
#include <string_view>
#include <vector>

#include "alarm_model/alarm_item.h"
#include "alarm_model/global_methods.h"
#include "daemon/main_app_locator.h"
#include "daemon/preferences_file.h"
#include "daemon/timer_check_alarms.h"
#include "platform/log.h"
#include "platform/regular_file.h"
#include "platform/text.h"
#include "platform/yield.h"

namespace wendral {

using platform::FolderItem;

bool TimerCheckAlarms::PreferencesChanged(const std::optional<FolderItem>& file) {
  // A missing file has no stamp, so it is loaded on every tick.
  const std::optional<platform::FileStamp> stamp = file ? file->Stamp() : std::nullopt;
  if (!stamp || !dLastPrefsDateSaved || *stamp != dLastPrefsDateSaved->stamp) return true;
  if (dLastPrefsDateSaved->settled) return false;
  std::optional<platform::FileStamp> read_stamp;
  const std::optional<uint64_t> digest = file->Digest(&read_stamp);
  if (!digest || read_stamp != stamp || *digest != dLastPrefsDateSaved->digest) return true;
  dLastPrefsDateSaved->settled = true;
  return false;
}

bool TimerCheckAlarms::loadPreferences() {
  using GlobalMethods::CBool;
  using GlobalMethods::GetXMLValue;

  const std::optional<FolderItem> file = GlobalMethods::GetPreferencesFile();
  std::optional<platform::FileStamp> stamp;
  const std::optional<std::string> content =
      file && file->Exists() ? file->ReadAll(&stamp) : std::nullopt;
  // Recording nothing of a read that failed or was torn has the next tick
  // read again.
  dLastPrefsDateSaved.reset();
  // A file that changed while it was read may hold half of what its writer
  // meant, even a location that leads nowhere: the daemon goes on with what
  // the last whole read gave.
  if (content && !stamp) return true;

  dLastLaunch.emplace();
  alarmArray.clear();
  if (!content) return true;
  const std::string_view settings = GetXMLValue(*content, "settings");
  dLastPrefsDateSaved = {*stamp, platform::ContentDigest(*content), false};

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
