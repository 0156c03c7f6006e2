// The daemon's one timer and the owner of all of its state. Every tick
// brings the alarm list up to date from the preferences file, asks each
// enabled alarm whether it rings now, and launches the main application
// when one does (at most one attempt a minute).
//
// The tick is in timer_check_alarms.cc; the reading of the preferences file
// (whether it changed, and the load) in timer_check_alarms_preferences.cc.
#ifndef WENDRAL_DAEMON_TIMER_CHECK_ALARMS_H_
#define WENDRAL_DAEMON_TIMER_CHECK_ALARMS_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "alarm_model/alarm_item.h"
#include "platform/date.h"
#include "platform/event_loop.h"
#include "platform/folder_item.h"
#include "platform/text.h"

namespace wendral {

// One read of the preferences file: the file's stamp while it was read and a
// digest of its bytes. The file is read once more on the tick after, since a
// writer that keeps the size and lands within the same time stamps leaves no
// other trace; `settled` once that read found the same bytes.
struct PreferencesReading {
  platform::FileStamp stamp;
  uint64_t digest = 0;
  bool settled = false;
};

class TimerCheckAlarms : public platform::Timer {
 public:
  // Starts with nothing loaded and an empty alarm list.
  TimerCheckAlarms();
  ~TimerCheckAlarms() override;

  // One tick: check the alarms; launch or quit as the result says.
  void Event_Action() override;

 private:
  friend class TimerCheckAlarmsPeer;  // tests

  // -1: the reload of this tick found no main application; 1: an alarm rings
  // now and the main application was last launched in another minute; 0:
  // nothing to do.
  Integer checkAlarms();
  // Reads the preferences file. False only when the main application cannot
  // be found on disk. A read that the file changed under leaves the state
  // of the last whole read as it was.
  bool loadPreferences();
  // Whether the preferences file (nothing, or an item that may not exist)
  // may differ from what the last load read, so that it must be loaded.
  bool PreferencesChanged(const std::optional<platform::FolderItem>& file);

  // The moment of the last launch attempt.
  std::optional<platform::Date> dLastAttemptedLaunch;
  // The main application's last launch, as the preferences give it.
  std::optional<platform::Date> dLastLaunch;
  // The main application's bundle on disk.
  std::optional<platform::FolderItem> FWDLItem;
  // The alarms of the last load, in file order.
  std::vector<std::unique_ptr<AlarmItem>> alarmArray;
  // What the last read of the preferences file saw; nothing before the first
  // read, and after a read that failed or that the file changed under.
  std::optional<PreferencesReading> dLastPrefsDateSaved;
  // Whether the daemon may launch the main application.
  bool mAutoLaunchWDL = false;
};

}  // namespace wendral

#endif  // WENDRAL_DAEMON_TIMER_CHECK_ALARMS_H_
