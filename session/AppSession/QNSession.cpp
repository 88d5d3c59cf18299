#include "session/AppSession/QNSession.h"

namespace Velmar {

QNSession::~QNSession() { RemoveSelfFromSessionMap(); }

void QNSession::HandleError(const DBError& error, ErrorContext context) const {
  if (error.code != 0) {
    std::lock_guard<std::mutex> lock(mMutex);
    mLastError = error;
  }
  if (context.second) context.second(0);
}

DBError QNSession::GetLastError() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mLastError;
}

}  // namespace Velmar
