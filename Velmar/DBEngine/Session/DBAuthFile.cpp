#include "Velmar/DBEngine/Session/DBAuthFile.h"

#include <cstring>
#include <memory>

#include <openssl/crypto.h>

#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Controller/DBResourceHook.h"
#include "Velmar/DBEngine/Find/DBDateTimeKey.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Session/DBFileError.h"
#include "Velmar/Support/Core/Unicode.h"
#include "Velmar/Support/Utilities/CRC.h"
#include "Velmar/Support/Utilities/DateTime.h"
#include "Velmar/Support/Utilities/Encrypt.h"
#include "Velmar/Support/Utilities/UUniqueID.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

namespace {

const HBKey<3> kDBAuthFileIdKey(uint8_t(10));
const HBKey<3> kDBAuthFileDateKey(uint8_t(11));
const HBKey<3> kDBAuthFileUserKey(uint8_t(12));
const HBKey<3> kDBAuthFileSecretKey(uint8_t(13));
constexpr uint32_t kDBAuthFileMaxDateSize = 131;

void DBAuthFileDefaultDate(DateTime& out) {
  out.SetDate(1024, 1, 1, true);
  out.SetTime(0, 0, 0, 0, false);
}

void DBAuthFileAddStamp(CRCContext& context, uint32_t stamp) {
  const uint8_t bytes[4] = {uint8_t(stamp >> 24), uint8_t(stamp >> 16), uint8_t(stamp >> 8),
                            uint8_t(stamp)};
  context.Update(bytes, uint64_t(4));
}

bool DBAuthFileReadFixed(const DBCatalogCommon& owner, const HBAbstractKey& key, uint8_t* out,
                         uint32_t size) {
  uint8_t buf[129];
  uint32_t got = 0;
  if (!owner.GetMemberData(key, buf, got, sizeof buf) || got != size) return false;
  std::memcpy(out, buf, size);
  std::memset(buf, 0, sizeof buf);
  return true;
}

unistring DBAuthFileDefaultName() { return DBResourceHook::GetResourceString(129, 120, 1); }

}  // namespace

// ===== token =====

DBAuthFileToken::~DBAuthFileToken() { std::memset(mBytes, 0, sizeof mBytes); }

bool DBAuthFileToken::Generate() {
  std::memset(mBytes, 0, sizeof mBytes);
  if (Random_Bytes(mBytes, int(kSize)) != 1) {
    std::memset(mBytes, 0, sizeof mBytes);
    return false;
  }
  return true;
}

void DBAuthFileToken::ConvertToHex(unistring& out, bool) const {
  out = CRC::ConvertDataToBase16String(mBytes, kSize);
}

bool DBAuthFileToken::SetFromHex(const unistring& text) {
  if (text.size() != 2 * kSize) return false;
  uint8_t bytes[kSize];
  for (uint32_t i = 0; i < kSize; ++i) {
    int hi = 0, lo = 0;
    if (!Unicode::DecodeHexNybble(text[2 * i], hi) || !Unicode::DecodeHexNybble(text[2 * i + 1], lo)) {
      std::memset(bytes, 0, sizeof bytes);
      return false;
    }
    bytes[i] = uint8_t((hi << 4) | lo);
  }
  std::memcpy(mBytes, bytes, kSize);
  std::memset(bytes, 0, sizeof bytes);
  return true;
}

void DBAuthFileToken::UpdateCRC(CRCContext& context) const { context.Update(mBytes, uint64_t(kSize)); }

void DBAuthFileToken::UpdateSHA256(SHA256Context& context) const { context.Update(mBytes, kSize); }

// ===== record =====

DBAuthFile::DBAuthFile(DBFileUser* fileUser, const HBAbstractKey& key)
    : DBCatalogMember(fileUser ? fileUser->GetAuthFileCatalog() : nullptr, key) {}

DBAuthFile::DBAuthFile(DBAuthFileCatalog* catalog, const HBAbstractKey& key)
    : DBCatalogMember(catalog, key) {}

DBAuthFile::DBAuthFile(const DBAuthFile& other) : DBCatalogMember(other) {}

QN_XML_Result* DBAuthFile::CallSerializeToXML(const RefCountedObjPtr<QN_XML_Results>&,
                                              QN_XML_Result*, IObjectTransfer*) {
  return nullptr;
}

