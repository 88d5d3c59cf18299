#include "Velmar/DBEngine/Tables/DBCatalogItemList.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "Velmar/DBEngine/Calc/DBCalcFormula.h"
#include "Velmar/DBEngine/Catalog/DBCatalog.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/Support/Utilities/BlobProxy.h"
#include "Velmar/Support/Utilities/DBObjectTags.h"
#include "Velmar/Support/Utilities/UUniqueID.h"

namespace Velmar {

DBCatalogItemList::DBCatalogItemList(DBCatalogMember* owner) : mOwnerMember(owner) {}

DBCatalogItemList::DBCatalogItemList(DBCatalog* owner) : mOwnerCatalog(owner) {}

DBCatalogItemList::~DBCatalogItemList() { ReleaseDataPos(); }

DBCatalogCommon* DBCatalogItemList::GetCommonOwner() const {
  if (mOwnerMember) return mOwnerMember;
  return mOwnerCatalog;
}

DBFileUser* DBCatalogItemList::GetFileUser() const {
  DBCatalogCommon* owner = GetCommonOwner();
  return owner ? owner->GetFileUser() : nullptr;
}

bool DBCatalogItemList::GrabOwnerPos(HBPosition& position) {
  DBCatalogCommon* owner = GetCommonOwner();
  return owner && owner->SetupNodePos(position, owner->GetDataPosKey());
}

void DBCatalogItemList::ReleaseOwnerPos(HBPosition& position) {
  position.Disassociate();
  if (DBCatalogCommon* owner = GetCommonOwner()) owner->Release();
}

HBPosition& DBCatalogItemList::GetDataPos() {
  if (mDataPos.GetFilePtr() != nullptr && mDataPos.IsValid(true)) return mDataPos;
  ReleaseDataPos();
  HBPosition node;
  if (!GrabOwnerPos(node)) return mDataPos;
  mOwnerHeld = true;
  mDataPos.SetAnchor(node, KItems);
  node.Disassociate();
  if (mAllowNotifications && mOwnerHeld) {
    GetCommonOwner()->Release();
    mOwnerHeld = false;
  }
  return mDataPos;
}

void DBCatalogItemList::ReleaseDataPos() {
  if (mDataPos.GetFilePtr() == nullptr) return;
  if (!mOwnerHeld) GetCommonOwner()->Hold(false);
  ReleaseOwnerPos(mDataPos);
  mOwnerHeld = false;
}

void DBCatalogItemList::SetAllowNotifications(bool allow) {
  mAllowNotifications = allow;
  if (allow) {
    if (mOwnerHeld) {
      GetCommonOwner()->Release();
      mOwnerHeld = false;
    }
    return;
  }
  GetDataPos();
  if (!mOwnerHeld && GetCommonOwner()) {
    GetCommonOwner()->Hold(false);
    mOwnerHeld = true;
  }
}

void DBCatalogItemList::MakeDataKey(HBAbstractKey& key) {
  if (!key.IsEmpty()) return;
  HBKey<255> next;
  if (next.GenerateSerialKey(GetDataPos(), 1).code == 0) key = next;
}

bool DBCatalogItemList::DeleteExtendedData(const HBAbstractKey& key) {
  return GetDataPos().Delete(key);
}

Locale DBCatalogItemList::GetLocale() const {
  if (mUseSystemLocale) return Locale(Locale::kType_System);
  return DBFileUser::GetLocale(GetFileUser());
}

// ----- tags -----

namespace {

// The key of an item's calculation number `index`: item, index, KFormula.
bool DBCatalogItemListCalcKey(const HBAbstractKey& item, int16_t index, HBAbstractKey& out) {
  return out.Concat(item, HBInt16Key(uint16_t(index)), KFormula);
}

}  // namespace

Error DBCatalogItemList::GetCalculationText(const HBAbstractKey& item, HBAbstractKey& tableKey,
                                            Text& text, int16_t index) {
  if (item.GetLength() == 0) {
    text = Text();
    return Error(0);
  }
  HBKey<255> key;
  if (!DBCatalogItemListCalcKey(item, index, key)) return Error(10);
  DBFileUser* fileUser = GetFileUser();
  unistring plain;
  Error err = DBCalcFormula::Get(GetDataPos(), key, plain, tableKey,
                                 fileUser ? fileUser->GetTableAliasCatalog() : nullptr,
                                 GetLocale());
  if (err.code == 10) err = Error(0);
  text = Text(plain);
  return err;
}

DBCalc* DBCatalogItemList::GetCalculationTree(const HBAbstractKey& item, int16_t index) {
  HBKey<255> key;
  if (item.GetLength() == 0 || !DBCatalogItemListCalcKey(item, index, key)) return nullptr;
  HBPosition anchor;
  if (!anchor.GetAnchor(GetDataPos(), key)) return nullptr;
  return DBCalcFormula::LoadCalc(GetFileUser(), anchor);
}

RefCountedObjPtr<DBCalcFormula> DBCatalogItemList::GetCalculation(const HBAbstractKey& item,
                                                                  int16_t index) {
  HBKey<255> key;
  if (item.GetLength() == 0 || !DBCatalogItemListCalcKey(item, index, key)) return nullptr;
  return DBCalcFormula::Get(GetFileUser(), GetDataPos(), key);
}

Error DBCatalogItemList::SetCalculation(const HBAbstractKey& item, const HBAbstractKey& tableKey,
                                        const Text& text, int32_t resultType, int16_t index,
                                        uint32_t options) {
  HBKey<255> key;
  if (!DBCatalogItemListCalcKey(item, index, key)) return Error(10);
  DBFileUser* fileUser = GetFileUser();
  if (resultType != 2) options |= 1;
  return DBCalcFormula::Set(GetDataPos(), key, unistring(text.GetBuffer().Chars()), tableKey,
                            fileUser ? fileUser->GetTableAliasCatalog() : nullptr, GetLocale(),
                            options);
}

unistring DBCatalogItemList::GetTagListString(const HBAbstractKey& item) {
  HBKey<255> k(item);
  k.Append(KTags);
  unistring text;
  if (GetDataPos().Get(k, text) == HBPosition::kNoEntry) text.clear();
  return text;
}

void DBCatalogItemList::SetTagListString(const HBAbstractKey& item, const unistring& text) {
  HBKey<255> k(item);
  k.Append(KTags);
  GetDataPos().Put(k, text);
}

bool DBCatalogItemList::HasTag(const HBAbstractKey& item, const unistring& tag) {
  HBKey<255> k(item);
  k.Append(KTags);
  unistring text;
  if (GetDataPos().Get(k, text) == HBPosition::kNoEntry) return false;
  return DBObjectTags::HasTag(tag, text);
}

void DBCatalogItemList::AddTag(const HBAbstractKey& item, const unistring& tag) {
  HBKey<255> k(item);
  k.Append(KTags);
  unistring text;
  if (GetDataPos().Get(k, text) == HBPosition::kNoEntry) return;
  DBObjectTags::Add(tag, text);
  GetDataPos().Put(k, text);
}

void DBCatalogItemList::RemoveTag(const HBAbstractKey& item, const unistring& tag) {
  HBKey<255> k(item);
  k.Append(KTags);
  unistring text;
  if (GetDataPos().Get(k, text) == HBPosition::kNoEntry) return;
  DBObjectTags::Remove(tag, text);
  GetDataPos().Put(k, text);
}

// ----- UUIDs -----

namespace {

const HBAbstractKey& DBCatalogItemListUUIDKey(bool own) {
  return own ? static_cast<const HBAbstractKey&>(KUniqueID) : KSourceUUID;
}

// Exactly 16 stored bytes, or false.
bool DBCatalogItemListRead16(HBPosition& pos, const HBAbstractKey& key, uint8_t out[16]) {
  uint8_t buf[17];
  uint32_t size = 0;
  if (pos.Get(key, buf, size, sizeof buf) != HBPosition::kDataEntry || size != 16) return false;
  std::memcpy(out, buf, 16);
  return true;
}

}  // namespace

bool DBCatalogItemList::HasUUID(const HBAbstractKey& item, bool own) {
  DBCatalogItemDataPosition pos(this, item);
  if (!pos.IsUsable()) return false;
  uint8_t buf[16];
  uint32_t size = 0;
  return pos.Get(DBCatalogItemListUUIDKey(own), buf, size, sizeof buf) == HBPosition::kDataEntry;
}

unistring DBCatalogItemList::GetUUID(const HBAbstractKey& item, bool own) {
  DBCatalogItemDataPosition pos(this, item);
  unistring text;
  UUniqueID id;
  if (pos.IsUsable() && DBCatalogItemListRead16(pos, DBCatalogItemListUUIDKey(own), id.mBytes))
    id.ConvertToHex(text, true);
  return text;
}

bool DBCatalogItemList::SetUUID(const HBAbstractKey& item, const unistring& text, bool own) {
  if (text.empty()) {
    HBKey<255> k(item);
    k.Append(DBCatalogItemListUUIDKey(own));
    return GetDataPos().Delete(k);
  }
  UUniqueID id;
  if (!id.SetFromHex(text)) return false;
  return SetUUID(item, id, own);
}

bool DBCatalogItemList::SetUUID(const HBAbstractKey& item, const UUniqueID& id, bool own) {
  if (item.IsEmpty()) return false;
  HBKey<255> k(item);
  k.Append(DBCatalogItemListUUIDKey(own));
  GetDataPos().Put(k, id.mBytes, 16);
  return true;
}

bool DBCatalogItemList::GenerateUUID(const HBAbstractKey& item, bool force) {
  if (item == KSerNum || !item.IsValidSerialKey()) return false;
  bool stored = false;
  {
    DBCatalogItemDataPosition pos(this, item);
    uint8_t buf[16];
    stored = pos.IsUsable() && DBCatalogItemListRead16(pos, KUniqueID, buf);
  }
  if (stored && !force) return false;
  UUniqueID id;
  if (!id.Generate()) return false;
  return SetUUID(item, id, true);
}

bool DBCatalogItemList::IsSameUUID(const HBAbstractKey& item, const UUniqueID& id, bool own) {
  DBCatalogItemDataPosition pos(this, item);
  uint8_t buf[16];
  if (!pos.IsUsable() || !DBCatalogItemListRead16(pos, DBCatalogItemListUUIDKey(own), buf))
    return false;
  return std::memcmp(buf, id.mBytes, 16) == 0;
}

unistring DBCatalogItemList::GetOwnerID(const HBAbstractKey& item) {
  DBCatalogItemDataPosition pos(this, item);
  unistring text;
  UUniqueID id;
  if (pos.IsUsable() && DBCatalogItemListRead16(pos, KOwnerID, id.mBytes))
    id.ConvertToHex(text, true);
  return text;
}

bool DBCatalogItemList::SetOwnerID(const HBAbstractKey& item, const unistring& text) {
  if (item.IsEmpty()) return false;
  HBKey<255> k(item);
  k.Append(KOwnerID);
  if (text.empty()) {
    GetDataPos().Delete(k);
    return true;
  }
  UUniqueID id;
  if (!id.SetFromHex(text)) return false;
  GetDataPos().Put(k, id.mBytes, 16);
  return true;
}

// ----- item data position -----

DBCatalogItemDataPosition::DBCatalogItemDataPosition(DBCatalogItemList* list,
                                                     const HBAbstractKey& item)
    : mList(list) {
  if (mList == nullptr) return;
  if (mList->GrabOwnerPos(mOwnerPos)) {
    mOwnerValid = true;
    HBKey<255> k(KItems);
    k.Append(item);
    mUsable = GetAnchor(mOwnerPos, k);
    mList->GetCommonOwner()->Hold(false);
  }
}

DBCatalogItemDataPosition::~DBCatalogItemDataPosition() {
  if (mList == nullptr) return;
  if (mOwnerValid) {
    mList->GetCommonOwner()->Release();
    mList->ReleaseOwnerPos(mOwnerPos);
  }
  Disassociate();
}

// ----- index lists -----

bool IndexList::Load(HBPosition& position, const HBAbstractKey& key) {
  mEntries.clear();
  // 32767 entries at most: 65534 bytes, and one over to notice longer ones.
  std::unique_ptr<uint8_t[]> buf(new uint8_t[65536]);
  BlobProxy sink(buf.get(), 65536);
  const uint32_t kind = position.Get(key, sink);
  if (kind == HBPosition::kNoEntry) return false;
  uint32_t bytes = sink.GetPosition();
  if (bytes > 65534) bytes = 65534;
  mEntries.resize((bytes + 1) / 2);
  for (size_t i = 0; i < mEntries.size(); ++i) {
    const uint8_t hi = buf[2 * i];
    const uint8_t lo = 2 * i + 1 < bytes ? buf[2 * i + 1] : 0;
    mEntries[i] = int16_t(uint16_t((hi << 8) | lo));
  }
  return true;
}

void IndexList::Save(HBPosition& position, const HBAbstractKey& key) const {
  const size_t n = std::min<size_t>(mEntries.size(), 32767);
  std::vector<uint8_t> bytes(2 * n);
  for (size_t i = 0; i < n; ++i) {
    bytes[2 * i] = uint8_t(uint16_t(mEntries[i]) >> 8);
    bytes[2 * i + 1] = uint8_t(mEntries[i]);
  }
  BlobProxy src(bytes.empty() ? nullptr : bytes.data(), uint32_t(bytes.size()));
  if (bytes.empty()) {
    position.Put(key, nullptr, 0);
    return;
  }
  position.Put(key, src);
}

void IndexList::Reorder(int32_t from, int32_t to) {
  const int32_t n = int32_t(mEntries.size());
  if (from == to || from < 0 || to < 0 || from >= n || to >= n) return;
  const int16_t moved = mEntries[size_t(from)];
  mEntries.erase(mEntries.begin() + from);
  mEntries.insert(mEntries.begin() + to, moved);
}

}  // namespace Velmar
