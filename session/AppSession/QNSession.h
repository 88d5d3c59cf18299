// Velmar::QNSession: an application session that owns document windows.
//
// So far only error reporting exists: HandleError records an engine error
// as the session's last error and calls the caller's completion; the app's
// session overrides it to show messages.
//
// Thread-safety: HandleError may be called from any thread.
#pragma once

#include <functional>
#include <mutex>
#include <utility>

#include "Velmar/DBEngine/Controller/DBError.h"

namespace Velmar {

class QNWindowModel;

class QNSession {
 public:
  using ErrorContext = std::pair<QNWindowModel*, std::function<void(int)>>;

  QNSession() = default;
  virtual ~QNSession();
  QNSession(const QNSession&) = delete;
  QNSession& operator=(const QNSession&) = delete;

  // For a non-zero error, records it as the session's last error; then
  // calls the completion (when given) with 0.
  virtual void HandleError(const DBError& error, ErrorContext context) const;

  DBError GetLastError() const;

 private:
  mutable std::mutex mMutex;
  mutable DBError mLastError;
};

}  // namespace Velmar
