#include "Velmar/DBEngine/Session/DBUserAccount.h"

#include "Velmar/DBEngine/Catalog/DBPrivileges.h"
#include "Velmar/DBEngine/Catalog/DBPrivilegesCatalog.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Controller/DBResourceHook.h"
#include "Velmar/DBEngine/Find/DBDateTimeKey.h"
#include "Velmar/DBEngine/Session/DBPassword.h"
#include "Velmar/DBEngine/Session/DBUserAccountCatalog.h"
#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Utilities/CRC.h"
#include "Velmar/Support/Utilities/DateTime.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

// A copy, not a reference: both are built by static initialisers of
// different files, so this one spells the marker itself.
const unistring DBUserAccount::sGuestAccountName = u"[\uE002]";

namespace {

const HBKey<3> kDBUserAccountStatusKey(uint8_t(10));
const HBKey<3> kDBUserAccountPrivilegesKey(uint8_t(11));
constexpr uint32_t kDBUserAccountMaxStatusSize = 131;
constexpr uint32_t kDBUserAccountMaxPrivilegesSize = 8;
constexpr unsigned kDBUserAccountMaxGraphemes = 100;

// The status an account has before its first password change.
void DBUserAccountDefaultStatus(DateTime& out) {
  out.SetDate(1024, 1, 1, true);
  out.SetTime(0, 0, 0, 0, false);
}

// The account's data node; releases the member's hold when it goes.
class DBUserAccountNode {
 public:
  explicit DBUserAccountNode(const DBCatalogCommon& owner) : mOwner(owner) {
    mValid = owner.SetupNodePos(mPos, KNull);
  }
  ~DBUserAccountNode() {
    mPos.Disassociate();
    if (mValid) mOwner.Release();
  }
  DBUserAccountNode(const DBUserAccountNode&) = delete;
  DBUserAccountNode& operator=(const DBUserAccountNode&) = delete;
  bool Valid() const { return mValid; }
  HBPosition& Pos() { return mPos; }

 private:
  const DBCatalogCommon& mOwner;
  HBPosition mPos;
  bool mValid = false;
};

}  // namespace

// ===== construction =====

DBUserAccount::DBUserAccount(DBUserAccountCatalog* catalog, const HBAbstractKey& key)
    : DBCatalogMember(catalog, key) {}

DBUserAccount::DBUserAccount(DBUserAccountCatalog* catalog, const unistring& name)
    : DBCatalogMember(catalog, KUnknown) {
  HBKey<32> key;
  if (catalog && catalog->GetKeyByName(name, key, true, true)) SetKey(key);
}

DBUserAccount::DBUserAccount(const DBUserAccount& other) : DBCatalogMember(other) {}

QN_XML_Result* DBUserAccount::CallSerializeToXML(const RefCountedObjPtr<QN_XML_Results>&,
                                                 QN_XML_Result*, IObjectTransfer*) {
  return nullptr;
}

QN_XML_Result* DBUserAccount::CallDeserializeFromXML(const RefCountedObjPtr<QN_XML_Results>&,
                                                     QN_XML_Result*, IObjectTransfer*) {
  return nullptr;
}

void DBUserAccount::ClearCachedData() const {
  mHasOldType = false;
  mOldType = 0;
  DBCatalogMember::ClearCachedData();
}

bool DBUserAccount::IsGuest() const { return GetKey() == KIndex; }

// ===== access =====

bool DBUserAccount::HasSufficientAccess() const {
  const DBFileUser* fu = GetFileUser();
  if (fu == nullptr) return false;
  if (fu->HasGlobalAccess()) return true;
  HBSerialKey<7> privileges;
  GetPrivilegesKey(privileges);
  // Only a user with global access may touch a full-access account.
  if (privileges == KIndex) return false;
  return fu->HasAccess(DBPrivileges::kManageAccounts);
}

