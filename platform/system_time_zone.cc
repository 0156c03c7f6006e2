#include "platform/system_time_zone.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <utility>

#include "platform/civil.h"

namespace wendral::platform {
namespace {

constexpr int64_t kFirstYear = 1800;
constexpr int64_t kLastYear = 2500;
constexpr int64_t kDay = 86400;
constexpr int64_t kMonths = (kLastYear - kFirstYear + 1) * 12;
// How often the offset is looked at when a month's rules are worked out: two
// changes at least this far apart always leave a look between them.
constexpr int64_t kSampleStep = 3600;
// The first and last instants of the years worked out.
constexpr int64_t kLowest = civil::DaysFromCivil(kFirstYear, 1, 1) * kDay;
constexpr int64_t kHighest = civil::DaysFromCivil(kLastYear + 1, 1, 1) * kDay - 1;

int32_t ProbeOffset(int64_t utc) {
  const time_t t = static_cast<time_t>(utc);
  struct tm parts {};
  if (localtime_r(&t, &parts) == nullptr) return 0;
  return static_cast<int32_t>(parts.tm_gmtoff);
}

// Months since the first one worked out, of the day that holds `seconds`.
int64_t MonthOf(int64_t seconds) {
  const civil::YearMonthDay date = civil::CivilFromDays(civil::FloorDiv(seconds, kDay));
  return (date.year - kFirstYear) * 12 + date.month - 1;
}

// The first second of `month`.
int64_t MonthStart(int64_t month) {
  const int64_t year = kFirstYear + civil::FloorDiv(month, 12);
  return civil::DaysFromCivil(year, static_cast<int32_t>(civil::FloorMod(month, 12)) + 1, 1) * kDay;
}

// The C library's re-reads of its rules, by any zone. It holds one zone for
// the whole process: a zone whose rules another one's re-read replaced must
// read them again.
uint64_t rules_reads = 0;

}  // namespace

SystemTimeZone::SystemTimeZone() { ResetSystem(); }

void SystemTimeZone::ReadFingerprint(Fingerprint& print) {
  const char* tz = std::getenv("TZ");
  print.tz_set = tz != nullptr;
  print.tz.assign(tz != nullptr ? tz : "");
  // The file the C library reads: /etc/localtime without TZ, "Universal"
  // for an empty one, the text without a leading ':', a relative name under
  // TZDIR. Nothing for a bare ':'.
  const char* name = tz == nullptr ? "/etc/localtime"
                     : *tz == '\0' ? "Universal"
                                   : tz + (*tz == ':');
  struct stat info {};
  bool found = false;
  if (*name != '\0') {
    path_.clear();
    if (*name != '/') {
      const char* dir = std::getenv("TZDIR");
      path_ = dir != nullptr && *dir != '\0' ? dir : "/usr/share/zoneinfo";
      path_ += '/';
    }
    path_ += name;
    found = stat(path_.c_str(), &info) == 0;
  }
  if (found) {
    print.device = info.st_dev;
    print.inode = info.st_ino;
    print.size = info.st_size;
    print.mtime_seconds = info.st_mtim.tv_sec;
    print.mtime_nanoseconds = info.st_mtim.tv_nsec;
    print.ctime_seconds = info.st_ctim.tv_sec;
    print.ctime_nanoseconds = info.st_ctim.tv_nsec;
  } else {
    print.device = print.inode = 0;
    print.size = print.mtime_seconds = print.mtime_nanoseconds = 0;
    print.ctime_seconds = print.ctime_nanoseconds = 0;
  }
}

void SystemTimeZone::ReadRules() {
  // The C library reads a zone file again only when the TZ text differs from
  // the last one, or without TZ when the file's inode or modification second
  // does: a TZ naming no zone file in between (/dev/null never is one) makes
  // it drop the file it holds.
  const char* tz = std::getenv("TZ");
  const bool tz_set = tz != nullptr;
  if (tz_set) tz_.assign(tz);  // setenv may free what getenv gave
  setenv("TZ", "/dev/null", 1);
  tzset();
  if (tz_set) {
    setenv("TZ", tz_.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

void SystemTimeZone::ResetSystem() {
  // The file is looked at before the rules are read, so that a change in
  // between leaves the fingerprint behind the rules and is read on the next
  // call, never lost. An unchanged zone needs no tzset, which would look at
  // the file once more.
  ReadFingerprint(scratch_);
  const bool same_zone = read_ != 0 && scratch_ == fingerprint_;
  if (same_zone && read_ == rules_reads) return;
  std::swap(fingerprint_, scratch_);
  BeforeReadingRules();
  ReadRules();
  AfterReadingRules();
  read_ = ++rules_reads;
  // Another zone's re-read only took these same rules out of the C library:
  // what was worked out from them still holds.
  if (same_zone) return;
  Changed();
  months_.clear();
  before_first_ = MonthRules{};
  after_last_ = MonthRules{};
  reading_rules_ = nullptr;
  unique_[0] = unique_[1] = UniqueStretch{};
  offset_begin_ = offset_end_ = 0;
}

const SystemTimeZone::MonthRules& SystemTimeZone::RulesFor(int64_t month) {
  month = std::clamp<int64_t>(month, 0, kMonths - 1);
  MonthRules& rules = months_[month];
  if (rules.ready) return rules;
  // The C library holds another zone's rules: what is worked out from them
  // is dropped at the next reset, however this zone's file stands then.
  if (read_ != rules_reads) read_ = 0;
  // A margin of two days on each side covers every reading of the month on
  // any wall clock, whatever its offset.
  const int64_t start = MonthStart(month) - 2 * kDay;
  const int64_t end = MonthStart(month + 1) + 2 * kDay;
  rules.offset_at_start = ProbeOffset(start);
  int32_t previous = rules.offset_at_start;
  for (int64_t t = start + kSampleStep; t <= end; t += kSampleStep) {
    const int32_t offset = ProbeOffset(t);
    if (offset == previous) continue;
    // The first instant with the new offset lies in (t - kSampleStep, t].
    int64_t low = t - kSampleStep;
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
    // A second change before `t` is picked up from `high` on.
    if (previous != offset) t = high;
  }
  rules.ready = true;
  return rules;
}

const SystemTimeZone::MonthRules& SystemTimeZone::RulesForReading(int64_t wall) {
  // Runs of readings mostly stay within one month: the ring test's loops
  // ask for the days of one month.
  if (reading_rules_ != nullptr && wall >= reading_begin_ && wall < reading_end_) {
    return *reading_rules_;
  }
  const int64_t month = MonthOf(wall);
  reading_at_an_end_ = false;
  if (month < 0) {
    if (!before_first_.ready) before_first_ = {true, OffsetAt(kLowest), {}};
    reading_rules_ = &before_first_;
    reading_begin_ = std::numeric_limits<int64_t>::min();
    reading_end_ = kLowest;
  } else if (month >= kMonths) {
    if (!after_last_.ready) after_last_ = {true, OffsetAt(kHighest), {}};
    reading_rules_ = &after_last_;
    reading_begin_ = kHighest + 1;
    reading_end_ = std::numeric_limits<int64_t>::max();
  } else {
    reading_rules_ = &RulesFor(month);
    reading_begin_ = MonthStart(month);
    reading_end_ = MonthStart(month + 1);
    reading_at_an_end_ = month == 0 || month == kMonths - 1;
  }
  return *reading_rules_;
}

int32_t SystemTimeZone::OffsetAt(int64_t utc) {
  utc = std::clamp(utc, kLowest, kHighest);
  const MonthRules& rules = RulesFor(MonthOf(utc));
  int32_t offset = rules.offset_at_start;
  for (const Transition& transition : rules.transitions) {
    if (utc < transition.utc) break;
    offset = transition.after;
  }
  return offset;
}

int64_t SystemTimeZone::ReadingAt(int64_t instant) {
  if (instant < offset_begin_ || instant >= offset_end_) FindOffset(instant);
  return instant + offset_;
}

void SystemTimeZone::FindOffset(int64_t instant) {
  // The same offset as OffsetAt, over the instants of one month at most.
  if (instant < kLowest) {
    offset_ = OffsetAt(kLowest);
    offset_begin_ = std::numeric_limits<int64_t>::min();
    offset_end_ = kLowest;
    return;
  }
  if (instant > kHighest) {
    offset_ = OffsetAt(kHighest);
    offset_begin_ = kHighest + 1;
    offset_end_ = std::numeric_limits<int64_t>::max();
    return;
  }
  const int64_t month = MonthOf(instant);
  const MonthRules& rules = RulesFor(month);
  offset_ = rules.offset_at_start;
  offset_begin_ = MonthStart(month);
  offset_end_ = MonthStart(month + 1);
  for (const Transition& transition : rules.transitions) {
    if (instant < transition.utc) {
      offset_end_ = std::min(offset_end_, transition.utc);
      break;
    }
    offset_ = transition.after;
    offset_begin_ = std::max(offset_begin_, transition.utc);
  }
}

ReadingInstants SystemTimeZone::InstantsOf(int64_t wall) {
  if (!unique_[0].Holds(wall)) {
    if (!unique_[1].Holds(wall)) return PlaceReading(wall);
    std::swap(unique_[0], unique_[1]);
  }
  const int64_t instant = wall - unique_[0].offset;
  return {ReadingInstants::kUnique, instant, instant, wall};
}

ReadingInstants SystemTimeZone::PlaceReading(int64_t wall) {
  const MonthRules& rules = RulesForReading(wall);
  const std::vector<Transition>& transitions = rules.transitions;
  for (const Transition& transition : transitions) {
    if (transition.after > transition.before && wall >= transition.utc + transition.before &&
        wall < transition.utc + transition.after) {
      const int64_t instant = wall - transition.before;
      return {ReadingInstants::kSkipped, instant, instant,
              wall + (transition.after - transition.before)};
    }
  }
  // Stretch i of one offset runs from transition i - 1 to transition i and
  // shows the readings [begin + offset, end + offset). Each stretch that
  // shows `wall` gives an instant; they come in order, so the first found is
  // the earliest.
  constexpr int64_t kNone = std::numeric_limits<int64_t>::min();
  constexpr int64_t kAll = std::numeric_limits<int64_t>::max();
  const size_t count = transitions.size();
  const auto stretch_begin = [&](size_t i) { return i == 0 ? kNone : transitions[i - 1].utc; };
  const auto stretch_end = [&](size_t i) { return i == count ? kAll : transitions[i].utc; };
  const auto offset_of = [&](size_t i) {
    return i == 0 ? rules.offset_at_start : transitions[i - 1].after;
  };
  ReadingInstants found{ReadingInstants::kUnique, wall - rules.offset_at_start,
                        wall - rules.offset_at_start, wall};
  size_t shown_by = count + 1;
  for (size_t i = 0; i <= count; ++i) {
    const int64_t instant = wall - offset_of(i);
    // Outside the years worked out, the offset of the nearest end holds.
    const int64_t probe = std::clamp(instant, kLowest, kHighest);
    if (probe < stretch_begin(i) || probe >= stretch_end(i)) continue;
    if (shown_by <= count) {
      found.kind = ReadingInstants::kRepeated;
    } else {
      found.first = instant;
      shown_by = i;
    }
    found.last = instant;
  }
  // Keep the readings around `wall` that, like it, only stretch `shown_by`
  // shows. Not in the first or last month worked out, where an instant may
  // lie beyond the years worked out and take the offset of the end instead of
  // its stretch's.
  if (found.kind != ReadingInstants::kUnique || shown_by > count || reading_at_an_end_) {
    return found;
  }
  int64_t low = reading_begin_;
  int64_t high = reading_end_;
  // Readings [begin, end), which do not hold `wall`, bound the stretch kept.
  const auto leave_out = [&](int64_t begin, int64_t end) {
    if (end <= wall) {
      low = std::max(low, end);
    } else if (begin > wall) {
      high = std::min(high, begin);
    }
  };
  for (size_t i = 0; i <= count; ++i) {
    const int32_t offset = offset_of(i);
    const int64_t begin = i == 0 ? kNone : stretch_begin(i) + offset;
    const int64_t end = i == count ? kAll : stretch_end(i) + offset;
    if (i == shown_by) {
      low = std::max(low, begin);
      high = std::min(high, end);
    } else {
      leave_out(begin, end);
    }
  }
  for (const Transition& transition : transitions) {
    if (transition.after > transition.before) {
      leave_out(transition.utc + transition.before, transition.utc + transition.after);
    }
  }
  unique_[1] = unique_[0];
  unique_[0] = {low, high, offset_of(shown_by)};
  return found;
}

}  // namespace wendral::platform
