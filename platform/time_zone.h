// The system time zone, as the C library sees it (TZ, else /etc/localtime),
// with its rules cached per year so that converting a reading costs a few
// comparisons instead of a C library call.
#ifndef WENDRAL_PLATFORM_TIME_ZONE_H_
#define WENDRAL_PLATFORM_TIME_ZONE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace wendral::platform {

// Not thread-safe: the daemon has one thread.
class TimeZone {
 public:
  TimeZone();

  // Re-reads the system zone. The cached rules are dropped when the zone
  // changed (another TZ value, or another /etc/localtime).
  void ResetSystem();

  // Seconds that the local wall clock is ahead of UTC at the instant `utc`
  // (seconds since 1970 UTC).
  int32_t OffsetAt(int64_t utc);

  // For a wall-clock reading `wall` (seconds since 1970-01-01 00:00:00 on the
  // wall clock) that the zone skips, the length of the gap it lies in;
  // otherwise 0.
  int32_t GapAt(int64_t wall);
  // The same, for a caller that knows the year of the reading.
  int32_t GapAt(int64_t wall, int64_t year);

  // Changes whenever the cached rules are dropped, so that a caller may keep
  // a conversion of its own until then.
  uint64_t generation() const { return generation_; }

 private:
  struct Transition {
    int64_t utc;     // first instant with the new offset
    int32_t before;  // offset before it
    int32_t after;   // offset from it on
  };
  struct YearRules {
    bool ready = false;
    int32_t offset_at_start = 0;
    std::vector<Transition> transitions;
  };

  // What identifies the system zone: the TZ text, or when TZ is unset the
  // file /etc/localtime.
  struct Fingerprint {
    bool tz_set = false;
    std::string tz;
    uint64_t device = 0, inode = 0;
    int64_t size = 0, mtime_seconds = 0, mtime_nanoseconds = 0;
    bool operator==(const Fingerprint&) const = default;
  };

  const YearRules& RulesFor(int64_t year);
  // Fills `print` in place, so that a tick allocates nothing while TZ stays.
  static void ReadFingerprint(Fingerprint& print);

  std::vector<YearRules> years_;
  Fingerprint fingerprint_;
  Fingerprint scratch_;
  bool read_ = false;
  uint64_t generation_ = 0;
};

}  // namespace wendral::platform

#endif  // WENDRAL_PLATFORM_TIME_ZONE_H_
