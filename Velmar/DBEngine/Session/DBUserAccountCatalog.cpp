#include "Velmar/DBEngine/Session/DBUserAccountCatalog.h"

#include <cstring>
#include <memory>
#include <string>

#include "Velmar/DBEngine/Catalog/DBPrivilegeExtensions.h"
#include "Velmar/DBEngine/Catalog/DBPrivileges.h"
#include "Velmar/DBEngine/Catalog/DBPrivilegesCatalog.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Controller/DBResourceHook.h"
#include "Velmar/DBEngine/Controller/RCLogin.h"
#include "Velmar/DBEngine/Session/DBAuthFile.h"
#include "Velmar/DBEngine/Session/DBAuthenticationInfo.h"
#include "Velmar/Support/Utilities/CRC.h"
#include "storage/Cache/HBLog.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

std::atomic<DBUserAccountCatalog::PathPrefixSetter> DBUserAccountCatalog::sDBRCPathPrefixSetter{
    nullptr};

DBUserAccountCatalog::ExternalAuthenticator DBUserAccountCatalog::sExternalAuthenticator = nullptr;
bool DBUserAccountCatalog::sQuillonUserLoginForbid = false;

namespace {

unistring DBUserAccountCatalogDefaultName() {
  unistring name = DBResourceHook::GetResourceString(129, 120, 1);
  if (name.empty()) name = u"Admin";
  return name;
}

}  // namespace

DBUserAccountCatalog::DBUserAccountCatalog(DBFileUser* fileUser)
    : DBCatalog(fileUser, KUserAccounts, kLogDuplicateNames),
      M_DBNameList(this),
      M_DBCustomList(this) {}

DBUserAccountCatalog::~DBUserAccountCatalog() = default;

void DBUserAccountCatalog::GetCatalogKeyPath(HBAbstractKey& out) const { out = KUserAccounts; }

Error DBUserAccountCatalog::Open(bool force) {
  const DBFileUser* fileUser = GetFileUser();
  if (fileUser == nullptr || !fileUser->HasAccess(DBPrivileges::kManageAccounts)) return Error(207);
  return DBCatalog::Open(force);
}

Error DBUserAccountCatalog::Validate(InteractiveErrorHandler*) {
  for (const auto& key : MemberKeys(kKeyOrder)) {
    if (DBUserAccount(this, key).IsEnabled()) return Error(0);
  }
  return Error(9);
}

Error DBUserAccountCatalog::Create() {
  Error err = DBCatalog::Create();
  if (err.code != 0) return err;
  DBFileUser* fileUser = GetFileUser();
  const unistring defaultName = DBUserAccountCatalogDefaultName();
  SetMemberData(KName, defaultName);
  // The default password is the empty text; a real password is never kept
  // here in the clear.
  SetMemberData(KRequests, unistring());
  SetMemberData(KDefaults, unistring(u"4"));

  const auto createIfMissing = [](DBCatalog* catalog) -> Error {
    if (catalog == nullptr || catalog->Exists()) return Error(0);
    Error e = catalog->Create();
    if (e.code == 0) e = catalog->Commit(true, nullptr);
    return e;
  };
  err = createIfMissing(fileUser->GetPrivilegesCatalog());
  if (err.code == 0) err = createIfMissing(fileUser->GetPrivilegeExtensionsCatalog());
  if (err.code == 0) err = createIfMissing(fileUser->GetAuthFileCatalog());
  if (err.code == 0) err = DBAuthFileCatalog::AddAuthorization(fileUser, fileUser, nullptr, nullptr);
  if (err.code == 0) {
    DBUserAccount guest(this, KIndex);
    err = guest.Create(&KIndex);
    if (err.code == 0) err = guest.SetName(DBUserAccount::sGuestAccountName);
    if (err.code == 0) err = guest.SetEnabled(false);
    if (err.code == 0) err = guest.SetPrivilegesKey(KCatalog);
    if (err.code == 0) err = guest.Commit(true, nullptr);
  }
  if (err.code == 0) {
    DBUserAccount admin(this, KNull);
    err = admin.Create(nullptr);
    if (err.code == 0) err = admin.SetName(defaultName);
    if (err.code == 0) err = admin.SetPrivilegesKey(KIndex);
    if (err.code == 0) err = admin.SetPassword(unistring(), false);
    if (err.code == 0) err = admin.Commit(true, nullptr);
  }
  if (err.code != 0) (void)Abort();
  return err;
}

DBMemberTypedIterator<DBUserAccount>* DBUserAccountCatalog::MakeAccountIterator(uint32_t ordering) {
  switch (ordering) {
    case kKeyOrder:
      return new DBKeyIterator<DBUserAccountCatalog, DBUserAccount>(this);
    case kNameOrder:
      return new DBNameIterator<DBUserAccountCatalog, DBUserAccount>(this);
    case kCustomOrder:
      return new DBCustomOrderIterator<DBUserAccountCatalog, DBUserAccount>(this);
    default:
      return nullptr;
  }
}

