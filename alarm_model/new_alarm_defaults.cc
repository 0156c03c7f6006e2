// The values of a new alarm or a new timer, taken from the current date.
#include "alarm_model/alarm_item.h"

namespace wendral {

void AlarmItem::FillCoreCurrentDate() {}

void AlarmItem::FillCoreDefaultsAsNow(bool isTimer) { (void)isTimer; }

}  // namespace wendral
