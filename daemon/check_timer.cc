// The check timer's tick: reload when the preferences changed, ask every
// enabled alarm, launch the main application when one rings.
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "daemon/preferences_file.h"
#include "daemon/timer_check_alarms.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "platform/time_zone.h"
#include "platform/yield.h"

namespace wendral {

using platform::Date;

namespace {

// Whether two dates lie in the same calendar minute. Both have their seconds
// set to 0 in place, as the launch bookkeeping expects.
bool SameMinute(Date& first, Date& second) {
  first.SetSecond(0);
  second.SetSecond(0);
  return std::round(first.TotalSeconds()) == std::round(second.TotalSeconds());
}

}  // namespace

TimerCheckAlarms::TimerCheckAlarms() = default;

TimerCheckAlarms::~TimerCheckAlarms() {
  dLastAttemptedLaunch.reset();
  dLastLaunch.reset();
  FWDLItem.reset();
  alarmArray.clear();
}

void TimerCheckAlarms::Event_Action() {
  const Integer result = checkAlarms();
  if (result == -1) {
    SetMode(kModeOff);
    platform::Quit(0);
    return;
  }
  if (result != 1 || !mAutoLaunchWDL) return;

  bool running = false;
  const std::unique_ptr<platform::ProcessCursor> cursor =
      platform::Current().processes->NewCursor();
  cursor->GetFirstProcess();
  do {
    if (platform::TextEquals(cursor->BundleID(), kMainAppBundleID)) running = true;
    platform::YieldToBackgroundTasks();
  } while (cursor->GetNextProcess());
  if (running) return;

  if (dLastAttemptedLaunch) {
    Date now;
    if (SameMinute(now, *dLastAttemptedLaunch)) return;
  }
  dLastAttemptedLaunch.emplace();
  platform::SystemLog(1002, "Alarms ready, launching Wendral.");
  if (FWDLItem) FWDLItem->Launch(true);
}

bool TimerCheckAlarms::PreferencesChanged(const std::optional<FolderItem>& file) {
  // A missing file has no stamp, so it is loaded on every tick.
  const std::optional<platform::FileStamp> stamp = file ? file->Stamp() : std::nullopt;
  if (!stamp || !dLastPrefsDateSaved || *stamp != dLastPrefsDateSaved->stamp) return true;
  if (dLastPrefsDateSaved->settled) return false;
  std::optional<platform::FileStamp> read_stamp;
  const std::optional<std::string> content = file->ReadAll(&read_stamp);
  if (!content || read_stamp != stamp ||
      std::hash<std::string_view>{}(*content) != dLastPrefsDateSaved->digest) {
    return true;
  }
  dLastPrefsDateSaved->settled = true;
  return false;
}

Integer TimerCheckAlarms::checkAlarms() {
  platform::Current().zone->ResetSystem();
  const std::optional<FolderItem> file = GlobalMethods::GetPreferencesFile();
  if (PreferencesChanged(file)) {
    if (!loadPreferences()) return -1;
  }

  const size_t count = alarmArray.size();
  for (size_t i = 0; i < count; ++i) {
    const AlarmItem& alarm = *alarmArray[i];
    if (alarm.mEnabled && alarm.isRingTime(std::nullopt, false)) {
      Date now;
      // A load always sets the last launch before it lists an alarm.
      if (!dLastLaunch || !SameMinute(now, *dLastLaunch)) return 1;
    }
    platform::YieldToBackgroundTasks();
  }
  return 0;
}

}  // namespace wendral
