#include "cloud/Identity/QNID.h"

#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

QNID& QNID::GetInstance() {
  static QNID* instance = new QNID();
  return *instance;
}

std::string QNID::GetToken(bool) {
  std::lock_guard<std::mutex> hold(mMutex);
  return mToken;
}

void QNID::SetToken(const std::string& token) {
  std::lock_guard<std::mutex> hold(mMutex);
  SecureClear(mToken);
  mToken = token;
}

}  // namespace Velmar