bool DBUserAccount::HasSufficientAccessToSetPrivilegesKey(const HBAbstractKey& key) const {
  if (key == KIndex) {
    const DBFileUser* fu = GetFileUser();
    return fu != nullptr && fu->HasGlobalAccess();
  }
  return HasSufficientAccess();
}

// ===== life cycle =====

Error DBUserAccount::Open(bool force) {
  const DBFileUser* fu = GetFileUser();
  const bool own = fu != nullptr && fu->GetUserAccountKey() == GetKey();
  if (!own && !HasSufficientAccess()) return Error(207);
  return DBCatalogMember::Open(force);
}

Error DBUserAccount::Create(const HBAbstractKey* wantedKey) {
  if (!HasSufficientAccess()) return Error(207);
  return DBCatalogMember::Create(wantedKey);
}

Error DBUserAccount::Duplicate(const DBCatalogMember& source) {
  if (source.GetKey() == KIndex) return Error(216);
  return DBCatalogMember::Duplicate(source);
}

Error DBUserAccount::ValidateName(const unistring& name) const {
  if (!HasSufficientAccess()) return Error(207);
  Error err(0);
  if (IsQNIDType(GetUserType())) {
    if (name.find(kQNIDSeparator) == unistring::npos) err = Error(11);
  } else {
    err = DBCatalogMember::ValidateName(name);
  }
  if (err.code == 0 || err.code == 8200) {
    if (const auto* names = dynamic_cast<const M_DBNameList*>(GetCatalog());
        names && !names->IsNameUnique(name, GetKey()))
      return Error(12);
  }
  return err;
}

Error DBUserAccount::Validate(InteractiveErrorHandler*) {
  const unistring name = GetName();
  if (name.empty()) return Error(11);
  if (GetUserType() == kQuillon && name != sGuestAccountName && !HasPasswordData()) {
    Error err;
    err.Set(DBMinPassLengthError(0));
    return err;
  }
  HBSerialKey<7> privileges;
  GetPrivilegesKey(privileges);
  DBFileUser* fu = GetFileUser();
  DBPrivilegesCatalog* sets = fu ? fu->GetPrivilegesCatalog() : nullptr;
  if (sets == nullptr || !sets->MemberExists(privileges)) return Error(109);
  return Error(0);
}

Error DBUserAccount::DoCommitProcessing(InteractiveErrorHandler* handler) {
  Error err = Validate(handler);
  if (err.code != 0) return err;
  const uint8_t kind = GetUserType();
  bool stored = true;
  if (kind != kQuillon)
    stored = SetPasswordData(GetName());
  else if (GetName() == sGuestAccountName)
    stored = SetPasswordData(sGuestAccountName);
  else if (mHasOldType && mOldType != kQuillon)
    stored = SetPasswordData(unistring());
  if (!stored) return Error(-1);
  UpdateCRC();
  return err;
}

// ===== stored attributes =====

uint8_t DBUserAccount::GetUserType() const {
  uint8_t kind = 0;
  (void)ReadSwapped(KType, &kind, 1, false);
  return kind;
}

Error DBUserAccount::SetUserType(uint8_t kind) {
  if (!HasSufficientAccess()) return Error(207);
  if (!IsOpen()) return Error(8000);
  if (!mHasOldType) {
    mOldType = GetUserType();
    mHasOldType = true;
  }
  WriteSwapped(KType, &kind, 1, kind == 0);
  return Error(0);
}

unistring DBUserAccount::GetDescription() const { return GetMemberData(KDescription); }

Error DBUserAccount::SetDescription(const unistring& text) {
  if (!HasSufficientAccess()) return Error(207);
  if (!IsOpen()) return Error(8000);
  SetMemberData(KDescription, text);
  return Error(0);
}

void DBUserAccount::GetStatusKey(DBDateTimeKey& out) const {
  if (GetMemberData(kDBUserAccountStatusKey, out, kDBUserAccountMaxStatusSize) && !out.IsEmpty())
    return;
  DateTime status;
  DBUserAccountDefaultStatus(status);
  out.Set(status, false);
}

