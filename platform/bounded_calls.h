// Calls that can block without end, such as a path lookup on a mount that no
// longer answers (sshfs or NFS after the network went, a FUSE server that
// hangs), run on helper threads and are waited for only a short while.
//
// The wait is a relative timeout of a raw ppoll(2) on the helper's eventfd,
// so it runs on the kernel's own clock: neither the platform's Clock nor a
// clock that a test or a time-faking library moves can stretch or shorten it.
#ifndef WENDRAL_PLATFORM_BOUNDED_CALLS_H_
#define WENDRAL_PLATFORM_BOUNDED_CALLS_H_

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace wendral::platform {

class BoundedCalls {
 public:
  // Long enough for any lookup on a live file system, a busy one included;
  // short enough that a few in a row still leave the tick in its second.
  static constexpr std::chrono::milliseconds kDefaultBound{300};
  // Room for a handful of dead mounts at once with a helper to spare for
  // the lookups that still answer.
  static constexpr size_t kDefaultMaxHelpers = 8;
  // A helper left idle this long ends, so that the threads of a scan do not
  // stay for the life of the daemon.
  static constexpr std::chrono::milliseconds kDefaultIdle{10'000};

  // Nothing is started until the first call.
  explicit BoundedCalls(std::chrono::milliseconds bound = kDefaultBound,
                        size_t max_helpers = kDefaultMaxHelpers,
                        std::chrono::milliseconds idle = kDefaultIdle);
  // Idle helpers end at once; a helper still in a call ends when it returns.
  ~BoundedCalls();
  BoundedCalls(const BoundedCalls&) = delete;
  BoundedCalls& operator=(const BoundedCalls&) = delete;

  // Runs `call` on a helper thread and returns its result when it returns
  // within the bound. Nothing when it did not (it is given up on, left to
  // finish unwatched, and its result dropped); when a call for the same
  // `key` was given up on earlier and has not returned yet (it is not
  // started again, so calls never pile up behind a stuck one); or when every
  // helper is stuck (or no thread could be had). `call` must own all it uses,
  // since it may outlive this caller and this object.
  template <typename Result, typename Call>
  std::optional<Result> Run(std::string key, Call call) {
    auto result = std::make_shared<std::optional<Result>>();
    if (!RunJob(std::move(key), [result, call = std::move(call)]() mutable { *result = call(); })) {
      return std::nullopt;
    }
    return std::move(*result);
  }

  // How many helper threads there are: idle, in a call, or stuck.
  size_t helpers() const;

  struct Shared;  // between this object and its helpers

 private:
  // Whether `job` returned within the bound.
  bool RunJob(std::string key, std::function<void()> job);

  std::shared_ptr<Shared> shared_;
};

}  // namespace wendral::platform

#endif  // WENDRAL_PLATFORM_BOUNDED_CALLS_H_
