// Velmar::QNID: the process's account-service client, as the engine sees it.
//
// Only the token store is built: the current identity token, held in
// memory as UTF-8 text.  Holding a token means that the stored text is not
// empty.  There is no sign-in, refresh or expiry here yet, so GetToken
// answers the stored text whatever its force flag says.
//
// Thread-safety: every member may be called from any thread.  The token is
// wiped from memory when it is replaced or cleared.
#pragma once

#include <mutex>
#include <string>

namespace Velmar {

class QNID {
 public:
  // The process-wide object; never destroyed.
  static QNID& GetInstance();

  // The current identity token; empty when not signed in.
  std::string GetToken(bool force);
  // Stores `token` (UTF-8) as the current identity token; empty clears it.
  void SetToken(const std::string& token);

 private:
  QNID() = default;
  std::mutex mMutex;
  std::string mToken;
};

}  // namespace Velmar
