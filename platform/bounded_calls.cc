#include "platform/bounded_calls.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace wendral::platform {
namespace {

// Room for the 64 KiB buffer of a file read and the frames around it; only
// the pages a call touches become resident.
constexpr size_t kHelperStackBytes = 512 * 1024;

// Whether `fd` became readable within `timeout` (or ever, with no timeout).
bool WaitReadable(int fd, std::optional<std::chrono::milliseconds> timeout) {
  pollfd entry{fd, POLLIN, 0};
  timespec left{};
  if (timeout) {
    left.tv_sec = static_cast<time_t>(timeout->count() / 1000);
    left.tv_nsec = static_cast<long>(timeout->count() % 1000 * 1'000'000);
  }
  for (;;) {
    // Not glibc's ppoll: that is what time-faking libraries replace.
    const long ready = syscall(SYS_ppoll, &entry, 1, timeout ? &left : nullptr, nullptr, 0);
    if (ready > 0) return true;
    // After a signal the kernel has left in `left` what remains of the wait.
    if (ready < 0 && errno == EINTR) continue;
    return false;
  }
}

void Signal(int fd) {
  const uint64_t one = 1;
  while (write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// Takes the signal, waiting for it when it is not there yet.
void Consume(int fd) {
  uint64_t count = 0;
  while (read(fd, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

// One helper thread's side of the handover: the caller hands a job over and
// signals `wake`; the helper signals `done` once the job returned, unless
// the caller gave up on it by then.
struct Helper {
  Helper() : wake(eventfd(0, EFD_CLOEXEC)), done(eventfd(0, EFD_CLOEXEC)) {}
  ~Helper() {
    if (wake >= 0) close(wake);
    if (done >= 0) close(done);
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  const int wake;
  const int done;
  // Guarded by Shared::mutex. No job on a wake means: end.
  std::function<void()> job;
  std::string key;
  bool returned = false;
  bool given_up = false;
};

}  // namespace

struct BoundedCalls::Shared {
  Shared(std::chrono::milliseconds bound_limit, size_t helper_limit,
         std::chrono::milliseconds idle_time)
      : bound(bound_limit), max_helpers(helper_limit), idle_limit(idle_time) {}

  const std::chrono::milliseconds bound;
  const size_t max_helpers;
  const std::chrono::milliseconds idle_limit;

  std::mutex mutex;
  std::vector<std::shared_ptr<Helper>> idle;
  // Keys of the calls given up on that have not returned yet.
  std::unordered_set<std::string> stuck;
  size_t helpers = 0;
};

namespace {

struct HelperStart {
  std::shared_ptr<BoundedCalls::Shared> shared;
  std::shared_ptr<Helper> helper;
};

void* HelperMain(void* argument) {
  const std::unique_ptr<HelperStart> start(static_cast<HelperStart*>(argument));
  BoundedCalls::Shared& shared = *start->shared;
  Helper& helper = *start->helper;
  for (;;) {
    const bool woken = WaitReadable(helper.wake, shared.idle_limit);
    if (woken) Consume(helper.wake);
    std::function<void()> job;
    {
      const std::lock_guard lock(shared.mutex);
      if (!woken) {
        // A caller that has just taken this helper is handing a job over.
        const auto self = std::find(shared.idle.begin(), shared.idle.end(), start->helper);
        if (self == shared.idle.end()) continue;
        shared.idle.erase(self);
        --shared.helpers;
        return nullptr;
      }
      if (!helper.job) {
        --shared.helpers;
        return nullptr;
      }
      job = std::move(helper.job);
      helper.job = nullptr;
    }
    job();
    job = nullptr;
    {
      const std::lock_guard lock(shared.mutex);
      helper.returned = true;
      if (helper.given_up) {
        // No one waits for this one any more; its key may be asked again.
        shared.stuck.erase(helper.key);
        --shared.helpers;
        return nullptr;
      }
    }
    Signal(helper.done);
  }
}

bool StartThread(const std::shared_ptr<BoundedCalls::Shared>& shared,
                 const std::shared_ptr<Helper>& helper) {
  auto start = std::make_unique<HelperStart>(HelperStart{shared, helper});
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  pthread_attr_setstacksize(&attributes, kHelperStackBytes);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  // Signals stay the business of the caller's thread.
  sigset_t all;
  sigset_t previous;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &previous);
  pthread_t thread;
  const int error = pthread_create(&thread, &attributes, HelperMain, start.get());
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  pthread_attr_destroy(&attributes);
  if (error != 0) return false;
  start.release();
  return true;
}

}  // namespace

BoundedCalls::BoundedCalls(std::chrono::milliseconds bound, size_t max_helpers,
                           std::chrono::milliseconds idle)
    : shared_(std::make_shared<Shared>(bound, max_helpers, idle)) {}

BoundedCalls::~BoundedCalls() {
  const std::lock_guard lock(shared_->mutex);
  for (const std::shared_ptr<Helper>& helper : shared_->idle) Signal(helper->wake);
  shared_->idle.clear();
}

size_t BoundedCalls::helpers() const {
  const std::lock_guard lock(shared_->mutex);
  return shared_->helpers;
}

bool BoundedCalls::RunJob(std::string key, std::function<void()> job) {
  Shared& shared = *shared_;
  std::shared_ptr<Helper> helper;
  bool fresh = false;
  {
    const std::lock_guard lock(shared.mutex);
    if (shared.stuck.contains(key)) return false;
    if (!shared.idle.empty()) {
      helper = std::move(shared.idle.back());
      shared.idle.pop_back();
    } else if (shared.helpers < shared.max_helpers) {
      helper = std::make_shared<Helper>();
      if (helper->wake < 0 || helper->done < 0) return false;
      ++shared.helpers;
      fresh = true;
    } else {
      return false;
    }
    helper->job = std::move(job);
    helper->key = std::move(key);
    helper->returned = false;
    helper->given_up = false;
  }
  if (fresh && !StartThread(shared_, helper)) {
    const std::lock_guard lock(shared.mutex);
    --shared.helpers;
    return false;
  }
  Signal(helper->wake);
  WaitReadable(helper->done, shared.bound);
  {
    const std::lock_guard lock(shared.mutex);
    if (!helper->returned) {
      helper->given_up = true;
      shared.stuck.insert(helper->key);
      return false;
    }
  }
  // It returned, at the bound perhaps, so its signal is there or on its way.
  Consume(helper->done);
  const std::lock_guard lock(shared.mutex);
  shared.idle.push_back(std::move(helper));
  return true;
}

}  // namespace wendral::platform