QN_XML_Result* DBAuthFile::CallDeserializeFromXML(const RefCountedObjPtr<QN_XML_Results>&,
                                                  QN_XML_Result*, IObjectTransfer*) {
  return nullptr;
}

Error DBAuthFile::DoCommitProcessing(InteractiveErrorHandler*) {
  CRC digest;
  ComputeCRC(digest);
  SetMemberData(KCount, digest.mBytes, uint32_t(sizeof digest.mBytes));
  return Error(0);
}

DBAuthFileCatalog* DBAuthFile::GetOwningAuthFileCatalog() const {
  return dynamic_cast<DBAuthFileCatalog*>(GetCatalog());
}

DBAuthFile::AuthType DBAuthFile::GetType() const {
  uint16_t type = 0;
  (void)GetMemberDataSwapped(KType, type);
  return AuthType(type);
}

void DBAuthFile::SetType(AuthType type) { SetMemberDataSwapped(KType, uint16_t(type)); }

bool DBAuthFile::GetAuthUUID(UUniqueID& out) const {
  return DBAuthFileReadFixed(*this, kDBAuthFileIdKey, out.mBytes, 16);
}

void DBAuthFile::SetAuthUUID(const UUniqueID& id) { SetMemberData(kDBAuthFileIdKey, id.mBytes, 16); }

unistring DBAuthFile::GetFilenames() const { return GetMemberData(KName); }

void DBAuthFile::SetFilenames(const unistring& name) { SetMemberData(KName, name); }

void DBAuthFile::GetAuthDateKey(DBDateTimeKey& out) const {
  if (GetMemberData(kDBAuthFileDateKey, out, kDBAuthFileMaxDateSize) && !out.IsEmpty()) return;
  DateTime when;
  DBAuthFileDefaultDate(when);
  out.Set(when, false);
}

void DBAuthFile::GetAuthDate(DateTime& out) const {
  DBDateTimeKey key;
  GetAuthDateKey(key);
  if (key.Get(out) != 0) DBAuthFileDefaultDate(out);
}

void DBAuthFile::SetAuthDate(const DateTime& when) {
  DBDateTimeKey key;
  key.Set(when, false);
  SetMemberData(kDBAuthFileDateKey, key);
}

void DBAuthFile::SetAuthDateToNow() {
  const DBFileUser* fileUser = GetFileUser();
  if (fileUser == nullptr) return;
  DBData value;
  const uint16_t code = kDBHostTimeStampOp;
  if (fileUser->GetValue(code, nullptr, 1, value).code != 0) return;
  SetAuthDate(value.GetAsTimeStamp());
}

unistring DBAuthFile::GetAuthUser() const { return GetMemberData(kDBAuthFileUserKey); }

void DBAuthFile::SetAuthUser(const unistring& name) { SetMemberData(kDBAuthFileUserKey, name); }

bool DBAuthFile::GetAuthHash(SHA256& out) const {
  return DBAuthFileReadFixed(*this, kDBAuthFileSecretKey, out.mBytes, 32);
}

void DBAuthFile::SetAuthHash(const SHA256& hash) {
  SetMemberData(kDBAuthFileSecretKey, hash.mBytes, 32);
}

bool DBAuthFile::GetAuthToken(DBAuthFileToken& out) const {
  return DBAuthFileReadFixed(*this, kDBAuthFileSecretKey, out.mBytes, DBAuthFileToken::kSize);
}

void DBAuthFile::SetAuthToken(const DBAuthFileToken& token) {
  SetMemberData(kDBAuthFileSecretKey, token.mBytes, DBAuthFileToken::kSize);
}

void DBAuthFile::ComputeCRC(CRC& out) const {
  CRCContext context;
  DBAuthFileAddStamp(context, DBAuthFileCatalog::GetFileStamp(GetFileUser()));
  GetKey().UpdateCRC(context);
  const uint16_t type = GetType();
  const uint8_t typeBytes[2] = {uint8_t(type >> 8), uint8_t(type)};
  context.Update(typeBytes, uint64_t(2));
  UUniqueID other;
  (void)GetAuthUUID(other);
  context.Update(other.mBytes, uint64_t(16));
  context.Update(GetFilenames());
  DBDateTimeKey date;
  GetAuthDateKey(date);
  date.UpdateCRC(context);
  context.Update(GetAuthUser());
  if (type == kHash) {
    SHA256 hash;
    (void)GetAuthHash(hash);
    context.Update(hash.mBytes, uint64_t(32));
  } else if (type == kToken) {
    DBAuthFileToken token;
    (void)GetAuthToken(token);
    token.UpdateCRC(context);
  }
  context.Finalize(out);
}

