// Interactive login: UILogin asks the application for credentials through
// the session's Authenticate hook and logs the file user in, at most five
// times, with a pause of more than two thirds of a second after each
// refused attempt so that passwords cannot be tried at machine speed.
//
// The pause runs on the engine's clock (CoreClock), so tests drive it with
// a fake clock instead of waiting.
#include <string>

#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Controller/RCLogin.h"
#include "Velmar/DBEngine/Session/DBFileError.h"
#include "Velmar/DBEngine/Session/DBPermittedListManager.h"
#include <sys/socket.h>

#include "Velmar/Network/URL/IPAddress.h"
#include "Velmar/Network/URL/ORBConfig.h"
#include "cloud/Identity/QNID.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Session/DBUserAccountCatalog.h"
#include "Velmar/Support/Core/Tick.h"
#include "Velmar/Support/Utilities/Certificate.h"
#include "Velmar/Support/Utilities/Debug.h"

namespace Velmar {

namespace {

constexpr uint32_t kDBSessionLoginPauseMs = 666;

uint32_t DBSessionLoginNowMs() { return uint32_t(CoreClock::UptimeNanos() / 1000000u); }

// The catalog's KDefaults text as a number (its leading digits).
uint32_t DBSessionLoginDefaults(DBUserAccountCatalog& accounts) {
  const unistring text = accounts.GetMemberData(KDefaults);
  uint32_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') break;
    value = value * 10 + uint32_t(c - u'0');
  }
  return value;
}

}  // namespace

void DBSession::LoginDelay() {
  const uint32_t start = DBSessionLoginNowMs();
  for (;;) {
    const uint32_t now = DBSessionLoginNowMs();
    const uint32_t elapsed = now >= start ? now - start : ~start + now + 1;
    if (elapsed > kDBSessionLoginPauseMs) break;
    CoreClock::SleepMillis(kDBSessionLoginPauseMs + 1 - elapsed);
  }
}

Error DBSession::UILogin(DBFileUser& fileUser, DBAuthenticationInfo& auth, LoginFlags callerFlags,
                         const Error& cause, HBAbstractKey& accountKey, int16_t maxAttempts) {
  Error result = cause;
  int attemptsLeft = maxAttempts > 5 ? 5 : maxAttempts;
  DBFile* file = fileUser.GetDBFile();

  LoginFlags flags = callerFlags;
  flags.Set(0, false);
  DBUserAccountCatalog* accounts = fileUser.GetUserAccountCatalog();
  const bool guestEnabled = accounts != nullptr && accounts->IsGuestAccountEnabled(false);
  flags.Set(1, !guestEnabled);
  const uint32_t defaults = accounts ? DBSessionLoginDefaults(*accounts) : 0;
  flags.Set(4, (defaults & 1u) == 0);
  flags.Set(5, (defaults & 2u) != 0);
  flags.Set(6, false);
  flags.Set(7, false);
  if (!OverrideDefaultAuthentication()) flags.Set(13, (defaults & 4u) == 0);

  auto& state = fileUser.GetSessionFlags();
  state.mLoginInProgress = true;
  state.mLastLoginTime = CoreClock::WallClockMicros();
  SetAuthenticateFileUser(&fileUser);
  const UniversalPath path = file ? file->GetPath() : UniversalPath();

  // Errors that take no attempt off prompt again; a prompt that keeps
  // answering with credentials that fail so is still bounded.
  for (int prompts = 0; prompts < 100; ++prompts) {
    unistring newPassword;
    unistring* newPasswordOut = &newPassword;
    const Certificate noCertificate;
    Error prompted =
        Authenticate(result, flags, path, auth, newPasswordOut, noCertificate, unistring(), 0);
    if (prompted.code != 0) {
      if (prompted.code == 212 && IsRestoringHibernation() && --attemptsLeft > 0) {
        flags.Set(0, true);
        continue;
      }
      result = prompted;
      break;
    }
    result = RCLogin::Login(&fileUser, auth, accountKey, flags.Get(2) ? 2 : 0, 0,
                            newPassword.empty() ? nullptr : &newPassword);
    if (result.code == 0) {
      if (!newPassword.empty()) fileUser.SetUpdatedPassword(newPassword);
      break;
    }
    if (result.code != 208) {
      Error wrapped(result.code);
      wrapped.Set(DBFileError(result.code, Error(0), path));
      result = wrapped;
    }
    const int16_t code = result.code;
    if (code == 212 || code == 213 || code == 9 || code == 210) {
      if (--attemptsLeft <= 0) break;
      LoginDelay();
    } else if (code == 214) {
      LoginDelay();
      break;
    } else if (code == 100 || code == 820 || code == 20603) {
      break;
    }
    flags.Set(0, true);
  }
  if (result.code == 100) {
    if (gDebugger.IsPrintable(61)) {
      auto* msg = new DebugStreamMsg;
      gDebugger.MessagePrefix(msg->mStream);
      msg->mStream << "DBSession::UILogin- errorResult was kFileMissing - kFileMissing\n";
      gDebugger.Out(msg);
    }
  }
  SetAuthenticateFileUser(nullptr);
  state.mLoginInProgress = false;
  if (result.code != 0) {
    state.mLoginFailed = true;
  } else {
    state.mLastLoginTime = CoreClock::WallClockMicros();
  }
  return result;
}

// ---- Permitted hosts and certificate checks ----------------------------------

bool DBSession::CheckPermittedList(const Certificate& certificate, int32_t code) {
  DBPermittedListManager* manager = DBPermittedListManager::TheManager();
  if (manager == nullptr || certificate.GetX509DERContent().empty()) return false;
  std::string value;
  if (!manager->GetValue(SSLThreadStorage::Current().GetHostAddress(), value)) return false;
  return value == DBPermittedListManager::MakeEntryValue(code, certificate);
}

bool DBSession::CheckPermittedListForHost(const unistring& host, int32_t code) {
  DBPermittedListManager* manager = DBPermittedListManager::TheManager();
  if (manager == nullptr) return false;
  std::string key;
  host.ConvertToStdString(key, Unicode::kEncoding_UTF8);
  std::string value;
  return manager->GetValue(key, value) && !value.empty() &&
         DBPermittedListManager::GetEntryCode(value) == code;
}

bool DBSession::CertificateVerificationCallback(const Certificate& certificate, int32_t code,
                                                QNCertVerifyCallBackInfo*) {
  SSLThreadStorage& storage = SSLThreadStorage::Current();
  if (code == 0) {
    if (DBPermittedListManager* manager = DBPermittedListManager::TheManager()) {
      (void)manager->DeleteKey(storage.GetHostAddress());
    }
    return true;
  }
  if (CheckPermittedList(certificate, code)) return true;
  if (storage.mVerifyResult != 8550) storage.mVerifyResult = code;
  return false;
}

unistring DBSession::GetFirstIPAddress() {
  std::vector<unistring> list = IPAddress::GetAddressList(AF_INET, false, false);
  if (list.empty()) list = IPAddress::GetAddressList(AF_INET6, false, false);
  return list.empty() ? unistring() : list.front();
}

Error DBSession::QnidLogInOrRefresh(const unistring& host) {
  if (!QNID::GetInstance().GetToken(false).empty()) return Error();
  LoginFlags flags;
  flags.Set(7, true);
  DBAuthenticationInfo credentials;
  unistring* message = nullptr;
  return Authenticate(Error(), flags, UniversalPath(), credentials, message, Certificate(), host,
                      3);
}

}  // namespace Velmar
