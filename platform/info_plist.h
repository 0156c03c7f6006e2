// Reading a bundle's Info.plist, XML or binary.
#ifndef WENDRAL_PLATFORM_INFO_PLIST_H_
#define WENDRAL_PLATFORM_INFO_PLIST_H_

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace wendral::platform {

// Info.plist files are small; anything larger than this is not read.
inline constexpr size_t kMaxInfoPlistBytes = 8 * 1024 * 1024;

// The string stored under `key` in the top-level dictionary of the property
// list in `data`; nothing when `data` is no property list, its top level is
// no dictionary, or the value is missing or not a string.
std::optional<std::string> PlistString(std::string_view data, const char* key);

// The whole content of the open file `fd`, read from its current offset;
// nothing on a read error or when it exceeds kMaxInfoPlistBytes.
std::optional<std::string> ReadSmallFile(int fd);

// PlistString over the file at `plist`; nothing when it cannot be read.
std::optional<std::string> InfoPlistString(const std::filesystem::path& plist, const char* key);

}  // namespace wendral::platform

#endif  // WENDRAL_PLATFORM_INFO_PLIST_H_
