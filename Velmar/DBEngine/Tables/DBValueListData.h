// Velmar::DBValueListData: the generated values of a value list (or of one
// field's index), and the structures that answer lookups on them.
//
// The values are produced once into a temporary table of the file user,
// one row per value with the second-field value beside it, plus four keyed
// indexes below one temporary root of the file user's temporary file:
//
//   1  primary index     value key (key type 1, primary collation) -> the
//                        smallest row key with that key
//   2  sorted index      [sort key][row key], no value: a sort key is a node
//                        with the rows of that key below it
//   3  row -> offset     serial keys, 1-based offsets
//   4  offset -> row     serial keys
//
// Offsets handed to callers are 0-based (the stored number less 1).  The
// lookup index is the sorted index when the list sorts by its second field
// or the data is re-sorted ("resort"), else the primary index.  Without
// resort a row's offset is its row key (rows are created in list order);
// with resort the two maps translate.
//
// DBCustomValueListData generates from the custom values of a list (text
// order, duplicates kept); DBFieldValueListData from a field's index, the
// records related to the current record, or a host; DBSimpleValueData is
// the field data behind a field iterator.
//
// Lifetime and thread-safety: data is shared by counted pointers (iterators
// and the process-wide cache).  Only data that is not deferred is shared,
// and it is never generated again, so sharers only read it; lookups work
// on copies of the index positions.  Generation itself runs on one thread.
// The temporary table lives exactly as long as the data (while its file
// user lives).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/RefCountedObj.h"
#include "Velmar/Support/Locale/Locale.h"
#include "Velmar/Support/Text/Text.h"
#include "storage/Keyed/HBAbstractKey.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {

class DBCursor;
class DBField;
class DBFieldCatalog;
class DBFileUser;
class DBRecordCursor;
class DBSortSpec;
class DBTransaction;
class DBValueList;
class DBValueListIter;
class International;
class Task;
class TextIterator;
class DBValueListGenerationContext;

class DBValueListData : public RefCountedObj {
 public:
  // Data for the values of one field (used by field iterators).
  DBValueListData(DBFileUser* fileUser, const DBFieldSpec& spec, const Locale& locale, bool resort);
  // Data for a value list made for the table occurrence `contextTable`.
  DBValueListData(const DBValueList& list, const HBAbstractKey& contextTable, int32_t dataType);
  ~DBValueListData() override;
  DBValueListData(const DBValueListData&) = delete;
  DBValueListData& operator=(const DBValueListData&) = delete;

  virtual bool IsByValue() const { return true; }
  virtual bool CanGenerateByWord() const { return false; }
  // Fills the temporary table and the indexes; a prefix generation (deferred
  // data) gives the prefix text and its key.  Errors go to the status.
  virtual void Generate(Task& task, const Text* prefix, const HBAbstractKey* prefixKey) = 0;

  // ---- generation helpers, also used by external data sources ----
  // Indexes the row the context's record cursor stands on, whose values are
  // in the context.
  void PutAllIndexData(DBTransaction& transaction, DBValueListGenerationContext& context,
                       bool indexSortedValues, bool allValues);
  // Creates a row through the context's cursor, writes its values, counts
  // it and indexes it.
  void StoreOneRow(DBTransaction& transaction, DBValueListGenerationContext& context);
  // Builds the primary index over all rows when it is not built.
  void CreateTemporaryIndex();
  void CreateRowKeyOffsetMaps(DBValueListGenerationContext& context);
  void ResortBySecondaryField(Task& task, DBValueListGenerationContext& context);
  // Keeps the first error.
  void SetStatus(const Error& err) {
    if (mStatus.code == 0) mStatus = err;
  }
  const Error& GetStatus() const { return mStatus; }

  // ---- reading ----
  DBFileUser* GetFileUser() const;
  DBFileUser* GetPrimaryFieldFileUser() const;
  DBFileUser* GetSecondaryFieldFileUser() const;
  const DBFieldSpec& GetSortedFieldSpec() const;
  const DBFieldSpec& GetNonSortedFieldSpec() const;
  const DBFieldSpec& GetPrimarySourceSpec() const { return mPrimarySourceSpec; }
  const DBFieldSpec& GetSecondarySourceSpec() const { return mSecondarySourceSpec; }
  const DBFieldSpec& GetPrimaryTempSpec() const { return mPrimaryTempSpec; }
  const DBFieldSpec& GetSecondaryTempSpec() const { return mSecondaryTempSpec; }
  const DBField* GetPrimaryTempField() const { return mPrimaryTempField.get(); }
  const DBField* GetSecondaryTempField() const { return mSecondaryTempField.get(); }
  const HBAbstractKey& GetTempTableKey() const { return mTempTableKey; }
  DBFieldCatalog* GetTempFieldCatalog() const { return mTempFieldCatalog; }
  const Locale& GetPrimaryIndexLocale() const { return mPrimaryIndexLocale; }
  const Locale& GetCollation() const { return *mCollation; }
  const DBField* GetPrimarySourceField() const { return mPrimarySourceField.get(); }
  const DBField* GetSecondarySourceField() const { return mSecondarySourceField.get(); }

