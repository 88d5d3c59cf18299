// Velmar::DBValueListIter: how every consumer reads a value list's values.
//
// An iterator binds a value list (or one field, for the field's own index
// values) to its generated data (DBValueListData), obtained through the
// process-wide cache (ValueListCacheEntry.h), and answers: the values in
// order with their second-field values and display forms, the value at an
// offset, the offset of a value, and the sub-range of values that start
// with a typed prefix (a "subset").  Offsets are 0-based; -1 means none.
//
// DBValueListIter serves lists built from field values; DBCustomValueListIter
// lists of custom values (its subset is a list of offsets found by scanning).
// DBValueListIterPtr builds an iterator and owns a reference to it.
//
// An iterator carries the status of its making (0 when usable; 108 for a
// missing list, 9 without access, resolution errors for lists of other
// files, data errors); readers of an unusable iterator answer false or -1.
// A status is never cleared.
//
// Thread-safety: an iterator is used by one thread at a time.  Iterators
// sharing one data object only read it, except that a subset search may
// generate deferred data (never shared) and hands it the context cursor.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Tables/DBValueListData.h"
#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/RefCountedObj.h"
#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Locale/Locale.h"
#include "storage/Keyed/HBAbstractKey.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

class DBCursor;
class DBField;
class DBFieldCatalog;
class DBFileUser;
class DBRecordCursor;
class DBValueList;
class International;

class DBValueListIter : public RefCountedObj {
 public:
  DBValueListIter(DBFileUser* fileUser, const DBCursor* contextCursor, const unistring& separator,
                  int32_t sortedType, const Locale& callerLocale,
                  const HBAbstractKey& contextTable);
  ~DBValueListIter() override;
  DBValueListIter(const DBValueListIter&) = delete;
  DBValueListIter& operator=(const DBValueListIter&) = delete;

  // ---- sequential reading ----
  virtual void GetBegin(const DBCursor* cursor, bool flag);
  // `display` is the first value, the separator and the second value (or
  // the second value alone with option 0x0004); `primary` the first value.
  virtual bool GetNext(DBData& display, DBData& primary);
  virtual bool GetNextBoth(DBData& primary, DBData& secondary);
  virtual bool GetNextPrimary(DBData& value);
  virtual bool GetNextFull(DBData& display);
  // ---- random access ----
  virtual bool GetPrimaryValue(int64_t offset, DBData& value);
  virtual bool GetValue(int64_t offset, DBData& display);
  virtual bool GetFullValue(const Text& text, DBData& display);
  // The offset of the first value at or after the prefix; the last offset
  // when none; 0xFFFFFFFF without data or with an error.
  virtual uint32_t FindPrefix(const Text& prefix, int32_t ignored);
  virtual int64_t FindValue(const Text& text);
  virtual bool IsValuePresent(const Text& text);
  virtual bool IsCustomList() const { return mCustomList; }
  virtual bool IsEmptyCustomList() const;
  // ---- subsets ----
  virtual bool FindSubset(const Text& prefix, int32_t limit, bool& truncated);
  virtual int64_t GetSubsetSize() const;
  virtual void GetBeginSubset() { mSubsetNext = mSubsetFirst; }
  virtual bool GetNextFromSubset(DBData& display, DBData& primary);
  virtual bool GetNextPrimaryFromSubset(DBData& value);
  virtual bool GetNextFullFromSubset(DBData& display);
  virtual bool GetPrimaryValueFromSubset(int64_t offset, DBData& value);
  virtual bool GetValueFromSubset(int64_t offset, DBData& display);
  virtual int64_t FindValueInSubset(const Text& text);
  virtual void Cleanup();
  virtual int32_t GetSortedType() const { return mSortedType; }
  virtual int32_t GetNumCachedItems() const { return 0; }
  virtual bool GetSortedValue(int64_t offset, DBData& value) { return GetPrimaryValue(offset, value); }

  void ClearSubset() { mSubsetActive = false; }
  int64_t AdjustOffsetForSubset(int64_t offset) const {
    return mSubsetActive ? offset + mSubsetFirst : offset;
  }
  bool GetPrimary(DBData& value);
  bool GetSecondaryValue(DBData& value);
  void AppendSecondaryValue(DBData& value);
  int32_t GetCompareType() const { return mSortedType == 2 ? 2 : 1; }
  // The length of the leading part of `value` that the typed text matches.
  uint32_t GetPrefixMatchLength(const Text& typed, const Text& value) const;
  static int32_t PrefixCompare(const Text& prefix, const Text& value, int32_t dataType,
                               const International& international, bool flag);
  // Fits a second key after a first one within 220 bytes.
  static void TruncateSecondaryKey(const HBAbstractKey& first, HBAbstractKey& second);

