// The check timer's tick: reload when the preferences changed, ask every
// enabled alarm, launch the main application when one rings.
#include "daemon/timer_check_alarms.h"

#include <cmath>
#include <memory>

#include "daemon/main_app_bundle_id.h"
#include "daemon/preferences_file.h"
#include "platform/log.h"
#include "platform/platform.h"
#include "platform/time_zone.h"
#include "platform/yield.h"

namespace wendral {

using platform::Date;
using platform::FolderItem;

namespace {

// Sets the seconds of both dates to 0, in place, as the launch bookkeeping
// keeps them; then whether they lie in the same calendar minute.
bool ZeroSecondsAndSameMinute(Date& first, Date& second) {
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

  // Only this user's own copy counts: another user's main application rings
  // no alarm of this user. The user id comes first, so that other users'
  // processes cost no look at their files.
  bool running = false;
  platform::Processes& processes = *platform::Current().processes;
  const uid_t own_user = processes.OwnUserID();
  const std::unique_ptr<platform::ProcessCursor> cursor = processes.NewCursor();
  cursor->GetFirstProcess();
  do {
    if (cursor->UserID() == own_user &&
        platform::TextEquals(cursor->BundleID(), kMainAppBundleID)) {
      running = true;
    }
    platform::YieldToBackgroundTasks();
  } while (cursor->GetNextProcess());
  if (running) return;

  if (dLastAttemptedLaunch) {
    Date now;
    if (ZeroSecondsAndSameMinute(now, *dLastAttemptedLaunch)) return;
  }
  dLastAttemptedLaunch.emplace();
  platform::SystemLog(1002, "Alarms ready, launching Wendral.");
  if (FWDLItem) FWDLItem->Launch(true);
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
      if (!dLastLaunch || !ZeroSecondsAndSameMinute(now, *dLastLaunch)) return 1;
    }
    platform::YieldToBackgroundTasks();
  }
  return 0;
}

}  // namespace wendral
