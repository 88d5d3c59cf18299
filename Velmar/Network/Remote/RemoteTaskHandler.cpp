#include "Velmar/Network/Remote/RemoteTaskHandler.h"

#include "Velmar/Network/Remote/RCConnection.h"
#include "Velmar/Network/Remote/RCTransaction.h"

namespace Velmar {

RemoteTaskHandler::RemoteTaskHandler(RCTransaction& call) : mCall(call) {}

void RemoteTaskHandler::SetAborted(bool aborted) {
  TaskHandler::SetAborted(aborted);
  mCall.SetAborted(aborted);
}

bool RemoteTaskHandler::Continue(Task& task) {
  RCConnection* connection = mCall.GetConnection();
  if (connection && connection->IsDown()) return false;
  if ((IsAborted() || mCall.IsAborted()) && (task.GetType() == 137 || task.GetType() == 130))
    return false;
  return TaskHandler::Continue(task);
}

}  // namespace Velmar
