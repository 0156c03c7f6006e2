/*
 * Tests AlarmItem through its three entry points: the default constructor, DuplicateMe, and
 * setupUsingSaveData reading a save record made of <key>value</key> elements. ExpectSameItem and
 * ExpectInitialState do the field-by-field checks, and FullAlarm supplies an item that differs
 * from a new one in every field. The PlatformTest fixture provides the captured `logs`, the fake
 * `zone` and SetNow. GlobalMethods::iRingOffset is process-wide, so the fixture's destructor sets
 * it back to 0 after each test.
 */
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "alarm_model/alarm_item.h"
#include "alarm_model/global_methods.h"
#include "platform/date.h"
#include "tests/support/test_platform.h"

namespace wendral {
namespace {

using Strings = std::vector<std::string>;

// Compares all 22 fields; a copy or a re-read must agree in every one.
void ExpectSameItem(const AlarmItem& a, const AlarmItem& b) {
  EXPECT_EQ(a.dAlarmFormat, b.dAlarmFormat);
  EXPECT_EQ(a.dHour, b.dHour);
  EXPECT_EQ(a.dMinute, b.dMinute);
  EXPECT_EQ(a.dMonth, b.dMonth);
  EXPECT_EQ(a.dYear, b.dYear);
  EXPECT_EQ(a.dDay, b.dDay);
  EXPECT_EQ(a.dMonthlyWeekday, b.dMonthlyWeekday);
  EXPECT_EQ(a.dMonthlyWeekNum, b.dMonthlyWeekNum);
  EXPECT_EQ(a.dMonthlyMonth, b.dMonthlyMonth);
  EXPECT_EQ(a.dHourlyMinute, b.dHourlyMinute);
  EXPECT_EQ(a.mEnabled, b.mEnabled);
  EXPECT_EQ(a.mLastRung, b.mLastRung);
  EXPECT_EQ(a.uIndex, b.uIndex);
  EXPECT_EQ(a.mSleepSeconds, b.mSleepSeconds);
  EXPECT_EQ(a.dMonthlyToLast, b.dMonthlyToLast);
  EXPECT_EQ(a.dAlarmName, b.dAlarmName);
  EXPECT_EQ(a.dTimerMinute, b.dTimerMinute);
  EXPECT_EQ(a.dTimerHour, b.dTimerHour);
  EXPECT_EQ(a.dTimerSecond, b.dTimerSecond);
  EXPECT_EQ(a.dExlcusionDays, b.dExlcusionDays);
  EXPECT_EQ(a.dExlcusionMonths, b.dExlcusionMonths);
  EXPECT_EQ(a.dExlcusionYears, b.dExlcusionYears);
}

// The ExpectSameItem call alone would pass even if AlarmItem's defaults drifted. The explicit
// values pin them down, including the fixed sizes of the two flag arrays (7 and 5) that the record
// reader indexes into.
void ExpectInitialState(const AlarmItem& item) {
  ExpectSameItem(item, AlarmItem());
  EXPECT_EQ(item.dAlarmFormat, "");
  EXPECT_EQ(item.dHour, 0);
  EXPECT_EQ(item.dMinute, 0);
  EXPECT_EQ(item.dMonth, "");
  EXPECT_EQ(item.dYear, "");
  EXPECT_EQ(item.dDay, "");
  EXPECT_EQ(item.dMonthlyWeekday.size(), 7u);
  for (const bool flag : item.dMonthlyWeekday) EXPECT_FALSE(flag);
  EXPECT_EQ(item.dMonthlyWeekNum.size(), 5u);
  for (const bool flag : item.dMonthlyWeekNum) EXPECT_FALSE(flag);
  EXPECT_EQ(item.dMonthlyMonth, "");
  EXPECT_EQ(item.dHourlyMinute, 0);
  EXPECT_FALSE(item.mEnabled);
  EXPECT_EQ(item.mLastRung, 0.0);
  EXPECT_EQ(item.uIndex, 0);
  EXPECT_EQ(item.mSleepSeconds, 0.0);
  EXPECT_FALSE(item.dMonthlyToLast);
  EXPECT_EQ(item.dAlarmName, "");
  EXPECT_EQ(item.dTimerMinute, 0);
  EXPECT_EQ(item.dTimerHour, 0);
  EXPECT_EQ(item.dTimerSecond, 0);
  EXPECT_TRUE(item.dExlcusionDays.empty());
  EXPECT_TRUE(item.dExlcusionMonths.empty());
  EXPECT_TRUE(item.dExlcusionYears.empty());
}

// An alarm whose every field differs from the initial state.
AlarmItem FullAlarm() {
  AlarmItem item;
  item.dAlarmFormat = "monthly";
  item.dHour = 7;
  item.dMinute = 45;
  item.dMonth = "3";
  item.dYear = "2026";
  item.dDay = "14";
  item.dMonthlyWeekday = {true, false, true, false, false, false, true};
  item.dMonthlyWeekNum = {false, true, false, false, true};
  item.dMonthlyMonth = "11";
  item.dHourlyMinute = 15;
  item.mEnabled = true;
  // mLastRung, uIndex and mSleepSeconds hold the values the reader gives when a record has no
  // timer format (-1, -9999, -1). This lets a read of kFullRecord be compared with FullAlarm
  // directly.
  item.mLastRung = -1.0;
  item.uIndex = -9999;
  item.mSleepSeconds = -1.0;
  item.dMonthlyToLast = true;
  item.dAlarmName = "R\xC3\xA9veil";
  item.dTimerMinute = 9;
  item.dTimerHour = 2;
  item.dTimerSecond = 30;
  // The three exclusion lists line up by position, one entry per excluded date. Empty strings
  // stand for parts that date lacks.
  item.dExlcusionDays = {"1", "24", ""};
  item.dExlcusionMonths = {"1", "", "12"};
  item.dExlcusionYears = {"2026", "", ""};
  return item;
}

class AlarmRecordTest : public testing::PlatformTest {
 protected:
  // Resets the global ring offset that TimerLastRungIsNowPlusTheRingOffset sets, so it cannot leak
  // into later tests.
  ~AlarmRecordTest() override { GlobalMethods::iRingOffset = 0; }

