// Velmar::QNID: the process's account-service client, as the engine sees it.
//
// Only the token store is built: the current identity token, held in
// memory as UTF-8 text.  Holding a token means that the stored text is not
// empty.  There is no sign-in, refresh or expiry here yet, so GetToken
// answers the stored text whatever its force flag says.
//
// QNID is a notification subject: its observers (each session's cloud
// token support) are told after every change of the token (sign-in,
// renewal, sign-out), on the thread that changed it and after the token
// lock is released, so an observer may read the token.
//
// Thread-safety: every member may be called from any thread.  The token is
// wiped from memory when it is replaced or cleared.
#pragma once

#include <mutex>
#include <string>

#include "Velmar/Support/Core/NotificationSubject.h"

namespace Velmar {

class QNID : public NotificationSubject {
 public:
  // The process-wide object; never destroyed.
  static QNID& GetInstance();

  // The current identity token; empty when not signed in.
  std::string GetToken(bool force);
  // Stores `token` (UTF-8) as the current identity token; empty clears it.
  // Observers are told when the text changed.
  void SetToken(const std::string& token);

 private:
  QNID() = default;
  std::mutex mTokenMutex;
  std::string mToken;
};

}  // namespace Velmar
