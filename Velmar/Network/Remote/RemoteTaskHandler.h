// Velmar::RemoteTaskHandler: the task handler of an incoming remote call.
//
// While a host performs a long call (a find or a sort of a query program)
// the calling thread's tasks report to this handler.  It stops the tasks
// when the caller's connection is gone and, once the call is aborted (a
// cancel from the caller), the find (137) and sort (130) tasks.
//
// Thread-safety: SetAborted may be called from the thread that performs
// the cancel while the call's thread asks Continue.
#pragma once

#include "Velmar/Support/Core/Task.h"

namespace Velmar {

class RCTransaction;

class RemoteTaskHandler : public TaskHandler {
 public:
  // REQUIRES: `call` outlives the handler's use by the call's thread.
  explicit RemoteTaskHandler(RCTransaction& call);

  // Also sets the call's abort flag.
  void SetAborted(bool aborted) override;
  bool Continue(Task& task) override;

 private:
  RCTransaction& mCall;
};

}  // namespace Velmar
