// Velmar::QNSession: an application session that owns document windows;
// a database session (DBSession) of the app.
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
#include "Velmar/DBEngine/Session/DBSession.h"

namespace Velmar {

class QNWindowModel;

class QNSession : public DBSession {
 public:
  using ErrorContext = std::pair<QNWindowModel*, std::function<void(int)>>;

  QNSession() = default;
  explicit QNSession(const DBAuthenticationInfo& auth) : DBSession(auth) {}
  // Leaves the session map first, so that nothing finds the session while
  // its members are torn down.
  ~QNSession() override;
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
