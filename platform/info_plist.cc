#include "platform/info_plist.h"

#include <fcntl.h>
#include <plist/plist.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

namespace wendral::platform {

std::optional<std::string> PlistString(std::string_view data, const char* key) {
  if (data.empty() || data.size() > kMaxInfoPlistBytes) return std::nullopt;
  plist_t root = nullptr;
  plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
  if (root == nullptr) return std::nullopt;
  const std::unique_ptr<void, decltype(&plist_free)> owner(root, &plist_free);
  if (plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
  const plist_t item = plist_dict_get_item(root, key);
  if (item == nullptr || plist_get_node_type(item) != PLIST_STRING) return std::nullopt;
  uint64_t length = 0;
  const char* text = plist_get_string_ptr(item, &length);
  if (text == nullptr) return std::nullopt;
  return std::string(text, length);
}

std::optional<std::string> ReadSmallFile(int fd) {
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return content;
    if (content.size() + static_cast<size_t>(n) > kMaxInfoPlistBytes) return std::nullopt;
    content.append(buffer, static_cast<size_t>(n));
  }
}

std::optional<std::string> InfoPlistString(const std::filesystem::path& plist, const char* key) {
  const int fd = open(plist.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const std::optional<std::string> content = ReadSmallFile(fd);
  close(fd);
  if (!content) return std::nullopt;
  return PlistString(*content, key);
}

}  // namespace wendral::platform
