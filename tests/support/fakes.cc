/*
 * Fakes for the platform layer: a process list read through a cursor, and a time zone driven by
 * explicit offset-change rules. FakePlatform hands these, with the fake clock, log, folders and
 * launcher, to its scope_ member. The zone maps an instant to its wall reading through OffsetAt,
 * and a reading back to its instants through InstantsOf, which tells skipped and repeated readings
 * apart. The rule builders compute each year's change instants from nth-weekday or last-weekday
 * rules. Counters on FakeProcesses let tests check how much a scan did.
 */
#include "tests/support/fakes.h"

#include <stdlib.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "platform/civil.h"
#include "platform/date.h"

namespace wendral::testing {
namespace {

// Walks FakeProcesses::bundle_ids by index. An empty list still yields a first process, whose user
// id reads kNoUserID, and a process past the end of user_ids takes own_user_id.
class FakeCursor : public platform::ProcessCursor {
 public:
  explicit FakeCursor(FakeProcesses* owner) : owner_(owner) {}
  void GetFirstProcess() override { index_ = 0; }
  uid_t UserID() override {
    ++owner_->examined;
    if (index_ >= owner_->bundle_ids.size()) return platform::kNoUserID;
    return index_ < owner_->user_ids.size() ? owner_->user_ids[index_] : owner_->own_user_id;
  }
  std::string BundleID() override {
    ++owner_->identified;
    return index_ < owner_->bundle_ids.size() ? owner_->bundle_ids[index_] : std::string();
  }
  bool GetNextProcess() override {
    if (index_ + 1 >= owner_->bundle_ids.size()) return false;
    ++index_;
    return true;
  }