  static AlarmItem Read(std::string_view record) {
    AlarmItem item;
    item.setupUsingSaveData(record);
    return item;
  }
};

TEST_F(AlarmRecordTest, NewItemStartsInTheInitialState) { ExpectInitialState(AlarmItem()); }

// Copying a new item keeps the constructor's values. The reader's defaults, such as a timer minute
// of 5, do not appear.
TEST_F(AlarmRecordTest, DuplicateOfNewItemIsInTheInitialState) {
  ExpectInitialState(*AlarmItem().DuplicateMe());
}

TEST_F(AlarmRecordTest, DuplicateCopiesEveryField) {
  const AlarmItem source = FullAlarm();
  const std::unique_ptr<AlarmItem> copy = source.DuplicateMe();
  ExpectSameItem(*copy, source);
  ExpectSameItem(source, FullAlarm());  // the source is untouched
  // Checks that the empty middle entry survives the copy, not only that both sides agree.
  EXPECT_EQ(copy->dExlcusionMonths, (Strings{"1", "", "12"}));
}

TEST_F(AlarmRecordTest, DuplicateSharesNothingWithItsSource) {
  auto source = std::make_unique<AlarmItem>(FullAlarm());
  std::unique_ptr<AlarmItem> copy = source->DuplicateMe();
  ASSERT_FALSE(copy->dAlarmName.empty());
  ASSERT_FALSE(source->dExlcusionDays.empty());
  ASSERT_FALSE(copy->dExlcusionDays.empty());

  // The ASSERTs above guarantee that index 0 exists before these writes.
  copy->dMonthlyWeekday[1] = true;
  copy->dMonthlyWeekNum[0] = true;
  copy->dExlcusionDays.push_back("5");
  copy->dExlcusionMonths.push_back("5");
  copy->dExlcusionYears.push_back("5");
  copy->dAlarmName[0] = 'X';
  ExpectSameItem(*source, FullAlarm());

  // Changes the source in the other direction. copy->dMonthlyWeekday[0] keeps FullAlarm's true.
  source->dMonthlyWeekday[0] = false;
  source->dExlcusionDays[0] = "31";
  EXPECT_TRUE(copy->dMonthlyWeekday[0]);
  EXPECT_EQ(copy->dExlcusionDays[0], "1");

  // Releasing the source leaves the copy whole.
  source.reset();
  EXPECT_EQ(copy->dExlcusionDays, (Strings{"1", "24", "", "5"}));
  EXPECT_EQ(copy->dAlarmName, "X\xC3\xA9veil");
}

TEST_F(AlarmRecordTest, EmptyRecordGivesTheDefaults) {
  for (const char* record : {"", "no elements here", "<other>1</other>"}) {
    SCOPED_TRACE(record);
    AlarmItem expected;
    // A record with no known elements still differs from a new item in these four fields. None of
    // the records logs anything, because an element whose opening tag is absent is not reported.
    expected.dTimerMinute = 5;
    expected.mLastRung = -1.0;
    expected.mSleepSeconds = -1.0;
    expected.uIndex = -9999;
    ExpectSameItem(Read(record), expected);
  }
  EXPECT_TRUE(logs.lines.empty());
}

// The name's %20 decodes to a space while "+" stays. The booleans show that "true", "yes", "on",
// "1" and "TRUE" read as true, and "false", "no", "off", "0" and "" read as false. The third
// date's month "%31%32" is decoded, the second date has no month, and the last two dates have no
// year.
constexpr const char* kFullRecord =
    "<dAlarmFormat>monthly</dAlarmFormat>"
    "<dAlarmName>R%C3%A9veil%20matin+</dAlarmName>"
    "<dExclusions><date><day>1</day><month>1</month><year>2026</year></date>"
    "<date><day>24</day><year></year></date>"
    "<date><day></day><month>%31%32</month></date></dExclusions>"
    "<dDay>14</dDay><dHour>7</dHour><dHourlyMinute>15</dHourlyMinute>"
    "<dMinute>45</dMinute><dMonth>3</dMonth><dMonthlyMonth>11</dMonthlyMonth>"
    "<dMonthlyToLast>true</dMonthlyToLast>"
    "<dMonthlyWeekday-0>true</dMonthlyWeekday-0><dMonthlyWeekday-1>false</dMonthlyWeekday-1>"
    "<dMonthlyWeekday-2>yes</dMonthlyWeekday-2><dMonthlyWeekday-3>0</dMonthlyWeekday-3>"
    "<dMonthlyWeekday-4></dMonthlyWeekday-4><dMonthlyWeekday-5>no</dMonthlyWeekday-5>"
    "<dMonthlyWeekday-6>1</dMonthlyWeekday-6>"
    "<dMonthlyWeekNum-0>false</dMonthlyWeekNum-0><dMonthlyWeekNum-1>on</dMonthlyWeekNum-1>"
    "<dMonthlyWeekNum-2>off</dMonthlyWeekNum-2><dMonthlyWeekNum-3></dMonthlyWeekNum-3>"
    "<dMonthlyWeekNum-4>TRUE</dMonthlyWeekNum-4>"
    "<dTimerHour>2</dTimerHour><dTimerMinute>9</dTimerMinute><dTimerSecond>30</dTimerSecond>"
    "<dYear>2026</dYear><mEnabled>true</mEnabled>";

TEST_F(AlarmRecordTest, FullRecordFillsEveryField) {
  AlarmItem expected = FullAlarm();
  expected.dAlarmName = "R\xC3\xA9veil matin+";
  ExpectSameItem(Read(kFullRecord), expected);
  EXPECT_TRUE(logs.lines.empty());
}

TEST_F(AlarmRecordTest, ElementOrderDoesNotMatterAndTheFirstOfTwoCounts) {
  const AlarmItem forward = Read(kFullRecord);
  // Every element of the record, in reverse order.
  std::vector<std::string> elements;
  const std::string record = kFullRecord;
  // Splits only at top level: the closing tag found is the element's own, so dExclusions keeps its
  // dates inside and their order is unchanged. The `+ 3` covers "</" and ">".
  size_t at = 0;
  while (at < record.size()) {
    const size_t name_end = record.find('>', at);
    const std::string key = record.substr(at + 1, name_end - at - 1);
    const size_t end = record.find("</" + key + ">", name_end) + key.size() + 3;
    elements.push_back(record.substr(at, end - at));
    at = end;
  }
  // 10 scalar elements, 7 weekday flags, 5 week-number flags, 3 timer fields, dYear and mEnabled
  // make 27.
  ASSERT_EQ(elements.size(), 27u);
  std::string reversed;
  for (auto it = elements.rbegin(); it != elements.rend(); ++it) reversed += *it;
  ExpectSameItem(Read(reversed), forward);

  // Later elements of the same keys change nothing.
  const std::string doubled = std::string(kFullRecord) +
                              "<dHour>9</dHour><dAlarmName>other</dAlarmName>"
                              "<mEnabled>false</mEnabled><dExclusions><date><day>2</day>"
                              "</dExclusions><dTimerMinute></dTimerMinute>";
  // A second dExclusions block is ignored rather than appended. An empty second dTimerMinute does
  // not replace 9 with the default.
  ExpectSameItem(Read(doubled), forward);
}

TEST_F(AlarmRecordTest, TimerMinute) {
  struct Case {
    const char* record;
    Integer expected;
  };
  // An absent or empty element gives 5, but text that Val cannot read gives 0. "%35" is not
  // decoded, so it also reads as 0. An unclosed element counts as absent.
  const Case cases[] = {
      {"", 5},
      {"<dTimerMinute></dTimerMinute>", 5},
      {"<dTimerMinute>0</dTimerMinute>", 0},
      {"<dTimerMinute>abc</dTimerMinute>", 0},
      {"<dTimerMinute>%35</dTimerMinute>", 0},
      {"<dTimerMinute>12</dTimerMinute>", 12},
      {"<dTimerMinute>", 5},  // no closing tag
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record);
    EXPECT_EQ(Read(c.record).dTimerMinute, c.expected);
  }
}

TEST_F(AlarmRecordTest, IntegersAreNotUrlDecoded) {
  const AlarmItem item = Read(
      "<dHour>%31%32</dHour><dMinute>3%30</dMinute><dHourlyMinute>+7</dHourlyMinute>"
      "<dTimerHour>99999999999</dTimerHour><dTimerSecond>-1e400</dTimerSecond>");
  // Traced through Val: "%31%32" begins with no digit and gives 0. "3%30" stops at '%' and gives
  // 3. "+7" takes the sign. The last two lie outside the Integer range and are clamped:
  // 99999999999 to the maximum, and -1e400 (an infinity) to the minimum.
  EXPECT_EQ(item.dHour, 0);
  EXPECT_EQ(item.dMinute, 3);
  EXPECT_EQ(item.dHourlyMinute, 7);
  EXPECT_EQ(item.dTimerHour, std::numeric_limits<Integer>::max());
  EXPECT_EQ(item.dTimerSecond, std::numeric_limits<Integer>::min());
}

TEST_F(AlarmRecordTest, IndexesBeyondTheArraysAreIgnored) {
  const AlarmItem item = Read(
      "<dMonthlyWeekday-7>true</dMonthlyWeekday-7><dMonthlyWeekNum-5>true</dMonthlyWeekNum-5>"
      "<dMonthlyWeekday-10>true</dMonthlyWeekday-10><dMonthlyWeekday--1>true</dMonthlyWeekday--1>");
  // Indexes 7 and 10 of the weekdays, 5 of the week numbers, and -1 set no flag.
  for (const bool flag : item.dMonthlyWeekday) EXPECT_FALSE(flag);
  for (const bool flag : item.dMonthlyWeekNum) EXPECT_FALSE(flag);
}

TEST_F(AlarmRecordTest, TimerLastRungIsNowPlusTheRingOffset) {
  constexpr Integer kMax = std::numeric_limits<Integer>::max();
  constexpr Integer kMin = std::numeric_limits<Integer>::min();
  // The reading 02:30:17 is repeated in this zone. The ASSERT makes sure FromCivil picks the
  // instant SetNow set, so `now` is the clock's own value.
  zone.Set(testing::SouthernSummerTime());
  SetNow(2026, 4, 5, 2, 30, 17);  // the first of two 02:30 readings
  const double now = platform::Date::FromCivil(2026, 4, 5, 2, 30, 17).TotalSeconds();
  ASSERT_EQ(now, platform::Date().TotalSeconds());
  struct Case {
    const char* format;
    Integer offset;
    double expected;
  };
  // The offset counts minutes: 5 gives 300 seconds. The extremes show the product is formed
  // without 32-bit overflow: 2147483647 * 60 = 128849018820 and -2147483648 * 60 = -128849018880.
  // The format is URL-decoded and compared without case, but must otherwise be exactly "timer".
  // Any other format keeps -1.
  const Case cases[] = {
      {"timer", 0, now},
      {"timer", 5, now + 300},
      {"timer", -5, now - 300},
      {"%74%69%6D%65%72", 5, now + 300},
      {"Timer", 1, now + 60},
      {"timer", kMax, now + 128849018820.0},
      {"timer", kMin, now - 128849018880.0},
      {"monthly", 5, -1.0},
      {"", 5, -1.0},
      {"timer ", 5, -1.0},
      {"timers", 5, -1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.offset));
    GlobalMethods::iRingOffset = c.offset;
    const AlarmItem item = Read(std::string("<dAlarmFormat>") + c.format + "</dAlarmFormat>");
    EXPECT_EQ(item.mLastRung, c.expected);
    EXPECT_EQ(item.mSleepSeconds, -1.0);
    EXPECT_EQ(item.uIndex, -9999);
  }
}

