// Text operations of the framework, on texts held as bytes (std::string).
//
// Texts carry no encoding label here: every text the daemon handles is kept
// as the bytes it was read as, and nothing converts between encodings.
#ifndef WENDRAL_PLATFORM_TEXT_H_
#define WENDRAL_PLATFORM_TEXT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace wendral {

// The framework's Integer.
using Integer = int32_t;

namespace platform {

// Text equality: equal when the bytes match, ASCII letters compared without
// regard to case.
bool TextEquals(std::string_view a, std::string_view b);

// The number a text begins with: optional blanks (space, tab), a sign,
// digits, a fraction and an exponent; reading stops at the first byte that
// does not fit. No number gives 0. Beyond the range of a double the result
// is an infinity (or 0 for an underflow); never NaN.
double Val(std::string_view text);

// A Double as an Integer: the fraction cut off, clamped to the Integer range;
// NaN gives 0.
Integer DoubleToInteger(double value);

// Decimal digits of `value`, with a minus sign when negative.
std::string Str(int64_t value);

// The pieces between the occurrences of `delimiter` (found without regard to
// ASCII case): one more piece than there are occurrences, empty pieces
// included; piece 0 is the text before the first. The pieces view `text`.
// An empty delimiter gives `text` as its only piece.
std::vector<std::string_view> Split(std::string_view text, std::string_view delimiter);

// URL percent-decoding: "%" and two hexadecimal digits give that byte; any
// other "%" stays as it is, and so does "+".
std::string DecodeURL(std::string_view text);

// Whether `text` holds a control character: a byte below 0x20, 0x7f, or
// U+0080 to U+009F in UTF-8 (0xc2 then 0x80 to 0x9f), which terminals and
// log viewers may take as a line break or the start of an escape sequence.
bool HasControlCharacters(std::string_view text);

// Puts one '?' in place of each control character of `text` and leaves every
// other byte as it is, so that an outside text (a path, a name) can neither
// end a log line early nor forge another.
void ReplaceControlCharacters(std::string& text);

}  // namespace platform
}  // namespace wendral

#endif  // WENDRAL_PLATFORM_TEXT_H_
