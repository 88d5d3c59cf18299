// Extended privileges: the keyword members and their catalog.
#include "Velmar/DBEngine/Catalog/DBPrivilegeExtensions.h"

#include <cstring>

#include "Velmar/DBEngine/Catalog/DBPrivileges.h"
#include "Velmar/DBEngine/Catalog/DBPrivilegesCatalog.h"
#include "Velmar/DBEngine/Catalog/RecoverInfo.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Controller/DBResourceHook.h"
#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Utilities/CRC.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

const char16_t* const DBPrivilegeExtensions::kBuiltInExtensions[kBuiltInExtensionCount] = {
    u"qnwebloom", u"qnxdbc", u"qnapp", u"qnreauthenticate10", u"qnxml",
    u"qnphp",     u"qnextscriptaccess", u"qnurlscript", u"qnrest", u"qnodata",
};

const char16_t* const kPlugInCrossFileSecurityStr = u"qnplugin";

namespace {

// Resource texts (category 129) describing the built-in keywords, by id;
// ids 6-9 are not in id order.
constexpr int32_t kDBPrivilegeExtensionsDescriptionIds[DBPrivilegeExtensions::kBuiltInExtensionCount] = {
    128, 129, 130, 131, 132, 133, 136, 137, 134, 135};
constexpr int32_t kDBPrivilegeExtensionsPlugInDescriptionId = 138;
// Recovery log entry of a listed key that is not a privilege-set key.
constexpr int32_t kDBPrivilegeExtensionsBadSetKeyMessage = 69;
constexpr int32_t kDBPrivilegeExtensionsBadSetKeyCode = 8464;

// The member's KItems node (made when `create` and the member is open).
// Releases the member's hold when it goes.
class DBPrivilegeExtensionsItems {
 public:
  DBPrivilegeExtensionsItems(const DBCatalogMember& owner, bool create) : mOwner(owner) {
    if (!owner.GetDataPos(mData, KNull, false)) return;
    mHeld = true;
    if (create && owner.IsOpen()) {
      mItems.SetAnchor(mData, KItems);
      mValid = true;
    } else {
      mValid = mItems.GetAnchor(mData, KItems);
    }
  }
  ~DBPrivilegeExtensionsItems() {
    mItems.Disassociate();
    mData.Disassociate();
    if (mHeld) mOwner.Release();
  }
  DBPrivilegeExtensionsItems(const DBPrivilegeExtensionsItems&) = delete;
  DBPrivilegeExtensionsItems& operator=(const DBPrivilegeExtensionsItems&) = delete;

  bool Valid() const { return mValid; }
  HBPosition& Items() { return mItems; }
  HBPosition& Data() { return mData; }
  std::vector<HBKey<255>> Keys() {
    std::vector<HBKey<255>> keys;
    if (!mValid) return keys;
    mItems.GetBegin();
    HBKey<255> k;
    while (mItems.GetNext(k) != HBPosition::kNoEntry) keys.push_back(k);
    return keys;
  }

 private:
  const DBCatalogMember& mOwner;
  HBPosition mData;
  HBPosition mItems;
  bool mHeld = false;
  bool mValid = false;
};

std::vector<HBSerialKey<5>> DBPrivilegeExtensionsSetKeys(DBFileUser* fileUser) {
  std::vector<HBSerialKey<5>> keys;
  DBPrivilegesCatalog* sets = fileUser ? fileUser->GetPrivilegesCatalog() : nullptr;
  if (sets == nullptr) return keys;
  DBKeyIterator<DBPrivilegesCatalog, DBPrivileges> it(sets);
  it.SetAccessCheck(false);
  while (it.Next(1)) keys.emplace_back(it.GetCurrentKey());
  return keys;
}

DBCatalog* DBPrivilegeExtensionsCatalogOf(DBFileUser* fileUser) {
  return fileUser ? fileUser->GetPrivilegeExtensionsCatalog() : nullptr;
}

}  // namespace

// ===== DBPrivilegeExtensions =====

DBPrivilegeExtensions::DBPrivilegeExtensions(DBFileUser* fileUser, const HBAbstractKey& key)
    : DBCatalogMember(DBPrivilegeExtensionsCatalogOf(fileUser), key) {}

DBPrivilegeExtensions::DBPrivilegeExtensions(DBCatalog* catalog, const HBAbstractKey& key)
    : DBCatalogMember(catalog, key) {}

