/*
 * These tests check four GlobalMethods helpers. GetXMLValue returns the bytes between the first
 * opening tag and the first closing tag of a key. When the closing tag is missing it logs one
 * system line; it must never read outside the given view, and it is compared with a two-search
 * reference on 20000 random sources. CBool, SetIntegerWithDefault and DecodingFromURLOTL are
 * checked on tables of accepted and refused text, including range limits and malformed escapes.
 */
#include "alarm_model/global_methods.h"

#include <gtest/gtest.h>

#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <string_view>

#include "tests/support/test_platform.h"

namespace wendral {
namespace {

using GlobalMethods::CBool;
using GlobalMethods::DecodingFromURLOTL;
using GlobalMethods::GetXMLValue;
using GlobalMethods::SetIntegerWithDefault;
using testing::LogLine;

// PlatformTest supplies the captured logs that these tests inspect.
class GetXMLValueTest : public testing::PlatformTest {};

// Keys match exactly and with case: "dMonth" is not found inside "<dMonthlyMonth>", because the
// search needs "<dMonth>" whole. Blanks and nested tags in the value are kept as they are.
TEST_F(GetXMLValueTest, ReturnsTheBytesBetweenTheFirstTags) {
  struct Case {
    const char* source;
    const char* key;
    const char* expected;
  };
  const Case cases[] = {
      {"<dHour>7</dHour>", "dHour", "7"},
      {"x<a>1</a><a>2</a>", "a", "1"},
      {"<a> \t keep blanks \n</a>", "a", " \t keep blanks \n"},
      {"<item><b>1</b><c>2</c></item>", "item", "<b>1</b><c>2</c>"},
      {"<a></a>", "a", ""},
      {"<dHour>7</dHour>", "dhour", ""},
      {"<dHour>7</dHour>", "DHOUR", ""},
      {"<dMonthlyMonth>4</dMonthlyMonth>", "dMonth", ""},
      {"<dMonthlyMonth>4</dMonthlyMonth><dMonth>9</dMonth>", "dMonth", "9"},
      {"<dMonth>9</dMonth><dMonthlyMonth>4</dMonthlyMonth>", "dMonthlyMonth", "4"},
      // The closing tag is searched from the start, not after the opening.
      {"</a><a>x</a>", "a", ""},
      {"<a>x</b></a>", "a", "x</b>"},
      {"<a><a>x</a>", "a", "<a>x"},
      // Bytes beyond ASCII and a NUL pass through.
      {"<n>\xC3\xA9t\xC3\xA9</n>", "n", "\xC3\xA9t\xC3\xA9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.source) + " / " + c.key);
    EXPECT_EQ(GetXMLValue(c.source, c.key), c.expected);
  }
  // The explicit length carries the NUL into both the source and the expected value.
  EXPECT_EQ(GetXMLValue(std::string_view("<a>\0b</a>", 9), "a"), std::string_view("\0b", 2));
  EXPECT_TRUE(logs.lines.empty());
}

// Without an opening tag the result is empty and nothing is logged, even when a closing tag is
// present.
TEST_F(GetXMLValueTest, MissingOpeningTagIsSilent) {
  for (const char* source : {"", "</dHour>", "7</dHour>", "<dHour", "<dHour 7</dHour>", "<"}) {
    SCOPED_TRACE(source);
    EXPECT_EQ(GetXMLValue(source, "dHour"), "");
  }
  EXPECT_TRUE(logs.lines.empty());
}

// A lone "<dHour>", a closing tag missing its '>', or a second opening tag instead of a closing
// one all count as missing. Each gives exactly one line with code 1002 naming the key.
TEST_F(GetXMLValueTest, MissingClosingTagLogsOneLine) {
  for (const char* source : {"<dHour>7", "<dHour>7</dHour", "<dHour>7<dHour>", "<dHour>"}) {
    SCOPED_TRACE(source);
    logs.lines.clear();
    EXPECT_EQ(GetXMLValue(source, "dHour"), "");
    ASSERT_EQ(logs.lines.size(), 1u);
    EXPECT_EQ(logs.lines[0], (LogLine{LogLine::kSystem, 1002,
                                      "Wendral Daemon: No closing tag for \"dHour\"  XML key."}));
  }
}

TEST_F(GetXMLValueTest, ClosingTagBeforeOpeningStaysInsideSource) {
  // The source is cut from a larger buffer so that a read outside it would
  // see bytes of the buffer (and the sanitizer build would catch a read
  // past its end).
  const std::string buffer = "</k>zzzz<k>";
  // The closing tag at byte 0 lies before the end of the opening tag at byte 11, so the result is
  // empty, and it is not logged as missing.
  EXPECT_EQ(GetXMLValue(buffer, "k"), "");
  // The first seven bytes hold no complete "<k>", so the lookup stays silent.
  EXPECT_EQ(GetXMLValue(std::string_view(buffer).substr(0, 7), "k"), "");
  // The opening tag runs up to the very end of the source.
  const std::string tail = "<k>";
  EXPECT_EQ(GetXMLValue(std::string_view(tail.data(), 2), "k"), "");
  EXPECT_EQ(logs.lines.size(), 0u);
}

TEST_F(GetXMLValueTest, EmptyKeyMatchesTheEmptyTag) { EXPECT_EQ(GetXMLValue("a<>b</>c", ""), "b"); }

// The lookup as tagged text defines it: two independent searches from the
// first byte.
struct Reference {
  // The value the lookup must return.
  std::string value;
  // Whether exactly one missing-closing-tag line is expected.
  bool logs;
};
// The opening tag is checked first, so a source with neither tag logs nothing. A closing tag that
// starts before the value does gives an empty value without a log. For "<a></a>" and key "a": open
// 0, close 3, start 3, value "".
Reference ReferenceLookup(const std::string& source, const std::string& key) {
  const size_t open = source.find("<" + key + ">");
  const size_t close = source.find("</" + key + ">");
  if (open == std::string::npos) return {"", false};
  if (close == std::string::npos) return {"", true};
  const size_t start = open + key.size() + 2;
  if (close < start) return {"", false};
  return {source.substr(start, close - start), false};
}

TEST_F(GetXMLValueTest, AgreesWithTwoPlainSearches) {
  // Few distinct bytes, so that tags, near-tags and overlaps are frequent;
  // sources long enough to cross several blocks of the scan.
  const std::string alphabet = "<<//>>aab";
  const std::string keys[] = {"", "a", "ab", "ba", "aab", "a/", "abab", "b<a", "a>b"};
  // The fixed seed makes every failing source reproducible.
  std::mt19937 random(12345);
  for (int round = 0; round < 20000; ++round) {
    // Sizes run from 0 to 47 bytes.
    const size_t size = random() % 48;
    std::string source(size, ' ');
    for (char& c : source) c = alphabet[random() % alphabet.size()];
    const std::string& key = keys[random() % std::size(keys)];
    // A view into a larger buffer: nothing past its end may be read.
    const std::string padded = source + "a>";
    logs.lines.clear();
    const std::string_view got = GetXMLValue(std::string_view(padded).substr(0, size), key);
    const Reference expected = ReferenceLookup(source, key);
    ASSERT_EQ(got, expected.value) << '"' << source << "\" key \"" << key << '"';
    ASSERT_EQ(logs.lines.size(), expected.logs ? 1u : 0u) << '"' << source << '"';
  }
}

// Only "true", "yes", "1" and "on" are true, in any letter case. Surrounding blanks, longer words
// or other numbers make the text false.
TEST(CBoolTest, ReadsTheFourWordsAsTrue) {
  struct Case {
    const char* text;
    bool expected;
  };
  const Case cases[] = {
      {"true", true}, {"yes", true},    {"1", true},    {"on", true},     {"TRUE", true},
      {"Yes", true},  {"oN", true},     {"", false},    {" true", false}, {"true ", false},
      {"1 ", false},  {"false", false}, {"no", false},  {"off", false},   {"0", false},
      {"2", false},   {"01", false},    {"1.0", false}, {"truth", false}, {"tru", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(CBool(c.text), c.expected);
  }
}

// Only empty text gives the default; any other unparsable text gives 0. The number is read as a
// leading decimal prefix: blanks are skipped, a sign is read, an exponent is honoured ("1e2" is
// 100), and the fraction is cut toward zero ("-3.9" is -3). "0x1A" stops after the 0, and inf and
// nan give 0. Values beyond the range clamp to the Integer limits, 2147483647 and its negative
// bound.
TEST(SetIntegerWithDefaultTest, EmptyGivesTheDefaultAndAnythingElseItsValue) {
  constexpr Integer kMax = std::numeric_limits<Integer>::max();
  constexpr Integer kMin = std::numeric_limits<Integer>::min();
  struct Case {
    const char* text;
    Integer expected;
  };
  const Case cases[] = {
      {"", 5},
      {"0", 0},
      {"12", 12},
      {"abc", 0},
      {" ", 0},
      {"  -7", -7},
      {"+8", 8},
      {"12abc", 12},
      {"3.9", 3},
      {"-3.9", -3},
      {"1e2", 100},
      {"0x1A", 0},
      {"inf", 0},
      {"nan", 0},
      {"%31", 0},
      {"2147483647", kMax},
      {"2147483648", kMax},
      {"-2147483648", kMin},
      {"-2147483649", kMin},
      {"99999999999999999999", kMax},
      {"1e400", kMax},
      {"-1e400", kMin},
      {"1e-400", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SetIntegerWithDefault(c.text, 5), c.expected);
  }
  // The default is returned as given, even at the lower limit.
  EXPECT_EQ(SetIntegerWithDefault("", kMin), kMin);
}

// Only '%' followed by two hex digits, in either case, is decoded; '+' stays as it is. An
// incomplete or non-hex escape is kept literally, and scanning resumes at the next byte, so "%%41"
// becomes "%A". Decoding happens once, so "%2541" gives "%41", not "A".
TEST(DecodingFromURLOTLTest, DecodesPercentEscapesOnly) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"%74%69%6D%65%72", "timer"},
      {"%C3%A9t%c3%a9", "\xC3\xA9t\xC3\xA9"},
      {"a+b", "a+b"},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%zz%41", "%zzA"},
      {"%%41", "%A"},
      {"%2541", "%41"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DecodingFromURLOTL(c.text), c.expected);
  }
  // Escapes may produce any byte, NUL included, so the result is compared with an explicit
  // three-byte string.
  EXPECT_EQ(DecodingFromURLOTL("%FF%00x"), std::string("\xFF\0x", 3));
}

}  // namespace
}  // namespace wendral
