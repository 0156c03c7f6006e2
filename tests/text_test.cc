/*
 * Tests for the text helpers. They check ASCII-only case-insensitive comparison, reading the
 * number a text begins with, truncating doubles to integers with clamping, decimal formatting,
 * splitting on a delimiter, replacing control characters including the two-byte UTF-8 C1 codes,
 * and percent-decoding. Each test feeds edge inputs such as empty, partial, overflowing or
 * malformed text and states the exact result expected.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace wendral::platform {
namespace {

TEST(TextEqualsTest, IgnoresAsciiCaseOnly) {
  EXPECT_TRUE(TextEquals("Timer", "timer"));
  EXPECT_TRUE(TextEquals("", ""));
  EXPECT_FALSE(TextEquals("timer ", "timer"));
  EXPECT_FALSE(TextEquals("\xC3\x89", "\xC3\xA9"));  // É and é differ beyond ASCII
}

// The table shows leading whitespace is skipped and the longest decimal prefix is read. An
// incomplete exponent such as "1e+" is dropped, giving 1, and hex, "inf" and "nan" all read as 0.
TEST(ValTest, ReadsTheNumberATextBeginsWith) {
  struct Case {
    const char* text;
    double value;
  } const cases[] = {
      {"", 0},       {"abc", 0}, {"12", 12},  {"  -3.5x", -3.5}, {"\t+7", 7},
      {"1e3", 1000}, {"1e", 1},  {"1e+", 1},  {".5", 0.5},       {"5.", 5},
      {"-", 0},      {".", 0},   {"0x1A", 0}, {"inf", 0},        {"nan", 0},
      {"1,5", 1},    {"08", 8},  {"-0", 0},   {"2.0", 2},        {" 2 ", 2},
  };
  // The text is printed in quotes so that empty and whitespace-only cases can be told apart in a
  // failure message.
  for (const Case& c : cases) EXPECT_EQ(Val(c.text), c.value) << '"' << c.text << '"';
  // EXPECT_EQ treats -0 and 0 as equal, so the sign bit is checked separately.
  EXPECT_TRUE(std::signbit(Val("-0")));
  // Overflow saturates to an infinity of matching sign, and underflow gives zero.
  EXPECT_EQ(Val("1e400"), std::numeric_limits<double>::infinity());
  EXPECT_EQ(Val("-1e400"), -std::numeric_limits<double>::infinity());
  EXPECT_EQ(Val("1e-400"), 0.0);
}

TEST(DoubleToIntegerTest, CutsTheFractionAndClamps) {
  EXPECT_EQ(DoubleToInteger(2.9), 2);
  EXPECT_EQ(DoubleToInteger(-2.9), -2);
  EXPECT_EQ(DoubleToInteger(std::nan("")), 0);
  EXPECT_EQ(DoubleToInteger(1e300), std::numeric_limits<Integer>::max());
  EXPECT_EQ(DoubleToInteger(-std::numeric_limits<double>::infinity()),
            std::numeric_limits<Integer>::min());
  EXPECT_EQ(DoubleToInteger(2147483647.0), 2147483647);
  // Written as -2147483647 - 1 because the literal 2147483648 does not fit an int before negation.
  EXPECT_EQ(DoubleToInteger(-2147483648.0), -2147483647 - 1);
}

TEST(StrTest, WritesDecimalDigits) {
  EXPECT_EQ(Str(0), "0");
  EXPECT_EQ(Str(-5), "-5");
  // The most negative int64 has no positive counterpart, so its digits cannot come from negating
  // the value.
  EXPECT_EQ(Str(std::numeric_limits<int64_t>::min()), "-9223372036854775808");
}

TEST(SplitTest, GivesOneMorePieceThanDelimiters) {
  using Pieces = std::vector<std::string_view>;
  // Delimiter matching ignores ASCII case, as "<ITEM>" here and "Date" below show.
  EXPECT_EQ(Split("a<item>b<ITEM>c", "<item>"), (Pieces{"a", "b", "c"}));
  // Delimiters at either end or side by side each yield an empty piece.
  EXPECT_EQ(Split("<item><item>", "<item>"), (Pieces{"", "", ""}));
  EXPECT_EQ(Split("none", "<item>"), (Pieces{"none"}));
  EXPECT_EQ(Split("", "<item>"), (Pieces{""}));
  EXPECT_EQ(Split("<ite", "<item>"), (Pieces{"<ite"}));
  EXPECT_EQ(Split("xDateydatez", "date"), (Pieces{"x", "y", "z"}));
}

TEST(ReplaceControlCharactersTest, EachControlCharacterIsOneQuestionMarkAndNothingElseChanges) {
  using namespace std::string_literals;
  const struct {
    std::string text, shown;
  } cases[] = {
      {"plain \xC3\xA9 text", "plain \xC3\xA9 text"},
      {"a\nb\r\tc\x1B[2Kd\x7F"s, "a?b??c?[2Kd?"},
      {"\0\x1F "s, "?? "},
      // C1 in UTF-8: U+0080, NEL (U+0085), CSI (U+009B), U+009F.
      {"Wendral\xC2\x85"
       "FORGED\xC2\x9B"
       "2K.app",
       "Wendral?FORGED?2K.app"},
      {"\xC2\x80\xC2\x9F", "??"},
      // Their neighbours stay: U+00A0, U+007F's lead byte alone, lone
      // bytes of C1's range, a lead byte at the end, a lead byte before one.
      {"\xC2\xA0\xC2\x7F", "\xC2\xA0\xC2?"},
      {"\x85\x9B\xC3\x85", "\x85\x9B\xC3\x85"},
      {"end\xC2", "end\xC2"},
      {"\xC2\xC2\x85", "\xC2?"},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    ReplaceControlCharacters(text);
    EXPECT_EQ(text, c.shown) << c.text;
    // HasControlCharacters must be true exactly when replacing would change the text.
    EXPECT_EQ(HasControlCharacters(c.text), c.text != c.shown) << c.text;
  }
}

TEST(DecodeURLTest, DecodesEscapesAndLeavesTheRest) {
  EXPECT_EQ(DecodeURL(""), "");
  EXPECT_EQ(DecodeURL("%74%69%6D%65%72"), "timer");
  // A plus sign stays literal rather than becoming a space.
  EXPECT_EQ(DecodeURL("a+b"), "a+b");
  EXPECT_EQ(DecodeURL("100%"), "100%");
  EXPECT_EQ(DecodeURL("%4"), "%4");
  // An invalid escape is copied unchanged, and decoding resumes right after it.
  EXPECT_EQ(DecodeURL("%zz%41"), "%zzA");
  EXPECT_EQ(DecodeURL("%C3%A9t%C3%A9"), "\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(DecodeURL("%00"), std::string(1, '\0'));
  // The explicit length keeps the embedded NUL, and decoding continues past it.
  EXPECT_EQ(DecodeURL(std::string("a\0%41", 5)), std::string("a\0A", 3));
}

}  // namespace
}  // namespace wendral::platform