DBPrivilegeExtensions::DBPrivilegeExtensions(DBFileUser* fileUser, BuiltInExtensions id)
    : DBCatalogMember(DBPrivilegeExtensionsCatalogOf(fileUser), KUnknown) {
  auto* names = dynamic_cast<M_DBNameList*>(GetCatalog());
  if (names == nullptr || id >= kBuiltInExtensionCount) return;
  HBSerialKey<5> key;
  if (names->GetKeyByName(kBuiltInExtensions[id], key, true, false)) SetKey(key);
}

DBPrivilegeExtensions::DBPrivilegeExtensions(const DBPrivilegeExtensions& other)
    : DBCatalogMember(other) {}

DBPrivilegeExtensions::SharingState DBPrivilegeExtensions::GetSharingState() const {
  HBKey<8> stored;
  if (!GetMemberData(KStatus, stored, 7)) return kSharedByNone;
  const uint8_t* b = stored.GetBytes();
  // Only the one-byte key 02 01 s with a known state counts.
  if (stored.GetLength() != 2 || b[1] != 1 || b[2] > kSharedByNone) return kSharedByNone;
  return SharingState(b[2]);
}

void DBPrivilegeExtensions::SetSharingState(SharingState state) {
  SetMemberData(KStatus, HBKey<3>(uint8_t(state)));
}

unistring DBPrivilegeExtensions::GetDescription() const {
  unistring text = GetMemberData(KDescription);
  if (!text.empty()) return text;
  const unistring name = GetName();
  for (uint32_t id = 0; id < kBuiltInExtensionCount; ++id) {
    if (name.CaseInsensitiveEqual(kBuiltInExtensions[id]))
      return DBResourceHook::GetResourceString(129, kDBPrivilegeExtensionsDescriptionIds[id], 1);
  }
  return text;
}

std::vector<HBKey<255>> DBPrivilegeExtensions::ListedKeys() const {
  DBPrivilegeExtensionsItems items(*this, false);
  return items.Keys();
}

void DBPrivilegeExtensions::GetPrivilegeSetList(std::vector<HBSerialKey<5>>& out) const {
  out.clear();
  const SharingState state = GetSharingState();
  if (state == kSharedByNone) return;
  std::vector<HBSerialKey<5>> sets = DBPrivilegeExtensionsSetKeys(GetFileUser());
  if (state == kSharedByAll) {
    out = std::move(sets);
    return;
  }
  DBPrivilegesCatalog* catalog = GetFileUser() ? GetFileUser()->GetPrivilegesCatalog() : nullptr;
  for (const auto& key : ListedKeys()) {
    // A key too long for a set key cannot name a set.
    if (key.GetLength() > 5 || catalog == nullptr || !catalog->MemberExists(key)) continue;
    out.emplace_back(key);
  }
}

bool DBPrivilegeExtensions::IsPrivilegeSetInList(const HBAbstractKey& setKey) const {
  switch (GetSharingState()) {
    case kSharedByAll:
      return true;
    case kSharedByNone:
      return false;
    default:
      break;
  }
  DBPrivilegeExtensionsItems items(*this, false);
  return items.Valid() && items.Items().Get(setKey) != HBPosition::kNoEntry;
}

bool DBPrivilegeExtensions::AnyPrivilegeSetInList() const {
  switch (GetSharingState()) {
    case kSharedByAll:
      return true;
    case kSharedByNone:
      return false;
    default:
      return !ListedKeys().empty();
  }
}

void DBPrivilegeExtensions::AddPrivilegeSet(const HBAbstractKey& setKey) {
  if (!IsOpen()) return;
  switch (GetSharingState()) {
    case kSharedByNone:
      RemoveAllPrivilegeSets();
      break;
    case kSharedByAll:
      AddAllPrivilegeSets();
      return;
    default:
      break;
  }
  DBPrivilegeExtensionsItems items(*this, true);
  if (!items.Valid()) return;
  items.Items().Put(setKey, nullptr, 0);
  mModified = true;
}

void DBPrivilegeExtensions::RemovePrivilegeSet(const HBAbstractKey& setKey) {
  if (!IsOpen()) return;
  switch (GetSharingState()) {
    case kSharedByAll:
      AddAllPrivilegeSets();
      break;
    case kSharedByNone:
      RemoveAllPrivilegeSets();
      return;
    default:
      break;
  }
  DBPrivilegeExtensionsItems items(*this, false);
  if (items.Valid() && items.Items().Delete(setKey)) mModified = true;
}

