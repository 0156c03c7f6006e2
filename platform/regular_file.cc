#include "platform/regular_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

namespace wendral::platform {
namespace {

bool SameStatus(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

std::optional<RegularFileRead> ReadRegularFile(const char* path, size_t limit) {
  // No terminal becomes the daemon's by being opened, either.
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { close(fd); }
  } closer{fd};
  RegularFileRead read_file;
  struct stat& before = read_file.info;
  if (fstat(fd, &before) != 0 || !S_ISREG(before.st_mode)) return std::nullopt;
  const size_t size = static_cast<size_t>(std::max<off_t>(before.st_size, 0));
  if (size > limit) return std::nullopt;
  // One byte beyond the size lets the second read see the end at once.
  std::string& content = read_file.content;
  content.resize(size + 1);
  // Room for one byte past the limit, so that a file that grew beyond it is
  // seen to.
  const size_t room = limit < std::numeric_limits<size_t>::max() ? limit + 1 : limit;
  size_t used = 0;
  for (;;) {
    if (used == content.size()) {
      content.resize(content.size() <= room / 2 ? content.size() * 2 : room);
    }
    const ssize_t got = read(fd, content.data() + used, content.size() - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    used += static_cast<size_t>(got);
    if (used > limit) return std::nullopt;
  }
  content.resize(used);
  struct stat after;
  read_file.steady = fstat(fd, &after) == 0 && SameStatus(before, after) && used == size;
  return read_file;
}

}  // namespace wendral::platform
