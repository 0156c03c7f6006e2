// Reading a whole regular file that anyone may have put in its place.
#ifndef WENDRAL_PLATFORM_REGULAR_FILE_H_
#define WENDRAL_PLATFORM_REGULAR_FILE_H_

#include <sys/stat.h>

#include <cstddef>
#include <limits>
#include <optional>
#include <string>

namespace wendral::platform {

struct RegularFileRead {
  std::string content;  // every byte, unchanged
  struct stat info;     // the file's status before the read
  // The file did not change while it was read: the same status after it,
  // and as many bytes as its size said.
  bool steady = false;
};

// The whole of the file at `path`; nothing when it cannot be opened or
// read, is no regular file, or holds more than `limit` bytes. It is opened
// without blocking, so a FIFO or a device in its place is refused at once,
// never waited on or read without end.
std::optional<RegularFileRead> ReadRegularFile(const char* path,
                                               size_t limit = std::numeric_limits<size_t>::max());

}  // namespace wendral::platform

#endif  // WENDRAL_PLATFORM_REGULAR_FILE_H_
