// Reaches the private state and steps of TimerCheckAlarms for tests, fuzz
// targets and benchmarks.
#ifndef WENDRAL_TESTS_SUPPORT_TIMER_CHECK_ALARMS_PEER_H_
#define WENDRAL_TESTS_SUPPORT_TIMER_CHECK_ALARMS_PEER_H_

#include "daemon/timer_check_alarms.h"

namespace wendral {

// Forwards each call and field access to the TimerCheckAlarms it was built with, adding no state
// or checks of its own.
class TimerCheckAlarmsPeer {
 public:
  // Keeps only a reference, so the TimerCheckAlarms passed in must outlive this peer.
  explicit TimerCheckAlarmsPeer(TimerCheckAlarms& timer) : timer_(timer) {}

  // Runs the timer's own step and returns its result unchanged.
  Integer checkAlarms() { return timer_.checkAlarms(); }
  bool loadPreferences() { return timer_.loadPreferences(); }

  // Each accessor returns a reference to the live field, so a test may set it before calling
  // checkAlarms and read it afterwards.
  std::optional<platform::Date>& dLastAttemptedLaunch() { return timer_.dLastAttemptedLaunch; }
  std::optional<platform::Date>& dLastLaunch() { return timer_.dLastLaunch; }
  std::optional<FolderItem>& FWDLItem() { return timer_.FWDLItem; }
  std::vector<std::unique_ptr<AlarmItem>>& alarmArray() { return timer_.alarmArray; }
  std::optional<PreferencesReading>& dLastPrefsDateSaved() { return timer_.dLastPrefsDateSaved; }
  bool& mAutoLaunchWDL() { return timer_.mAutoLaunchWDL; }

 private:
  TimerCheckAlarms& timer_;
};

}  // namespace wendral

#endif  // WENDRAL_TESTS_SUPPORT_TIMER_CHECK_ALARMS_PEER_H_
