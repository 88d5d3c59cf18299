// The part that catalogs and members share: holding the node, reading and
// writing the data items stored under it, UUIDs, tags and modification
// information.
#include <cstring>

#include "Velmar/DBEngine/Catalog/DBBundleLock.h"
#include "Velmar/DBEngine/Catalog/DBCatalog.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/Support/Utilities/DBObjectTags.h"
#include "Velmar/Support/Utilities/UUniqueID.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {

bool GetRootPos(HBPosition& position, const std::shared_ptr<DBBundleLock>& lock,
                uint32_t accessMode, const DBFileUser* fileUser) {
  position.Disassociate();
  if (fileUser == nullptr) return false;
  if (accessMode == 2) {
    HBFile* file = fileUser->GetDBFile();
    if (file == nullptr) return false;
    position.SetAnchorToRoot(file);
    return true;
  }
  if ((accessMode == 0 || accessMode == 1) && lock) {
    HBPosition& area = lock->GetTempPosition();
    if (area.GetFilePtr() == nullptr) return false;
    position = area;
    return true;
  }
  HBFile* temp = fileUser->GetTempFile();
  if (temp == nullptr) return false;
  position.SetAnchorToRoot(temp);
  return true;
}

DBCatalogCommon::DBCatalogCommon(const HBAbstractKey& key) { mKey.CopyValid(key, 32); }

DBCatalogCommon::~DBCatalogCommon() {
  mBundleLock.reset();
  mDataPos.Disassociate();
}

ReentrantMutex* DBCatalogCommon::Hold(bool lockKey) const {
  if (mHoldCount.fetch_add(1) != 0) return nullptr;
  DBFileUser* fu = GetFileUser();
  if (fu == nullptr) return nullptr;
  GetKeyPath(mHeldPath);
  return fu->AddSafeDeleteKey(mHeldPath, lockKey);
}

void DBCatalogCommon::Release() const {
  if (mHoldCount.load() == 0) return;
  if (mHoldCount.fetch_sub(1) != 1) return;
  if (DBFileUser* fu = GetFileUser()) fu->RemoveSafeDeleteKey(mHeldPath);
}

void DBCatalogCommon::SetKey(const HBAbstractKey& key) {
  if (key == mKey || IsOpen()) return;
  ClearCachedData();
  mKey.CopyValid(key, 32);
  mNew = false;
}

void DBCatalogCommon::ClearCachedData() const { InvalidatePosition(); }

bool DBCatalogCommon::GetDataPos(HBPosition& position, const HBAbstractKey& key,
                                 bool create) const {
  if (!SetupNodePos(position, GetDataPosKey())) return false;
  if (key.IsEmpty()) return true;
  HBPosition node(position);
  bool ok = true;
  if (IsOpen() && create)
    position.SetAnchor(node, key);
  else
    ok = position.GetAnchor(node, key);
  node.Disassociate();
  if (!ok) {
    position.Disassociate();
    Release();
  }
  return ok;
}

// ----- reading -----

unistring DBCatalogCommon::GetMemberData(const HBAbstractKey& key) const {
  unistring text;
  HBPosition pos;
  if (!SetupNodePos(pos, GetDataPosKey())) return text;
  // Text that needs the long form (outside the compressor's simple
  // windows) is stored as a stream node; both kinds are the value.
  if (pos.Get(key, text) == HBPosition::kNoEntry) text.clear();
  pos.Disassociate();
  Release();
  return text;
}

bool DBCatalogCommon::GetMemberData(const HBAbstractKey& key, void* buffer, uint32_t& size,
                                    uint32_t maxSize) const {
  size = 0;
  HBPosition pos;
  if (!SetupNodePos(pos, GetDataPosKey())) return false;
  bool found = pos.Get(key, buffer, size, maxSize) == HBPosition::kDataEntry;
  if (!found) size = 0;
  pos.Disassociate();
  Release();
  return found;
}

bool DBCatalogCommon::GetMemberData(const HBAbstractKey& key, HBAbstractKey& value,
                                    uint32_t maxSize) const {
  value.Clear();
  HBPosition pos;
  if (!SetupNodePos(pos, GetDataPosKey())) return false;
  uint8_t bytes[256] = {};
  uint32_t size = 0;
  bool found = pos.Get(key, bytes + 1, size, 255) == HBPosition::kDataEntry;
  // A key value is only taken whole: one that is longer than the caller's
  // room, or whose sub-keys do not add up, reads as absent.
  if (found && size > 0 && size + 1 <= maxSize) {
    bytes[0] = uint8_t(size);
    if (HBAbstractKey::IsValid(bytes))
      value = HBAbstractKey::FromBytes(bytes);
    else
      found = false;
  } else {
    found = false;
  }
  pos.Disassociate();
  Release();
  return found;
}

