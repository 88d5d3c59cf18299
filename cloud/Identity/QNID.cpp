#include "cloud/Identity/QNID.h"

#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

QNID& QNID::GetInstance() {
  static QNID* instance = new QNID();
  return *instance;
}

std::string QNID::GetToken(bool) {
  std::lock_guard<std::mutex> hold(mTokenMutex);
  return mToken;
}

void QNID::SetToken(const std::string& token) {
  bool changed;
  {
    std::lock_guard<std::mutex> hold(mTokenMutex);
    changed = mToken != token;
    SecureClear(mToken);
    mToken = token;
  }
  if (changed) Notify();
}

}  // namespace Velmar
