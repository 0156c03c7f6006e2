// The one-line description of when an alarm rings.
#include "alarm_model/alarm_item.h"

namespace wendral {

std::string AlarmItem::getAlarmRingTime() const { return "Relative"; }

}  // namespace wendral