void DBUserAccount::GetStatusInfo(DateTime& out) const {
  DBDateTimeKey key;
  GetStatusKey(key);
  if (key.Get(out) != 0) DBUserAccountDefaultStatus(out);
}

void DBUserAccount::SetStatusInfo(const DateTime& value) {
  DBDateTimeKey key;
  key.Set(value, false);
  SetMemberData(kDBUserAccountStatusKey, key);
}

int32_t DBUserAccount::GetStatusFlags() const {
  DateTime status;
  GetStatusInfo(status);
  return status.GetUSec();
}

bool DBUserAccount::IsEnabled() const { return (GetStatusFlags() & kDisabledFlag) == 0; }

bool DBUserAccount::IsForceExpire() const { return (GetStatusFlags() & kForceExpireFlag) != 0; }

Error DBUserAccount::SetStatusFlag(int32_t flag, bool on) {
  if (!HasSufficientAccess()) return Error(207);
  if (!IsOpen()) return Error(8000);
  DateTime status;
  GetStatusInfo(status);
  int32_t usec = status.GetUSec();
  usec = on ? (usec | flag) : (usec & ~flag);
  status.SetTime(status.GetHour(), status.GetMinute(), status.GetSec(), usec, false);
  SetStatusInfo(status);
  return Error(0);
}

Error DBUserAccount::SetEnabled(bool enabled) { return SetStatusFlag(kDisabledFlag, !enabled); }

Error DBUserAccount::SetForceExpire(bool force) { return SetStatusFlag(kForceExpireFlag, force); }

void DBUserAccount::GetPrivilegesKey(HBAbstractKey& out) const {
  if (!GetMemberData(kDBUserAccountPrivilegesKey, out, kDBUserAccountMaxPrivilegesSize) ||
      out.IsEmpty())
    out = KUnknown;
}

Error DBUserAccount::SetPrivilegesKey(const HBAbstractKey& key) {
  if (!HasSufficientAccessToSetPrivilegesKey(key)) return Error(207);
  if (!IsOpen()) return Error(8000);
  SetMemberData(kDBUserAccountPrivilegesKey, key);
  return Error(0);
}

DBPrivileges DBUserAccount::GetPrivileges() const {
  HBSerialKey<7> key;
  GetPrivilegesKey(key);
  return DBPrivileges(GetFileUser(), key);
}

// ===== passwords =====

bool DBUserAccount::ReadPassword(DBPassword& out) const {
  DBUserAccountNode node(*this);
  return node.Valid() && out.Read(node.Pos(), KRequests);
}

bool DBUserAccount::WritePassword(const DBPassword& record) {
  if (!IsOpen()) return false;
  DBUserAccountNode node(*this);
  if (!node.Valid()) return false;
  record.Write(node.Pos(), KRequests);
  mModified = true;
  return true;
}

bool DBUserAccount::SetPasswordData(const unistring& password) {
  DBPassword record;
  record.Set(password);
  return WritePassword(record);
}

bool DBUserAccount::HasPasswordData() const {
  DBUserAccountNode node(*this);
  if (!node.Valid()) return false;
  uint8_t buffer[DBPassword::kMaxRecordSize + 1];
  uint32_t size = 0;
  return node.Pos().Get(KRequests, buffer, size, sizeof buffer) == HBPosition::kDataEntry;
}

Error DBUserAccount::GetDBPassword(DBPassword& out) const {
  if (!HasSufficientAccess()) return Error(207);
  return ReadPassword(out) ? Error(0) : Error(-1);
}

Error DBUserAccount::SetDBPassword(const DBPassword& record) {
  if (!HasSufficientAccess()) return Error(207);
  return WritePassword(record) ? Error(0) : Error(8000);
}