  // Copies of the index positions (the primary one also marks the index
  // built, as a caller is about to fill or trust it).
  HBPosition GetPrimaryIndexPosition();
  HBPosition GetSortedIndexPosition() const { return mSortedIndex; }
  HBPosition GetRowKeyToOffsetPosition() const { return mRowToOffset; }
  HBPosition GetOffsetToRowKeyPosition() const { return mOffsetToRow; }
  HBPosition GetLookupIndexPosition() const;
  bool UsesSortedLookup() const { return mSortBySecondField || mResort; }
  bool IsIndexBuilt() const { return mIndexBuilt; }

  // `offset` and `rowKey` are 1-based serial keys.
  bool GetRowKeyForOffset(const HBAbstractKey& offset, HBAbstractKey& rowKey);
  bool GetOffsetForRowKey(const HBAbstractKey& rowKey, HBAbstractKey& offset);
  bool FindPrimaryValue(const Text& text, HBAbstractKey& rowKey);
  // The 0-based offset of the first row whose primary value equals `text`.
  bool LookupByPrimaryValue(const Text& text, int64_t& offset);
  bool FindFirstWithPrefix(Task& task, const Text& prefix, int64_t& offset);
  bool FindRangeWithPrefix(Task& task, const Text& prefix, int64_t& first, int64_t& last,
                           int32_t limit, bool& truncated);
  // Whether `key` starts with `prefixKey` (text keys are cut to the
  // prefix's length); KNullEntry always matches.
  static bool PrefixMatches(int32_t dataType, const HBAbstractKey& prefixKey,
                            const HBAbstractKey& key);
  // The first-level sort key of the text's first value, KNullEntry when the
  // text has none.
  static void MakePrefixKey(const Text& text, int32_t dataType, const Locale& locale,
                            int32_t keyType, HBAbstractKey& key);
  // Whether the pair was seen before (it is remembered either way).
  bool FindDuplicate(const DBData& primary, const DBData* secondary);
  bool IsDuplicateValue(DBValueListGenerationContext& context, bool force);

  void GetSortSpec(DBSortSpec& out) const;
  // The data reads related values for the cursor's current record.
  void SetRelatedCursor(const DBCursor* cursor);

  // ---- the process-wide cache (ValueListCacheEntry.cpp) ----
  // Gives a value-list iterator its data, from the cache or generated.
  static void SetupValueListData(DBValueListIter& iterator, const DBValueList& list,
                                 const DBCursor* contextCursor, const HBAbstractKey& contextTable,
                                 bool deferred);
  // Gives a field iterator its data, from the cache or generated.
  static void SetupFieldData(DBValueListIter& iterator, const DBFieldSpec& spec,
                             const DBField& field, const Locale& locale, bool byValue,
                             bool deferred, bool resort);
  // Removes the entries that concern the file user (all of them with
  // KUnknown, else those whose primary or secondary table is `tableKey`).
  static void RemoveEntriesForFileUser(DBFileUser* fileUser, const HBAbstractKey& tableKey);
  static void RemoveAllCacheEntries();

  uint64_t GetValueCount() const { return mValueCount; }
  void SetValueCount(uint64_t count) { mValueCount = count; }
  uint64_t GetDataSerialNumber() const { return mDataSerialNumber; }
  bool IsDeferred() const { return mDeferred; }
  void SetDeferred(bool deferred) { mDeferred = deferred; }
  bool IsTruncated() const { return mTruncated; }
  bool HasSecondField() const { return mHasSecondField; }
  bool SortsBySecondField() const { return mSortBySecondField; }
  bool IsRelatedOnly() const { return mRelatedOnly; }
  bool IsResort() const { return mResort; }
  bool ShowsOnlySecondField() const { return mShowOnlySecondField; }
  bool KeepsRowsWithoutSecondValue() const { return mKeepRowsWithoutSecondValue; }
  const HBAbstractKey& GetStartTable() const { return mStartTable; }
  const HBAbstractKey& GetContextTable() const { return mContextTable; }
  int32_t GetDataType() const { return mDataType; }
  int32_t GetRowLimit() const { return mRowLimit; }

