// The real process list: the processes in /proc, each with the bundle
// identifier of the innermost "<Name>.app" bundle holding its executable or,
// for an interpreted program, its script.
#ifndef WENDRAL_PLATFORM_PROC_PROCESSES_H_
#define WENDRAL_PLATFORM_PROC_PROCESSES_H_

#include <memory>

#include "platform/platform.h"

namespace wendral::platform {

class ProcFsProcesses : public Processes {
 public:
  std::unique_ptr<ProcessCursor> NewCursor() override;
};

}  // namespace wendral::platform

#endif  // WENDRAL_PLATFORM_PROC_PROCESSES_H_
