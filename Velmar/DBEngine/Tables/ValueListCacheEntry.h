// The process-wide cache of generated value-list data.
//
// Generating value-list data walks indexes and fills a temporary table, so
// the data is kept in one map (sValueListCache, guarded by the reader/writer
// lock sValueListCacheLock) and handed to every later iterator that asks for
// the same list (or field) in the same file, database session and privilege
// set with the same data type, while nothing the values depend on changed.
//
// A key (ValueListCacheKey) owns a CacheKeyData: the file id in the upper
// and the session's id in the lower 32 bits, and the privilege set's member
// key (KIndex without one), then by class, then the class's own fields
// (ValueListCacheKeyData: sorted type, list key; FieldListCacheKeyData:
// flags, sorted type, table, field, locale).
//
// An entry (ValueListCacheEntry) holds the data, the change count it was
// made at and the base tables the values come from.  A lookup whose change
// count differs finds the entry stale and erases it.  Related-only lists,
// lists with a start table and deferred data are never cached.
//
// Thread-safety: lookups take the lock for reading, changes for writing;
// the read lock is released before the write lock is taken, so a racing
// insert keeps the entry with the higher change count.  References to data
// are dropped only after the lock is left: destroying data (and its
// temporary table) never happens under the lock.
#pragma once

#include <cstdint>
#include <memory>

#include "Velmar/DBEngine/Tables/DBValueListData.h"
#include "Velmar/Support/Core/RefCountedObj.h"
#include "Velmar/Support/Locale/Locale.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class DBFileUser;
class DBValueList;

class CacheKeyData {
 public:
  explicit CacheKeyData(const DBFileUser* fileUser);
  virtual ~CacheKeyData() = default;
  virtual CacheKeyData* Clone() const = 0;
  // Called only for two keys of the same class.
  virtual bool ComparesLess(const CacheKeyData& other) const = 0;
  bool operator<(const CacheKeyData& other) const;

  uint64_t mFileAndSession = 0;
  HBKey<16> mPrivilegeSet;
};

class ValueListCacheKeyData : public CacheKeyData {
 public:
  ValueListCacheKeyData(const DBFileUser* fileUser, const HBAbstractKey& listKey,
                        int32_t sortedType);
  CacheKeyData* Clone() const override { return new ValueListCacheKeyData(*this); }
  bool ComparesLess(const CacheKeyData& other) const override;

  HBKey<16> mListKey;
  int32_t mSortedType = 0;
};

class FieldListCacheKeyData : public CacheKeyData {
 public:
  FieldListCacheKeyData(const DBFileUser* fileUser, const HBAbstractKey& tableKey,
                        const HBAbstractKey& fieldKey, const Locale& locale, int32_t sortedType,
                        bool byValue, bool resort);
  CacheKeyData* Clone() const override { return new FieldListCacheKeyData(*this); }
  bool ComparesLess(const CacheKeyData& other) const override;

  HBKey<16> mTableKey;
  HBKey<16> mFieldKey;
  Locale mLocale;
  uint32_t mFlags = 0;
  int32_t mSortedType = 0;
};

class ValueListCacheKey {
 public:
  explicit ValueListCacheKey(const CacheKeyData& data) : mData(data.Clone()) {}
  ValueListCacheKey(const ValueListCacheKey& other) : mData(other.mData->Clone()) {}
  ValueListCacheKey& operator=(const ValueListCacheKey& other) {
    if (this != &other) mData.reset(other.mData->Clone());
    return *this;
  }
  bool operator<(const ValueListCacheKey& other) const { return *mData < *other.mData; }
  const CacheKeyData& GetData() const { return *mData; }

 private:
  std::unique_ptr<CacheKeyData> mData;
};

class ValueListCacheEntry {
 public:
  ValueListCacheEntry() = default;
  ValueListCacheEntry(const DBValueList& list, DBValueListData* data);
  // For a field's data: the field's table.
  ValueListCacheEntry(const HBAbstractKey& table, DBValueListData* data);
  ValueListCacheEntry(const ValueListCacheEntry&) = default;
  ValueListCacheEntry& operator=(const ValueListCacheEntry&) = default;
  ~ValueListCacheEntry() = default;

  // The change count of a value list now: its mod count, the file user's
  // schema change count, and the data mod counts of the tables its values
  // come from (plus a term that changes every 2 seconds where a record
  // access calculation decides what the user sees).
  static uint64_t ComputeChangeCount(const DBValueList& list);
  // The change count of a field's data now.
  static uint64_t ComputeFieldChangeCount(DBFileUser* fileUser, const HBAbstractKey& table);

  RefCountedObjPtr<DBValueListData> mData;
  uint64_t mChangeCount = 0;
  HBKey<16> mPrimaryTable;
  HBKey<16> mSecondaryTable;
};

// The number of entries in the cache (for tests and diagnostics).
size_t CountValueListCacheEntries();

}  // namespace Velmar