 private:
  FakeProcesses* owner_;
  size_t index_ = 0;
};

}  // namespace

std::unique_ptr<platform::ProcessCursor> FakeProcesses::NewCursor() {
  ++scans;
  return std::make_unique<FakeCursor>(this);
}

FakePlatform::FakePlatform(platform::LogSink* logs_override) : scope_(Pieces(logs_override)) {}

platform::Platform FakePlatform::Pieces(platform::LogSink* logs_override) {
  platform::Platform pieces;
  pieces.clock = &clock;
  // A caller's sink replaces the captured log, so nothing then reaches logs.
  pieces.logs = logs_override != nullptr ? logs_override : &logs;
  pieces.folders = &folders;
  pieces.processes = &processes;
  pieces.launcher = &launcher;
  pieces.zone = &zone;
  return pieces;
}

// Only the zone is swapped for the real one, after SetSystemZone has set TZ. The clock, processes
// and other fakes stay installed.
void FakePlatform::UseSystemZone(const char* tz) {
  SetSystemZone(tz);
  platform::Platform pieces = platform::Current();
  pieces.zone = platform::RealPlatform().zone;
  platform::Install(pieces);
}

void FakeTimeZone::Set(Rules rules) {
  rules_ = std::move(rules);
  pending_.reset();
  Changed();
}

// Pending rules wait until ResetSystem, like a system zone change that takes effect only when the
// zone is reset; Set discards them.
void FakeTimeZone::SetPending(Rules rules) { pending_ = std::move(rules); }

void FakeTimeZone::ResetSystem() {
  if (!pending_) return;
  rules_ = std::move(*pending_);
  pending_.reset();
  Changed();
}

int32_t FakeTimeZone::OffsetAt(int64_t instant) const {
  // upper_bound finds the first change strictly after the instant, so a change at exactly that
  // instant is already in force. Before any change, the base offset holds.
  const auto next =
      std::upper_bound(rules_.changes.begin(), rules_.changes.end(), instant,
                       [](int64_t value, const Change& change) { return value < change.instant; });
  return next == rules_.changes.begin() ? rules_.offset : std::prev(next)->offset;
}

int64_t FakeTimeZone::ReadingAt(int64_t instant) { return instant + OffsetAt(instant); }

platform::ReadingInstants FakeTimeZone::InstantsOf(int64_t wall) {
  using platform::ReadingInstants;
  constexpr int64_t kMargin = 2 * 86400;  // beyond any offset
  const std::vector<Change>& changes = rules_.changes;
  const auto at_or_after = [&](int64_t instant) {
    return static_cast<size_t>(std::lower_bound(changes.begin(), changes.end(), instant,
                                                [](const Change& change, int64_t value) {
                                                  return change.instant < value;
                                                }) -
                               changes.begin());
  };
  // Only the changes near the reading can place it.
  const size_t low = at_or_after(wall - kMargin);
  const size_t high = at_or_after(wall + kMargin);
  const auto offset_before = [&](size_t i) {
    return i == 0 ? rules_.offset : changes[i - 1].offset;
  };
  for (size_t i = low; i < high; ++i) {
    const int32_t before = offset_before(i);
    const int32_t after = changes[i].offset;
    // A forward change skips the readings from change + before up to change + after. For example,
    // with before 3600, after 7200 and the change at 01:00 UTC, reading 02:30 lies in [02:00,
    // 03:00), so it is skipped, with instant 01:30 UTC and shifted reading 03:30.
    if (after > before && wall >= changes[i].instant + before &&
        wall < changes[i].instant + after) {
      const int64_t instant = wall - before;
      return {ReadingInstants::kSkipped, instant, instant, wall + (after - before)};
    }
  }
  // Stretch i holds offset_before(i) from change i - 1 up to change i.
  ReadingInstants found{ReadingInstants::kUnique, wall - offset_before(low),
                        wall - offset_before(low), wall};
  bool seen = false;
  // Tries each stretch's offset. A reading placed by two stretches is repeated, with first taking
  // the earlier instant and last the later. For example, with before 7200, after 3600 and the
  // change at 01:00 UTC, 02:30 gives 00:30 UTC before the change and 01:30 UTC after it.
  for (size_t i = low; i <= high; ++i) {
    const int64_t instant = wall - offset_before(i);
    if ((i == 0 || instant >= changes[i - 1].instant) &&
        (i == changes.size() || instant < changes[i].instant)) {
      if (seen) {
        found.kind = ReadingInstants::kRepeated;
      } else {
        found.first = instant;
        seen = true;
      }
      found.last = instant;
    }
  }
  return found;
}

namespace {

constexpr int64_t kDay = 86400;

// The day (days since 1970) of a yearly change in `year`.
int64_t DayOf(int64_t year, const YearlyChange& change) {
  using platform::civil::DaysFromCivil;
  using platform::civil::FloorMod;
  // 1970-01-01, day 0, was a Thursday.
  const auto weekday = [](int64_t day) { return FloorMod(day + 4, 7); };
  // Weekdays count from Sunday as 0. A week below 5 is the nth such weekday of the month, and 5
  // means the last one, counted back from the month's last day; month 12 wraps to January 1 of the
  // next year, minus one day.
  if (change.week < 5) {
    const int64_t first = DaysFromCivil(year, change.month, 1);
    return first + FloorMod(change.weekday - weekday(first), 7) + 7 * (change.week - 1);
  }
  const int64_t last = DaysFromCivil(year + change.month / 12, change.month % 12 + 1, 1) - 1;
  return last - FloorMod(weekday(last) - change.weekday, 7);
}

}  // namespace

FakeTimeZone::Rules FixedOffset(int32_t offset) { return {offset, {}}; }

FakeTimeZone::Rules SummerTime(int32_t standard, int32_t saving, YearlyChange start,
                               YearlyChange end, int64_t first_year, int64_t last_year) {
  FakeTimeZone::Rules rules{standard, {}};
  for (int64_t year = first_year; year <= last_year; ++year) {
    // The start's seconds are in standard time and the end's are in summer time, so each subtracts
    // the offset in force before it.
    rules.changes.push_back(
        {DayOf(year, start) * kDay + start.seconds - standard, standard + saving});
    rules.changes.push_back({DayOf(year, end) * kDay + end.seconds - standard - saving, standard});
  }
  std::sort(rules.changes.begin(), rules.changes.end(),
            [](const auto& a, const auto& b) { return a.instant < b.instant; });
  // When summer time ends first in the year, it holds at the start.
  if (!rules.changes.empty() && rules.changes.front().offset == standard) rules.offset += saving;
  return rules;
}

// Adding standard to the seconds cancels its subtraction in SummerTime, so both changes fall at
// the same UTC hour whatever the standard offset.
FakeTimeZone::Rules EuropeanSummerTime(int32_t standard) {
  return SummerTime(standard, 3600, {3, 5, 0, standard + 3600}, {10, 5, 0, standard + 7200});
}

FakeTimeZone::Rules UsSummerTime(int32_t standard) {
  return SummerTime(standard, 3600, {3, 2, 0, 7200}, {11, 1, 0, 7200});
}

FakeTimeZone::Rules SouthernSummerTime(int32_t standard) {
  return SummerTime(standard, 3600, {10, 1, 0, 7200}, {4, 1, 0, 10800});
}

FakeTimeZone::Rules HalfHourSummerTime(int32_t standard) {
  return SummerTime(standard, 1800, {10, 1, 0, 7200}, {4, 1, 0, 7200});
}

void SetSystemZone(const char* tz) {
  setenv("TZ", tz, 1);
  platform::RealPlatform().zone->ResetSystem();
}

int64_t UtcOf(int64_t year, int month, int day, int hour, int minute, int second) {
  return platform::Date::FromCivil(year, month, day, hour, minute, second).Instant();
}

}  // namespace wendral::testing
