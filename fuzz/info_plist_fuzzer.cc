// An Info.plist of any bytes, read as the scan and the launcher read one:
// the guard, then libplist where the guard lets the input through. The copy
// is exactly the input's size, so that a read past its end shows; a crash,
// a hang or a leak is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/info_plist.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::unique_ptr<char[]> copy(new char[size]);
  if (size > 0) memcpy(copy.get(), data, size);
  const std::string_view input(copy.get(), size);

  const bool safe = wendral::platform::PlistIsSafeToParse(input);
  const auto identifier = wendral::platform::PlistString(input, "CFBundleIdentifier");
  const auto executable = wendral::platform::PlistString(input, "CFBundleExecutable");
  // What the guard refuses never reaches the parser.
  if (!safe) Check(!identifier && !executable);
  return 0;
}
