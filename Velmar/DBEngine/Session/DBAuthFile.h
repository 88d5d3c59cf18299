// Velmar::DBAuthFileCatalog, Velmar::DBAuthFile, Velmar::DBAuthFileToken:
// file access protection.  A file may require that other files be
// authorised before they open it.  An authorisation is a pair of records:
// the protected file A keeps a hash record (type 0) naming the authorised
// file B by B's catalog identifier, and B keeps a token record (type 1)
// naming A.  The hash is an HMAC-SHA-256 (the built-in key of
// SHA256Context) over B's identifier, B's stamp, the 64-byte token and A's
// identifier, so neither record can be forged from the other file alone.
//
// Record data (under the record's member node):
//
//   KType    type, 16-bit big-endian; type 0 is stored as no value
//   KCount   16-byte MD5 digest of the record (ComputeCRC)
//   10       16-byte identifier of the other file's catalog
//   11       date of the authorisation (date-time key; missing: 1/1/1024)
//   12       account name of whoever authorised
//   13       type 0: the 32-byte hash; type 1: the 64-byte token
//   KName    file name (base name) of the other file
//
// Catalog data: KName the catalog's 16-byte identifier, KFlags the
// requires-authorisation flag (32-bit, 0 stored as no value), KSummary a
// 16-byte digest of the catalog.  A file's stamp (KStatus + KModified,
// held by DBFile while open) enters every digest as 4 big-endian bytes.
//
// The digests are unkeyed MD5 and detect edits made outside the engine;
// they are the stored format, not a security boundary.  The hash is keyed.
//
// Objects are used by one thread under the session's and file's locks.
#pragma once

#include <cstdint>

#include "Velmar/DBEngine/Catalog/DBCatalog.h"
#include "Velmar/DBEngine/Catalog/DBMemberIterator.h"
#include "Velmar/Support/Core/unistring.h"

namespace Velmar {

class CRCContext;
class DateTime;
class DBAuthFileCatalog;
class DBDateTimeKey;
class SHA256Context;
struct CRC;
struct SHA256;
struct UUniqueID;

// The 64-byte random secret shared by the two records of an authorisation.
class DBAuthFileToken {
 public:
  static constexpr uint32_t kSize = 64;
  DBAuthFileToken() = default;
  ~DBAuthFileToken();
  DBAuthFileToken(const DBAuthFileToken&) = default;
  DBAuthFileToken& operator=(const DBAuthFileToken&) = default;

  // Wipes the bytes and fills them from the system's random source (the
  // tokens must be unpredictable).  False when no random bytes could be
  // had: the token is then all zeros and must not be used.
  bool Generate();
  // 128 upper-case hexadecimal digits; `flag` has no effect.
  void ConvertToHex(unistring& out, bool flag) const;
  // Exactly 128 hexadecimal digits; false (token unchanged) otherwise.
  bool SetFromHex(const unistring& text);
  void UpdateCRC(CRCContext& context) const;
  void UpdateSHA256(SHA256Context& context) const;

  uint8_t mBytes[kSize] = {};
};

class DBAuthFile : public DBCatalogMember {
 public:
  enum AuthType : uint16_t { kHash = 0, kToken = 1 };

  DBAuthFile(DBFileUser* fileUser, const HBAbstractKey& key);
  DBAuthFile(DBAuthFileCatalog* catalog, const HBAbstractKey& key);
  DBAuthFile(const DBAuthFile& other);

  // Object transfer is not part of this engine yet: both return null.
  QN_XML_Result* CallSerializeToXML(const RefCountedObjPtr<QN_XML_Results>& results,
                                    QN_XML_Result* node, IObjectTransfer* transfer) override;
  QN_XML_Result* CallDeserializeFromXML(const RefCountedObjPtr<QN_XML_Results>& results,
                                        QN_XML_Result* node, IObjectTransfer* transfer) override;
  // Stores the record's digest under KCount; 0.
  Error DoCommitProcessing(InteractiveErrorHandler* handler) override;

  DBAuthFileCatalog* GetOwningAuthFileCatalog() const;

