// What fuzz targets need beyond the shared platform fakes.
#ifndef WENDRAL_FUZZ_FUZZ_PLATFORM_H_
#define WENDRAL_FUZZ_FUZZ_PLATFORM_H_

#include <filesystem>

namespace wendral::fuzz {

// A fresh temporary folder, removed when the process exits normally.
std::filesystem::path MakeTempFolder(const char* prefix);

}  // namespace wendral::fuzz

#endif  // WENDRAL_FUZZ_FUZZ_PLATFORM_H_
