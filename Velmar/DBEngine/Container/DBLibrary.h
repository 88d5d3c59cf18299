// Velmar::DBLibrary, Velmar::DBLibraryUpdating and Velmar::DBLibraryMember:
// the binary library of a table, where each container value is stored once.
//
// A record keeps only the key of a library member; the member holds the
// value in the stored layout of DBBinaryData (directory, streams, digest)
// and a reference count.  Equal values share one member: a member is found
// again by the value's 16-byte content digest through the digest index
// (KIndex + KGlobal: digest, member key -> empty), and every stored
// reference adds one to the count (KRefCount, u32 big-endian).  A member
// whose count reaches 0 is deleted at once.
//
// Placement: table key + KLibrary (KLibrary alone for the file-wide
// library, table key KUnknown), KItems + member key for the members,
// KIndex for the digest index (KGlobal) and the glyph list (KGlyphList).
//
// Library objects are short-lived: build a DBLibraryUpdating for one
// operation and let it go.  Reference changes and loads of one database
// file serialise on the library key lock for the file's path text.
//
// Thread-safety: as for every catalog, one thread uses an object at a
// time; the key lock (DBLibKeyLock) is process-wide and thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "Velmar/DBEngine/Catalog/DBCatalog.h"
#include "Velmar/DBEngine/Catalog/DBMemberIterator.h"
#include "Velmar/DBEngine/Catalog/DBMemberOrdering.h"
#include "Velmar/Support/Core/Mutex.h"
#include "Velmar/Support/Core/QuadChar.h"
#include "Velmar/Support/Core/RefCountedObj.h"

namespace Velmar {

class BlobProxy;
class ByteBuffer;
class DBBinaryData;
class DBLibraryMember;
class DBLockUser;
struct CRC;

// A long-wait mutex shared by the holders of one key text.
class DBRefMutex : public RefCountedObj {
 public:
  LongWaitMutex mMutex;
  // Holders and waiters; guarded by the owning DBLibKeyLock's mutex.
  uint32_t mUsers = 0;
};

// Named locks by key text.  One process-wide instance exists
// (DBBinaryData::sLibKeyLock).  Waiting never holds the map's mutex; an
// entry lives while a holder has it locked or waits for it.
class DBLibKeyLock {
 public:
  DBLibKeyLock() = default;
  ~DBLibKeyLock();
  DBLibKeyLock(const DBLibKeyLock&) = delete;
  DBLibKeyLock& operator=(const DBLibKeyLock&) = delete;

  // Waits as long as it takes.
  void Lock(const std::string& key);
  // A text that is not locked is ignored.
  void Unlock(const std::string& key);
  // Debug bit 10: "DBLibKeyLock nLocks: " and the number of entries.
  void PrintCount() const;
  size_t GetCount() const;

  // The key text of a file user's database file: its path in UTF-8, empty
  // without a database file.
  static std::string GetFilePathKey(const DBFileUser* fileUser);

 private:
  mutable Mutex mMutex;
  std::unordered_map<std::string, RefCountedObjPtr<DBRefMutex>> mLocks;
};

void DBPrintLibLockCount();

// Scoped holder of one key of the process-wide key lock.
class DBLibKeyLockHolder {
 public:
  explicit DBLibKeyLockHolder(std::string key);
  ~DBLibKeyLockHolder();
  DBLibKeyLockHolder(const DBLibKeyLockHolder&) = delete;
  DBLibKeyLockHolder& operator=(const DBLibKeyLockHolder&) = delete;
  void Lock();
  void Unlock();

 private:
  bool mLocked = false;
  DBLibKeyLock* mLock;
  std::string mKey;
};

// The glyph members of a library (KGlyphList: member key -> empty).
class M_DBGlyphIndex : public DBMemberOrdering {
 public:
  explicit M_DBGlyphIndex(DBCatalog* catalog);
  const HBAbstractKey& GetOrderedListKey() const override;
  bool Update(const DBCatalogMember& member, bool deleting, RecoverInfo* recover) override;
};

class DBLibrary : public DBCatalog, public M_DBCrcIndex, public M_DBGlyphIndex {
 public:
  // Ordering of MakeIterator that walks the glyph list.
  static constexpr uint32_t kGlyphOrder = 3;

  // The catalog gets kRetryLocks and kIgnorePrefs on top of `flags`.  A
  // table of an external data source (or a key whose first value byte is
  // 0xE0-0xEF) works in the temporary file (access mode 3).
  DBLibrary(DBFileUser* fileUser, const HBAbstractKey& tableKey, uint32_t flags);
  ~DBLibrary() override;