void DBPrivilegeExtensions::AddAllPrivilegeSets() {
  if (!IsOpen()) return;
  const std::vector<HBSerialKey<5>> sets = DBPrivilegeExtensionsSetKeys(GetFileUser());
  {
    DBPrivilegeExtensionsItems items(*this, true);
    if (!items.Valid()) return;
    for (const auto& key : sets) items.Items().Put(key, nullptr, 0);
  }
  SetSharingState(kSharedByList);
  mModified = true;
}

void DBPrivilegeExtensions::RemoveAllPrivilegeSets() {
  if (!IsOpen()) return;
  {
    DBPrivilegeExtensionsItems items(*this, false);
    if (items.Valid()) {
      for (const auto& key : items.Keys()) items.Items().Delete(key);
    }
  }
  SetSharingState(kSharedByList);
  mModified = true;
}

void DBPrivilegeExtensions::ComputeCRC(CRC& out) const {
  CRCContext context;
  context.Update(GetName());
  context.Update(GetMemberData(KDescription));
  const uint8_t state = GetSharingState();
  context.Update(&state, uint64_t(1));
  for (const auto& key : ListedKeys()) context.Update(key.GetBytes(), uint64_t(key.GetSize()));
  context.Finalize(out);
}

Error DBPrivilegeExtensions::ValidateName(const unistring& name) const {
  Error err = Unicode::ASCIIAlphaNumeric(name);
  if (err.code != 0) return err;
  err = DBCatalogMember::ValidateName(name);
  if (err.code == 0 || err.code == 8200) {
    if (const auto* names = dynamic_cast<const M_DBNameList*>(GetCatalog());
        names && !names->IsNameUnique(name, GetKey()))
      return Error(12);
  }
  return err;
}

Error DBPrivilegeExtensions::DoCommitProcessing(InteractiveErrorHandler* handler) {
  Error err = Validate(handler);
  if (err.code != 0) return err;
  CRC digest;
  ComputeCRC(digest);
  SetMemberData(KCount, digest.mBytes, uint32_t(sizeof digest.mBytes));
  return Error(0);
}

bool DBPrivilegeExtensions::DoRecover(Task& task, RecoverInfo& info) {
  const bool generic = DBCatalogMember::DoRecover(task, info);
  bool repaired = RecoverName(info, dynamic_cast<M_DBNameList*>(GetCatalog()));
  for (const auto& key : ListedKeys()) {
    if (key.IsValidSerialKey()) continue;
    info.Log(kDBPrivilegeExtensionsBadSetKeyMessage, kDBPrivilegeExtensionsBadSetKeyCode,
             unistring());
    const bool wasOpen = IsOpen();
    if (!wasOpen && Open(false).code != 0) continue;
    RemovePrivilegeSet(key);
    if (!wasOpen) (void)Commit(false, nullptr);
    repaired = true;
  }
  if (repaired && !generic) info.AddRepaired();
  return generic || repaired;
}

// ===== DBPrivilegeExtensionsCatalog =====

DBPrivilegeExtensionsCatalog::DBPrivilegeExtensionsCatalog(DBFileUser* fileUser)
    : DBCatalog(fileUser, KPrivilegeExtensions, kLogDuplicateNames), M_DBNameList(this) {}

DBPrivilegeExtensionsCatalog::~DBPrivilegeExtensionsCatalog() = default;

void DBPrivilegeExtensionsCatalog::GetCatalogKeyPath(HBAbstractKey& out) const {
  out = KPrivilegeExtensions;
}

Error DBPrivilegeExtensionsCatalog::Open(bool force) {
  DBFileUser* fu = GetFileUser();
  if (fu == nullptr || !fu->HasAccess(DBPrivileges::kManageExtended)) return Error(207);
  return DBCatalog::Open(force);
}