DBMemberIterator* DBUserAccountCatalog::MakeIterator(uint32_t ordering) {
  return dynamic_cast<DBMemberIterator*>(MakeAccountIterator(ordering));
}

std::vector<HBSerialKey<5>> DBUserAccountCatalog::MemberKeys(uint32_t ordering) const {
  std::vector<HBSerialKey<5>> keys;
  if (!Exists()) return keys;
  auto* self = const_cast<DBUserAccountCatalog*>(this);
  std::unique_ptr<DBMemberTypedIterator<DBUserAccount>> typed(self->MakeAccountIterator(ordering));
  auto* it = dynamic_cast<DBMemberIterator*>(typed.get());
  if (it == nullptr) return keys;
  it->SetAccessCheck(false);
  while (it->Next(1)) keys.emplace_back(it->GetCurrentKey());
  return keys;
}

Error DBUserAccountCatalog::LoginValid(DBAuthenticationInfo& auth) {
  HBKey<255> key;
  return LoginValid(auth, key);
}

Error DBUserAccountCatalog::LoginValid(DBAuthenticationInfo& auth, HBAbstractKey& accountKey) {
  return RCLogin::Login(GetFileUser(), auth, accountKey, 1, 0, nullptr);
}

Error DBUserAccountCatalog::InternalAuthenticator(DBFileUser* fileUser, DBAuthenticationInfo& auth,
                                                  HBAbstractKey& accountKey) {
  if (fileUser == nullptr) return Error(9);
  DBUserAccountCatalog* catalog = fileUser->GetUserAccountCatalog();
  for (const auto& key : catalog->MemberKeys(kCustomOrder)) {
    DBUserAccount account(catalog, key);
    if (account.GetUserType() != DBUserAccount::kQuillon) continue;
    if (!account.GetName().CaseInsensitiveEqual(auth.GetAccountName())) continue;
    accountKey = key;
    return account.TestQNPassword(auth.GetPassword(), false);
  }
  return Error(212);
}

Error DBUserAccountCatalog::AppleIDAccountAuthenticator(DBFileUser* fileUser,
                                                        DBAuthenticationInfo& auth,
                                                        HBAbstractKey& accountKey) {
  if (fileUser == nullptr) return Error(9);
  unistring name = auth.GetAccountName();
  if (auth.GetIsSignInWithApple()) {
    DBAuthenticationInfo::AppleCredentials apple;
    name = auth.GetAppleCredentialsInfo(apple) ? unistring(apple.mEmailAddress) : unistring();
  }
  DBUserAccountCatalog* catalog = fileUser->GetUserAccountCatalog();
  for (const auto& key : catalog->MemberKeys(kCustomOrder)) {
    DBUserAccount account(catalog, key);
    if (account.GetUserType() != DBUserAccount::kAppleID) continue;
    if (!account.GetName().CaseInsensitiveEqual(name)) continue;
    if (!account.IsEnabled()) return Error(210);
    accountKey = key;
    auth.SetToUserNamePassword(name, unistring(), false);
    return Error(0);
  }
  return Error(212);
}

bool DBUserAccountCatalog::HasEnabledAccountType(uint8_t kind) {
  for (const auto& key : MemberKeys(kKeyOrder)) {
    DBUserAccount account(this, key);
    if (account.GetUserType() == kind && account.IsEnabled()) return true;
  }
  return false;
}

bool DBUserAccountCatalog::HasEnabledOauthAccount() {
  for (const auto& key : MemberKeys(kKeyOrder)) {
    DBUserAccount account(this, key);
    if ((account.GetUserType() & 0x02) != 0 && account.IsEnabled()) return true;
  }
  return false;
}

bool DBUserAccountCatalog::IsGuestAccountEnabled(bool useCache) {
  if (useCache) {
    const uint32_t cached = mGuestEnabled.load(std::memory_order_acquire);
    if (cached < 2) return cached == 1;
  }
  DBUserAccount guest(this, DBUserAccount::sGuestAccountName);
  const bool enabled = guest.Exists() && guest.IsEnabled();
  mGuestEnabled.store(enabled ? 1 : 0, std::memory_order_release);
  return enabled;
}

bool DBUserAccountCatalog::IsExternalAccountEnabled(bool useCache) {
  if (useCache) {
    const uint32_t cached = mExternalEnabled.load(std::memory_order_acquire);
    if (cached < 2) return cached == 1;
  }
  const bool enabled = HasEnabledAccountType(DBUserAccount::kExternal);
  mExternalEnabled.store(enabled ? 1 : 0, std::memory_order_release);
  return enabled;
}

bool DBUserAccountCatalog::IsInsecure() const {
  const unistring defaultName = GetMemberData(KName);
  const unistring defaultPassword = GetMemberData(KRequests);
  const auto opens = [](const DBUserAccount& account, const unistring& password) {
    const int16_t code = account.TestQNPassword(password, false).code;
    return code == 0 || code == 211;
  };
  for (const auto& key : MemberKeys(kCustomOrder)) {
    DBUserAccount account(const_cast<DBUserAccountCatalog*>(this), key);
    if (!account.IsEnabled()) continue;
    HBSerialKey<7> set;
    account.GetPrivilegesKey(set);
    if (!(set == KIndex)) continue;
    if (account.IsGuest() || opens(account, unistring())) return true;
    if (account.GetName().CaseInsensitiveEqual(defaultName) && opens(account, defaultPassword)) {
      return true;
    }
  }
  return false;
}

