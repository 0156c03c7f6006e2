// Sets or clears an environment variable for one scope.
#ifndef WENDRAL_TESTS_SUPPORT_SCOPED_ENV_H_
#define WENDRAL_TESTS_SUPPORT_SCOPED_ENV_H_

#include <stdlib.h>

#include <optional>
#include <string>

namespace wendral::testing {

class ScopedEnv {
 public:
  // Nothing for `value` clears the variable.
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    Set(value);
  }
  ~ScopedEnv() { Set(old_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  void Set(const std::optional<std::string>& value) {
    if (value) {
      setenv(name_, value->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

  const char* name_;
  std::optional<std::string> old_;
};

}  // namespace wendral::testing

#endif  // WENDRAL_TESTS_SUPPORT_SCOPED_ENV_H_