// ===== filter =====

DBAuthFileTypeFilter::DBAuthFileTypeFilter(DBAuthFileCatalog* catalog, DBAuthFile::AuthType type)
    : DBMemberFilter(catalog), mType(type) {}

bool DBAuthFileTypeFilter::MemberSatisfiesFilter(const HBAbstractKey& memberKey) const {
  DBAuthFile record(static_cast<DBAuthFileCatalog*>(mCatalog), memberKey);
  return record.GetType() == mType;
}

// ===== catalog =====

DBAuthFileCatalog::DBAuthFileCatalog(DBFileUser* fileUser)
    : DBCatalog(fileUser, KAuthFiles, kBundle) {}

DBAuthFileCatalog::~DBAuthFileCatalog() = default;

const HBAbstractKey& DBAuthFileCatalog::GetCatalogKey() { return KAuthFiles; }

void DBAuthFileCatalog::GetCatalogKeyPath(HBAbstractKey& out) const { out = KAuthFiles; }

Error DBAuthFileCatalog::Create() {
  Error err = DBCatalog::Create();
  if (err.code != 0) return err;
  UUniqueID id;
  if (!id.Generate()) return Error(10);
  SetUUID(id);
  SetRequiresAuthorization(true);
  return Error(0);
}

DBMemberTypedIterator<DBAuthFile>* DBAuthFileCatalog::MakeAuthFileIterator(uint32_t ordering) {
  if (ordering != kKeyOrder) return nullptr;
  return new DBKeyIterator<DBAuthFileCatalog, DBAuthFile>(this);
}

DBMemberIterator* DBAuthFileCatalog::MakeIterator(uint32_t ordering) {
  return dynamic_cast<DBMemberIterator*>(MakeAuthFileIterator(ordering));
}

Error DBAuthFileCatalog::DoCommitProcessing(InteractiveErrorHandler* handler) {
  UpdateCRC();
  return Validate(handler);
}

void DBAuthFileCatalog::SetUUID(const UUniqueID& id) { SetMemberData(KName, id.mBytes, 16); }

bool DBAuthFileCatalog::GetUUID(UUniqueID& out) const {
  return DBAuthFileReadFixed(*this, KName, out.mBytes, 16);
}

void DBAuthFileCatalog::SetRequiresAuthorization(bool required) {
  SetMemberDataSwapped(KFlags, uint32_t(required ? 1 : 0));
}

bool DBAuthFileCatalog::GetRequiresAuthorization() const {
  uint32_t flag = 0;
  (void)GetMemberDataSwapped(KFlags, flag);
  return flag != 0;
}

void DBAuthFileCatalog::ComputeCRC(CRC& out) const {
  CRCContext context;
  DBAuthFileAddStamp(context, GetFileStamp(GetFileUser()));
  UUniqueID id;
  (void)GetUUID(id);
  context.Update(id.mBytes, uint64_t(16));
  DBAuthFileAddStamp(context, GetRequiresAuthorization() ? 1u : 0u);
  context.Finalize(out);
}

void DBAuthFileCatalog::UpdateCRC() {
  CRC digest;
  ComputeCRC(digest);
  SetMemberData(KSummary, digest.mBytes, uint32_t(sizeof digest.mBytes));
}

Error DBAuthFileCatalog::GetCatalogCRC(CRC& out) const {
  return DBAuthFileReadFixed(*this, KSummary, out.mBytes, 16) ? Error(0) : Error(10);
}

std::vector<HBSerialKey<5>> DBAuthFileCatalog::MemberKeys() const {
  std::vector<HBSerialKey<5>> keys;
  if (!Exists()) return keys;
  DBKeyIterator<DBAuthFileCatalog, DBAuthFile> it(const_cast<DBAuthFileCatalog*>(this));
  it.SetAccessCheck(false);
  while (it.Next(1)) keys.emplace_back(it.GetCurrentKey());
  return keys;
}

