/*
 * Works out the daemon's special folders from its environment and its own executable. Preferences
 * and Applications are read from HOME or XDG_CONFIG_HOME on each call, and a value counts only
 * when it starts with '/'. The bundle folder comes from where /proc/self/exe leads and is worked
 * out once.
 */
#include "platform/special_folders.h"

#include <cstdlib>
#include <system_error>

#include "platform/file_names.h"

#ifndef WENDRAL_APPLICATIONS_FOLDER
#define WENDRAL_APPLICATIONS_FOLDER "$HOME/Applications"
#endif

namespace wendral::platform {
namespace {

// An absolute path from an environment variable, or nothing.
std::optional<std::filesystem::path> AbsoluteFromEnv(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

std::optional<std::filesystem::path> ExpandHome(std::string_view pattern) {
  constexpr std::string_view kHome = "$HOME";
  // The text after "$HOME" is appended with no separator added, so HOME "/home/u" turns
  // "$HOME/Applications" into "/home/u/Applications".
  if (pattern.substr(0, kHome.size()) != kHome) return std::filesystem::path(pattern);
  auto home = AbsoluteFromEnv("HOME");
  if (!home) return std::nullopt;
  return std::filesystem::path(home->string() + std::string(pattern.substr(kHome.size())));
}

std::optional<std::filesystem::path> XdgSpecialFolders::Preferences() {
  if (auto config = AbsoluteFromEnv("XDG_CONFIG_HOME")) return config;
  if (auto home = AbsoluteFromEnv("HOME")) return *home / ".config";
  return std::nullopt;
}

std::optional<std::filesystem::path> XdgSpecialFolders::Applications() {
  return ExpandHome(WENDRAL_APPLICATIONS_FOLDER);
}

std::optional<std::filesystem::path> XdgSpecialFolders::BundleFolder() {
  if (!bundle_read_) {
    std::error_code error;
    // When the link cannot be read, bundle_ stays empty and is never looked for again.
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) bundle_ = BundleFolderOf(executable);
    bundle_read_ = true;
  }
  return bundle_;
}

std::filesystem::path BundleFolderOf(const std::filesystem::path& executable) {
  const std::filesystem::path macos = executable.parent_path();
  const std::filesystem::path contents = macos.parent_path();
  const std::filesystem::path bundle = contents.parent_path();
  // "/a/X.app/Contents/MacOS/x" gives "/a/X.app"; "/usr/bin/x" gives "/usr/bin".
  if (macos.filename() == "MacOS" && contents.filename() == "Contents" &&
      IsBundleName(bundle.filename().native())) {
    return bundle;
  }
  return macos;
}

}  // namespace wendral::platform
