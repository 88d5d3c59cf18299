// The add-on catalog and its members: stored items, flags, sizes, the
// built-in add-on and the persistent-variable storage counter.
#include "Velmar/DBEngine/Tables/DBAddon.h"

#include <cmath>
#include <memory>
#include <vector>

#include "Velmar/DBEngine/Container/DBBinaryData.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Controller/DBResourceHook.h"
#include "Velmar/DBEngine/Tables/DBAddonPersistentVar.h"
#include "Velmar/Support/Core/QuadChar.h"
#include "Velmar/Support/Files/Image2D.h"
#include "Velmar/Support/Utilities/BlobProxy.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

namespace {

const char16_t* const kDBAddonNilUUID = u"00000000-0000-0000-0000-000000000000";

void DBAddonPutLittleEndian(uint64_t value, uint8_t out[8]) {
  for (int i = 0; i < 8; ++i) out[i] = uint8_t(value >> (8 * i));
}

uint64_t DBAddonGetLittleEndian(const uint8_t in[8]) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | in[i];
  return value;
}

bool DBAddonEqualNoCase(const unistring& a, const unistring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = char16_t(x - 32);
    if (y >= u'a' && y <= u'z') y = char16_t(y - 32);
    if (x != y) return false;
  }
  return true;
}

// A size component: to the nearest integer, halves away from zero.
uint64_t DBAddonSizeComponent(double value) { return uint64_t(Coord(value).AsLongLong()); }

}  // namespace

// ===== DBAddon =====

DBAddon::DBAddon(DBCatalog* catalog, const HBAbstractKey& key) : DBCatalogMember(catalog, key) {
  UpdateDefaultCachedData();
}

DBAddon::DBAddon(const DBAddon& other) : DBCatalogMember(other) { UpdateDefaultCachedData(); }

DBAddon::~DBAddon() = default;

void DBAddon::UpdateDefaultCachedData() {
  mCachedFlags = DBCatalogMember::GetMemberFlags();
  mCachedPrivateFlags = DBCatalogMember::GetPrivateMemberFlags();
}

void DBAddon::ClearCachedData() const {
  DBCatalogMember::ClearCachedData();
  mCachedName.clear();
}

Error DBAddon::SetName(const unistring& name) {
  const Error err = DBCatalogMember::SetName(name);
  if (err.code == 0 || err.code == 8200) mCachedName = DBCatalogMember::GetName();
  return err;
}

unistring DBAddon::GetName() const {
  if (mCachedName.empty()) mCachedName = DBCatalogMember::GetName();
  return mCachedName;
}

Error DBAddon::Validate(InteractiveErrorHandler*) {
  if (DBAddonCatalog::IsBuiltin(*this) && !DBAddonEqualNoCase(GetUUID(true), kDBAddonNilUUID))
    return Error(1709);
  return Error(0);
}

void DBAddon::SetMemberFlags(uint64_t flags) {
  DBCatalogMember::SetMemberFlags(flags);
  mCachedFlags = DBCatalogMember::GetMemberFlags();
}

uint64_t DBAddon::GetMemberFlags() const { return mCachedFlags; }

void DBAddon::SetPrivateMemberFlags(uint64_t flags) {
  DBCatalogMember::SetPrivateMemberFlags(flags);
  mCachedPrivateFlags = DBCatalogMember::GetPrivateMemberFlags();
}

uint64_t DBAddon::GetPrivateMemberFlags() const { return mCachedPrivateFlags; }

Error DBAddon::Open(bool force) {
  DBFileUser* fileUser = GetFileUser();
  const bool global = fileUser && fileUser->HasGlobalAccess();
  if (!global && GetAccessMode() != 1) return Error(9);
  mCachedName.clear();
  const Error err = DBCatalogMember::Open(force);
  UpdateDefaultCachedData();
  return err;
}

Error DBAddon::Commit(bool abortOnError, InteractiveErrorHandler* handler) {
  mCachedName.clear();
  const Error err = DBCatalogMember::Commit(abortOnError, handler);
  UpdateDefaultCachedData();
  return err;
}

Error DBAddon::Abort() {
  mCachedName.clear();
  const Error err = DBCatalogMember::Abort();
  UpdateDefaultCachedData();
  return err;
}