  void SetAccessMode(AccessMode mode) override;
  Error Open(bool force) override;
  DBMemberIterator* MakeIterator(uint32_t ordering) override;
  DBCatalogMember* MakeMember(const HBAbstractKey& key) override;
  void GetCatalogKeyPath(HBAbstractKey& out) const override;

  const HBAbstractKey& GetTableKey() const { return mTableKey; }

  // A member holding this value: found by digest, and only when its
  // stored directory and bytes are the value's (digests can be made to
  // collide).  False leaves `memberKey` unchanged.
  bool Lookup(const DBBinaryData& value, HBAbstractKey& memberKey);
  // The first existing member indexed under the digest.
  bool Lookup(const CRC& digest, HBAbstractKey& memberKey);
  // Adds `delta` to the count of a member (nothing for KUnknown).
  static void AdjustReferenceCount(DBFileUser* fileUser, const HBAbstractKey& tableKey,
                                   const HBAbstractKey& memberKey, int32_t delta);
  // Unless the file user acts for a guest: the catalog changed.
  void NotifyListChange();

  // The catalog key path of a table's library.
  static void MakeCatalogKeyPath(const HBAbstractKey& tableKey, HBAbstractKey& out);

 private:
  HBKey<8> mTableKey;
};

// A library built for one operation; not listed with the file user.
class DBLibraryUpdating : public DBLibrary {
 public:
  using DBLibrary::DBLibrary;
};

class DBLibraryMember : public DBCatalogMember {
 public:
  DBLibraryMember(DBLibrary* library, const HBAbstractKey& key);
  DBLibraryMember(const DBLibraryMember& other) = default;

  Error Delete(InteractiveErrorHandler* handler) override;
  Error Duplicate(const DBCatalogMember& source) override;
  Error DoDeleteProcessing(InteractiveErrorHandler* handler) override;

  DBLibrary* GetLibrary() const { return static_cast<DBLibrary*>(GetCatalog()); }

  // Loads the member into `value` (connected to this member, streams left
  // in the file).  10 when the node cannot be positioned.
  Error Get(DBBinaryData& value) const;
  // Stores `value` into the open member; streams of the value that are
  // still in their old member are copied node to node.  10 when the member
  // is not open or cannot be positioned.
  Error Set(const DBBinaryData& value);
  uint32_t GetReferenceCount() const;
  // The new count (never below 0).  A member whose count reaches 0 is
  // deleted; where the file is held, with its external files.
  uint32_t AdjustReferenceCount(int32_t delta);
  // Runs where the database file is held, under the key lock of the file
  // and a lock of type 10 on the member's path.  All bits set when the
  // lock cannot be had.
  static uint32_t HostAdjustReferenceCount(DBFileUser* fileUser, const HBAbstractKey& keyPath,
                                           int32_t delta, DBLockUser& lockUser,
                                           DBLibraryMember* member);
  bool IsGlyph() const;
  void SetGlyph(bool glyph);

  // Positions on one stream of the member (downloading it first for a
  // member read through the temporary file).  True: release with
  // ReleaseBinaryDataPos.
  bool GetBinaryStreamDataPos(QuadChar type, const HBAbstractKey& typeKey,
                              HBPosition& position) const;
  bool GetBinaryListDataPos(HBPosition& position) const;
  void ReleaseBinaryDataPos(HBPosition& position) const;
  // False when the member is read through the temporary file and that
  // copy lacks the stream (or it waits for safe deletion).
  bool HasFullyLoadedBinaryStream(QuadChar type) const;
  // Fetches the subtree of one stream from the database file (a guest's
  // host) into the temporary file; errors are dropped.
  void DownloadBinaryStream(const HBAbstractKey& keyPath, QuadChar type,
                            const HBAbstractKey& typeKey) const;
  // An empty value under the type's 4-byte key.
  static void AddQuadToDataPos(HBPosition& position, QuadChar type);
  // The buffer reads the stream lazily from the member's node.
  Error GetDataIntoByteBuffer(QuadChar type, ByteBuffer& buffer) const;
  Error GetDataIntoBlobProxy(QuadChar type, BlobProxy& proxy) const;

  // The new count under the usual rule: a negative delta never takes the
  // count below 0.
  static uint32_t ComputeReferenceCount(uint32_t count, int32_t delta);

 private:
  // Closed, with a key, in access mode 0: read from the temporary file.
  bool ReadsThroughTempFile() const;
  // Reads, changes and writes KRefCount at the member's node position.
  static uint32_t ApplyReferenceDelta(HBPosition& node, int32_t delta);
};

}  // namespace Velmar
