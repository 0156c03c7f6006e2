// The ring test: does an alarm ring at a given moment?
#include "alarm_model/alarm_item.h"

namespace wendral {

bool AlarmItem::isRingTime(const std::optional<Date>& when, bool dateOnly) const {
  (void)when;
  (void)dateOnly;
  return false;
}

}  // namespace wendral