unistring DBAddon::GetOriginalAddonName() const { return GetMemberData(KOwnerName); }
Error DBAddon::SetOriginalAddonName(const unistring& text) {
  SetMemberData(KOwnerName, text);
  return Error(0);
}
unistring DBAddon::GetDescriptionCommentString() const { return GetMemberData(KDescription); }
Error DBAddon::SetDescriptionCommentString(const unistring& text) {
  SetMemberData(KDescription, text);
  return Error(0);
}
unistring DBAddon::GetCategory() const { return GetMemberData(KType); }
Error DBAddon::SetCategory(const unistring& text) {
  SetMemberData(KType, text);
  return Error(0);
}
unistring DBAddon::GetClientListString() const { return GetMemberData(KClientList); }
Error DBAddon::SetClientListString(const unistring& text) {
  SetMemberData(KClientList, text);
  return Error(0);
}

uint64_t DBAddon::GetAddonFlags() const {
  uint8_t bytes[8] = {};
  uint32_t size = 0;
  if (!GetMemberData(KMiscFlags, bytes, size, sizeof bytes) || size != 8) return 0;
  return DBAddonGetLittleEndian(bytes);
}

Error DBAddon::SetAddonFlags(uint64_t flags) {
  uint8_t bytes[8];
  DBAddonPutLittleEndian(flags, bytes);
  SetMemberData(KMiscFlags, bytes, 8);
  return Error(0);
}

bool DBAddon::LayoutGroupRequiresRelationship() const {
  return (GetAddonFlags() & kRequiresRelationship) != 0;
}

Error DBAddon::SetLayoutGroupRequiresRelationship(bool required) {
  uint8_t bytes[8] = {};
  uint32_t size = 0;
  uint64_t value = required ? 1 : 0;
  if (GetMemberData(KMiscFlags, bytes, size, sizeof bytes) && size == 8)
    value = (DBAddonGetLittleEndian(bytes) & ~kRequiresRelationship) | value;
  return SetAddonFlags(value);
}

Error DBAddon::GetMemberData_CoordSize(const HBAbstractKey& key, CoordSize& size) const {
  size = CoordSize();
  HBPosition node;
  if (!SetupNodePos(node, KNull)) return Error(10);
  HBPosition sizes;
  if (sizes.GetAnchor(node, key)) {
    uint8_t bytes[8] = {};
    uint32_t count = 0;
    if (sizes.Get(KIndex, bytes, count, sizeof bytes) == HBPosition::kDataEntry && count == 8)
      size.width = double(DBAddonGetLittleEndian(bytes));
    if (sizes.Get(KStatus, bytes, count, sizeof bytes) == HBPosition::kDataEntry && count == 8)
      size.height = double(DBAddonGetLittleEndian(bytes));
  }
  node.Disassociate();
  Release();
  return Error(0);
}

Error DBAddon::SetMemberData_CoordSize(const HBAbstractKey& key, const CoordSize& size) {
  HBPosition node;
  if (!SetupNodePos(node, KNull)) return Error(10);
  HBPosition sizes;
  sizes.PutAnchor(node, key);
  uint8_t bytes[8];
  DBAddonPutLittleEndian(DBAddonSizeComponent(size.width), bytes);
  sizes.Put(KIndex, bytes, 8);
  DBAddonPutLittleEndian(DBAddonSizeComponent(size.height), bytes);
  sizes.Put(KStatus, bytes, 8);
  sizes.Disassociate();
  node.Disassociate();
  Release();
  return Error(0);
}

CoordSize DBAddon::GetLayoutGroupSize() const {
  CoordSize size;
  (void)GetMemberData_CoordSize(KDragSize, size);
  return size;
}

Error DBAddon::SetLayoutGroupSize(const CoordSize& size) {
  return SetMemberData_CoordSize(KDragSize, size);
}

// ----- icon picture -----

Error DBAddon::SetMemberData_Image2D(const HBAbstractKey& key,
                                     const std::shared_ptr<Image2D>& picture) {
  HBPosition node;
  if (!SetupNodePos(node, KNull)) return Error(10);
  Error err(0);
  if (!picture) {
    node.Delete(key);
  } else if (picture->GetType() != QuadChar::kType_PNG) {
    err = Error(408);
  } else {
    DBBinaryData value;
    err = value.LoadFromImage(*picture);
    if (err.code == 0) {
      HBPosition stored;
      stored.PutAnchor(node, key);
      err = value.SaveToPosition(stored, false);
      stored.Disassociate();
    }
    if (err.code != 0) node.Delete(key);
  }
  node.Disassociate();
  Release();
  return err;
}