DBAuthFile* DBAuthFileCatalog::Find(const UUniqueID& id, DBAuthFile::AuthType type) {
  if (!Exists() || GetStoredCount() == 0) return nullptr;
  for (const auto& key : MemberKeys()) {
    DBAuthFile record(this, key);
    UUniqueID stored;
    if (record.GetType() == type && record.GetAuthUUID(stored) &&
        std::memcmp(stored.mBytes, id.mBytes, 16) == 0) {
      return new DBAuthFile(record);
    }
  }
  return nullptr;
}

bool DBAuthFileCatalog::HasBeenTampered() const {
  if (!Exists()) {
    uint16_t version = 0;
    return !GetDBFileVersion(version) || version > 10;
  }
  CRC computed, stored;
  ComputeCRC(computed);
  if (GetCatalogCRC(stored).code != 0 ||
      std::memcmp(computed.mBytes, stored.mBytes, sizeof computed.mBytes) != 0) {
    return true;
  }
  for (const auto& key : MemberKeys()) {
    DBAuthFile record(const_cast<DBAuthFileCatalog*>(this), key);
    record.ComputeCRC(computed);
    if (record.GetCRC(stored).code != 0 ||
        std::memcmp(computed.mBytes, stored.mBytes, sizeof computed.mBytes) != 0) {
      return true;
    }
  }
  return false;
}

bool DBAuthFileCatalog::GetDBFileVersion(uint16_t& out) const {
  const DBFileUser* fileUser = GetFileUser();
  DBFile* file = fileUser ? fileUser->GetDBFile() : nullptr;
  // Hosted files (kind 2) keep their version on the host.
  if (file == nullptr || !file->IsOpen() || file->GetKind() == 2) return false;
  HBKey<255> key;
  key.Concat(KStatus, KVersion);
  HBPosition root(file);
  uint8_t bytes[2] = {};
  uint32_t size = 0;
  const bool found = root.Get(key, bytes, size, sizeof bytes) == HBPosition::kDataEntry && size == 2;
  root.Disassociate();
  if (found) out = uint16_t((bytes[0] << 8) | bytes[1]);
  return found;
}

uint32_t DBAuthFileCatalog::GetFileStamp(const DBFileUser* fileUser) {
  const DBFile* file = fileUser ? fileUser->GetDBFile() : nullptr;
  return file ? file->mModifiedStamp : 0;
}

void DBAuthFileCatalog::ComputeHash(const UUniqueID& authorisedId, uint32_t authorisedStamp,
                                    const DBAuthFileToken& token, SHA256& out) const {
  SHA256Context context;
  context.Update(authorisedId.mBytes, 16);
  const uint8_t stamp[4] = {uint8_t(authorisedStamp >> 24), uint8_t(authorisedStamp >> 16),
                            uint8_t(authorisedStamp >> 8), uint8_t(authorisedStamp)};
  context.Update(stamp, 4);
  token.UpdateSHA256(context);
  UUniqueID own;
  (void)GetUUID(own);
  context.Update(own.mBytes, 16);
  (void)context.Finalize(out);
}

Error DBAuthFileCatalog::VerifyAuthorization(DBFileUser* opener) const {
  const DBFileUser* owner = GetFileUser();
  bool ok = owner != nullptr && opener != nullptr && owner->IsFileOpen() && opener->IsFileOpen();
  UUniqueID ownId, openerId;
  DBAuthFileCatalog* openerCatalog = ok ? opener->GetAuthFileCatalog() : nullptr;
  ok = ok && Exists() && GetStoredCount() != 0 && GetUUID(ownId) && openerCatalog != nullptr &&
       openerCatalog->Exists() && openerCatalog->GetUUID(openerId);
  if (ok) {
    auto* self = const_cast<DBAuthFileCatalog*>(this);
    std::unique_ptr<DBAuthFile> hashRecord(self->Find(openerId, DBAuthFile::kHash));
    std::unique_ptr<DBAuthFile> tokenRecord(openerCatalog->Find(ownId, DBAuthFile::kToken));
    SHA256 stored, computed;
    DBAuthFileToken token;
    ok = hashRecord && tokenRecord && hashRecord->GetAuthHash(stored) &&
         tokenRecord->GetAuthToken(token);
    if (ok) {
      ComputeHash(openerId, GetFileStamp(opener), token, computed);
      ok = CRYPTO_memcmp(stored.mBytes, computed.mBytes, 32) == 0;
    }
  }
  if (ok) return Error(0);
  Error err(825);
  const UniversalPath openerPath =
      opener && opener->GetDBFile() ? opener->GetDBFile()->GetPath() : UniversalPath();
  const unistring name =
      owner && owner->GetDBFile() ? owner->GetDBFile()->GetPath().mName : unistring();
  err.Set(DBFileError(825, openerPath, name));
  return err;
}

