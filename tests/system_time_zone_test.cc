// The real zone, read from the C library through TZ: POSIX rules, zone
// files, the answers where the clock changes, the years beyond those worked
// out, and a change of TZ or of the zone's file taken up by the reset.
#include "platform/system_time_zone.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/civil.h"
#include "platform/date.h"
#include "tests/support/fakes.h"
#include "tests/support/scoped_env.h"

namespace wendral::platform {

void PrintTo(ReadingInstants::Kind kind, std::ostream* out) {
  static constexpr const char* kKinds[] = {"unique", "skipped", "repeated"};
  *out << kKinds[kind];
}

void PrintTo(const ReadingInstants& place, std::ostream* out) {
  *out << "{";
  PrintTo(place.kind, out);
  *out << ", first " << place.first << ", last " << place.last << ", becomes " << place.becomes
       << "}";
}

}  // namespace wendral::platform

namespace wendral {
namespace {

using platform::ReadingInstants;
using platform::SystemTimeZone;

constexpr const char* kBerlin = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr const char* kSydney = "AEST-10AEDT,M10.1.0,M4.1.0/3";
// 2026-03-29 01:00:00 UTC, when Berlin jumps from 02:00 to 03:00.
constexpr int64_t kSpring = 1774746000;
// 2026-10-25 01:00:00 UTC, when Berlin falls back from 03:00 to 02:00.
constexpr int64_t kAutumn = 1792890000;
constexpr int64_t kJuly = 1'782'907'200;  // 2026-07-01 12:00:00 UTC

// Wall seconds since 1970 of a reading.
int64_t Wall(int64_t year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  return platform::civil::DaysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 +
         second;
}

int FirstSundayOfOctober(int64_t year) {
  const int64_t first = platform::civil::DaysFromCivil(year, 10, 1);
  return 1 + static_cast<int>(platform::civil::FloorMod(3 - first, 7));  // day 0 was a Thursday
}

// The C library's own offset at an instant, in the zone TZ names.
int64_t LibraryOffset(int64_t utc) {
  const time_t t = static_cast<time_t>(utc);
  struct tm parts {};
  localtime_r(&t, &parts);
  return parts.tm_gmtoff;
}

ReadingInstants Unique(int64_t instant, int64_t wall) {
  return {ReadingInstants::kUnique, instant, instant, wall};
}

bool ZoneFileExists(const char* name) {
  return std::filesystem::exists(std::filesystem::path("/usr/share/zoneinfo") / name);
}

// Each test sets TZ as it needs; the value before is put back afterwards.
class SystemTimeZoneTest : public ::testing::Test {
 protected:
  SystemTimeZoneTest() {
    if (const char* tz = std::getenv("TZ")) saved_ = tz;
  }
  ~SystemTimeZoneTest() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  static std::unique_ptr<SystemTimeZone> ZoneOf(const char* tz) {
    setenv("TZ", tz, 1);
    return std::make_unique<SystemTimeZone>();
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(SystemTimeZoneTest, AnswersWhereTheClockChanges) {
  const auto zone = ZoneOf(kBerlin);
  struct Case {
    const char* name;
    int64_t wall;
    ReadingInstants expected;
  };
  const Case cases[] = {
      {"winter", Wall(2026, 1, 15, 12, 0), Unique(1768474800, Wall(2026, 1, 15, 12, 0))},
      {"before the jump", Wall(2026, 3, 29, 1, 59, 59),
       Unique(kSpring - 1, Wall(2026, 3, 29, 1, 59, 59))},
      {"skipped, first second",
       Wall(2026, 3, 29, 2, 0),
       {ReadingInstants::kSkipped, kSpring, kSpring, Wall(2026, 3, 29, 3, 0)}},
      {"skipped",
       Wall(2026, 3, 29, 2, 30),
       {ReadingInstants::kSkipped, kSpring + 1800, kSpring + 1800, Wall(2026, 3, 29, 3, 30)}},
      {"skipped, last second",
       Wall(2026, 3, 29, 2, 59, 59),
       {ReadingInstants::kSkipped, kSpring + 3599, kSpring + 3599, Wall(2026, 3, 29, 3, 59, 59)}},
      {"after the jump", Wall(2026, 3, 29, 3, 0), Unique(kSpring, Wall(2026, 3, 29, 3, 0))},
      {"before the repeat", Wall(2026, 10, 25, 1, 59, 59),
       Unique(kAutumn - 3601, Wall(2026, 10, 25, 1, 59, 59))},
      {"repeated, first second",
       Wall(2026, 10, 25, 2, 0),
       {ReadingInstants::kRepeated, kAutumn - 3600, kAutumn, Wall(2026, 10, 25, 2, 0)}},
      {"repeated, last second",
       Wall(2026, 10, 25, 2, 59, 59),
       {ReadingInstants::kRepeated, kAutumn - 1, kAutumn + 3599, Wall(2026, 10, 25, 2, 59, 59)}},
      {"after the repeat", Wall(2026, 10, 25, 3, 0),
       Unique(kAutumn + 3600, Wall(2026, 10, 25, 3, 0))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zone->InstantsOf(c.wall), c.expected);
  }
  EXPECT_EQ(zone->ReadingAt(kSpring - 1), Wall(2026, 3, 29, 1, 59, 59));
  EXPECT_EQ(zone->ReadingAt(kSpring), Wall(2026, 3, 29, 3, 0));
  EXPECT_EQ(zone->ReadingAt(kAutumn - 1), Wall(2026, 10, 25, 2, 59, 59));
  EXPECT_EQ(zone->ReadingAt(kAutumn), Wall(2026, 10, 25, 2, 0));
}

// Summer time for most of one day: the offset a day before and a day after
// is the same, yet the day's readings are placed by its own two changes,
// neither of them at midnight.
TEST_F(SystemTimeZoneTest, TwoChangesWithinADay) {
  const auto zone = ZoneOf("AAA0BBB-1,M3.5.0/2,M3.5.0/22");  // 29 March 2026
  struct Case {
    const char* name;
    int64_t wall;
    ReadingInstants expected;
  };
  const Case cases[] = {
      {"skipped",
       Wall(2026, 3, 29, 2, 30),
       {ReadingInstants::kSkipped, Wall(2026, 3, 29, 2, 30), Wall(2026, 3, 29, 2, 30),
        Wall(2026, 3, 29, 3, 30)}},
      {"noon", Wall(2026, 3, 29, 12, 0),
       Unique(Wall(2026, 3, 29, 11, 0), Wall(2026, 3, 29, 12, 0))},
      {"repeated",
       Wall(2026, 3, 29, 21, 30),
       {ReadingInstants::kRepeated, Wall(2026, 3, 29, 20, 30), Wall(2026, 3, 29, 21, 30),
        Wall(2026, 3, 29, 21, 30)}},
      {"after", Wall(2026, 3, 29, 22, 0),
       Unique(Wall(2026, 3, 29, 22, 0), Wall(2026, 3, 29, 22, 0))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zone->InstantsOf(c.wall), c.expected);
  }
  for (int64_t utc = Wall(2026, 3, 28, 12, 0); utc < Wall(2026, 3, 30, 12, 0); utc += 600) {
    ASSERT_EQ(zone->ReadingAt(utc), utc + LibraryOffset(utc)) << utc;
  }
}

// Adds to `moments`, every `step` seconds, the readings and instants within
// `margin` of each change of `rules` that lies strictly between `from` and
// `to`, from before the earlier of its two readings to after the later.
void AddAroundEachChange(const testing::FakeTimeZone::Rules& rules, int64_t from, int64_t to,
                         int64_t margin, int64_t step, std::vector<int64_t>& moments) {
  int32_t before = rules.offset;
  for (const testing::FakeTimeZone::Change& change : rules.changes) {
    if (change.instant > from && change.instant < to) {
      const int64_t low = change.instant + std::min(before, change.offset) - margin;
      const int64_t high = change.instant + std::max(before, change.offset) + margin;
      for (int64_t t = low; t <= high; t += step) moments.push_back(t);
    }
    before = change.offset;
  }
}

// Whether `real` places each of `moments`, as a reading and as an instant,
// as `expected` does: asked in order, then shuffled by `seed`, which its
// caches must not mind.
void ExpectPlacedAlike(platform::TimeZone& real, platform::TimeZone& expected,
                       const std::vector<int64_t>& moments, uint64_t seed) {
  std::vector<int64_t> shuffled = moments;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937_64(seed));
  const std::vector<int64_t>* const orders[] = {&moments, &shuffled};
  for (const std::vector<int64_t>* order : orders) {
    for (const int64_t t : *order) {
      ASSERT_EQ(real.InstantsOf(t), expected.InstantsOf(t)) << "reading " << t;
      ASSERT_EQ(real.ReadingAt(t), expected.ReadingAt(t)) << "instant " << t;
    }
  }
}

// The fake's rule sets stand for these POSIX zones: over a decade, around
// every change and across the year, both zones answer alike, asked in order
// and then in a shuffled order, which the real zone's caches must not mind.
TEST_F(SystemTimeZoneTest, AgreesWithTheFakeRulesOfTheSameZone) {
  struct Case {
    const char* tz;
    testing::FakeTimeZone::Rules rules;
  };
  const Case cases[] = {
      {"UTC0", testing::FixedOffset(0)},
      {"IST-5:30", testing::FixedOffset(5 * 3600 + 1800)},
      {kBerlin, testing::EuropeanSummerTime()},
      {"GMT0BST,M3.5.0/1,M10.5.0", testing::EuropeanSummerTime(0)},
      {"EST5EDT,M3.2.0,M11.1.0", testing::UsSummerTime()},
      {kSydney, testing::SouthernSummerTime()},
      {"LHST-10:30LHDT-11,M10.1.0,M4.1.0", testing::HalfHourSummerTime()},
      {"BRT3BRST,M10.3.0/0,M2.3.0/0",
       testing::SummerTime(-3 * 3600, 3600, {10, 3, 0, 0}, {2, 3, 0, 0})},
      // Summer time behind standard time, at odd minutes.
      {"<+1345>-13:45<+1245>-12:45,M4.1.0/3:45,M9.5.0/2:45",
       testing::SummerTime(13 * 3600 + 2700, -3600, {4, 1, 0, 3 * 3600 + 2700},
                           {9, 5, 0, 2 * 3600 + 2700})},
  };
  const int64_t from = Wall(2020, 1, 1);
  const int64_t to = Wall(2031, 1, 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    const auto real = ZoneOf(c.tz);
    testing::FakeTimeZone fake;
    fake.Set(c.rules);
    std::vector<int64_t> walls;
    for (int64_t wall = from; wall < to; wall += 7 * 3600 + 13 * 60 + 17) walls.push_back(wall);
    AddAroundEachChange(c.rules, from, to, 7200, 149, walls);
    EXPECT_GT(walls.size(), 10000u);
    ASSERT_NO_FATAL_FAILURE(ExpectPlacedAlike(*real, fake, walls, 7));
  }
}

// The C library's changes from `from` to `to`, found minute by minute, then
// to the second: the rules asked of it keep their changes a minute apart.
testing::FakeTimeZone::Rules LibraryRules(int64_t from, int64_t to) {
  testing::FakeTimeZone::Rules rules{static_cast<int32_t>(LibraryOffset(from)), {}};
  int32_t offset = rules.offset;
  for (int64_t minute = from + 60; minute < to; minute += 60) {
    if (LibraryOffset(minute) == offset) continue;
    int64_t first = minute - 59;
    while (LibraryOffset(first) == offset) ++first;
    offset = static_cast<int32_t>(LibraryOffset(first));
    rules.changes.push_back({first, offset});
  }
  return rules;
}

// Changes at the edge of a month or a year, an hour apart, or near the new
// year far from UTC: every reading and instant around them is placed as the
// C library's own offsets, second by second, place it.
TEST_F(SystemTimeZoneTest, ChangesAtTheEdgesOfMonthsAndYears) {
  struct Case {
    const char* tz;
    int64_t near;  // an instant near the changes
  };
  const Case cases[] = {
      // An hour of summer time from 00:00 UTC on the first of a month: 1 May
      // 2022 and 1 January 2023.
      {"AAA0BBB-1,M5.1.0/0,M5.1.0/2", Wall(2022, 5, 1)},
      {"AAA0BBB-1,M1.1.0/0,M1.1.0/2", Wall(2023, 1, 1)},
      // An hour of summer time eleven hours behind UTC, from 22:00 on
      // 31 August 2025 to 00:00 on 1 September on the wall clock.
      {"AAA11BBB10,M8.5.0/22,M8.5.0/24", Wall(2025, 9, 1, 9)},
      // Summer time from the last Sunday of 2025 to the first of 2026,
      // fourteen hours ahead of UTC and eleven behind.
      {"AAA-14BBB-15,M12.5.0/23,M1.1.0/1", Wall(2026, 1, 1)},
      {"AAA11BBB10,M12.5.0/23,M1.1.0/1", Wall(2026, 1, 1)},
      // From 00:00 on 1 January 2023, fourteen hours ahead: the C library
      // works its changes out per year of UTC, and starts this summer time
      // only as 2023 begins in UTC.
      {"AAA-14BBB-15,M1.1.0/0,M1.2.0/0", Wall(2023, 1, 1)},
  };
  constexpr int64_t kDays = 86400;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    const auto real = ZoneOf(c.tz);
    const testing::FakeTimeZone::Rules rules = LibraryRules(c.near - 8 * kDays, c.near + 8 * kDays);
    ASSERT_FALSE(rules.changes.empty());
    testing::FakeTimeZone library;
    library.Set(rules);
    // Three days on each side, and every second where a change moves the
    // clock, give or take a minute.
    std::vector<int64_t> moments;
    for (int64_t t = c.near - 3 * kDays; t < c.near + 3 * kDays; t += 97) moments.push_back(t);
    AddAroundEachChange(rules, c.near - 5 * kDays, c.near + 5 * kDays, 60, 1, moments);
    ASSERT_NO_FATAL_FAILURE(ExpectPlacedAlike(*real, library, moments, 11));
  }
}

TEST_F(SystemTimeZoneTest, ReadsZoneFiles) {
  if (!ZoneFileExists("Europe/Berlin")) GTEST_SKIP() << "no time-zone database";
  // One zone at a time: the C library holds one. The file's rules for 2026
  // are the POSIX ones; before 1980 Germany kept no summer time.
  const int64_t checked_1975 = Wall(1975, 3, 30, 2, 30);  // the last Sunday of March
  std::vector<int64_t> readings{checked_1975};
  for (int64_t wall = Wall(2026, 3, 28); wall < Wall(2026, 3, 31); wall += 599) {
    readings.push_back(wall);
  }
  for (int64_t wall = Wall(2026, 10, 24); wall < Wall(2026, 10, 27); wall += 599) {
    readings.push_back(wall);
  }
  std::vector<ReadingInstants> posix;
  {
    const auto zone = ZoneOf(kBerlin);
    for (const int64_t wall : readings) posix.push_back(zone->InstantsOf(wall));
  }
  ASSERT_FALSE(posix.empty());
  EXPECT_EQ(posix[0].kind, ReadingInstants::kSkipped);
  posix[0] = Unique(checked_1975 - 3600, checked_1975);
  const auto file = ZoneOf(":Europe/Berlin");
  for (size_t i = 0; i < readings.size(); ++i) {
    ASSERT_EQ(file->InstantsOf(readings[i]), posix[i]) << readings[i];
  }
  // Before 1800, the local mean time of 1800 holds.
  const int64_t mean_time = LibraryOffset(Wall(1800, 1, 1));
  ASSERT_NE(mean_time, LibraryOffset(Wall(2501, 1, 1) - 1));
  const int64_t noon = Wall(1799, 7, 1, 12, 0);
  EXPECT_EQ(file->InstantsOf(noon), Unique(noon - mean_time, noon));
  EXPECT_EQ(file->ReadingAt(noon - mean_time), noon);

  const int64_t summer = 1782907200;  // 2026-07-01 12:00:00 UTC
  const int64_t winter = 1768478400;  // 2026-01-15 12:00:00 UTC
  if (ZoneFileExists("America/New_York")) {
    EXPECT_EQ(ZoneOf(":America/New_York")->ReadingAt(winter), winter - 5 * 3600);
  }
  if (ZoneFileExists("Asia/Kolkata")) {
    EXPECT_EQ(ZoneOf(":Asia/Kolkata")->ReadingAt(summer), summer + 5 * 3600 + 1800);
  }
  if (ZoneFileExists("Pacific/Apia")) {
    // Samoa skipped 30 December 2011 as a whole.
    const auto apia = ZoneOf(":Pacific/Apia");
    constexpr int64_t kJump = 1325239200;  // 2011-12-30 10:00:00 UTC
    EXPECT_EQ(apia->InstantsOf(Wall(2011, 12, 30, 10, 0)),
              (ReadingInstants{ReadingInstants::kSkipped, kJump + 36000, kJump + 36000,
                               Wall(2011, 12, 31, 10, 0)}));
    EXPECT_EQ(apia->ReadingAt(kJump - 1), Wall(2011, 12, 29, 23, 59, 59));
    EXPECT_EQ(apia->ReadingAt(kJump), Wall(2011, 12, 31, 0, 0));
  }
}

// The rules are worked out for 1800 to 2500, as the C library gives them.
// Beyond, the offset at the nearest end holds (summer time in Sydney) and
// nothing is skipped.
TEST_F(SystemTimeZoneTest, YearsBeyondThoseWorkedOut) {
  const auto zone = ZoneOf(kSydney);
  const int64_t first = Wall(1800, 1, 1);
  const int64_t last = Wall(2501, 1, 1) - 1;
  struct Case {
    int64_t year;
    int64_t offset_from;  // the instant whose offset holds in July
    bool spring_gap;
  };
  const Case cases[] = {
      {1799, first, false},
      {1800, Wall(1800, 7, 1), false},  // the C library keeps
                                        // summer time before 1970
      {2026, Wall(2026, 7, 1), true},
      {2500, Wall(2500, 7, 1), true},
      {2501, last, false},
      {12345, last, false},
  };
  ASSERT_NE(LibraryOffset(Wall(2501, 7, 1)), LibraryOffset(last));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.year);
    const int64_t noon = Wall(c.year, 7, 1, 12, 0);
    const int64_t offset = LibraryOffset(c.offset_from);
    EXPECT_EQ(zone->InstantsOf(noon), Unique(noon - offset, noon));
    EXPECT_EQ(zone->ReadingAt(noon - offset), noon);
    const int64_t spring = Wall(c.year, 10, FirstSundayOfOctober(c.year), 2, 30);
    EXPECT_EQ(zone->InstantsOf(spring).kind,
              c.spring_gap ? ReadingInstants::kSkipped : ReadingInstants::kUnique);
  }
  constexpr int64_t kFar = int64_t{1} << 62;
  EXPECT_EQ(zone->ReadingAt(kFar), kFar + LibraryOffset(last));
  EXPECT_EQ(zone->ReadingAt(-kFar), -kFar + LibraryOffset(first));
  EXPECT_EQ(zone->InstantsOf(-kFar), Unique(-kFar - LibraryOffset(first), -kFar));
}

