#include "alarm_model/global_methods.h"

#include <string.h>  // memmem

#include <cstring>
#include <string>

#include "platform/log.h"

namespace wendral::GlobalMethods {
namespace {

constexpr size_t kNone = std::string_view::npos;

// Where the first opening and the first closing tag of a key lie.
struct TagPositions {
  size_t open = kNone;
  size_t close = kNone;
};

// Both tags end in key + ">", so one pass over the occurrences of that text
// (memmem skips through the bytes) finds the first of each. The pass stops
// at the first closing tag: whatever follows cannot change the result.
TagPositions FindTags(std::string_view source, std::string_view key) {
  TagPositions found;
  const size_t length = key.size() + 1;
  char small[64];
  std::string large;
  char* needle = small;
  if (length > sizeof small) {
    large.resize(length);
    needle = large.data();
  }
  std::memcpy(needle, key.data(), key.size());
  needle[key.size()] = '>';

  const char* const data = source.data();
  const size_t size = source.size();
  size_t from = 0;
  while (from < size) {
    const void* hit = memmem(data + from, size - from, needle, length);
    if (hit == nullptr) break;
    const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - data);
    if (at >= 1 && data[at - 1] == '<') {
      if (found.open == kNone) {
        found.open = at - 1;
        // Mostly the closing tag is the next tag of all: try that before
        // searching on.
        const void* next = std::memchr(data + at, '<', size - at);
        if (next != nullptr) {
          const size_t tag = static_cast<size_t>(static_cast<const char*>(next) - data);
          if (size - tag >= length + 2 && data[tag + 1] == '/' &&
              std::memcmp(data + tag + 2, needle, length) == 0) {
            found.close = tag;
            return found;
          }
        }
      }
    } else if (at >= 2 && data[at - 1] == '/' && data[at - 2] == '<') {
      found.close = at - 2;
      break;
    }
    from = at + 1;
  }
  return found;
}

}  // namespace

std::string_view GetXMLValue(std::string_view source, std::string_view key) {
  const TagPositions tags = FindTags(source, key);
  // A closing tag before the first opening tag gives the empty text as well,
  // without a log line, like a missing opening tag.
  if (tags.open == kNone) return {};
  if (tags.close == kNone) {
    std::string line = "Wendral Daemon: No closing tag for \"";
    line.append(key);
    line.append("\"  XML key.");
    platform::SystemLog(1002, line);
    return {};
  }
  const size_t value_start = tags.open + key.size() + 2;
  // A closing tag that begins inside the opening tag leaves nothing between
  // them.
  if (tags.close <= value_start) return {};
  return source.substr(value_start, tags.close - value_start);
}

bool CBool(std::string_view text) {
  using platform::TextEquals;
  return TextEquals(text, "true") || TextEquals(text, "yes") || TextEquals(text, "1") ||
         TextEquals(text, "on");
}

Integer SetIntegerWithDefault(std::string_view text, Integer defaultValue) {
  if (text.empty()) return defaultValue;
  return platform::DoubleToInteger(platform::Val(text));
}

std::string DecodingFromURLOTL(std::string_view text) { return platform::DecodeURL(text); }

}  // namespace wendral::GlobalMethods