bool DBCatalogCommon::ReadSwapped(const HBAbstractKey& key, uint8_t* bytes, uint32_t width,
                                  bool flag) const {
  std::memset(bytes, 0, width);
  HBPosition pos;
  if (!SetupNodePos(pos, GetDataPosKey())) return false;
  uint8_t buf[16] = {};
  uint32_t size = 0;
  bool found = pos.Get(key, buf, size, sizeof buf) == HBPosition::kDataEntry;
  // Only a value of exactly the width is a number; anything else reads as 0.
  if (found && size == width) std::memcpy(bytes, buf, width);
  pos.Disassociate();
  Release();
  return flag || found;
}

bool DBCatalogCommon::GetMemberDataSwapped(const HBAbstractKey& key, uint16_t& value,
                                           bool flag) const {
  uint8_t b[2];
  bool r = ReadSwapped(key, b, 2, flag);
  value = uint16_t((b[0] << 8) | b[1]);
  return r;
}

bool DBCatalogCommon::GetMemberDataSwapped(const HBAbstractKey& key, uint32_t& value,
                                           bool flag) const {
  uint8_t b[4];
  bool r = ReadSwapped(key, b, 4, flag);
  value = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
  return r;
}

bool DBCatalogCommon::GetMemberDataSwapped(const HBAbstractKey& key, uint64_t& value,
                                           bool flag) const {
  uint8_t b[8];
  bool r = ReadSwapped(key, b, 8, flag);
  value = 0;
  for (uint8_t x : b) value = (value << 8) | x;
  return r;
}

// ----- writing -----

void DBCatalogCommon::WriteSwapped(const HBAbstractKey& key, const uint8_t* bytes,
                                   uint32_t width, bool zero) {
  if (!IsOpen()) return;
  HBPosition pos;
  if (!SetupNodePos(pos, GetDataPosKey())) return;
  if (zero)
    pos.Delete(key);
  else
    pos.Put(key, bytes, width);
  pos.Disassociate();
  Release();
  mModified = true;
}

void DBCatalogCommon::SetMemberDataSwapped(const HBAbstractKey& key, uint16_t value) {
  uint8_t b[2] = {uint8_t(value >> 8), uint8_t(value)};
  WriteSwapped(key, b, 2, value == 0);
}

void DBCatalogCommon::SetMemberDataSwapped(const HBAbstractKey& key, uint32_t value) {
  uint8_t b[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8),
                  uint8_t(value)};
  WriteSwapped(key, b, 4, value == 0);
}

void DBCatalogCommon::SetMemberDataSwapped(const HBAbstractKey& key, uint64_t value) {
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = uint8_t(value >> (56 - 8 * i));
  WriteSwapped(key, b, 8, value == 0);
}

// ----- UUIDs -----

namespace {

// The calling thread's scratch buffer for values read only to learn that
// they are there.
struct FourKBuffer : Thread::Storage {
  uint8_t bytes[4096];
};

}  // namespace

bool DBCatalogCommon::HasUUID(bool own) const {
  // A stored identifier of any length up to the buffer counts: a value of
  // the wrong length is still there.
  Thread* thread = Thread::CurrentThread();
  uint8_t local[16];
  uint8_t* buf = local;
  uint32_t room = sizeof local;
  if (thread != nullptr) {
    buf = thread->GetThreadStorage<FourKBuffer>().bytes;
    room = sizeof(FourKBuffer::bytes);
  }
  uint32_t size = 0;
  return GetMemberData(own ? static_cast<const HBAbstractKey&>(KUniqueID) : KSourceUUID, buf,
                       size, room);
}

unistring DBCatalogCommon::GetUUID(bool own) const {
  uint8_t buf[17];
  uint32_t size = 0;
  unistring text;
  if (!GetMemberData(own ? static_cast<const HBAbstractKey&>(KUniqueID) : KSourceUUID, buf,
                     size, sizeof buf) ||
      size != 16)
    return text;
  UUniqueID id;
  std::memcpy(id.mBytes, buf, 16);
  id.ConvertToHex(text, true);
  return text;
}

bool DBCatalogCommon::SetUUID(const unistring& text, bool own) {
  if (!own && text.empty()) {
    if (IsOpen()) SetMemberData(KSourceUUID, nullptr, 0);
    return true;
  }
  UUniqueID id;
  if (!id.SetFromHex(text)) return false;
  return SetUUID(id, own);
}

