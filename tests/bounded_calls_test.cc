#include "platform/bounded_calls.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace wendral::testing {
namespace {

using platform::BoundedCalls;
using std::chrono::milliseconds;

// These tests also run with the clocks faked and slowed (BoundedCallsUnder
// AFakedClock), so they measure and sleep through the kernel directly,
// which no time-faking library intercepts.
milliseconds RealNow() {
  timespec now{};
  syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &now);
  return milliseconds(int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1'000'000);
}

void RealSleep(milliseconds duration) {
  const timespec wait{static_cast<time_t>(duration.count() / 1000),
                      static_cast<long>(duration.count() % 1000 * 1'000'000)};
  syscall(SYS_nanosleep, &wait, nullptr);
}

// Whether `done` holds within `limit`.
template <typename Done>
bool RealWaitFor(Done done, milliseconds limit = milliseconds(5000)) {
  const milliseconds end = RealNow() + limit;
  while (!done()) {
    if (RealNow() > end) return false;
    RealSleep(milliseconds(1));
  }
  return true;
}

// Holds the calls that wait on it until it opens.
class Gate {
 public:
  Gate() {
    if (pipe2(ends_, O_CLOEXEC) != 0) ends_[0] = ends_[1] = -1;
  }
  ~Gate() {
    Open();
    if (ends_[0] >= 0) close(ends_[0]);
  }
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  void Wait() const {
    char byte;
    while (read(ends_[0], &byte, 1) < 0 && errno == EINTR) {
    }
  }
  void Open() {
    if (ends_[1] >= 0) close(ends_[1]);
    ends_[1] = -1;
  }

 private:
  int ends_[2];
};

constexpr milliseconds kBound(200);
// Far more than a bound, far less than the bound would be on a clock slowed
// a hundredfold, and what a call that never returns would take: forever.
constexpr milliseconds kGivenUpWithin(3000);

class BoundedCallsTest : public ::testing::Test {
 protected:
  ~BoundedCallsTest() override {
    // Stuck calls return, so that no helper outlives the test.
    for (const auto& gate : gates_) gate->Open();
  }

  // calls.Run on a thread of its own, so that a call that is never given up
  // fails the test rather than holding it: past kGivenUpWithin every gate
  // opens. `took` is how long the run took.
  std::optional<int> RunWatched(BoundedCalls& calls, const std::string& key,
                                const std::function<int()>& call, milliseconds* took = nullptr) {
    std::atomic<bool> done{false};
    std::optional<int> result;
    const milliseconds start = RealNow();
    std::thread runner([&] {
      result = calls.Run<int>(key, call);
      done = true;
    });
    if (!RealWaitFor([&] { return done.load(); }, kGivenUpWithin)) {
      ADD_FAILURE() << key << " was not given up within " << kGivenUpWithin.count() << " ms";
      for (const auto& gate : gates_) gate->Open();
    }
    runner.join();
    if (took != nullptr) *took = RealNow() - start;
    return result;
  }

  // A call that returns `result` once its gate opens, counting its starts.
  std::function<int()> Stuck(int result) {
    auto gate = gates_.emplace_back(std::make_shared<Gate>());
    return [gate, result, starts = starts_] {
      ++*starts;
      gate->Wait();
      return result;
    };
  }

  std::vector<std::shared_ptr<Gate>> gates_;
  std::shared_ptr<std::atomic<int>> starts_ = std::make_shared<std::atomic<int>>(0);
};

TEST_F(BoundedCallsTest, ReturnsWhatACallReturnsInTimeOnOneReusedHelper) {
  BoundedCalls calls(kBound);
  EXPECT_EQ(calls.helpers(), 0u);  // nothing until the first call
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(calls.Run<std::string>("key", [i] { return std::to_string(i); }), std::to_string(i));
  }
  // Not only one that returns at once.
  EXPECT_EQ(calls.Run<int>("slow",
                           [] {
                             RealSleep(kBound / 4);
                             return 7;
                           }),
            7);
  EXPECT_EQ(calls.helpers(), 1u);
}

TEST_F(BoundedCallsTest, AStuckCallIsGivenUpAndNotStartedAgainUntilItReturns) {
  BoundedCalls calls(kBound);
  const std::function<int()> stuck = Stuck(1);
  milliseconds took{};
  EXPECT_EQ(RunWatched(calls, "dead", stuck, &took), std::nullopt);
  EXPECT_GE(took, kBound);

  // Asked again while it is stuck: given up without a start.
  EXPECT_EQ(RunWatched(calls, "dead", stuck), std::nullopt);
  EXPECT_EQ(*starts_, 1);

  // Another key runs meanwhile, on another helper.
  EXPECT_EQ(calls.Run<int>("live", [] { return 2; }), 2);
  EXPECT_EQ(calls.helpers(), 2u);

  // Once it has returned, its key runs again, and its helper has ended.
  gates_[0]->Open();
  EXPECT_TRUE(RealWaitFor([&] { return calls.Run<int>("dead", [] { return 3; }) == 3; }));
  EXPECT_EQ(calls.helpers(), 1u);
}

TEST_F(BoundedCallsTest, WithEveryHelperStuckACallIsGivenUpWithoutAStart) {
  BoundedCalls calls(kBound, /*max_helpers=*/2);
  EXPECT_EQ(RunWatched(calls, "a", Stuck(1)), std::nullopt);
  EXPECT_EQ(RunWatched(calls, "b", Stuck(1)), std::nullopt);
  EXPECT_EQ(*starts_, 2);
  auto ran = std::make_shared<std::atomic<bool>>(false);
  const auto note = [ran] {
    *ran = true;
    return 4;
  };
  EXPECT_EQ(RunWatched(calls, "c", note), std::nullopt);
  EXPECT_FALSE(*ran);

  // One stuck call returning frees a helper for the others.
  gates_[1]->Open();
  EXPECT_TRUE(RealWaitFor([&] { return calls.Run<int>("c", note) == 4; }));
}

TEST_F(BoundedCallsTest, IdleHelpersEnd) {
  BoundedCalls calls(kBound, BoundedCalls::kDefaultMaxHelpers, /*idle=*/milliseconds(50));
  EXPECT_EQ(calls.Run<int>("key", [] { return 1; }), 1);
  EXPECT_TRUE(RealWaitFor([&] { return calls.helpers() == 0; }));
  EXPECT_EQ(calls.Run<int>("key", [] { return 2; }), 2);
}

}  // namespace
}  // namespace wendral::testing