bool DBUserAccount::MatchPasswordData(const unistring& password) const {
  DBPassword record;
  if (ReadPassword(record) && record.Verify(password)) return true;
  // A former external account turned file account in this edit has no
  // password of its own yet: the empty password stands for it.
  return mHasOldType && mOldType != kQuillon && password.empty();
}

Error DBUserAccount::TestQNPassword(const unistring& password, bool ignoreDisabled) const {
  if (!Exists() || GetUserType() != kQuillon) return Error(212);
  DateTime status;
  GetStatusInfo(status);
  const int32_t flags = status.GetUSec();
  if (!ignoreDisabled && (flags & kDisabledFlag) != 0) return Error(210);
  if (!MatchPasswordData(password)) return Error(212);
  if (password == sGuestAccountName) return Error(0);
  if ((flags & kForceExpireFlag) != 0) return Error(211);
  const uint16_t lifetime = GetPrivileges().GetPasswordExpiration();
  if (lifetime == 0) return Error(0);
  const DateTime today(DateTime::kInit_Now);
  return today.GetDaysSinceEpoch() - status.GetDaysSinceEpoch() < int64_t(lifetime) ? Error(0)
                                                                                      : Error(211);
}

void DBUserAccount::GetExpiresDate(unistring& out, const Locale& locale) const {
  const uint16_t lifetime = GetPrivileges().GetPasswordExpiration();
  DateTime day;
  if (lifetime != 0) {
    DateTime status;
    GetStatusInfo(status);
    // Whole days: the time of day (and the flags in it) never moves the
    // date by a multiple of 86400 seconds.
    day.SetDaysSinceEpoch(status.GetDaysSinceEpoch() + int64_t(lifetime));
  } else if (IsForceExpire()) {
    day = DateTime(DateTime::kInit_Now);
  } else {
    return;
  }
  DateTime date;
  date.SetDate(day.year, day.month, day.day, true);
  date.GetText(out, locale);
}

Error DBUserAccount::SetPassword(const unistring& password, bool hostLogin) {
  Error err(212);
  if (!Exists()) return err;
  if (GetUserType() != kQuillon) return Error(206);
  const DBPrivileges set = GetPrivileges();
  const uint16_t options = set.GetFileOptions();
  const bool exempt = hostLogin ? (options & DBPrivileges::kManageAccounts) != 0
                                : HasSufficientAccess();
  if (!exempt && (options & DBPrivileges::kAllowModifyPassword) == 0) return Error(206);
  err = Error(0);
  const bool same = MatchPasswordData(password) && !exempt;
  if (!IsOpen()) {
    err = Error(8000);
  } else if (Unicode::CountGraphemes(password.begin(), password.end()) >
             kDBUserAccountMaxGraphemes) {
    err = Error(11);
  }
  if (!exempt) {
    uint16_t minimum = 0;
    (void)set.GetMemberDataSwapped(HBKey<3>(uint8_t(13)), minimum);
    if (Unicode::CountGraphemes(password.begin(), password.end()) < minimum) {
      Error tooShort;
      tooShort.Set(DBMinPassLengthError(minimum));
      return tooShort;
    }
    if (same) return Error(209);
  }
  if (err.code != 0 || same) return err;
  if (!SetPasswordData(password)) return Error(-1);
  DateTime status;
  GetStatusInfo(status);
  int32_t flags = status.GetUSec() & (kDisabledFlag | kForceExpireFlag);
  const DBFileUser* fu = GetFileUser();
  if (fu != nullptr && fu->GetUserAccountKey() == GetKey()) flags &= ~kForceExpireFlag;
  DateTime now(DateTime::kInit_Now);
  now.SetTime(now.GetHour(), now.GetMinute(), now.GetSec(), flags, false);
  SetStatusInfo(now);
  if (mHasOldType && mOldType != kQuillon) {
    mHasOldType = false;
    mOldType = 0;
  }
  return Error(0);
}

// ===== names =====