  AuthType GetType() const;
  void SetType(AuthType type);
  // True only when exactly 16 bytes are stored.
  bool GetAuthUUID(UUniqueID& out) const;
  void SetAuthUUID(const UUniqueID& id);
  unistring GetFilenames() const;
  void SetFilenames(const unistring& name);
  void GetAuthDate(DateTime& out) const;
  void GetAuthDateKey(DBDateTimeKey& out) const;
  void SetAuthDate(const DateTime& when);
  // The host's current timestamp from the file user; nothing is stored
  // when the file user cannot supply one.
  void SetAuthDateToNow();
  unistring GetAuthUser() const;
  void SetAuthUser(const unistring& name);
  // True only for exactly 32 (hash) or 64 (token) stored bytes.
  bool GetAuthHash(SHA256& out) const;
  void SetAuthHash(const SHA256& hash);
  bool GetAuthToken(DBAuthFileToken& out) const;
  void SetAuthToken(const DBAuthFileToken& token);

  void ComputeCRC(CRC& out) const;
};

// Records of one type.
class DBAuthFileTypeFilter : public DBMemberFilter {
 public:
  DBAuthFileTypeFilter(DBAuthFileCatalog* catalog, DBAuthFile::AuthType type);
  bool MemberSatisfiesFilter(const HBAbstractKey& memberKey) const override;

 private:
  DBAuthFile::AuthType mType;
};

class DBAuthFileCatalog : public DBCatalog {
 public:
  explicit DBAuthFileCatalog(DBFileUser* fileUser);
  ~DBAuthFileCatalog() override;

  static const HBAbstractKey& GetCatalogKey();
  void GetCatalogKeyPath(HBAbstractKey& out) const override;
  // The generic creation, a new identifier and the requires flag 1.
  Error Create() override;
  DBMemberIterator* MakeIterator(uint32_t ordering) override;
  DBCatalogMember* MakeMember(const HBAbstractKey& key) override {
    return new DBAuthFile(this, key);
  }
  // Stores the catalog digest under KSummary, then validates.
  Error DoCommitProcessing(InteractiveErrorHandler* handler) override;

  // Key order (1) only; null otherwise.  The caller owns it.
  DBMemberTypedIterator<DBAuthFile>* MakeAuthFileIterator(uint32_t ordering);

  // Only while open.
  void SetUUID(const UUniqueID& id);
  bool GetUUID(UUniqueID& out) const;
  void SetRequiresAuthorization(bool required);
  bool GetRequiresAuthorization() const;

  void ComputeCRC(CRC& out) const;
  void UpdateCRC();
  // 10 unless exactly 16 bytes are stored under KSummary.
  Error GetCatalogCRC(CRC& out) const;

  // The first record in key order of that type and other-file identifier;
  // owned by the caller; null when none.
  DBAuthFile* Find(const UUniqueID& id, DBAuthFile::AuthType type);

  // A missing or wrong catalog or record digest; a missing catalog counts
  // only for files of version 11 or later (or of unknown version).
  bool HasBeenTampered() const;
  // The format version of an open local database file; false otherwise.
  bool GetDBFileVersion(uint16_t& out) const;

  // Whether the opening file user `opener` is authorised to open this
  // catalog's file: 0, else 825 carrying a DBFileError with the opener's
  // path and this file's name.
  Error VerifyAuthorization(DBFileUser* opener) const;
  // HMAC-SHA-256 over the authorised file's identifier and stamp, the
  // token and this catalog's own identifier (zeros when missing).
  void ComputeHash(const UUniqueID& authorisedId, uint32_t authorisedStamp,
                   const DBAuthFileToken& token, SHA256& out) const;
  // Authorises file user `authorised` (B) to open `protectedUser`'s file
  // (A); the two may be the same.  Null names become the default account
  // name.  10 when A's catalog has no identifier (nothing written).
  static Error AddAuthorization(DBFileUser* authorised, DBFileUser* protectedUser,
                                const unistring* nameForToken, const unistring* nameForHash);

  // The stamp of a file user's database file (0 without one).
  static uint32_t GetFileStamp(const DBFileUser* fileUser);

 private:
  std::vector<HBSerialKey<5>> MemberKeys() const;
};

}  // namespace Velmar
