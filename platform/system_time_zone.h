// The system time zone, as the C library sees it (the zone file TZ names,
// else /etc/localtime, or the rules TZ holds), with its rules cached per month
// so that a conversion costs a few comparisons instead of a C library call.
#ifndef WENDRAL_PLATFORM_SYSTEM_TIME_ZONE_H_
#define WENDRAL_PLATFORM_SYSTEM_TIME_ZONE_H_

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/time_zone.h"

namespace wendral::platform {

// The rules are worked out for the years 1800 to 2500. Before and after,
// the offset at the nearest end of that span holds and no reading is
// skipped or repeated. Changes an hour or more apart are all found; of two
// changes less than an hour apart, which only hand-written TZ rules make,
// both may be missed.
class SystemTimeZone : public TimeZone {
 public:
  SystemTimeZone();

  ReadingInstants InstantsOf(int64_t wall) override;
  int64_t ReadingAt(int64_t instant) override;
  // The rules are read again when the zone changed: another TZ value, or
  // the zone's file replaced, re-linked or rewritten. Costs one stat of that
  // file when nothing changed. The C library holds one zone per process:
  // when another zone's reset replaced it there, the same rules are read
  // again and what was worked out from them is kept.
  void ResetSystem() override;

 protected:
  // Called on a change after the zone's file was looked at, just before and
  // just after the C library reads its rules: tests change the file there.
  virtual void BeforeReadingRules() {}
  virtual void AfterReadingRules() {}

 private:
  struct Transition {
    int64_t utc;     // first instant with the new offset
    int32_t before;  // offset before it
    int32_t after;   // offset from it on
  };
  // The changes that place the readings of one month.
  struct MonthRules {
    bool ready = false;
    int32_t offset_at_start = 0;
    std::vector<Transition> transitions;
  };

  // What identifies the system zone: the TZ text and the file the C library
  // reads for it, as it stands (all zeros when there is none).
  struct Fingerprint {
    bool tz_set = false;
    std::string tz;
    uint64_t device = 0, inode = 0;
    int64_t size = 0;
    int64_t mtime_seconds = 0, mtime_nanoseconds = 0;
    int64_t ctime_seconds = 0, ctime_nanoseconds = 0;
    bool operator==(const Fingerprint&) const = default;
  };

  // Seconds that the wall clock is ahead of UTC at `utc`.
  int32_t OffsetAt(int64_t utc);
  // `month` counts the months from the first one worked out.
  const MonthRules& RulesFor(int64_t month);
  // The rules that place the readings of the month that holds `wall`.
  const MonthRules& RulesForReading(int64_t wall);
  // InstantsOf without the cache; keeps the stretch of unique readings
  // around `wall` when it finds one.
  ReadingInstants PlaceReading(int64_t wall);
  // Keeps the stretch of instants around `instant` that share its offset.
  void FindOffset(int64_t instant);
  // Fills `print` in place, so that a tick allocates nothing while TZ stays.
  void ReadFingerprint(Fingerprint& print);
  // Has the C library read the zone's rules anew, whatever it holds.
  void ReadRules();

  // Only the months asked for are worked out: a change of zone then costs a
  // month's samples, not a year's.
  std::unordered_map<int64_t, MonthRules> months_;
  // Before and after the years worked out: the offset of the nearest end.
  MonthRules before_first_, after_last_;
  // The readings of the last month asked for, [begin, end), its rules, and
  // whether it is the first or last month worked out.
  int64_t reading_begin_ = 0, reading_end_ = 0;
  const MonthRules* reading_rules_ = nullptr;
  bool reading_at_an_end_ = false;
  // Readings [begin, end) that one instant each shows, at `offset`.
  struct UniqueStretch {
    int64_t begin = 0, end = 0;
    int32_t offset = 0;
    bool Holds(int64_t wall) const { return wall >= begin && wall < end; }
  };
  // The two stretches found last, the latest used first: the ring test
  // compares readings of at most two stretches over and over (a moment and
  // an alarm's date, or the days of a month on both sides of a change).
  UniqueStretch unique_[2];
  // The last stretch of instants found to share one offset, [begin, end).
  int64_t offset_begin_ = 0, offset_end_ = 0;
  int32_t offset_ = 0;
  Fingerprint fingerprint_;
  Fingerprint scratch_;
  std::string path_;  // the zone's file, kept for its capacity
  std::string tz_;    // TZ put back after a re-read, kept for its capacity
  // Which of the C library's re-reads this zone's rules come from; 0 before
  // the first, and once rules were worked out from another zone's.
  uint64_t read_ = 0;
};

}  // namespace wendral::platform

#endif  // WENDRAL_PLATFORM_SYSTEM_TIME_ZONE_H_
