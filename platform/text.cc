#include "platform/text.h"

#include <uriparser/Uri.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace wendral::platform {
namespace {

constexpr char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Position of the first occurrence of `needle` in `hay` at or after `from`,
// ASCII case ignored; npos when there is none.
size_t FindNoCase(std::string_view hay, std::string_view needle, size_t from) {
  if (needle.size() > hay.size()) return std::string_view::npos;
  const size_t last = hay.size() - needle.size();
  const char first_lower = Lower(needle[0]);
  const bool first_is_letter = first_lower >= 'a' && first_lower <= 'z';
  for (size_t i = from; i <= last; ++i) {
    if (!first_is_letter) {
      // Jump to the next candidate at memchr speed.
      const void* hit = std::memchr(hay.data() + i, needle[0], last - i + 1);
      if (hit == nullptr) return std::string_view::npos;
      i = static_cast<size_t>(static_cast<const char*>(hit) - hay.data());
    } else if (Lower(hay[i]) != first_lower) {
      continue;
    }
    size_t k = 1;
    while (k < needle.size() && Lower(hay[i + k]) == Lower(needle[k])) ++k;
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

}  // namespace

bool TextEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

double Val(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  const size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  const size_t digits_start = i;
  while (i < text.size() && IsDigit(text[i])) ++i;
  bool any_digit = i > digits_start;
  if (i < text.size() && text[i] == '.') {
    const size_t fraction_start = ++i;
    while (i < text.size() && IsDigit(text[i])) ++i;
    any_digit = any_digit || i > fraction_start;
  }
  if (!any_digit) return 0.0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    const size_t exponent_start = j;
    while (j < text.size() && IsDigit(text[j])) ++j;
    if (j > exponent_start) i = j;
  }
  // from_chars takes no leading '+'.
  size_t from = start;
  if (text[from] == '+') ++from;
  double value = 0.0;
  const auto [ptr, ec] = std::from_chars(text.data() + from, text.data() + i, value);
  (void)ptr;
  if (ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: strtod tells which (it gives
    // HUGE_VAL or 0 with the sign). The copy is bounded by the number itself.
    const std::string copy(text.substr(start, i - start));
    value = std::strtod(copy.c_str(), nullptr);
  } else if (ec != std::errc()) {
    return 0.0;
  }
  return value;
}

Integer DoubleToInteger(double value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<Integer>::min())) {
    return std::numeric_limits<Integer>::min();
  }
  if (value >= static_cast<double>(std::numeric_limits<Integer>::max())) {
    return std::numeric_limits<Integer>::max();
  }
  return static_cast<Integer>(value);
}

std::string Str(int64_t value) {
  char buffer[24];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  (void)ec;
  return std::string(buffer, end);
}

std::vector<std::string_view> Split(std::string_view text, std::string_view delimiter) {
  std::vector<std::string_view> pieces;
  if (delimiter.empty()) {
    pieces.push_back(text);
    return pieces;
  }
  size_t begin = 0;
  for (;;) {
    const size_t at = FindNoCase(text, delimiter, begin);
    if (at == std::string_view::npos) break;
    pieces.push_back(text.substr(begin, at - begin));
    begin = at + delimiter.size();
  }
  pieces.push_back(text.substr(begin));
  return pieces;
}

std::string DecodeURL(std::string_view text) {
  // liburiparser decodes a NUL-terminated text, and stored texts may hold NUL
  // bytes of their own: each run between them is decoded alone.
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  for (;;) {
    const size_t nul = text.find('\0', start);
    // Decoded where it lands, at the end of `out`, where the string's own
    // terminator ends it.
    const size_t at = out.size();
    out.append(text.substr(start, nul == std::string_view::npos ? nul : nul - start));
    const char* end = uriUnescapeInPlaceExA(out.data() + at, URI_FALSE, URI_BR_DONT_TOUCH);
    out.resize(static_cast<size_t>(end - out.data()));
    if (nul == std::string_view::npos) return out;
    out.push_back('\0');
    start = nul + 1;
  }
}

namespace {

bool IsControlByte(unsigned char byte) { return byte < 0x20 || byte == 0x7f; }

// Whether a C1 control character in UTF-8 begins at text[at].
bool IsC1At(std::string_view text, size_t at) {
  if (static_cast<unsigned char>(text[at]) != 0xc2 || at + 1 == text.size()) return false;
  const auto next = static_cast<unsigned char>(text[at + 1]);
  return next >= 0x80 && next <= 0x9f;
}

}  // namespace

bool HasControlCharacters(std::string_view text) {
  for (size_t at = 0; at < text.size(); ++at) {
    if (IsControlByte(static_cast<unsigned char>(text[at])) || IsC1At(text, at)) return true;
  }
  return false;
}

void ReplaceControlCharacters(std::string& text) {
  size_t out = 0;
  for (size_t at = 0; at < text.size(); ++at, ++out) {
    if (IsC1At(text, at)) {
      text[out] = '?';
      ++at;
    } else {
      text[out] = IsControlByte(static_cast<unsigned char>(text[at])) ? '?' : text[at];
    }
  }
  text.resize(out);
}

}  // namespace wendral::platform