 protected:
  friend class DBValueListGenerationContext;
  // Adds a temporary field like `source` (or of `dataType` when by value);
  // 102 when the source field does not exist, 413 for a data type outside
  // 1 to 5.
  Error SetupField(DBFileUser* fileUser, const DBFieldSpec& source, std::unique_ptr<DBField>& out,
                   bool byValue, int32_t dataType);
  void SetupTempPositions();
  // The file user of the file holding the base table of a table
  // occurrence of `fileUser`; null when the occurrence does not exist.
  static DBFileUser* GetTableFileUser(DBFileUser* fileUser, const HBAbstractKey& occurrence);
  void FinishConstruction(bool custom, const DBSortSpec* sortSpec);
  void PutIndexKey(HBPosition& position, const HBAbstractKey& key, const HBAbstractKey& rowKey);
  void PutPrimaryIndexKey(const HBAbstractKey& key, const HBAbstractKey& rowKey);
  void PutSortedIndexKey(const HBAbstractKey& key, const HBAbstractKey& rowKey, bool skipExisting);
  // Reads the primary (or secondary) value of a row of the temporary table.
  Error ReadRowValue(const HBAbstractKey& rowKey, bool secondary, DBData& out) const;
  Error DeleteAllRows();
  // The row a lookup-index key stands for: its own value (primary index)
  // or the first row below it (sorted index).
  bool RowOfLookupEntry(HBPosition& lookup, const HBAbstractKey& key, uint32_t kind,
                        HBAbstractKey& rowKey) const;

  HBSerialKey<5> mTempTableKey;
  DBFieldCatalog* mTempFieldCatalog = nullptr;
  std::unique_ptr<DBField> mPrimaryTempField;
  std::unique_ptr<DBField> mSecondaryTempField;
  DBFieldSpec mPrimaryTempSpec;
  DBFieldSpec mSecondaryTempSpec;
  DBField* mSortedTempField = nullptr;
  DBFieldSpec mSortedTempSpec;
  DBFieldSpec mPrimarySourceSpec;
  DBFieldSpec mSecondarySourceSpec;
  std::unique_ptr<DBField> mPrimarySourceField;
  std::unique_ptr<DBField> mSecondarySourceField;
  HBSerialKey<5> mContextTable;
  Locale mPrimaryIndexLocale;
  Locale mPrimaryCollation;
  Locale mSecondaryIndexLocale;
  Locale mSecondaryCollation;
  Locale mSortLocale;
  Locale mResortCollation;
  const Locale* mCollation = &mPrimaryCollation;
  std::weak_ptr<DBFileUser> mFileUser;
  std::weak_ptr<DBFileUser> mPrimaryFieldFileUser;
  std::weak_ptr<DBFileUser> mSecondaryFieldFileUser;
  HBTempPosition mTempRoot;
  HBPosition mPrimaryIndex;
  HBPosition mSortedIndex;
  HBPosition mRowToOffset;
  HBPosition mOffsetToRow;
  uint64_t mValueCount = 0;
  // The key of the last row created in this generation.
  uint64_t mLastRowKey = 0;
  Error mStatus;
  bool mIndexBuilt = false;
  bool mHasSecondField = false;
  bool mSortBySecondField = false;
  bool mRelatedOnly = false;
  bool mResort = false;
  HBSerialKey<5> mStartTable;
  std::unique_ptr<DBCursor> mRelatedCursor;
  int32_t mDataType = 0;
  bool mDeferred = false;
  int32_t mRowLimit = 0;
  bool mLastPrefixValid = false;
  bool mTruncated = false;
  HBKey<222> mLastPrefixKey;
  bool mKeepRowsWithoutSecondValue = false;
  bool mShowOnlySecondField = false;
  std::set<std::string> mDeduplication;
  uint64_t mDataSerialNumber = 0;

  static std::atomic<uint64_t> msDataSerialNumber;
};

class DBCustomValueListData : public DBValueListData {
 public:
  // Reads the list's custom values.
  DBCustomValueListData(const DBValueList& list, int32_t dataType);
  void Generate(Task& task, const Text* prefix, const HBAbstractKey* prefixKey) override;

 private:
  Text mCustomValues;
};

class DBFieldValueListData : public DBValueListData {
 public:
  DBFieldValueListData(const DBValueList& list, const DBCursor* contextCursor,
                       const HBAbstractKey& contextTable);
  DBFieldValueListData(DBFileUser* fileUser, const DBFieldSpec& spec, const Locale& locale,
                       bool resort);
  void Generate(Task& task, const Text* prefix, const HBAbstractKey* prefixKey) override;