  // Attaches the data and moves the lookup position to its beginning.
  void SetListData(DBValueListData* data);
  // Switches a field iterator between values and words; 4 when words are
  // asked of data that cannot produce them.
  void SetByValue(const DBCursor* cursor, bool byValue);

  const Error& GetStatus() const { return mStatus; }
  void SetStatus(const Error& err) { mStatus = err; }
  DBValueListData* GetData() const { return mData.Get(); }
  DBFileUser* GetFileUser() const { return mFileUser; }
  Task& GetTask() { return mTask; }
  const HBAbstractKey& GetContextTable() const { return mContextTable; }
  const DBCursor* GetContextCursor() const { return mContextCursor.get(); }
  const HBAbstractKey& UT_GetTempTableKey() const;
  DBFieldCatalog* UT_GetFieldCatalog() const;

  // Cache maintenance for a file user (all its entries) and for the lists
  // of a table with an external data source.
  static void RemoveEntriesForFileUser(DBFileUser* fileUser);
  static void MarkForeignListsDirty(DBFileUser* fileUser, const HBAbstractKey& tableKey);

 protected:
  friend class DBValueListIterPtr;
  friend class DBValueListData;
  // Moves the record cursor to `row` of the temporary table.
  void MoveToRow(const HBAbstractKey& row);
  void SetCallerLocale(const Locale& locale, bool translateSecondary);

  DBFileUser* mFileUser;
  RefCountedObjPtr<DBValueListData> mData;
  std::unique_ptr<DBRecordCursor> mRecordCursor;
  std::unique_ptr<DBCursor> mContextCursor;
  HBPosition mLookupPosition;
  HBKey<255> mCurrentLookupKey;
  HBSerialKey<9> mCurrentRowKey;
  bool mInLookupNode = false;
  Error mStatus;
  unistring mSeparator;
  int32_t mSortedType;
  HBSerialKey<5> mContextTable;
  bool mHasSecondField = false;
  bool mShowOnlySecondField = false;
  bool mCollatedPrefixes = true;
  Locale mCallerLocale;
  bool mTranslatePrimary = false;
  bool mTranslateSecondary = false;
  bool mSubsetActive = false;
  int64_t mSubsetFirst = 0;
  int64_t mSubsetLast = -1;
  int64_t mSubsetNext = 0;
  DBData mScratch1;
  DBData mScratch2;
  Task mTask;
  bool mCustomList = false;
  // Custom lists walk rows in row order.
  uint64_t mNextRow = 1;
};

class DBCustomValueListIter : public DBValueListIter {
 public:
  DBCustomValueListIter(DBFileUser* fileUser, const DBCursor* contextCursor,
                        const unistring& separator, int32_t sortedType,
                        const Locale& callerLocale, const HBAbstractKey& contextTable);

  void GetBegin(const DBCursor* cursor, bool flag) override;
  bool GetNextPrimary(DBData& value) override;
  bool FindSubset(const Text& prefix, int32_t limit, bool& truncated) override;
  bool GetNextFromSubset(DBData& display, DBData& primary) override;
  bool GetNextPrimaryFromSubset(DBData& value) override;
  bool GetPrimaryValueFromSubset(int64_t offset, DBData& value) override;
  bool GetValueFromSubset(int64_t offset, DBData& display) override;
  int64_t FindValueInSubset(const Text& text) override;
  int64_t GetSubsetSize() const override;

 private:
  std::vector<uint32_t> mSubset;
};

class DBValueListIterPtr {
 public:
  DBValueListIterPtr() = default;
  DBValueListIterPtr(const DBValueList& list, const DBCursor* contextCursor,
                     const HBAbstractKey& contextTable, int32_t sortedType,
                     const Locale& callerLocale, bool flag, bool deferred) {
    Setup(list, contextCursor, contextTable, sortedType, callerLocale, flag, deferred);
  }
  virtual ~DBValueListIterPtr() = default;

  void Setup(const DBValueList& list, const DBCursor* contextCursor,
             const HBAbstractKey& contextTable, int32_t sortedType, const Locale& callerLocale,
             bool flag, bool deferred);
  // An iterator over the values (byValue) or words of one field's index.
  void Setup(DBFileUser* fileUser, const DBFieldSpec& spec, const DBField& field,
             const DBCursor* contextCursor, bool byValue, const Locale& callerLocale,
             bool deferred, bool resort);

  DBValueListIter* operator->() const { return mIter.Get(); }
  DBValueListIter* Get() const { return mIter.Get(); }

 private:
  RefCountedObjPtr<DBValueListIter> mIter;
};

}  // namespace Velmar
