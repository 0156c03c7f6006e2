// The time zone: the one place that converts between instants (Unix
// seconds) and local wall-clock readings (wall seconds since 1970; the
// scales are related in platform/date.h). `Date` reaches it through
// `Current().zone`. Real: `SystemTimeZone`; tests: `FakeTimeZone`.
#ifndef WENDRAL_PLATFORM_TIME_ZONE_H_
#define WENDRAL_PLATFORM_TIME_ZONE_H_

#include <atomic>
#include <cstdint>

namespace wendral::platform {

// Where a wall-clock reading lies on the time line.
struct ReadingInstants {
  enum Kind : uint8_t {
    kUnique,    // one instant shows it
    kSkipped,   // the clock jumps over it
    kRepeated,  // the clock shows it twice, falling back over it
  };
  Kind kind = kUnique;
  // The instant that shows the reading; when repeated, the earlier one; when
  // skipped, the instant that shows `becomes`.
  int64_t first = 0;
  // When repeated, the later instant; otherwise `first`.
  int64_t last = 0;
  // When skipped, the reading the clock shows for it once it has jumped (the
  // reading plus the length of the jump); otherwise the reading itself.
  int64_t becomes = 0;

  bool operator==(const ReadingInstants&) const = default;
};

// Readings and instants passed in lie within 2^62 seconds of 1970.
// Not thread-safe: the daemon has one thread.
class TimeZone {
 public:
  TimeZone() { Changed(); }
  virtual ~TimeZone() = default;
  TimeZone(const TimeZone&) = delete;
  TimeZone& operator=(const TimeZone&) = delete;

  // Where the reading `wall` lies. When the zone's changes crowd so that a
  // reading is both in a jump forward and shown by some instant, it counts as
  // skipped by the first such jump.
  virtual ReadingInstants InstantsOf(int64_t wall) = 0;

  // The reading the clock shows at `instant`.
  virtual int64_t ReadingAt(int64_t instant) = 0;

  // Re-reads the system zone. The daemon calls it once per tick; until then
  // the zone keeps the rules it read last.
  virtual void ResetSystem() = 0;

  // Changes whenever the answers may have changed, and differs between any
  // two zones, so that a caller may keep a conversion of its own until then.
  uint64_t generation() const { return generation_; }

 protected:
  void Changed() {
    static std::atomic<uint64_t> last{0};
    generation_ = ++last;
  }

 private:
  uint64_t generation_ = 0;
};

}  // namespace wendral::platform

#endif  // WENDRAL_PLATFORM_TIME_ZONE_H_