TEST_F(AlarmRecordTest, ExclusionBlock) {
  struct Case {
    const char* name;
    const char* record;
    Strings days, months, years;
  };
  // The block is split at each "<date>", found without regard to case. Text before the first date
  // is dropped. Each later piece adds one entry to all three lists, "" where a part is missing,
  // and a part is looked for only inside its own piece. Parts are URL-decoded once, so "%2526"
  // becomes "%26".
  const Case cases[] = {
      {"missing", "<dDay>1</dDay>", {}, {}, {}},
      {"empty", "<dExclusions></dExclusions>", {}, {}, {}},
      {"no date tag", "<dExclusions><day>1</day><month>2</month></dExclusions>", {}, {}, {}},
      {"two dates in order",
       "<dExclusions><date><day>1</day><month>2</month><year>2026</year></date>"
       "<date><day>3</day><month>4</month><year>2027</year></date></dExclusions>",
       {"1", "3"},
       {"2", "4"},
       {"2026", "2027"}},
      {"missing month",
       "<dExclusions><date><day>1</day><year>2026</year></dExclusions>",
       {"1"},
       {""},
       {"2026"}},
      {"text before the first date",
       "<dExclusions><day>9</day>junk<date><day>1</day></dExclusions>",
       {"1"},
       {""},
       {""}},
      {"empty dates", "<dExclusions><date><date></dExclusions>", {"", ""}, {"", ""}, {"", ""}},
      {"percent-escaped parts",
       "<dExclusions><date><day>%31%35</day><month>%2B1</month><year>20%2526</year>"
       "</dExclusions>",
       {"15"},
       {"+1"},
       {"20%26"}},
      {"delimiter in other case",
       "<dExclusions><DATE><day>1</day><Date><day>2</day></dExclusions>",
       {"1", "2"},
       {"", ""},
       {"", ""}},
      {"parts are searched within their date only",
       "<dExclusions><date><day>1</day><date><month>2</month></dExclusions>",
       {"1", ""},
       {"", "2"},
       {"", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AlarmItem item = Read(c.record);
    EXPECT_EQ(item.dExlcusionDays, c.days);
    EXPECT_EQ(item.dExlcusionMonths, c.months);
    EXPECT_EQ(item.dExlcusionYears, c.years);
  }
  EXPECT_TRUE(logs.lines.empty());
}

TEST_F(AlarmRecordTest, MissingClosingTagsAreLoggedInReadingOrder) {
  const AlarmItem item = Read(
      "<mEnabled>true<dHour>7<dExclusions><date><year>2026<month>3<day>1</day></dExclusions>"
      "<dAlarmName>x<dMonthlyWeekNum-3>on");
  EXPECT_FALSE(item.mEnabled);
  EXPECT_EQ(item.dHour, 0);
  EXPECT_EQ(item.dExlcusionDays, (Strings{"1"}));
  EXPECT_EQ(item.dExlcusionMonths, (Strings{""}));
  // The order is the order in which the reader looks keys up, not their order in the record.
  // Within the date, day was closed, so only month and year are reported. Each element without a
  // closing tag keeps its default.
  const std::vector<std::string> expected = {
      "Wendral Daemon: No closing tag for \"dAlarmName\"  XML key.",
      "Wendral Daemon: No closing tag for \"month\"  XML key.",
      "Wendral Daemon: No closing tag for \"year\"  XML key.",
      "Wendral Daemon: No closing tag for \"dHour\"  XML key.",
      "Wendral Daemon: No closing tag for \"dMonthlyWeekNum-3\"  XML key.",
      "Wendral Daemon: No closing tag for \"mEnabled\"  XML key.",
  };
  EXPECT_EQ(logs.Texts(), expected);
  for (const testing::LogLine& line : logs.lines) {
    EXPECT_EQ(line.sink, testing::LogLine::kSystem);
    EXPECT_EQ(line.level, 1002);
  }
}

TEST_F(AlarmRecordTest, SecondRecordOverwritesFieldsAndAppendsExclusions) {
  AlarmItem item;
  item.setupUsingSaveData(
      "<dAlarmName>first</dAlarmName><dHour>7</dHour><mEnabled>yes</mEnabled>"
      "<dMonthlyWeekday-2>yes</dMonthlyWeekday-2>"
      "<dExclusions><date><day>1</day><month>2</month><year>3</year></dExclusions>");
  item.setupUsingSaveData(
      "<dAlarmName>second</dAlarmName>"
      "<dExclusions><date><day>4</day><date><day>5</day></dExclusions>");
  EXPECT_EQ(item.dAlarmName, "second");
  // Scalars absent from the second record fall back to their defaults rather than keeping the
  // first record's values. Exclusions are appended after the first record's.
  EXPECT_EQ(item.dHour, 0);
  EXPECT_FALSE(item.mEnabled);
  EXPECT_FALSE(item.dMonthlyWeekday[2]);
  EXPECT_EQ(item.dExlcusionDays, (Strings{"1", "4", "5"}));
  EXPECT_EQ(item.dExlcusionMonths, (Strings{"2", "", ""}));
  EXPECT_EQ(item.dExlcusionYears, (Strings{"3", "", ""}));
}

// The copy also carries the values the reader set, such as -9999 for uIndex.
TEST_F(AlarmRecordTest, ReadThenDuplicateKeepsTheRecord) {
  const AlarmItem item = Read(kFullRecord);
  ExpectSameItem(*item.DuplicateMe(), item);
}

}  // namespace
}  // namespace wendral
