// The framework's background-task yield, called once per pass of every loop
// of the program. The daemon runs one thread with nothing else to serve
// between ticks, so there is nothing to hand over to.
#ifndef WENDRAL_PLATFORM_YIELD_H_
#define WENDRAL_PLATFORM_YIELD_H_

namespace wendral::platform {

inline void YieldToBackgroundTasks() {}

}  // namespace wendral::platform

#endif  // WENDRAL_PLATFORM_YIELD_H_
