#include "platform/proc_processes.h"

namespace wendral::platform {
namespace {

// Placeholder until the /proc scan lands: a cursor over no process.
class EmptyCursor : public ProcessCursor {
 public:
  void GetFirstProcess() override {}
  std::string BundleID() override { return {}; }
  bool GetNextProcess() override { return false; }
};

}  // namespace

std::unique_ptr<ProcessCursor> ProcFsProcesses::NewCursor() {
  return std::make_unique<EmptyCursor>();
}

}  // namespace wendral::platform
