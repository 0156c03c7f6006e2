// What a name of a file or folder may be: one item inside a folder, and a
// bundle's.
#ifndef WENDRAL_PLATFORM_FILE_NAMES_H_
#define WENDRAL_PLATFORM_FILE_NAMES_H_

#include <string_view>

#include "platform/text.h"

namespace wendral::platform {

// Whether `name` names one item inside a folder and nothing else: not empty,
// not "." or "..", no "/" that would lead elsewhere and no NUL that would cut
// it short.
inline bool IsPlainFileName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// What makes a folder an application bundle: a name ending in ".app".
inline constexpr std::string_view kBundleSuffix = ".app";

// Whether `name` (one path component) names a bundle: ".app", in any letter
// case as the text equality has it, after at least one other character.
inline bool IsBundleName(std::string_view name) {
  return name.size() > kBundleSuffix.size() &&
         TextEquals(name.substr(name.size() - kBundleSuffix.size()), kBundleSuffix);
}

}  // namespace wendral::platform

#endif  // WENDRAL_PLATFORM_FILE_NAMES_H_
