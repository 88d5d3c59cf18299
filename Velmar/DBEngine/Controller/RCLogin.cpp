// The login of a file user, local or hosted, and the Login call.
#include "Velmar/DBEngine/Controller/RCLogin.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Controller/DBError.h"
#include "Velmar/DBEngine/Controller/DBEventSender.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Controller/NetHostInternalFileUser.h"
#include "Velmar/DBEngine/Controller/RCConnectToServer.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Session/DBAuthenticationInfo.h"
#include "Velmar/DBEngine/Session/DBFileError.h"
#include "Velmar/DBEngine/Session/DBPassword.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Session/NetHostSession.h"
#include "Velmar/DBEngine/Controller/NetGuestFile.h"
#include "Velmar/DBEngine/Session/DBUserAccount.h"
#include "Velmar/DBEngine/Session/DBUserAccountCatalog.h"
#include "Velmar/Network/Remote/RCConnection.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/Support/Utilities/ApplicationInfo.h"
#include "Velmar/Support/Utilities/PasswordHash.h"

namespace Velmar {

namespace {

// Texts of 101 or more characters are tokens, never passwords.
constexpr size_t kRCLoginLongText = 101;

bool RCLoginIsHostApp() {
  return ApplicationInfo::GetInstance().GetApplicationType() == ApplicationInfo::kAppType_Server;
}

bool RCLoginIsHosted(const DBFileUser& fileUser) {
  const DBFile* file = fileUser.GetDBFile();
  return file != nullptr && file->GetHBType() == HBFile::kHBOnHost;
}

// The host's shared file user of a local file id, kept alive for the call.
std::shared_ptr<DBFileUser> RCLoginFindHostFileUser(int32_t fileId) {
  std::lock_guard<std::mutex> hold(DBSession::sDBFileListChangeMutex);
  for (DBFile* file : DBSession::sDBFileList) {
    if (file->GetSerialNumber() == fileId) return file->GetNetHostFileUserPtr();
  }
  return nullptr;
}

// The text of a Get value of the guest's file user (empty when it has
// none).
unistring RCLoginGetText(const DBFileUser& fileUser, uint16_t code) {
  DBData data;
  if (fileUser.GetValue(code, nullptr, 0, data).code != 0) return unistring();
  unistring out;
  const Text& text = data.GetAsText();
  (void)text.GetBuffer().Get(out, 0, text.GetLength());
  return out;
}

void RCLoginDropGuest(DBFileUser* hostUser, NetGuestFile* guest) {
  if (auto* host = dynamic_cast<NetHostInternalFileUser*>(hostUser)) {
    host->GetGuestList().AtomicRemoveItem(guest);
  }
}

void RCLoginAttachGuest(DBFileUser* hostUser, NetGuestFile* guest) {
  if (auto* host = dynamic_cast<NetHostInternalFileUser*>(hostUser)) {
    host->GetGuestList().AtomicAddItem(guest);
  }
}

// Takes `guest` out of the host session's table again (when it is still
// there), putting `previous` back in its slot when given; the guest and
// connection entries left empty go too.
void RCLoginUnlistGuest(NetHostSession& host, RCConnection* connection, uint32_t guestId,
                        int32_t hostFileId, const RefCountedObjPtr<NetGuestFile>& guest,
                        const RefCountedObjPtr<NetGuestFile>& previous) {
  NetHostSession::ConnectionsWriteHolder hold(host);
  auto& table = hold.Connections();
  auto c = table.find(connection);
  if (c == table.end()) return;
  auto g = c->second.find(guestId);
  if (g != c->second.end()) {
    auto f = g->second.find(hostFileId);
    if (f != g->second.end() && f->second.Get() == guest.Get()) {
      if (previous) {
        f->second = previous;
      } else {
        g->second.erase(f);
      }
    }
    if (g->second.empty() && !(connection && connection->IsSessionConnection())) {
      c->second.erase(g);
    }
  }
  if (c->second.empty()) table.erase(c);
}

}  // namespace

RCLogin::RCLogin(const DBFileUser& fileUser) : RCTransaction(fileUser, kOpcode, kBufferSize) {}

RCLogin::RCLogin(RCConnection* connection, uint32_t capacity, uint8_t* buffer, uint32_t length)
    : RCTransaction(connection, capacity, buffer, length, false) {}

void RCLogin::Register(RCNetworkStack& stack) {
  stack.RegisterTransactionClass(
      kOpcode,
      [](RCConnection* c, uint32_t capacity, uint8_t* buffer, uint32_t length) {
        return static_cast<RCTransaction*>(new RCLogin(c, capacity, buffer, length));
      },
      "Login");
}

bool RCLogin::MakeLoginKey(const RCConnection& connection, uint32_t instance,
                           PasswordHash& key) {
  uint8_t salt[RCConnection::kSaltSize];
  connection.GetSalt(salt);
  const std::string decimal = std::to_string(~instance);
  const unistring text(decimal.begin(), decimal.end());
  const bool ok = DBPassword::ComputePasswordHash(text, salt, key);
  for (uint8_t& b : salt) b = 0;
  return ok;
}

// ---- The entry point ------------------------------------------------------------

Error RCLogin::Login(DBFileUser* fileUser, DBAuthenticationInfo& auth, HBAbstractKey& accountKey,
                     int32_t loginType, uint32_t /*guestId*/, RCConnection* connection,
                     const unistring* newPassword) {
  if (fileUser == nullptr) return Error(9);
  Error result(212);
  const int32_t kind = auth.GetType();
  switch (kind) {
    case DBAuthenticationInfo::kAuthNone:
      return result;
    case DBAuthenticationInfo::kAuthAppleID: {
      auth.ResetAppleCredentialsInfo();
      DBAuthenticationInfo::AppleCredentials apple;
      if (auth.GetAppleCredentialsInfo(apple)) auth.SetAccountName(apple.mPairedEmailAddress);
      break;
    }
    case DBAuthenticationInfo::kAuthUserNamePassword:
      if (auth.GetAccountType() == 0) {
        // A token in the account name needs the account service, which
        // reads its expiry; without it the expiry cannot be read.
        if (auth.GetAccountName().size() >= kRCLoginLongText) return Error(11);
        if (auth.GetPassword().size() >= kRCLoginLongText) return Error(212);
      }
      break;
    default:
      break;
  }

  if (RCLoginIsHosted(*fileUser)) {
    if (kind == DBAuthenticationInfo::kAuthHostInternal) return Error(212);
    RCLogin call(*fileUser);
    result = call.Call(*fileUser, auth, loginType, accountKey, newPassword);
    if (result.code != 0 && !DBError::IsAppleIDLoginError(result)) {
      if (kind == DBAuthenticationInfo::kAuthOAuth) auth.ClearOAuthInfo();
      if (kind == DBAuthenticationInfo::kAuthAppleID) auth.ClearAppleCredentialsInfo();
    }
    return result;
  }

  if (kind == DBAuthenticationInfo::kAuthHostInternal) {
    accountKey = KIndex;
    result = Error(0);
  } else if (DBUserAccountCatalog::sExternalAuthenticator != nullptr &&
             kind != DBAuthenticationInfo::kAuthGuest) {
    result = DBUserAccountCatalog::sExternalAuthenticator(fileUser, auth, accountKey);
  } else if (auth.GetIsSignInWithApple() ||
             auth.GetAccountType() == DBAuthenticationInfo::kAccountTypeApple) {
    result = DBUserAccountCatalog::AppleIDAccountAuthenticator(fileUser, auth, accountKey);
  } else {
    result = DBUserAccountCatalog::InternalAuthenticator(fileUser, auth, accountKey);
  }
  if (newPassword != nullptr && (result.code == 0 || result.code == 211)) {
    result = DoChangePassword(fileUser, accountKey, *newPassword);
  }
  if (result.code == 0 && !auth.GetPrivilegeExtension().empty() &&
      kind != DBAuthenticationInfo::kAuthHostInternal) {
    result = VerifyPrivileges(fileUser, auth, accountKey);
  }

  // Events of a shared local file (the host's own file user logs guests in
  // through LoginWithLockoutCheck, which reports them itself).
  const DBFile* file = fileUser->GetDBFile();
  if (file != nullptr && file->IsSharedFlag() &&
      dynamic_cast<NetHostInternalFileUser*>(fileUser) == nullptr) {
    DBSession* session = fileUser->GetSession();
    const unistring sessionName = session ? session->GetSessionName() : unistring();
    if (result.code != 0) {
      SendEngineMessageIfNeeded(31, auth, sessionName, fileUser, connection, result);
    } else {
      if (loginType == kLoginOpen && session != nullptr && session->CountFileUsers() == 1 &&
          (connection == nullptr || !connection->IsSessionConnection())) {
        DBEventSender::Send(1, auth, *fileUser);
      } else if (loginType == kLoginRelogin) {
        DBEventSender::Send(32, fileUser->GetAuthenticationInfo(), *fileUser);
      }
      DBEventSender::Send(30, auth, *fileUser, fileUser->GetPrivilegeSetNameNonLocalized());
    }
  }
  return result;
}

Error RCLogin::LoginWithLockoutCheck(DBFileUser* fileUser, DBAuthenticationInfo& auth,
                                     HBAbstractKey& accountKey, int32_t loginType,
                                     const unistring& /*sessionName*/, RCTransaction* call,
                                     const unistring* newPassword) {
  const bool host = RCLoginIsHostApp();
  const bool lockout = host && auth.GetType() == DBAuthenticationInfo::kAuthUserNamePassword &&
                       auth.GetAccountType() == 0 && auth.GetNTAuthentication().empty();
  if ((lockout || auth.GetAccountType() == 1) && DBUserAccountCatalog::sQuillonUserLoginForbid)
    return Error(212);
  auto* hostUser = dynamic_cast<NetHostInternalFileUser*>(fileUser);
  if (lockout && hostUser != nullptr && hostUser->IsAtBadAttemptLimit(auth)) return Error(214);

  const uint32_t guestId = call ? call->GetSessionID() : 0;
  RCConnection* connection = call ? call->GetConnection() : nullptr;
  // The attempt is recorded with the password as given: the
  // authentication may clear it from the credentials.
  const DBAuthenticationInfo attempt = auth;
  const Error result =
      Login(fileUser, auth, accountKey, loginType, guestId, connection, newPassword);
  if (lockout && hostUser != nullptr &&
      (result.code == 210 || result.code == 212 || result.code == 213 || result.code == 9)) {
    if (hostUser->IncrementBadAttemptCount(attempt)) {
      DBEventSender::Send(35, auth, *fileUser);
    }
  }
  return result;
}

// ---- Checks --------------------------------------------------------------------

Error RCLogin::VerifyPrivileges(DBFileUser* fileUser, const DBAuthenticationInfo& auth,
                                const HBAbstractKey& accountKey) {
  DBUserAccountCatalog* accounts = fileUser ? fileUser->GetUserAccountCatalog() : nullptr;
  if (accounts == nullptr) return Error(9);
  DBUserAccount account(accounts, accountKey);
  if (!account.Exists()) return Error(9);
  HBKey<255> setKey;
  account.GetPrivilegesKey(setKey);
  unistring names;
  fileUser->GetExtendedPrivSetString(setKey, names);
  unistring wanted = auth.GetPrivilegeExtension();
  wanted.Lowercase(0);
  size_t start = 0;
  while (start <= names.size()) {
    size_t end = names.find(u'\r', start);
    if (end == unistring::npos) end = names.size();
    unistring name(names.substr(start, end - start));
    name.Lowercase(0);
    if (!name.empty() && name == wanted) return Error(0);
    start = end + 1;
  }
  return Error(9);
}

Error RCLogin::DoChangePassword(DBFileUser* fileUser, const HBAbstractKey& accountKey,
                                const unistring& newPassword) {
  DBUserAccountCatalog* accounts = fileUser ? fileUser->GetUserAccountCatalog() : nullptr;
  if (accounts == nullptr) return Error(9);
  DBUserAccount account(accounts, accountKey);
  Error err = account.Open(false);
  if (err.code == 0) err = account.SetPassword(newPassword, false);
  if (err.code == 0) {
    err = account.Commit(true, nullptr);
  } else {
    (void)account.Abort();
  }
  return err;
}

void RCLogin::SendEngineMessageIfNeeded(int32_t code, const DBAuthenticationInfo& auth,
                                        const unistring& sessionName, DBFileUser* fileUser,
                                        const RCConnection* connection, const Error& error) {
  if (auth.GetType() == DBAuthenticationInfo::kAuthGuest || error.code == 20801) return;
  const bool typed = auth.GetNTAuthentication().empty() || auth.GetIsOAuth() ||
                     auth.GetIsSignInWithApple();
  const bool external = DBUserAccountCatalog::sExternalAuthenticator != nullptr;
  if (!typed && !external) return;
  unistring name = sessionName;
  AddConnInfoToSessionName(name, connection);
  const DBFile* file = fileUser ? fileUser->GetDBFile() : nullptr;
  DBEventSender::Send(code, auth, name, file ? file->GetPath() : UniversalPath(),
                      typed ? 0u : 1u, external ? 1u : 0u, uint32_t(uint16_t(error.code)));
}

// ---- The call ------------------------------------------------------------------

Error RCLogin::Call(DBFileUser& fileUser, DBAuthenticationInfo& auth, int32_t loginType,
                    HBAbstractKey& accountKey, const unistring* newPassword) {
  RCConnection* connection = GetConnection();
  DBFile* file = fileUser.GetDBFile();
  if (connection == nullptr || file == nullptr) return Error(20603);
  PasswordHash key;
  MakeLoginKey(*connection, file->mRemoteInstanceNumber, key);
  const int16_t hostVersion = file->mRemoteHostVersion;
  DBSession* session = fileUser.GetSession();

  ResetCallPush();
  if (hostVersion >= 9) Push(uint32_t(fileUser.GetCallBackFileUserID()));
  if (hostVersion >= 8) Push(uint16_t(0));
  if (newPassword != nullptr) PushEncrypt(key, *newPassword);
  Push(uint8_t(newPassword != nullptr ? 1 : 0));
  for (uint16_t code : {kDBSystemDriveOp, kDBPreferencesPathOp, kDBDocumentsPathOp,
                        kDBDesktopPathOp, kDBQuillonPathOp}) {
    Push(RCLoginGetText(fileUser, code), 256);
  }
  Push(kGuestVersion);
  const std::vector<uint8_t>& nt = auth.GetNTAuthentication();
  PushEncrypt(key, nt.data(), uint16_t(nt.size() & 0xFFFF));
  PushEncrypt(key, auth.GetPrivilegeExtension());
  PushEncrypt(key, auth.GetPassword());
  PushEncrypt(key, auth.GetAccountName());
  for (uint16_t code : {kDBSystemVersionOp, kDBPrinterNameOp, kDBAppLanguageOp}) {
    Push(RCLoginGetText(fileUser, code), 100);
  }
  Push(RCLoginGetText(fileUser, kDBFilePathOp), 200);
  Push(session ? session->GetSessionName() : unistring(), 200);
  Push(uint8_t(loginType));
  Push(int32_t(file->mRemoteFileId));
  const Error sent = Send();
  if (sent.code != 0) return sent;

  uint16_t code = 0;
  HBKey<255> key2;
  uint16_t version = 0;
  Pop(code);
  Pop(key2);
  Pop(version);
  if (PopFailed()) return Error(20603);
  accountKey = key2;
  Error result{int16_t(code)};
  if (result.code != 0) result.Set(DBFileError(result.code, file->GetPath()));
  if (loginType != kLoginCheck && result.code == 0) fileUser.SetLoggedInToHost(true);
  if (result.code == 0 && (auth.GetIsOAuth() || auth.GetIsSignInWithApple())) {
    unistring name;
    if (Pop(name)) auth.SetToUserNamePassword(name, unistring(), false);
  } else if (result.code == 208) {
    // The host pushes 32 bits; the guest reads their lower half.
    uint16_t minimum = 0;
    Pop(minimum);
    result = Error(208);
    result.Set(DBMinPassLengthError(minimum));
  } else if (result.code == 8400) {
    const uint8_t* bytes = nullptr;
    uint16_t length = 0;
    if (PopEncrypt(key, bytes, length)) auth.SetNTAuthentication(bytes, length);
  }
  return result;
}

int32_t RCLogin::Perform() {
  // 1. Which file, and the guest's texts.
  int32_t hostFileId = 0;
  uint8_t loginType = 0;
  unistring sessionName, filePath, language, printer, systemVersion;
  Pop(hostFileId);
  Pop(loginType);
  Pop(sessionName);
  Pop(filePath);
  Pop(language);
  Pop(printer);
  Pop(systemVersion);
  std::shared_ptr<DBFileUser> user = RCLoginFindHostFileUser(hostFileId);
  Error result(100);
  HBKey<255> accountKey;
  DBAuthenticationInfo auth;
  RCConnection* connection = GetConnection();
  DBFile* file = user ? user->GetDBFile() : nullptr;
  bool pendingChange = false;
  unistringSecure newPassword;
  uint16_t guestVersion = 0;
  RefCountedObjPtr<NetGuestFile> guestFile;
  RefCountedObjPtr<NetGuestFile> replaced;
  unistring quillonPath, desktopPath, documentsPath, preferencesPath, systemDrive;
  NetHostSession* host = DBSession::GetNetHostSession(false);
  const uint32_t guestId = GetSessionID();

  if (user && file && connection && !PopFailed()) {
    // 2. The credentials, under the file's Login key.
    PasswordHash key;
    MakeLoginKey(*connection, uint32_t(file->GetSerialNumber()), key);
    unistringSecure account, password, extension;
    const uint8_t* nt = nullptr;
    uint16_t ntLength = 0;
    PopEncrypt(key, account);
    PopEncrypt(key, password);
    auth.SetToUserNamePassword(account, password, false);
    password.SecureClear();
    PopEncrypt(key, extension);
    auth.SetPrivilegeExtension(extension);
    PopEncrypt(key, nt, ntLength);
    auth.SetNTAuthentication(nt, ntLength);
    auth.ExtractOAuth();
    Pop(guestVersion);
    // Pushed from the system drive up to the Quillon folder.
    for (unistring* p : {&quillonPath, &desktopPath, &documentsPath, &preferencesPath,
                         &systemDrive}) {
      Pop(*p);
    }
    uint8_t hasNewPassword = 0;
    Pop(hasNewPassword);
    if (hasNewPassword) PopEncrypt(key, newPassword);
    if (guestVersion >= 7) {
      uint16_t unused = 0;
      Pop(unused);
    }
    uint32_t callbackId = 0;
    if (guestVersion >= 8) Pop(callbackId);

    // 3. The login.
    if (PopFailed()) {
      result = Error(100);
    } else if (auth.GetType() == DBAuthenticationInfo::kAuthHostInternal) {
      result = Error(100);
    } else {
      if (auth.GetPrivilegeExtension().empty()) auth.SetPrivilegeExtension(u"qnapp");
      result = LoginWithLockoutCheck(user.get(), auth, accountKey, loginType, sessionName, this,
                                     nullptr);
      if (hasNewPassword && (result.code == 0 || result.code == 211) &&
          (loginType == kLoginOpen || loginType == kLoginRelogin)) {
        pendingChange = true;
        result = Error(0);
      }
    }

    // 4. Record the guest: the check for a file it has already and the
    // insertion are one step under the table's writer lock, so two logins
    // of one guest to one file cannot both succeed.
    if (result.code == 0 && host == nullptr) result = Error(20405);
    if (result.code == 0 && loginType != kLoginCheck) {
      RefCountedObjPtr<NetGuestFile> guest = new NetGuestFile(auth, user, guestId, connection);
      guest->mAccountKey = accountKey;
      guest->mClientVersion = guestVersion;
      guest->SetInfo(sessionName, filePath, language, printer, systemVersion);
      guest->mQuillonPath = quillonPath;
      guest->mDesktopPath = desktopPath;
      guest->mDocumentsPath = documentsPath;
      guest->mPreferencesPath = preferencesPath;
      guest->mSystemDrive = systemDrive;
      bool firstFile = false;
      {
        NetHostSession::ConnectionsWriteHolder hold(*host);
        auto& table = hold.Connections();
        if (loginType == kLoginOpen) {
          NetGuest& files = table[connection][guestId];
          firstFile = files.empty();
          if (files.count(hostFileId) != 0) {
            result = Error(803);
            accountKey = KNull;
          } else {
            files[hostFileId] = guest;
            guestFile = guest;
          }
        } else {
          auto c = table.find(connection);
          if (c != table.end()) {
            auto g = c->second.find(guestId);
            if (g != c->second.end()) {
              auto f = g->second.find(hostFileId);
              if (f != g->second.end() && f->second) {
                replaced = f->second;
                f->second = guest;
                guestFile = guest;
              }
            }
          }
          if (!guestFile) result = Error(-1);
        }
      }
      if (guestFile) {
        if (replaced) RCLoginDropGuest(user.get(), replaced.Get());
        RCLoginAttachGuest(user.get(), guestFile.Get());
        if (loginType == kLoginOpen && firstFile && !connection->IsSessionConnection() &&
            !pendingChange) {
          DBEventSender::Send(1, auth, sessionName, file->GetPath(), guestId,
                              connection->GetConnectionID(), 0);
        }
      } else {
        // Never listed: its logout must not touch the guest's locks.
        guest->mLoggedIn = false;
      }
    }

    // 5. A pending password change, then the privilege check.  On failure
    // the new guest file goes again (a re-login's old one comes back).
    if (result.code == 0 && pendingChange) {
      result = DoChangePassword(user.get(), accountKey, newPassword);
      if (result.code == 0) result = VerifyPrivileges(user.get(), auth, accountKey);
      if (result.code != 0 && guestFile) {
        RCLoginUnlistGuest(*host, connection, guestId, hostFileId, guestFile, replaced);
        RCLoginDropGuest(user.get(), guestFile.Get());
        if (replaced) RCLoginAttachGuest(user.get(), replaced.Get());
        guestFile->Logout();
        guestFile = nullptr;
        replaced = nullptr;
      }
    }
    if (result.code == 0 && replaced) {
      // The replaced guest file is logged out.
      DBEventSender::Send(32, replaced->mAuthInfo, sessionName, file->GetPath(),
                          replaced->GetGuestID(), connection->GetConnectionID(), 0);
      replaced->Logout();
      replaced = nullptr;
    }
  }

  // 6. Reports.
  if (loginType != kLoginCheck) {
    if (result.code != 0 && result.code != 8400) {
      if (result.code != 211) accountKey = KNull;
      if (user) SendEngineMessageIfNeeded(31, auth, sessionName, user.get(), connection, result);
    } else if (result.code == 0 && guestFile) {
      if (file == nullptr || (file->mStateFlags.load() & DBFile::kStateClosing) != 0) {
        // The file began to close meanwhile: the refused guest is not left
        // listed on it.
        result = Error(820);
        RCLoginUnlistGuest(*host, connection, guestId, hostFileId, guestFile, nullptr);
        RCLoginDropGuest(user.get(), guestFile.Get());
        guestFile->Logout();
        guestFile = nullptr;
      } else {
        DBEventSender::Send(30, auth, *user, user->GetPrivilegeSetNameNonLocalized());
      }
    }
  }

  // 7. The reply.
  auth.SetToUserNamePassword(auth.GetAccountName(), unistring(), false);
  ResetPerformPush();
  if (result.code == 208) {
    DBMinPassLengthError minimum;
    if (minimum.Retrieve(result)) Push(int32_t(minimum.GetMinimum()));
  } else if (result.code == 8400) {
    // (NT exchanges are not served by this host.)
  }
  if (result.code == 0 && (auth.GetIsOAuth() || auth.GetIsSignInWithApple())) {
    Push(auth.GetAccountName());
  }
  Push(kHostVersion);
  Push(accountKey);
  Push(uint16_t(result.code));
  return result.code;
}

}  // namespace Velmar
