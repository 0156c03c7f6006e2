#include "alarm_model/global_methods.h"

#include <cstring>
#include <string>

#include "platform/log.h"

namespace wendral::GlobalMethods {
namespace {

// Byte position of the first "<" + key + ">" (with `slash`, "</" + key + ">")
// in `source`, or npos. Searching for the tag's pieces in place saves
// building the tag text on every call.
size_t FindTag(std::string_view source, std::string_view key, bool slash) {
  const size_t length = key.size() + (slash ? 3 : 2);
  if (length > source.size()) return std::string_view::npos;
  const char* data = source.data();
  const char* const last = data + (source.size() - length);
  const char* at = data;
  while (at <= last) {
    at = static_cast<const char*>(std::memchr(at, '<', static_cast<size_t>(last - at) + 1));
    if (at == nullptr) return std::string_view::npos;
    const char* name = at + 1;
    if (slash) {
      if (*name != '/') {
        ++at;
        continue;
      }
      ++name;
    }
    if (std::memcmp(name, key.data(), key.size()) == 0 && name[key.size()] == '>') {
      return static_cast<size_t>(at - data);
    }
    ++at;
  }
  return std::string_view::npos;
}

}  // namespace

std::string_view GetXMLValue(std::string_view source, std::string_view key) {
  const size_t start = FindTag(source, key, false);
  if (start == std::string_view::npos) return {};
  const size_t end = FindTag(source, key, true);
  if (end == std::string_view::npos) {
    std::string line = "Wendral Daemon: No closing tag for \"";
    line.append(key);
    line.append("\"  XML key.");
    platform::SystemLog(1002, line);
    return {};
  }
  const size_t value_start = start + key.size() + 2;
  // A closing tag before the end of the first opening tag leaves nothing
  // between them.
  if (end <= value_start) return {};
  return source.substr(value_start, end - value_start);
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