Error DBPrivilegeExtensionsCatalog::Create() {
  Error err = DBCatalog::Create();
  if (err.code != 0) return err;
  DBPrivilegeExtensions member(this, KUnknown);
  for (uint32_t id = 0; id <= DBPrivilegeExtensions::kBuiltInExtensionCount; ++id) {
    const bool plugIn = id == DBPrivilegeExtensions::kBuiltInExtensionCount;
    err = member.Create(nullptr);
    if (err.code != 0) break;
    (void)member.SetName(plugIn ? kPlugInCrossFileSecurityStr
                                : DBPrivilegeExtensions::kBuiltInExtensions[id]);
    if (id == DBPrivilegeExtensions::kReauthenticate) member.AddAllPrivilegeSets();
    if (plugIn)
      member.SetMemberData(KDescription, DBResourceHook::GetResourceString(
                                             129, kDBPrivilegeExtensionsPlugInDescriptionId, 1));
    err = member.Commit(true, nullptr);
    if (err.code != 0) break;
  }
  if (err.code != 0) {
    if (member.IsOpen()) (void)member.Abort();
    (void)Abort();
  }
  return err;
}

DBMemberTypedIterator<DBPrivilegeExtensions>*
DBPrivilegeExtensionsCatalog::MakePrivilegeExtensionsIterator(uint32_t ordering) {
  switch (ordering) {
    case kNameOrder:
      return new DBNameIterator<DBPrivilegeExtensionsCatalog, DBPrivilegeExtensions>(this);
    case kKeyOrder:
      return new DBKeyIterator<DBPrivilegeExtensionsCatalog, DBPrivilegeExtensions>(this);
    default:
      return nullptr;
  }
}

DBMemberIterator* DBPrivilegeExtensionsCatalog::MakeIterator(uint32_t ordering) {
  return dynamic_cast<DBMemberIterator*>(MakePrivilegeExtensionsIterator(ordering));
}

std::vector<HBSerialKey<5>> DBPrivilegeExtensionsCatalog::MemberKeys() const {
  std::vector<HBSerialKey<5>> keys;
  auto* self = const_cast<DBPrivilegeExtensionsCatalog*>(this);
  DBKeyIterator<DBPrivilegeExtensionsCatalog, DBPrivilegeExtensions> it(self);
  it.SetAccessCheck(false);
  while (it.Next(1)) keys.emplace_back(it.GetCurrentKey());
  return keys;
}

bool DBPrivilegeExtensionsCatalog::HasBeenTampered() {
  for (const auto& key : MemberKeys()) {
    DBPrivilegeExtensions member(this, key);
    CRC computed, stored;
    if (member.GetCRC(stored).code != 0) return true;
    member.ComputeCRC(computed);
    if (std::memcmp(computed.mBytes, stored.mBytes, sizeof computed.mBytes) != 0) return true;
  }
  return false;
}

void DBPrivilegeExtensionsCatalog::DeleteCustomListNodeForConversion() {
  if (!IsOpen()) return;
  HBPosition data;
  if (!GetDataPos(data, KNull, false)) return;
  data.Delete(KCustomList);
  data.Disassociate();
  Release();
}

void DBPrivilegeExtensionsCatalog::ClearCachedData() const {
  {
    MutexHolder<LongWaitMutex> hold(mCacheLock);
    mCacheValid = false;
  }
  DBCatalog::ClearCachedData();
}

void DBPrivilegeExtensionsCatalog::ClearCachedData(const HBAbstractKey& memberKey,
                                                   const DBCatalogMember* skip) const {
  {
    MutexHolder<LongWaitMutex> hold(mCacheLock);
    mCacheValid = false;
  }
  DBCatalog::ClearCachedData(memberKey, skip);
}

bool DBPrivilegeExtensionsCatalog::IsEnabled(const unistring& keyword) const {
  MutexHolder<LongWaitMutex> hold(mCacheLock);
  if (!mCacheValid) {
    mEnabledNames.clear();
    auto* self = const_cast<DBPrivilegeExtensionsCatalog*>(this);
    for (const auto& key : MemberKeys()) {
      DBPrivilegeExtensions member(self, key);
      if (member.AnyPrivilegeSetInList()) mEnabledNames.insert(member.GetName());
    }
    mCacheValid = true;
  }
  return mEnabledNames.count(keyword) != 0;
}

bool DBPrivilegeExtensionsCatalog::IsEnabled(uint32_t id) const {
  if (id >= DBPrivilegeExtensions::kBuiltInExtensionCount) return false;
  return IsEnabled(unistring(DBPrivilegeExtensions::kBuiltInExtensions[id]));
}

}  // namespace Velmar
