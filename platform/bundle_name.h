// What makes a folder an application bundle: a name ending in ".app".
#ifndef WENDRAL_PLATFORM_BUNDLE_NAME_H_
#define WENDRAL_PLATFORM_BUNDLE_NAME_H_

#include <string_view>

#include "platform/text.h"

namespace wendral::platform {

inline constexpr std::string_view kBundleSuffix = ".app";

// Whether `name` (one path component) names a bundle: ".app", in any letter
// case as the text equality has it, after at least one other character.
inline bool IsBundleName(std::string_view name) {
  return name.size() > kBundleSuffix.size() &&
         TextEquals(name.substr(name.size() - kBundleSuffix.size()), kBundleSuffix);
}

}  // namespace wendral::platform

#endif  // WENDRAL_PLATFORM_BUNDLE_NAME_H_