bool DBUserAccountCatalog::HasBeenTampered() const {
  const std::vector<HBSerialKey<5>> keys = MemberKeys(kKeyOrder);
  if (keys.empty()) return true;
  for (const auto& key : keys) {
    DBUserAccount account(const_cast<DBUserAccountCatalog*>(this), key);
    CRC computed, stored;
    account.ComputeCRC(computed);
    if (account.GetCRC(stored).code != 0 ||
        std::memcmp(computed.mBytes, stored.mBytes, sizeof computed.mBytes) != 0) {
      return true;
    }
  }
  return false;
}

void DBUserAccountCatalog::UpdatePasswordMethod() {
  for (const auto& key : MemberKeys(kKeyOrder)) (void)DBUserAccount(this, key).UpdatePasswordMethod();
}

Error DBUserAccountCatalog::UpdateCRCMethod() {
  Error last(0);
  for (const auto& key : MemberKeys(kKeyOrder)) {
    Error err = DBUserAccount(this, key).UpdateCRCMethod();
    if (err.code != 0) last = err;
  }
  return last;
}

void DBUserAccountCatalog::DoPostClone(HBPosition& root) {
  HBKey<255> items;
  items.Concat(KUserAccounts, KItems);
  std::vector<HBKey<255>> memberKeys;
  {
    HBPosition walk;
    if (walk.GetAnchor(root, items)) {
      walk.GetBegin();
      HBKey<255> key;
      key.Clear();
      while (walk.GetNext(key) != HBPosition::kNoEntry) memberKeys.push_back(key);
    }
    walk.Disassociate();
  }
  for (const auto& member : memberKeys) {
    HBKey<255> path;
    path.Concat(items, member);
    HBKey<255> target;
    target.Concat(path, KClientUserData);
    (void)root.Delete(target);
  }
  HBKey<255> status;
  status.Concat(KStatus, KClientUserData);
  (void)root.Delete(status);
}

void DBUserAccountCatalog::DoRecoverClientUserData(HBPosition& root) { DoPostClone(root); }

// ===== password strength for encryption at rest =====

uint32_t EARPaswordQuality(const unistring& password) {
  std::string bytes = HBUtf8(password);
  const size_t zero = bytes.find('\0');
  if (zero != std::string::npos) bytes.resize(zero);
  const size_t n = bytes.size();
  uint32_t score = 0;
  if (n <= 7) {
    score = uint32_t(n / 3);
  } else if (n <= 11) {
    score = uint32_t(n);
  } else {
    bool seen[6] = {};
    double sum = 0;
    int previous = 0;
    int run = 0;
    for (size_t i = 0; i < n; ++i) {
      const unsigned char c = static_cast<unsigned char>(bytes[i]);
      int kind = 5;
      if (c >= 'a' && c <= 'z') {
        kind = 1;
      } else if (c >= 'A' && c <= 'Z') {
        kind = 2;
      } else if (c >= '0' && c <= '9') {
        kind = 3;
      } else if (std::strchr("!#$*,.@", c) != nullptr && c != 0) {
        kind = 4;
      }
      run = (i == 0 || kind != previous) ? 0 : run + 1;
      previous = kind;
      seen[kind] = true;
      const double w = run == 0 ? 0.1 : run == 1 ? 0.033 : run == 2 ? 0.002 : 0.0001;
      sum += w * kind * (double(n) * 1.3);
    }
    const bool lower = seen[1], upper = seen[2], digit = seen[3], symbol = seen[4],
               other = seen[5];
    if (lower && upper && digit && symbol && other) {
      sum /= 1.9;
    } else if (lower && upper && digit && symbol) {
      sum /= 2.2;
    } else if (lower && upper && digit) {
      sum /= 2.5;
    } else if (symbol || other) {
      if (lower && (upper || digit)) {
        sum /= 2.8;
      } else {
        sum *= lower ? 0.25 : 0.125;
      }
    } else {
      sum *= (lower && (upper || digit)) ? 0.25 : 0.125;
    }
    score = uint32_t(sum);
    if (score < 11) score = 11;
  }
  std::fill(bytes.begin(), bytes.end(), '\0');
  return score;
}

uint32_t EARPaswordStrength(const unistring& password) {
  const uint32_t score = EARPaswordQuality(password);
  return score < 12 ? 0 : score <= 25 ? 1 : 2;
}

void EARPaswordQualityDescription(const unistring& password, unistring& out) {
  out.clear();
  const uint32_t score = EARPaswordQuality(password);
  const int32_t id = score <= 11 ? 1512 : score <= 25 ? 1513 : 1514;
  out = DBResourceHook::GetResourceString(129, id, 1);
}

}  // namespace Velmar
