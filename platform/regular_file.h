// Reading a whole regular file that anyone may have put in its place.
#ifndef WENDRAL_PLATFORM_REGULAR_FILE_H_
#define WENDRAL_PLATFORM_REGULAR_FILE_H_

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace wendral::platform {

// What a read saw of the file besides its bytes.
struct RegularFileStatus {
  struct stat info;  // the file's status before the read
  // The file did not change while it was read: the same status after it,
  // and as many bytes as its size said.
  bool steady = false;
};

struct RegularFileRead : RegularFileStatus {
  std::string content;  // every byte, unchanged
};

struct RegularFileDigest : RegularFileStatus {
  uint64_t digest = 0;  // ContentDigest of every byte
};

// The whole of the file at `path`; nothing when it cannot be opened or
// read, is no regular file, or holds more than `limit` bytes. It is opened
// without blocking, so a FIFO or a device in its place is refused at once,
// never waited on or read without end.
std::optional<RegularFileRead> ReadRegularFile(const char* path,
                                               size_t limit = std::numeric_limits<size_t>::max());

// As ReadRegularFile, but only the digest of the bytes is kept, so that
// telling whether a large file changed costs no copy of it.
std::optional<RegularFileDigest> DigestRegularFile(const char* path);

// A 64-bit digest of `bytes` (FNV-1a), to tell whether a file's bytes
// changed; not made to withstand someone who crafts a collision.
uint64_t ContentDigest(std::string_view bytes);

}  // namespace wendral::platform

#endif  // WENDRAL_PLATFORM_REGULAR_FILE_H_
