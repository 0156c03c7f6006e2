// GetXMLValue with any key and any source. The first byte gives the length
// of the key, which follows it; the rest is the source. Each answer is
// checked against a plain reading of the rule with std::string::find.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "alarm_model/global_methods.h"
#include "tests/support/fakes.h"

namespace {

using wendral::GlobalMethods::GetXMLValue;

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static auto* platform = new wendral::testing::FakePlatform;
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t key_length = std::min<size_t>(static_cast<uint8_t>(input[0]), size - 1);
  const std::string_view key = input.substr(1, key_length);
  // A copy of its own, so that ASan sees a read past the source's end.
  const std::string source(input.substr(1 + key_length));

  auto& lines = platform->logs.lines;
  lines.clear();
  const std::string_view value = GetXMLValue(source, key);
  const bool logged = !lines.empty();

  const std::string open = "<" + std::string(key) + ">";
  const std::string close = "</" + std::string(key) + ">";
  const size_t start = source.find(open);
  const size_t end = source.find(close);
  if (start == std::string::npos) {
    Check(value.empty() && !logged);
  } else if (end == std::string::npos) {
    Check(value.empty() && logged);
    // A log line shows each control character of the key as '?': a byte
    // below 0x20, 0x7f, or U+0080 to U+009F in UTF-8.
    std::string shown;
    for (size_t i = 0; i < key.size(); ++i) {
      const auto c = static_cast<unsigned char>(key[i]);
      if (c == 0xc2 && i + 1 < key.size() && static_cast<unsigned char>(key[i + 1]) >= 0x80 &&
          static_cast<unsigned char>(key[i + 1]) <= 0x9f) {
        shown += '?';
        ++i;
      } else {
        shown += c < 0x20 || c == 0x7f ? '?' : key[i];
      }
    }
    Check(lines.back().sink == wendral::testing::LogLine::kSystem &&
          lines.back().text == "Wendral Daemon: No closing tag for \"" + shown + "\"  XML key.");
  } else {
    Check(!logged);
    const size_t value_start = start + open.size();
    if (end <= value_start) {
      Check(value.empty());
    } else {
      // The very bytes of the source, not a copy of them.
      Check(value.data() == source.data() + value_start);
      Check(value.size() == end - value_start);
    }
  }
  return 0;
}