std::vector<unistring> DBUserAccount::ParseQNIDName(const unistring& name, uint32_t count) {
  std::vector<unistring> parts(size_t(count) + 1);
  const char16_t separator = name.find(kQNIDSeparator) != unistring::npos ? kQNIDSeparator : u':';
  size_t position = 0;
  for (uint32_t i = 0; i <= count && position <= name.size(); ++i) {
    const size_t next = name.find(separator, position);
    if (next == unistring::npos) {
      parts[i] = name.substr(position);
      break;
    }
    parts[i] = name.substr(position, next - position);
    position = next + 1;
  }
  if (count >= 3 && parts[3].empty() && parts[0].find(u'@') != unistring::npos) parts[3] = parts[0];
  return parts;
}

std::vector<unistring> DBUserAccount::ParseQNIDName(uint32_t count) const {
  if (!IsQNIDType(GetUserType())) return std::vector<unistring>(size_t(count) + 1);
  return ParseQNIDName(GetName(), count);
}

unistring DBUserAccount::CombineQNIDName(const unistring& teamId, const unistring& teamName,
                                         const unistring& id, const unistring& name) {
  unistring out = teamId;
  out += kQNIDSeparator;
  out += id;
  out += kQNIDSeparator;
  out += teamName;
  out += kQNIDSeparator;
  out += name;
  return out;
}

Error DBUserAccount::SetQNIDName(const unistring& teamId, const unistring& teamName,
                                 const unistring& id, const unistring& name) {
  return SetName(CombineQNIDName(teamId, teamName, id, name));
}

unistring DBUserAccount::GetUserAccountName() const {
  if (IsGuest()) return DBResourceHook::GetResourceString(129, 119, 1);
  if (IsQNIDType(GetUserType())) {
    // Parts: team id, user or group id, team name, user or group name.
    const std::vector<unistring> parts = ParseQNIDName(3);
    unistring out = parts[2];
    out += u':';
    out += parts[3];
    return out;
  }
  return GetName();
}

// ===== digest =====

void DBUserAccount::ComputeCRC(CRC& out) const {
  CRCContext context;
  if (DBFileUser* fileUser = GetFileUser()) fileUser->InitSecureCRC(context);
  GetKey().UpdateCRC(context);
  const uint8_t kind = GetUserType();
  context.Update(&kind, uint64_t(1));
  context.Update(GetName());
  {
    DBUserAccountNode node(*this);
    if (node.Valid()) {
      DBPassword record;
      (void)record.Read(node.Pos(), KRequests);
      record.UpdateCRC(context);
    }
  }
  context.Update(GetDescription());
  DBDateTimeKey status;
  GetStatusKey(status);
  status.UpdateCRC(context);
  HBSerialKey<7> privileges;
  GetPrivilegesKey(privileges);
  privileges.UpdateCRC(context);
  context.Finalize(out);
}

void DBUserAccount::UpdateCRC() {
  CRC digest;
  ComputeCRC(digest);
  SetMemberData(KCount, digest.mBytes, uint32_t(sizeof digest.mBytes));
}

Error DBUserAccount::UpdateCRCMethod() {
  Error err = Open(false);
  if (err.code != 0) return err;
  UpdateCRC();
  return Commit(true, nullptr);
}

Error DBUserAccount::UpdatePasswordMethod() {
  DBPassword record;
  if (!ReadPassword(record)) return Error(-1);
  if (record.IsVariableSizeFormat()) return Error(0);
  Error err = Open(false);
  if (err.code != 0) return err;
  (void)WritePassword(record);
  return Commit(true, nullptr);
}

bool CleanName(unistring& name) {
  bool removed = false;
  while (Unicode::IsLeadingTrailingSpace(name, false)) {
    name.erase(0, 1);
    removed = true;
  }
  while (Unicode::IsLeadingTrailingSpace(name, true)) {
    name.pop_back();
    removed = true;
  }
  return removed;
}

}  // namespace Velmar
