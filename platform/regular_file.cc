#include "platform/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace wendral::platform {
namespace {

constexpr uint64_t kFnvOffsetBasis = 14695981039346656037ULL;
constexpr uint64_t kFnvPrime = 1099511628211ULL;

uint64_t FoldIn(uint64_t digest, std::string_view bytes) {
  for (const char c : bytes) {
    digest ^= static_cast<unsigned char>(c);
    digest *= kFnvPrime;
  }
  return digest;
}

// Hands every byte of the regular file at `path` to `take`, a piece at a
// time; false when the file cannot be opened or read, is no regular file,
// or holds more than `limit` bytes. `status` describes the read.
template <typename Take>
bool ReadThrough(const char* path, size_t limit, RegularFileStatus& status, Take take) {
  // Not blocking on open: a pipe without a writer would hang the daemon; and
  // no terminal becomes the daemon's by being opened.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  struct stat& before = status.info;
  if (fstat(fd, &before) != 0 || !S_ISREG(before.st_mode)) return false;
  const size_t size = static_cast<size_t>(std::max<off_t>(before.st_size, 0));
  if (size > limit) return false;
  char buffer[65536];
  size_t used = 0;
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (got == 0) break;
    // A file that grew past the limit while it was read is refused too.
    if (static_cast<size_t>(got) > limit - used) return false;
    used += static_cast<size_t>(got);
    take(std::string_view(buffer, static_cast<size_t>(got)));
  }
  struct stat after;
  status.steady = fstat(fd, &after) == 0 && StampOf(before) == StampOf(after) && used == size;
  return true;
}

}  // namespace

FileStamp StampOf(const struct stat& info) {
  return FileStamp{
      static_cast<uint64_t>(info.st_dev),
      static_cast<uint64_t>(info.st_ino),
      static_cast<int64_t>(info.st_size),
      {static_cast<int64_t>(info.st_mtim.tv_sec), static_cast<int64_t>(info.st_mtim.tv_nsec)},
      {static_cast<int64_t>(info.st_ctim.tv_sec), static_cast<int64_t>(info.st_ctim.tv_nsec)}};
}

std::optional<RegularFileRead> ReadRegularFile(const char* path, size_t limit) {
  RegularFileRead read_file;
  const bool read = ReadThrough(path, limit, read_file, [&](std::string_view piece) {
    if (read_file.content.empty()) {
      read_file.content.reserve(static_cast<size_t>(std::max<off_t>(read_file.info.st_size, 0)));
    }
    read_file.content.append(piece);
  });
  if (!read) return std::nullopt;
  return read_file;
}

std::optional<RegularFileDigest> DigestRegularFile(const char* path) {
  RegularFileDigest digest;
  digest.digest = kFnvOffsetBasis;
  const bool read =
      ReadThrough(path, std::numeric_limits<size_t>::max(), digest,
                  [&](std::string_view piece) { digest.digest = FoldIn(digest.digest, piece); });
  if (!read) return std::nullopt;
  return digest;
}

uint64_t ContentDigest(std::string_view bytes) { return FoldIn(kFnvOffsetBasis, bytes); }

}  // namespace wendral::platform
