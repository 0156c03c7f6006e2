// LineWriter on real pipes, sockets and terminals that are read only now and
// then: it never waits, and what comes through is whole lines in order.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/log.h"
#include "tests/support/unprivileged.h"

namespace wendral {
namespace {

using platform::LineWriter;

// Line `number` of the test: short ones, ones longer than a pipe takes in
// one piece (PIPE_BUF) and ones longer than a pipe holds. From kEnd on, the
// lines are short.
constexpr int kEnd = 300;
std::string Line(int number) {
  constexpr size_t kLengths[] = {70000, 20, 5000, 300, 3000};
  const size_t length = number >= kEnd ? 3 : kLengths[number % 5];
  return "line " + std::to_string(number) + " " +
         std::string(length, static_cast<char>('a' + number % 26));
}

// Up to `limit` bytes of what `fd` (non-blocking) holds, after waiting up to
// `wait_ms` for the first.
std::string ReadSome(int fd, size_t limit, int wait_ms) {
  pollfd ready{fd, POLLIN, 0};
  if (poll(&ready, 1, wait_ms) != 1) return "";
  std::string text;
  char buffer[4096];
  while (text.size() < limit) {
    const ssize_t got = read(fd, buffer, std::min(sizeof buffer, limit - text.size()));
    if (got <= 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  return text;
}

// Gives `writer` the lines below kEnd while the other side, `read_fd`,
// first reads nothing, then a little now and then; then short lines until
// one comes through. Returns all that came through. A writer that waits
// would hold the test for good: the alarm ends the process instead.
std::string Exercise(LineWriter& writer, int read_fd) {
  alarm(30);
  std::string got;
  for (int number = 0; number < kEnd; ++number) {
    writer.WriteLine(Line(number));
    if (number >= 100 && number % 3 == 2) got += ReadSome(read_fd, 7000, 0);
  }
  // Each line first finishes what is left of an earlier one, if it can.
  for (int number = kEnd; number < kEnd + 200; ++number) {
    writer.WriteLine(Line(number));
    got += ReadSome(read_fd, SIZE_MAX, 20);
    if (got.ends_with(Line(number) + "\n")) break;
  }
  alarm(0);
  return got;
}

// The numbers of the lines in `got`, when it is whole lines of the test in
// their order, ending in one from kEnd on; else `fault` tells what is wrong.
std::vector<int> WholeLines(const std::string& got, std::string& fault) {
  std::vector<int> numbers;
  for (size_t at = 0; at < got.size();) {
    const size_t end = got.find('\n', at);
    const std::string line = got.substr(at, end - at);
    const int number = std::atoi(line.c_str() + std::min<size_t>(5, line.size()));
    if (end == std::string::npos || line != Line(number) ||
        (!numbers.empty() && number <= numbers.back())) {
      fault = "not a whole line in order, after " + std::to_string(numbers.size()) +
              " lines: " + line.substr(0, 40) + "... (" + std::to_string(line.size()) + " bytes)";
      return numbers;
    }
    numbers.push_back(number);
    at = end + 1;
  }
  if (numbers.empty() || numbers.back() < kEnd) fault = "no line came through at the end";
  return numbers;
}

struct Channel {
  const char* name;
  // Sets up a channel: the end to write, the end to read.
  std::function<bool(int& write_fd, int& read_fd)> open;
};

bool OpenPipe(int& write_fd, int& read_fd) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return false;
  read_fd = ends[0];
  write_fd = ends[1];
  return true;
}

TEST(LineWriterTest, NeverWaitsAndPassesOnlyWholeLinesInOrder) {
  const Channel channels[] = {
      {"pipe", OpenPipe},
      {"stream socket",
       [](int& write_fd, int& read_fd) {
         int ends[2];
         if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return false;
         write_fd = ends[0];
         read_fd = ends[1];
         return true;
       }},
      {"terminal",
       [](int& write_fd, int& read_fd) {
         read_fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
         if (read_fd < 0 || grantpt(read_fd) != 0 || unlockpt(read_fd) != 0) return false;
         write_fd = open(ptsname(read_fd), O_RDWR | O_NOCTTY | O_CLOEXEC);
         // Raw: the bytes pass unchanged ("\n" not made "\r\n").
         termios mode{};
         if (write_fd < 0 || tcgetattr(write_fd, &mode) != 0) return false;
         cfmakeraw(&mode);
         return tcsetattr(write_fd, TCSANOW, &mode) == 0;
       }},
  };
  for (const Channel& channel : channels) {
    SCOPED_TRACE(channel.name);
    int write_fd = -1;
    int read_fd = -1;
    ASSERT_TRUE(channel.open(write_fd, read_fd));
    fcntl(read_fd, F_SETFL, O_NONBLOCK);
    std::string got;
    {
      LineWriter writer(write_fd);
      got = Exercise(writer, read_fd);
    }
    std::string fault;
    const std::vector<int> numbers = WholeLines(got, fault);
    EXPECT_EQ(fault, "");
    // The channel filled: lines were dropped. The first line, longer than
    // any of them holds, came through whole.
    EXPECT_LT(std::ranges::count_if(numbers, [](int number) { return number < kEnd; }), kEnd);
    ASSERT_FALSE(numbers.empty());
    EXPECT_EQ(numbers.front(), 0);
    // The descriptor it was given keeps its mode.
    EXPECT_EQ(fcntl(write_fd, F_GETFL) & O_NONBLOCK, 0);
    close(write_fd);
    close(read_fd);
  }
}

// Another user's pipe, which this process may not open anew.
TEST(LineWriterTest, OnAPipeItCannotReopenPassesShortLinesWhole) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to hand a pipe of root's to another user";
  int write_fd = -1;
  int read_fd = -1;
  ASSERT_TRUE(OpenPipe(write_fd, read_fd));
  fcntl(read_fd, F_SETFL, O_NONBLOCK);
  const auto result = testing::RunUnprivileged([&] {
    const std::string own = "/proc/self/fd/" + std::to_string(write_fd);
    if (open(own.c_str(), O_WRONLY) >= 0) return false;  // not the case under test
    LineWriter writer(write_fd);
    std::string fault;
    const std::vector<int> numbers = WholeLines(Exercise(writer, read_fd), fault);
    // A line longer than PIPE_BUF might go in part: none is written.
    return fault.empty() &&
           std::ranges::count_if(numbers, [](int number) { return number < kEnd; }) < kEnd &&
           std::ranges::all_of(numbers, [](int number) { return Line(number).size() < PIPE_BUF; });
  });
  ASSERT_NE(result, testing::Unprivileged::kUnavailable) << "cannot drop root";
  EXPECT_EQ(result, testing::Unprivileged::kPassed);
  close(write_fd);
  close(read_fd);
}

}  // namespace
}  // namespace wendral