bool DBCatalogCommon::SetUUID(const UUniqueID& id, bool own) {
  if (!IsOpen()) return false;
  SetMemberData(own ? static_cast<const HBAbstractKey&>(KUniqueID) : KSourceUUID, id.mBytes,
                16);
  return true;
}

bool DBCatalogCommon::IsSameUUID(const UUniqueID& id, bool own) const {
  uint8_t buf[17];
  uint32_t size = 0;
  if (!GetMemberData(own ? static_cast<const HBAbstractKey&>(KUniqueID) : KSourceUUID, buf,
                     size, sizeof buf) ||
      size != 16)
    return false;
  return std::memcmp(buf, id.mBytes, 16) == 0;
}

bool DBCatalogCommon::GenerateUUID(bool force) {
  if (!IsOpen()) return false;
  if (!force && HasUUID(true)) return false;
  UUniqueID id;
  if (!id.Generate()) return false;
  SetMemberData(KUniqueID, id.mBytes, 16);
  return true;
}

unistring DBCatalogCommon::GetOwnerID() const {
  uint8_t buf[17];
  uint32_t size = 0;
  unistring text;
  if (!GetMemberData(KOwnerID, buf, size, sizeof buf) || size != 16) return text;
  UUniqueID id;
  std::memcpy(id.mBytes, buf, 16);
  id.ConvertToHex(text, true);
  return text;
}

bool DBCatalogCommon::SetOwnerID(const unistring& text) {
  if (!IsOpen()) return false;
  if (text.empty()) {
    SetMemberData(KOwnerID, nullptr, 0);
    return true;
  }
  UUniqueID id;
  if (!id.SetFromHex(text)) return false;
  SetMemberData(KOwnerID, id.mBytes, 16);
  return true;
}

// ----- tags -----

unistring DBCatalogCommon::GetTagListString() const { return GetMemberData(KTags); }

void DBCatalogCommon::SetTagListString(const unistring& tags) { SetMemberData(KTags, tags); }

bool DBCatalogCommon::HasTag(const unistring& tag) const {
  return DBObjectTags::HasTag(tag, GetTagListString());
}

void DBCatalogCommon::AddTag(const unistring& tag) {
  unistring list = GetTagListString();
  unistring before = list;
  DBObjectTags::Add(tag, list);
  if (list != before) SetTagListString(list);
}

void DBCatalogCommon::RemoveTag(const unistring& tag) {
  unistring list = GetTagListString();
  unistring before = list;
  DBObjectTags::Remove(tag, list);
  if (list != before) SetTagListString(list);
}

// ----- modification information -----

void DBCatalogCommon::GetModCount(HBAbstractKey& out) const {
  if (!GetMemberData(KModCount, out, 11)) out.Clear();
}

void DBCatalogCommon::GetModInfo(unistring& user, unistring& account) const {
  user = GetMemberData(KModUser);
  account = GetMemberData(KModAccount);
}

void DBCatalogCommon::IncrementModCount(bool isNew) {
  HBPosition pos;
  if (!SetupNodePos(pos, GetDataPosKey())) return;
  if (!isNew) {
    HBKey<16> count;
    uint8_t bytes[16] = {};
    uint32_t size = 0;
    if (pos.Get(KModCount, bytes + 1, size, 10) == HBPosition::kDataEntry && size > 0 &&
        size <= 10) {
      bytes[0] = uint8_t(size);
      if (HBAbstractKey::IsValid(bytes)) count = HBAbstractKey::FromBytes(bytes);
    }
    count.IncrementSerialKey(1);
    pos.Put(KModCount, count);
  }
  if (DBFileUser* fu = GetFileUser()) {
    // The user and account names at the time of the commit; an item whose
    // value cannot be had stays as it was.
    static constexpr uint16_t kDBUserNameOp = 1031;
    static constexpr uint16_t kDBAccountNameOp = 1032;
    unistring name;
    DBData value;
    if (fu->GetValue(kDBUserNameOp, nullptr, 1, value).code == 0 &&
        value.GetAsText().GetBuffer().Get(name, 0, value.GetAsText().GetLength()).code == 0)
      pos.Put(KModUser, name);
    DBData account;
    name.clear();
    if (fu->GetValue(kDBAccountNameOp, nullptr, 1, account).code == 0 &&
        account.GetAsText().GetBuffer().Get(name, 0, account.GetAsText().GetLength()).code == 0)
      pos.Put(KModAccount, name);
  }
  pos.Disassociate();
  Release();
}

void DBCatalogCommon::ReleaseBundleLock() {
  if (!mBundleLock) return;
  mBundleLock->Unlock(DBBundleLock::kUnlockNoChange);
  mBundleLock.reset();
}

}  // namespace Velmar
