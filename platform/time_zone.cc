#include "platform/time_zone.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "platform/civil.h"

namespace wendral::platform {
namespace {

// Years whose rules are worked out; outside them the offset of the nearest
// edge holds and no reading is skipped.
constexpr int64_t kFirstYear = 1800;
constexpr int64_t kLastYear = 2500;
constexpr int64_t kDay = 86400;

int32_t ProbeOffset(int64_t utc) {
  const time_t t = static_cast<time_t>(utc);
  struct tm parts {};
  if (localtime_r(&t, &parts) == nullptr) return 0;
  return static_cast<int32_t>(parts.tm_gmtoff);
}

int64_t YearOf(int64_t seconds) {
  return civil::CivilFromDays(civil::FloorDiv(seconds, kDay)).year;
}

}  // namespace

TimeZone::TimeZone() { ResetSystem(); }

void TimeZone::ReadFingerprint(Fingerprint& print) {
  const char* tz = std::getenv("TZ");
  print.tz_set = tz != nullptr;
  print.tz.assign(tz != nullptr ? tz : "");
  struct stat info {};
  if (tz == nullptr && stat("/etc/localtime", &info) == 0) {
    print.device = info.st_dev;
    print.inode = info.st_ino;
    print.size = info.st_size;
    print.mtime_seconds = info.st_mtim.tv_sec;
    print.mtime_nanoseconds = info.st_mtim.tv_nsec;
  } else {
    print.device = print.inode = 0;
    print.size = print.mtime_seconds = print.mtime_nanoseconds = 0;
  }
}

void TimeZone::ResetSystem() {
  tzset();
  ReadFingerprint(scratch_);
  if (!read_ || !(scratch_ == fingerprint_)) {
    std::swap(fingerprint_, scratch_);
    read_ = true;
    ++generation_;
    years_.assign(static_cast<size_t>(kLastYear - kFirstYear + 1), YearRules{});
  }
}

const TimeZone::YearRules& TimeZone::RulesFor(int64_t year) {
  year = std::clamp(year, kFirstYear, kLastYear);
  YearRules& rules = years_[static_cast<size_t>(year - kFirstYear)];
  if (rules.ready) return rules;
  // A margin of two days on each side covers every reading of the year on
  // any wall clock, whatever its offset.
  const int64_t start = civil::DaysFromCivil(year, 1, 1) * kDay - 2 * kDay;
  const int64_t end = civil::DaysFromCivil(year + 1, 1, 1) * kDay + 2 * kDay;
  rules.offset_at_start = ProbeOffset(start);
  int32_t previous = rules.offset_at_start;
  for (int64_t t = start + kDay; t <= end; t += kDay) {
    const int32_t offset = ProbeOffset(t);
    if (offset == previous) continue;
    // The first instant with the new offset lies in (t - kDay, t].
    int64_t low = t - kDay;
    int64_t high = t;
    while (high - low > 1) {
      const int64_t mid = low + (high - low) / 2;
      if (ProbeOffset(mid) == previous) {
        low = mid;
      } else {
        high = mid;
      }
    }
    rules.transitions.push_back({high, previous, ProbeOffset(high)});
    previous = rules.transitions.back().after;
    // A second change within the same day is picked up from `high` on.
    if (previous != offset) t = high;
  }
  rules.ready = true;
  return rules;
}

int32_t TimeZone::OffsetAt(int64_t utc) {
  const int64_t lowest = civil::DaysFromCivil(kFirstYear, 1, 1) * kDay;
  const int64_t highest = civil::DaysFromCivil(kLastYear + 1, 1, 1) * kDay - 1;
  utc = std::clamp(utc, lowest, highest);
  const YearRules& rules = RulesFor(YearOf(utc));
  int32_t offset = rules.offset_at_start;
  for (const Transition& transition : rules.transitions) {
    if (utc < transition.utc) break;
    offset = transition.after;
  }
  return offset;
}

int32_t TimeZone::GapAt(int64_t wall) { return GapAt(wall, YearOf(wall)); }

int32_t TimeZone::GapAt(int64_t wall, int64_t year) {
  if (year < kFirstYear || year > kLastYear) return 0;
  for (const Transition& transition : RulesFor(year).transitions) {
    if (transition.after <= transition.before) continue;
    if (wall >= transition.utc + transition.before && wall < transition.utc + transition.after) {
      return transition.after - transition.before;
    }
  }
  return 0;
}

}  // namespace wendral::platform