  // ---- generation from the field's index ----
  void GenerateIndexed(Task& task, DBValueListGenerationContext& context);
  // ---- related values ----
  void GenerateRelated(Task& task);
  // ---- values produced on the database host ----
  // Asks the host to walk the sorted field's index (one query-program
  // instruction of type 19) and stores the rows of its reply.
  void GenerateRemote(DBValueListGenerationContext& context, Task& task);
  // Writes the request of GenerateRemote below `program` (the program's
  // root); the reply is to come under KDownload/KDest.
  void PutRemoteRequest(HBPosition& program, DBValueListGenerationContext& context);
  // Reads a host's reply at `reply` (the download-data node): the signed
  // row count under KEnd and the row stream from KBegin.  A reply that
  // does not parse gives an error and stores nothing more.
  void ReadRemoteReply(HBPosition& reply, DBValueListGenerationContext& context, Task& task);
  // Parses `rows` rows of a reply's row stream into value pairs (the
  // second empty without a second field); false when the stream is short
  // or a key is longer than allowed.  Nothing is read past `count`.
  static bool ParseRemoteReply(const uint8_t* bytes, uint32_t count, uint64_t rows,
                               bool hasSecond,
                               std::vector<std::pair<std::string, std::string>>& out);

 protected:
  // One index entry (bin) of the sorted source field: its value or word,
  // the second value, and the rows stored for it.
  void GetOneRowIndexed(DBTransaction& transaction, HBPosition& kindNode,
                        const HBAbstractKey& entryKey, DBValueListGenerationContext& context);
  // The text of the entry's value (or word) from a record of the entry;
  // `rid` receives that record.  False when no record gives it.
  bool FetchIndexedValue(HBPosition& kindNode, const HBAbstractKey& entryKey,
                         DBValueListGenerationContext& context, HBAbstractKey& rid);
  // A word entry (words, not values): its text from a record of the entry;
  // false when none gives it or it was stored already.
  bool FetchWord(HBPosition& kindNode, const HBAbstractKey& entryKey,
                 DBValueListGenerationContext& context, HBAbstractKey& rid);
  // A related record's value: false when empty or stored already.
  bool FetchValue(DBValueListGenerationContext& context);
  // One related record: its values (every repetition and value with
  // `allValues`), each stored unless a duplicate.
  bool GetOneRow(DBTransaction& transaction, const HBAbstractKey& rid,
                 DBValueListGenerationContext& context, bool allValues);
  // Reads the other (second-field) value of a record into the context;
  // the read's result.
  Error ReadOtherValue(const HBAbstractKey& rid, DBValueListGenerationContext& context);
};

class DBSimpleValueData : public DBFieldValueListData {
 public:
  DBSimpleValueData(DBFileUser* fileUser, const DBFieldSpec& spec, const Locale& locale,
                    bool byValue, bool resort);
  bool IsByValue() const override { return mByValue; }
  bool CanGenerateByWord() const override { return true; }
  void Generate(Task& task, const Text* prefix, const HBAbstractKey* prefixKey) override;

 private:
  bool mByValue;
};

// The state of one generation.  The sorted and other roles are the primary
// and secondary ones, swapped when the list sorts by its second field.
class DBValueListGenerationContext {
 public:
  DBValueListGenerationContext(DBValueListData& data, const Text* prefix,
                               const HBAbstractKey* prefixKey);
  ~DBValueListGenerationContext();
  DBValueListGenerationContext(const DBValueListGenerationContext&) = delete;
  DBValueListGenerationContext& operator=(const DBValueListGenerationContext&) = delete;

  DBValueListData& mData;
  std::unique_ptr<DBRecordCursor> mRecordCursor;
  DBFieldSpec mSortedSourceSpec;
  DBFieldSpec mOtherSourceSpec;
  const DBField* mSortedSourceField = nullptr;
  const DBField* mOtherSourceField = nullptr;
  DBFieldSpec mSortedTempSpec;
  DBFieldSpec mOtherTempSpec;
  const DBField* mSortedTempField = nullptr;
  const DBField* mOtherTempField = nullptr;
  HBSerialKey<5> mPrimaryTable;
  DBFieldSpec mSecondarySpec;
  bool mByValue = true;
  bool mHasSecondSpec = false;
  bool mSortBySecondField = false;
  // The second field lives on the same host as the first.
  bool sosh = false;
  DBData mPrimaryValue;
  DBData mSecondaryValue;
  DBData* mSortedValue = &mPrimaryValue;
  DBData* mOtherValue = &mSecondaryValue;
  uint64_t mCount = 0;
  const Text* mPrefix = nullptr;
  HBKey<222> mPrefixKey;
  bool mHasPrefixKey = false;
  DBData mPreviousValue;
  bool mCheckDuplicates = false;
  bool mHavePrevious = false;
  bool mUseDeduplicationSet = false;
  bool mBuildOffsetMaps = false;
  bool mIndexSortedValues = false;
};

}  // namespace Velmar