std::shared_ptr<Image2D> DBAddon::GetMemberData_Image2D(const HBAbstractKey& key) const {
  HBPosition node;
  if (!SetupNodePos(node, KNull)) return nullptr;
  const uint32_t v = QuadChar::kType_PNG.GetValue();
  const uint8_t type[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  HBKey<8> typeKey;
  typeKey.Set(type, 4);
  HBKey<64> path(key);
  path.Append(typeKey);
  // A growable sink for the stream's bytes.
  class Sink : public BlobProxy {
   public:
    Sink() : BlobProxy(nullptr, 0) {
      mStore.resize(1);
      mData = mStore.data();
    }
    bool SetSize(uint32_t n) override {
      mStore.resize(n ? n : 1);
      mData = mStore.data();
      mSize = n;
      if (mPosition > n) mPosition = n;
      return true;
    }
    std::vector<uint8_t> mStore;
  } sink;
  const uint32_t kind = node.Get(path, sink);
  node.Disassociate();
  Release();
  if (kind == HBPosition::kNoEntry || sink.GetSize() == 0) return nullptr;
  auto bytes = std::make_unique<ByteBuffer>(reinterpret_cast<const char*>(sink.mStore.data()),
                                            sink.GetSize(), 0);
  return std::shared_ptr<Image2D>(
      Image2D::LoadImage(std::move(bytes), QuadChar::kType_PNG, nullptr, -1, nullptr));
}

std::shared_ptr<Image2D> DBAddon::GetAddonIcon(CoordSize& size) const {
  (void)GetMemberData_CoordSize(KIconSize, size);
  return GetMemberData_Image2D(KImage);
}

Error DBAddon::SetAddonIcon(const std::shared_ptr<Image2D>& picture, const CoordSize& size) {
  Error err = SetMemberData_CoordSize(KIconSize, size);
  const Error stored = SetMemberData_Image2D(KImage, picture);
  if (err.code == 0) err = stored;
  return err;
}

// ----- persistent-variable storage -----

bool DBAddon::GetPVarPos(HBPosition& position, bool create, bool intoItems) const {
  if (!GetDataPos(position, KAddonStorage, create)) return false;
  if (!intoItems) return true;
  if (IsOpen() && create) {
    HBPosition items;
    items.SetAnchor(position, KItems);
    position = items;
    return true;
  }
  HBPosition items;
  if (!items.GetAnchor(position, KItems)) {
    position.Disassociate();
    Release();
    return false;
  }
  position = items;
  return true;
}

void DBAddon::InitPVarStorageProps(HBPosition& position) {
  if (!IsOpen()) return;
  HBPosition storage;
  if (GetDataPos(storage, KAddonStorage, true)) {
    HBSerialKey<7> zero;
    zero.SetSerialKeyValue(0);
    storage.Put(KSerNum, zero);
    storage.Disassociate();
    Release();
  }
  position.Disassociate();
  if (GetDataPos(position, KAddonStorage, false)) {
    // The caller releases the hold with the position.
  }
}

HBSerialKey<7> DBAddon::GetNewPVarKey() {
  HBSerialKey<7> key;
  key = KNull;
  if (!IsOpen()) return key;
  HBPosition storage;
  if (!GetDataPos(storage, KAddonStorage, false)) {
    InitPVarStorageProps(storage);
    if (storage.GetHBType() == 0) return key;
  }
  HBSerialKey<7> counter;
  if (storage.Get(KSerNum, counter, 8) == HBPosition::kDataEntry && counter.GetLength() > 0) {
    key.SetSerialKeyValue(counter.GetSerialKeyValue() + 1);
  } else {
    key.SetSerialKeyValue(0);
  }
  storage.Disassociate();
  Release();
  return key;
}

HBSerialKey<7> DBAddon::GetLastPVarKey() const {
  HBSerialKey<7> key;
  key = KNull;
  HBPosition storage;
  if (!GetDataPos(storage, KAddonStorage, false)) return key;
  HBSerialKey<7> counter;
  if (storage.Get(KSerNum, counter, 8) == HBPosition::kDataEntry && counter.GetLength() > 0)
    key = counter;
  else
    key.SetSerialKeyValue(0);
  storage.Disassociate();
  Release();
  return key;
}

void DBAddon::UpdatePVarsStorage(const DBAddonPersistentVar& variable) {
  if (!IsOpen()) return;
  HBPosition storage;
  if (!GetDataPos(storage, KAddonStorage, false)) {
    InitPVarStorageProps(storage);
    if (storage.GetHBType() == 0) return;
  }
  HBSerialKey<7> counter;
  uint64_t present = 0;
  if (storage.Get(KSerNum, counter, 8) == HBPosition::kDataEntry && counter.GetLength() > 0)
    present = counter.GetSerialKeyValue();
  const HBAbstractKey& key = variable.GetItemDataKey();
  if (key.GetLength() > 0 && present < key.GetSerialKeyValue()) storage.Put(KSerNum, key);
  storage.Disassociate();
  Release();
}

// ===== DBAddonCatalog =====

DBAddonCatalog::DBAddonCatalog(DBFileUser* fileUser)
    : DBCatalog(fileUser, KAddonCatalog, kDownloadWhole), M_DBNameList(this) {}

DBAddonCatalog::DBAddonCatalog(const DBAddonCatalog& other)
    : DBCatalog(other.GetFileUser(), KAddonCatalog, kDownloadWhole), M_DBNameList(this) {}

DBAddonCatalog::~DBAddonCatalog() = default;

void DBAddonCatalog::GetCatalogKeyPath(HBAbstractKey& out) const { out = KAddonCatalog; }

unistring DBAddonCatalog::GetCatalogName() const {
  return DBResourceHook::GetResourceString(148, 20, 1);
}

DBCatalogMember* DBAddonCatalog::MakeMember(const HBAbstractKey& key) {
  return new DBAddon(this, key);
}

DBMemberTypedIterator<DBAddon>* DBAddonCatalog::MakeAddonIterator(uint32_t ordering) {
  switch (ordering) {
    case kKeyOrder:
      return new DBKeyIterator<DBAddonCatalog, DBAddon>(this);
    case kNameOrder:
      return new DBNameIterator<DBAddonCatalog, DBAddon>(this);
    default:
      return nullptr;
  }
}

DBMemberIterator* DBAddonCatalog::MakeIterator(uint32_t ordering) {
  return dynamic_cast<DBMemberIterator*>(MakeAddonIterator(ordering));
}

Error DBAddonCatalog::Create() {
  Error err = DBCatalog::Create();
  if (err.code == 0) err = CreateBuiltins();
  return err;
}

Error DBAddonCatalog::CreateBuiltins() {
  Error err = Open(false);
  if (err.code != 0) return err;
  std::unique_ptr<DBCatalogMember> made(MakeMember(KUnknown));
  auto* addon = dynamic_cast<DBAddon*>(made.get());
  if (addon) {
    err = addon->Create(nullptr);
    if (err.code == 0) {
      addon->SetUUID(unistring(kDBAddonNilUUID), true);
      (void)addon->SetAddonFlags(DBAddon::kBuiltin | DBAddon::kBuiltinCreated);
      err = addon->Commit(true, nullptr);
    } else {
      (void)addon->Abort();
    }
  }
  if (err.code != 0) {
    (void)Abort();
    return err;
  }
  return Commit(true, nullptr);
}

bool DBAddonCatalog::IsBuiltin(const DBAddon& addon) {
  if (!addon.Exists()) return false;
  uint8_t bytes[8] = {};
  uint32_t size = 0;
  if (addon.GetMemberData(KMiscFlags, bytes, size, sizeof bytes) && size == 8 &&
      (DBAddonGetLittleEndian(bytes) & DBAddon::kBuiltin))
    return true;
  return DBAddonEqualNoCase(addon.GetUUID(true), kDBAddonNilUUID);
}

unistring DBAddonCatalog::GetBuiltinUUID_GlobalPVAR() { return unistring(kDBAddonNilUUID); }

HBKey<32> DBAddonCatalog::DBAddonWithInstalledUUID(const unistring& uuid) {
  const unistring wanted = uuid.empty() ? unistring(kDBAddonNilUUID) : uuid;
  std::unique_ptr<DBMemberTypedIterator<DBAddon>> it(MakeAddonIterator(kKeyOrder));
  while (it && it->Next(1)) {
    DBAddon* addon = it->Current();
    if (addon && DBAddonEqualNoCase(addon->GetUUID(true), wanted)) return HBKey<32>(addon->GetKey());
  }
  return HBKey<32>(KNull);
}

HBKey<32> DBAddonCatalog::DBAddonWithOriginalUUID(const unistring& uuid) {
  std::unique_ptr<DBMemberTypedIterator<DBAddon>> it(MakeAddonIterator(kKeyOrder));
  while (it && it->Next(1)) {
    DBAddon* addon = it->Current();
    if (addon && DBAddonEqualNoCase(addon->GetOwnerID(), uuid)) return HBKey<32>(addon->GetKey());
  }
  return HBKey<32>(KNull);
}

}  // namespace Velmar