TEST_F(SystemTimeZoneTest, ResetTakesUpAChangeOfTZ) {
  const auto zone = ZoneOf(kBerlin);
  const uint64_t berlin = zone->generation();
  EXPECT_EQ(zone->InstantsOf(Wall(2026, 3, 29, 2, 30)).kind, ReadingInstants::kSkipped);
  // Nothing changed: the generation and the rules worked out stay.
  zone->ResetSystem();
  EXPECT_EQ(zone->generation(), berlin);

  setenv("TZ", kSydney, 1);
  zone->ResetSystem();
  EXPECT_NE(zone->generation(), berlin);
  // Sydney skips no hour in March but one in October.
  EXPECT_EQ(zone->InstantsOf(Wall(2026, 3, 29, 2, 30)).kind, ReadingInstants::kUnique);
  EXPECT_EQ(zone->InstantsOf(Wall(2026, 10, 4, 2, 30)).kind, ReadingInstants::kSkipped);
  EXPECT_EQ(zone->ReadingAt(1'800'000'000), 1'800'000'000 + 11 * 3600);

  // TZ is left as it was, and unset stays unset: without TZ the zone is
  // /etc/localtime's.
  EXPECT_STREQ(std::getenv("TZ"), kSydney);
  const uint64_t sydney = zone->generation();
  unsetenv("TZ");
  zone->ResetSystem();
  EXPECT_NE(zone->generation(), sydney);
  EXPECT_EQ(std::getenv("TZ"), nullptr);
  EXPECT_EQ(zone->ReadingAt(1'800'000'000), 1'800'000'000 + LibraryOffset(1'800'000'000));
}

// The C library holds one zone for the whole process: a zone whose rules
// another zone's reset replaced there reads them again, though its TZ stayed.
// What it worked out from its own rules stays; what it worked out from the
// other zone's, asked before its reset, does not.
TEST_F(SystemTimeZoneTest, ZonesShareTheLibrarysOneZone) {
  constexpr int64_t kJanuary = 1'800'000'000;  // 2027
  const auto berlin = ZoneOf(kBerlin);
  EXPECT_EQ(berlin->ReadingAt(kJuly), kJuly + 2 * 3600);
  const auto sydney = ZoneOf(kSydney);                           // the library now holds Sydney
  EXPECT_EQ(berlin->ReadingAt(kJanuary), kJanuary + 11 * 3600);  // Sydney's rules, until reset
  setenv("TZ", kBerlin, 1);
  berlin->ResetSystem();
  EXPECT_EQ(berlin->ReadingAt(kJanuary), kJanuary + 3600);
  EXPECT_EQ(berlin->ReadingAt(kJuly), kJuly + 2 * 3600);
  EXPECT_EQ(berlin->InstantsOf(Wall(2027, 3, 28, 2, 30)).kind, ReadingInstants::kSkipped);

  // Taking turns, each asked only after its reset: each keeps its generation,
  // and what it has not worked out yet comes from its own rules.
  const uint64_t berlin_generation = berlin->generation();
  const uint64_t sydney_generation = sydney->generation();
  setenv("TZ", kSydney, 1);
  sydney->ResetSystem();
  setenv("TZ", kBerlin, 1);
  berlin->ResetSystem();
  EXPECT_EQ(berlin->generation(), berlin_generation);
  EXPECT_EQ(berlin->ReadingAt(kJanuary), kJanuary + 3600);
  EXPECT_EQ(berlin->InstantsOf(Wall(2027, 10, 3, 2, 30)).kind, ReadingInstants::kUnique);
  setenv("TZ", kSydney, 1);
  sydney->ResetSystem();
  EXPECT_EQ(sydney->generation(), sydney_generation);
  EXPECT_EQ(sydney->ReadingAt(kJanuary), kJanuary + 11 * 3600);
  EXPECT_EQ(sydney->InstantsOf(Wall(2027, 10, 3, 2, 30)).kind, ReadingInstants::kSkipped);
}

namespace fs = std::filesystem;

// Zone files of one size, one, five and nine hours east of UTC, so that one
// can be written over another in place at the same size.
constexpr const char* kEastOne = "Etc/GMT-1";
constexpr const char* kEastFive = "Etc/GMT-5";
constexpr const char* kEastNine = "Etc/GMT-9";

std::string ZoneFileBytes(const char* name) {
  std::ifstream in(fs::path("/usr/share/zoneinfo") / name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct stat StatOf(const fs::path& file) {
  struct stat info {};
  EXPECT_EQ(stat(file.c_str(), &info), 0) << file;
  return info;
}

void SetTimes(const fs::path& file, timespec accessed, timespec modified) {
  const timespec times[2] = {accessed, modified};
  EXPECT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

// How a zone's file is changed.
enum class Change {
  kRenamedOver,
  kSymlinkSwapped,
  kRewrittenWithinASecond,    // in place, its modification time in the same second
  kRewrittenKeepingItsTimes,  // in place, its access and modification times put back
};
constexpr const char* kChangeNames[] = {"renamed over", "symlink swapped",
                                        "rewritten within a second", "rewritten keeping its times"};

// A new file beside `file` that holds `bytes`.
fs::path WriteBeside(const fs::path& file, const std::string& bytes) {
  static int count = 0;
  const fs::path path = file.parent_path() / ("rules-" + std::to_string(++count));
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// Makes `file` hold `bytes`: a symlink to them for a change that swaps
// symlinks, else a file whose modification time lies early in a second.
void PlaceZoneFile(const fs::path& file, const std::string& bytes, Change change) {
  if (change == Change::kSymlinkSwapped) {
    fs::create_symlink(WriteBeside(file, bytes), file);
    return;
  }
  std::ofstream(file, std::ios::binary) << bytes;
  SetTimes(file, {1'700'000'000, 100'000'000}, {1'700'000'000, 100'000'000});
}

// Makes `file`, placed by PlaceZoneFile, hold `bytes` instead.
void ChangeZoneFile(const fs::path& file, const std::string& bytes, Change change) {
  switch (change) {
    case Change::kRenamedOver:
      fs::rename(WriteBeside(file, bytes), file);
      break;
    case Change::kSymlinkSwapped: {
      const fs::path link = file.parent_path() / "link";
      fs::create_symlink(WriteBeside(file, bytes), link);
      fs::rename(link, file);
      break;
    }
    case Change::kRewrittenWithinASecond:
      std::ofstream(file, std::ios::binary) << bytes;
      SetTimes(file, {1'700'000'000, 600'000'000}, {1'700'000'000, 600'000'000});
      break;
    case Change::kRewrittenKeepingItsTimes: {
      // Only the change time tells; written again until the file system's
      // clock has moved on, so that it does.
      const struct stat before = StatOf(file);
      for (;;) {
        std::ofstream(file, std::ios::binary) << bytes;
        SetTimes(file, before.st_atim, before.st_mtim);
        const timespec changed = StatOf(file).st_ctim;
        if (changed.tv_sec != before.st_ctim.tv_sec || changed.tv_nsec != before.st_ctim.tv_nsec) {
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      break;
    }
  }
}

class SystemTimeZoneFileTest : public SystemTimeZoneTest {
 protected:
  SystemTimeZoneFileTest() {
    std::string pattern = (fs::temp_directory_path() / "wendral-zone-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) dir = pattern;
  }
  ~SystemTimeZoneFileTest() override {
    std::error_code ignored;
    if (!dir.empty()) fs::remove_all(dir, ignored);
  }
  void SetUp() override {
    ASSERT_FALSE(dir.empty());
    for (const char* name : {kEastOne, kEastFive, kEastNine}) {
      if (!ZoneFileExists(name)) GTEST_SKIP() << "no time-zone database";
    }
  }

  fs::path dir;
};

// However TZ names the zone's file and however the file changes, the next
// reset follows it. The C library alone reads the file again only when the
// TZ text differs, or without TZ when the file's inode or modification second
// does.
TEST_F(SystemTimeZoneFileTest, FollowsAChangeOfTheZoneFile) {
  const std::string one = ZoneFileBytes(kEastOne);
  const std::string nine = ZoneFileBytes(kEastNine);
  ASSERT_EQ(one.size(), nine.size());
  struct Naming {
    const char* name;
    const char* colon;
    bool under_tzdir;
  };
  const Naming namings[] = {
      {"':' and an absolute path", ":", false},
      {"an absolute path", "", false},
      {"a name under TZDIR", "", true},
  };
  int count = 0;
  for (const Naming& naming : namings) {
    for (const Change change :
         {Change::kRenamedOver, Change::kSymlinkSwapped, Change::kRewrittenWithinASecond,
          Change::kRewrittenKeepingItsTimes}) {
      SCOPED_TRACE(std::string(naming.name) + ", " + kChangeNames[static_cast<int>(change)]);
      const fs::path place = dir / std::to_string(count++);
      const fs::path file = naming.under_tzdir ? place / "Test" / "Zone" : place / "zone";
      fs::create_directories(file.parent_path());
      const testing::ScopedEnv tzdir(
          "TZDIR", naming.under_tzdir ? std::optional<std::string>(place) : std::nullopt);
      PlaceZoneFile(file, one, change);
      const std::string tz = naming.under_tzdir ? "Test/Zone" : naming.colon + file.string();
      const auto zone = ZoneOf(tz.c_str());
      ASSERT_EQ(zone->ReadingAt(kJuly), kJuly + 3600);
      const uint64_t before = zone->generation();
      zone->ResetSystem();
      EXPECT_EQ(zone->generation(), before);

      ChangeZoneFile(file, nine, change);
      zone->ResetSystem();
      EXPECT_NE(zone->generation(), before);
      EXPECT_EQ(zone->ReadingAt(kJuly), kJuly + 9 * 3600);
    }
  }
}

// A zone whose file changes once more after being looked at: before its
// rules are read, or after the C library read them.
class RacedZone : public SystemTimeZone {
 public:
  std::function<void()> before_reading, after_reading;

 protected:
  void BeforeReadingRules() override {
    if (before_reading) std::exchange(before_reading, nullptr)();
  }
  void AfterReadingRules() override {
    if (after_reading) std::exchange(after_reading, nullptr)();
  }
};

// The reset after the one that met the race follows the file as it is last:
// only what was looked at before the read counts as read.
TEST_F(SystemTimeZoneFileTest, AChangeDuringTheReadOfTheRulesIsNotLost) {
  using Race = std::function<void()> RacedZone::*;
  const struct {
    const char* name;
    Race race;
  } races[] = {
      {"just before the rules are read", &RacedZone::before_reading},
      {"just after the rules are read", &RacedZone::after_reading},
  };
  int count = 0;
  for (const auto& race : races) {
    SCOPED_TRACE(race.name);
    const fs::path file = dir / ("zone-" + std::to_string(count++));
    PlaceZoneFile(file, ZoneFileBytes(kEastOne), Change::kRenamedOver);
    setenv("TZ", (":" + file.string()).c_str(), 1);
    RacedZone zone;
    ASSERT_EQ(zone.ReadingAt(kJuly), kJuly + 3600);
    ChangeZoneFile(file, ZoneFileBytes(kEastFive), Change::kRenamedOver);
    zone.*race.race = [&] { ChangeZoneFile(file, ZoneFileBytes(kEastNine), Change::kRenamedOver); };
    zone.ResetSystem();
    ASSERT_FALSE(zone.*race.race);
    zone.ResetSystem();
    EXPECT_EQ(zone.ReadingAt(kJuly), kJuly + 9 * 3600);
  }
}

// Date on the real zone, as the daemon has it.
TEST_F(SystemTimeZoneTest, DatesOnTheRealZone) {
  testing::FakePlatform fakes;
  fakes.UseSystemZone(kBerlin);
  fakes.clock.utc = kSpring;
  EXPECT_EQ(platform::Date().Hour(), 3);
  const platform::Date skipped = platform::Date::FromCivil(2026, 3, 29, 2, 30);
  EXPECT_EQ(skipped.TotalSeconds(),
            static_cast<double>(Wall(2026, 3, 29, 3, 30) + platform::kWallSeconds1904To1970));
  EXPECT_EQ(skipped.Instant(), kSpring + 1800);
  EXPECT_EQ(platform::Date::FromCivil(2026, 10, 25, 2, 30).Instant(), kAutumn - 1800);
  for (const int64_t utc :
       {std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()}) {
    fakes.clock.utc = utc;
    const platform::Date date;
    EXPECT_GE(date.Month(), 1);
    EXPECT_LE(date.Month(), 12);
  }
}

}  // namespace
}  // namespace wendral