Error DBAuthFileCatalog::AddAuthorization(DBFileUser* authorised, DBFileUser* protectedUser,
                                          const unistring* nameForToken,
                                          const unistring* nameForHash) {
  if (authorised == nullptr || protectedUser == nullptr) return Error(10);
  const unistring nameB = nameForToken ? *nameForToken : DBAuthFileDefaultName();
  const unistring nameA = nameForHash ? *nameForHash : DBAuthFileDefaultName();
  DBAuthFileToken token;
  if (!token.Generate()) return Error(10);
  DBAuthFileCatalog* catalogA = protectedUser->GetAuthFileCatalog();
  DBAuthFileCatalog* catalogB = authorised->GetAuthFileCatalog();
  UUniqueID idA, idB;
  if (!catalogA->GetUUID(idA)) return Error(10);
  Error err(0);
  if (!catalogB->Exists() || !catalogB->GetUUID(idB)) {
    err = catalogB->Create();
    if (err.code == 0) err = catalogB->Commit(true, nullptr);
    if (err.code != 0) return err;
    if (!catalogB->GetUUID(idB)) return Error(10);
  }
  const auto fileName = [](DBFileUser* user) {
    return user->GetDBFile() ? user->GetDBFile()->GetPath().GetBasename() : unistring();
  };
  // The token record in B.
  {
    const bool wasOpen = catalogB->IsOpen();
    if (!wasOpen) err = catalogB->Open(false);
    if (err.code == 0) {
      std::unique_ptr<DBAuthFile> record(catalogB->Find(idA, DBAuthFile::kToken));
      if (!record) {
        record = std::make_unique<DBAuthFile>(catalogB, KNull);
        err = record->Create(nullptr);
      } else if (!record->IsOpen()) {
        err = record->Open(false);
      }
      if (err.code == 0) {
        record->SetType(DBAuthFile::kToken);
        record->SetAuthUUID(idA);
        record->SetAuthToken(token);
        record->SetAuthDateToNow();
        record->SetAuthUser(nameB);
        record->SetFilenames(fileName(protectedUser));
        err = record->Commit(true, nullptr);
      }
      if (!wasOpen) {
        if (err.code == 0) {
          err = catalogB->Commit(true, nullptr);
        } else {
          (void)catalogB->Abort();
        }
      }
    }
  }
  if (err.code != 0) return err;
  // The hash record in A.
  const bool wasOpen = catalogA->IsOpen();
  if (!wasOpen) err = catalogA->Open(false);
  if (err.code != 0) return err;
  std::unique_ptr<DBAuthFile> record(catalogA->Find(idB, DBAuthFile::kHash));
  if (!record) {
    record = std::make_unique<DBAuthFile>(catalogA, KNull);
    err = record->Create(nullptr);
  } else if (!record->IsOpen()) {
    err = record->Open(false);
  }
  if (err.code == 0) {
    record->SetType(DBAuthFile::kHash);
    record->SetAuthUUID(idB);
    record->SetFilenames(fileName(authorised));
    record->SetAuthDateToNow();
    record->SetAuthUser(nameA);
    SHA256 hash;
    catalogA->ComputeHash(idB, GetFileStamp(authorised), token, hash);
    record->SetAuthHash(hash);
    err = record->Commit(false, nullptr);
  }
  if (!wasOpen) {
    if (err.code == 0) {
      err = catalogA->Commit(false, nullptr);
    } else {
      (void)catalogA->Abort();
    }
  }
  return err;
}

}  // namespace Velmar
