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

// A modification time at the file system's full resolution.
struct FileTime {
  int64_t seconds = 0;      // since 1970-01-01 00:00:00 UTC
  int64_t nanoseconds = 0;  // 0..999999999
  bool operator==(const FileTime&) const = default;
};

// What tells one state of a file from another without reading it: which
// file it is (device and inode, so a replacement shows), its size and its
// modification and change times. A writer can restore the modification time,
// but not the change time; and on a file system whose time stamps are coarse,
// a write that lands within the stamp of the one before still shows in the
// size.
struct FileStamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  FileTime modified;
  FileTime changed;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of a file with the status `info`.
FileStamp StampOf(const struct stat& info);

// What a read saw of the file besides its bytes.
struct RegularFileStatus {
  struct stat info;  // the file's status before the read
  // The file did not change while it was read: the same stamp after it, and
  // as many bytes as its size said.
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
