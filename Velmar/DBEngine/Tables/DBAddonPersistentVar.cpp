// Persistent variables of add-ons: storage, hashing and privacy codes.
#include "Velmar/DBEngine/Tables/DBAddonPersistentVar.h"

#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Tables/DBAddon.h"
#include "Velmar/Support/Utilities/CRC.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

namespace {

void DBAddonPersistentVarPutLE(uint64_t value, uint8_t out[8]) {
  for (int i = 0; i < 8; ++i) out[i] = uint8_t(value >> (8 * i));
}

bool DBAddonPersistentVarGetLE(HBPosition& position, const HBAbstractKey& key, uint64_t& out) {
  uint8_t bytes[8] = {};
  uint32_t size = 0;
  out = 0;
  if (position.Get(key, bytes, size, sizeof bytes) != HBPosition::kDataEntry || size != 8)
    return false;
  for (int i = 7; i >= 0; --i) out = (out << 8) | bytes[i];
  return true;
}

bool DBAddonPersistentVarEqualNoCase(const unistring& a, const unistring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = char16_t(x - 32);
    if (y >= u'a' && y <= u'z') y = char16_t(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

DBAddonPersistentVar::DBAddonPersistentVar(DBAddon* addon, const HBAbstractKey& key)
    : mAddon(addon) {
  mItemKey = key;
  UpdateCachedVarsFromStorage();
}

DBAddonPersistentVar::DBAddonPersistentVar(const DBAddonPersistentVar& other)
    : mAddon(other.mAddon) {
  mItemKey = other.mItemKey;
  UpdateCachedVarsFromStorage();
}

void DBAddonPersistentVar::Reset(DBAddon* addon, const HBAbstractKey& key) {
  mAddon = addon;
  mItemKey = key;
  UpdateCachedVarsFromStorage();
}

void DBAddonPersistentVar::ResetItemDataKey(const HBAbstractKey& key) {
  mItemKey = key;
  UpdateCachedVarsFromStorage();
}

void DBAddonPersistentVar::ClearAll_cached() {
  mStateFlags = 0;
  mTypeFlags = 0;
  mHashedName.clear();
  mAddonKey = KNull;
  mFileName.clear();
}

bool DBAddonPersistentVar::ReachVar(HBPosition& position, bool create) const {
  if (mAddon == nullptr || mItemKey.GetLength() == 0) return false;
  if (!mAddon->GetPVarPos(position, create, true)) return false;
  HBPosition item;
  const bool reached =
      create && mAddon->IsOpen() ? (item.SetAnchor(position, mItemKey), true)
                                 : item.GetAnchor(position, mItemKey);
  if (!reached) {
    position.Disassociate();
    mAddon->Release();
    return false;
  }
  position = item;
  return true;
}

void DBAddonPersistentVar::ReleaseVar(HBPosition& position) const {
  position.Disassociate();
  if (mAddon) mAddon->Release();
}

void DBAddonPersistentVar::UpdateCachedVarsFromStorage() {
  ClearAll_cached();
  if (mAddon == nullptr || mItemKey.GetLength() == 0) return;
  HBPosition item;
  if (!ReachVar(item, false)) return;
  (void)DBAddonPersistentVarGetLE(item, KState, mStateFlags);
  (void)DBAddonPersistentVarGetLE(item, KMiscFlags, mTypeFlags);
  (void)item.Get(KIndex, mHashedName);
  ReleaseVar(item);
  mAddonKey = mAddon->GetKey();
  if (DBFileUser* fileUser = mAddon->GetFileUser()) mFileName = fileUser->GetDisplayName();
}

unistring DBAddonPersistentVar::GetDisplayKey() const {
  unistring name;
  HBPosition item;
  if (!ReachVar(item, false)) return name;
  (void)item.Get(KName, name);
  ReleaseVar(item);
  return name;
}

unistring DBAddonPersistentVar::ComputeKey(const unistring& text) {
  SHA256Context mac;
  (void)mac.Initialize();
  mac.Update(text);
  SHA256 digest;
  (void)mac.Finalize(digest);
  CRCContext md5;
  md5.Initialize();
  md5.Update(text);
  CRC crc;
  md5.Finalize(crc);
  unistring out;
  digest.ConvertToHex(out);
  out += crc.ConvertDataToBase16String();
  return out;
}

int32_t DBAddonPersistentVar::GetType() const {
  if (mTypeFlags & kTextType) return 1;
  return int32_t(mTypeFlags & 0x2);
}

void DBAddonPersistentVar::StoreFlags(const HBAbstractKey& key, uint64_t flags) {
  HBPosition item;
  if (!ReachVar(item, true)) return;
  uint8_t bytes[8];
  DBAddonPersistentVarPutLE(flags, bytes);
  item.Put(key, bytes, 8);
  ReleaseVar(item);
}

void DBAddonPersistentVar::SetFlags(uint64_t flags) {
  if (mAddon == nullptr || !mAddon->IsOpen()) return;
  mStateFlags = flags;
  StoreFlags(KState, flags);
}

void DBAddonPersistentVar::SetTypeFlags(uint64_t flags) {
  if (mAddon == nullptr || !mAddon->IsOpen()) return;
  mTypeFlags = flags;
  StoreFlags(KMiscFlags, flags);
}

Error DBAddonPersistentVar::SetKey(const unistring& name) {
  if (mAddon == nullptr || !mAddon->IsOpen()) return Error(0);
  mHashedName = ComputeKey(name);
  HBPosition item;
  if (!ReachVar(item, true)) return Error(10);
  ReleaseVar(item);
  SetFlags(mStateFlags & ~kNoValue);
  if (!ReachVar(item, true)) return Error(10);
  item.Put(KIndex, mHashedName);
  item.Put(KName, name);
  ReleaseVar(item);
  return Error(0);
}

Error DBAddonPersistentVar::GetValueAsText(unistring& out) const {
  out.clear();
  if (mAddon == nullptr || (mStateFlags & kNoValue)) return Error(0);
  HBPosition item;
  if (!ReachVar(item, false)) return Error(0);
  (void)item.Get(KPayload, out);
  ReleaseVar(item);
  return Error(0);
}

Error DBAddonPersistentVar::SetValueAsText(const unistring& value, const unistring& privacyCode) {
  if (!MatchesPrivacyCode(privacyCode)) return Error(9);
  if (mAddon == nullptr) return Error(5);
  if (!mAddon->IsOpen()) return Error(20404);
  if (!value.empty()) {
    SetFlags(mStateFlags & ~kNoValue);
    SetTypeFlags((mTypeFlags & ~uint64_t(0x3)) | kTextType);
  } else {
    SetFlags(mStateFlags | kNoValue);
    SetTypeFlags(0);
  }
  HBPosition item;
  if (!ReachVar(item, true)) return Error(6);
  if (!value.empty()) {
    item.Put(KPayload, value);
    if (!privacyCode.empty())
      item.Put(KFilter, ComputeKey(privacyCode));
    else
      item.Delete(KFilter);
  } else {
    item.Delete(KPayload);
    item.Delete(KFilter);
  }
  ReleaseVar(item);
  return Error(0);
}

bool DBAddonPersistentVar::MatchesPrivacyCode(const unistring& code) const {
  if (mStateFlags & kNoValue) return true;
  if (mAddon == nullptr) return false;
  HBPosition item;
  if (!ReachVar(item, false)) return false;
  unistring stored;
  (void)item.Get(KFilter, stored);
  ReleaseVar(item);
  if (stored.empty()) return true;
  return DBAddonPersistentVarEqualNoCase(ComputeKey(code), stored);
}

void DBAddonPersistentVar::ClearAll_storage() {
  if (mAddon == nullptr || !mAddon->IsOpen()) return;
  HBPosition item;
  if (!ReachVar(item, false)) return;
  for (const HBAbstractKey* key : {static_cast<const HBAbstractKey*>(&KIndex),
                                   static_cast<const HBAbstractKey*>(&KDescription),
                                   static_cast<const HBAbstractKey*>(&KState),
                                   static_cast<const HBAbstractKey*>(&KMiscFlags),
                                   static_cast<const HBAbstractKey*>(&KLangOption),
                                   static_cast<const HBAbstractKey*>(&KName),
                                   static_cast<const HBAbstractKey*>(&KFilter),
                                   static_cast<const HBAbstractKey*>(&KPayload)})
    item.Delete(*key);
  ReleaseVar(item);
  SetFlags(mStateFlags | kNoValue);
  mAddonKey = mAddon->GetKey();
  if (DBFileUser* fileUser = mAddon->GetFileUser()) mFileName = fileUser->GetDisplayName();
}

void DBAddonPersistentVar::OverwriteWithDefaults() {
  if (mAddon == nullptr || !mAddon->IsOpen() || !MatchesPrivacyCode(unistring())) return;
  ClearAll_cached();
  ClearAll_storage();
  SetFlags(0);
  (void)SetKey(unistring());
  (void)SetValueAsText(unistring(), unistring());
}

// ===== the list manager =====

Error DBAddonPVarListManager::FindPVar(const unistring& name, DBAddonPersistentVar& variable) {
  DBAddon* addon = variable.GetAddon();
  if (addon == nullptr) return Error(10);
  Error result(20405);
  const HBSerialKey<7> last = addon->GetLastPVarKey();
  if (last.GetLength() == 0) return result;
  const uint64_t lastKey = last.GetSerialKeyValue();
  HBSerialKey<7> key;
  key.SetSerialKeyValue(1);
  DBAddonPersistentVar probe(addon, key);
  for (uint64_t k = 1; k <= lastKey && result.code != 0; ++k) {
    key.SetSerialKeyValue(k);
    probe.ResetItemDataKey(key);
    const unistring stored = probe.GetDisplayKey();
    if (stored.size() == name.size() && DBAddonPersistentVarEqualNoCase(stored, name)) {
      variable.ResetItemDataKey(key);
      result = Error(0);
    }
  }
  return result;
}

Error DBAddonPVarListManager::SetPVar(DBAddon& addon, const unistring& name,
                                      const unistring& value, const unistring& privacyCode) {
  if (!addon.Exists()) return Error(1708);
  DBCatalog* catalog = addon.GetCatalog();
  if (!addon.IsOpen()) {
    Error err = catalog ? catalog->Open(false) : Error(1708);
    if (err.code != 0) return err;
    err = addon.Open(false);
    if (err.code != 0) return err;
  }
  DBAddonPersistentVar variable(&addon, KNull);
  Error result = FindPVar(name, variable);
  bool isNew = false;
  if (result.code == 20405) {
    const HBSerialKey<7> key = addon.GetNewPVarKey();
    if (key.GetLength() > 0) {
      result = Error(0);
      isNew = true;
      variable.ResetItemDataKey(key);
      variable.OverwriteWithDefaults();
    }
  }
  if (result.code == 0) {
    (void)variable.SetKey(name);
    (void)variable.SetValueAsText(value, privacyCode);
    if (isNew) addon.UpdatePVarsStorage(variable);
  }
  if (result.code == 0) {
    const Error committed = addon.Commit(true, nullptr);
    if (committed.code != 0) {
      if (catalog) (void)catalog->Abort();
      return committed;
    }
    if (catalog) result = catalog->Commit(true, nullptr);
  }
  return result;
}

Error DBAddonPVarListManager::FindPVarInFile(DBFileUser*, const unistring&, DBAddonPersistentVar&,
                                             DBFileUser*) {
  return Error(20405);
}

Error DBAddonPVarListManager::FindPVarInAddon(DBFileUser*, const unistring&, const unistring&,
                                              DBAddonPersistentVar&, DBFileUser*) {
  return Error(20405);
}

Error DBAddonPVarListManager::FindPVarByFilename(const unistring&, const unistring&,
                                                 const unistring&, DBAddonPersistentVar&,
                                                 DBFileUser*) {
  // The file is looked up only to be discarded: the answer is the same.
  return Error(20405);
}

}  // namespace Velmar
