// Generation of value-list data and the lookups on it.
//
// Rows are written into a temporary table through a record cursor and read
// back the same way; the four indexes live below the data's temporary root
// and are written and walked with plain positions.  Every key in them is a
// sort key of the keyed storage (DBMetaTree's encoders), so the storage's
// key order is the list's order and no lookup ever scans rows.
#include "Velmar/DBEngine/Tables/DBValueListData.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Find/DBIndexTree.h"
#include "Velmar/DBEngine/Find/DBMetaTree.h"
#include "Velmar/DBEngine/Find/DBSortSpec.h"
#include "Velmar/DBEngine/Query/DBQueryProgram.h"
#include "Velmar/DBEngine/Query/DBRidList.h"
#include "Velmar/DBEngine/Records/DBCursor.h"
#include "Velmar/DBEngine/Records/DBRecordCursor.h"
#include "Velmar/DBEngine/Tables/DBTableAliasCatalog.h"
#include "Velmar/DBEngine/Tables/DBTempTable.h"
#include "Velmar/DBEngine/Tables/DBTransaction.h"
#include "Velmar/DBEngine/Tables/DBValueList.h"
#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Locale/International.h"
#include "Velmar/Support/Text/TextIterator.h"
#include "Velmar/Support/Utilities/BlobProxy.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "storage/Cache/HBLog.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {

std::atomic<uint64_t> DBValueListData::msDataSerialNumber{0};

namespace {

const International& DBValueListDataIntl(const Locale& locale) {
  if (const International* intl = locale.GetInternational()) return *intl;
  return Locale::FixedInternationals(Locale::kType_English);
}

Locale DBValueListDataLocaleOf(uint32_t language) {
  return Locale(Locale::Type(language == 0 ? uint32_t(Locale::kType_English) : language));
}

int32_t DBValueListDataCountry(const Locale& locale) {
  return DBValueListDataIntl(locale).GetCountryCode();
}

// The base table of a table occurrence (or the key itself for a table).
HBSerialKey<5> DBValueListDataBaseTable(DBFileUser* fileUser, const HBAbstractKey& key) {
  HBSerialKey<5> out(key);
  if (fileUser == nullptr || key == KUnknown) return out;
  if (DBTableAliasCatalog* aliases = fileUser->GetTableAliasCatalog()) {
    HBKey<16> base;
    aliases->GetBaseTableKey(key, base);
    if (base.GetLength() > 0) out = HBSerialKey<5>(base);
  }
  return out;
}

std::unique_ptr<DBField> DBValueListDataSourceField(DBFileUser* fileUser, const DBFieldSpec& spec) {
  if (fileUser == nullptr || spec.GetTableKey() == KUnknown) return nullptr;
  const HBSerialKey<5> base = DBValueListDataBaseTable(fileUser, spec.GetTableKey());
  DBFieldCatalog* catalog = fileUser->GetFieldCatalog(base);
  if (catalog == nullptr) return nullptr;
  return std::make_unique<DBField>(catalog, spec.GetFieldKey());
}

// The key of the iterator's current value (or word).
void DBValueListDataKey(TextIterator& iterator, int32_t dataType, const Locale& collation,
                        int32_t kind, bool prefixForm, HBAbstractKey& key) {
  DBMetaTree::MakeSortIndexKey(key, iterator, uint8_t(dataType == 0 ? 1 : dataType),
                               DBValueListDataIntl(collation), kind, false, prefixForm);
}

// Reads the text of a row's value; empty when absent.
Text DBValueListDataTextOf(const DBData& value) { return value.GetAsText(); }

// Keys from serial numbers.
HBSerialKey<9> DBValueListDataSerial(uint64_t n) {
  HBSerialKey<9> key;
  key.SetSerialKeyValue(n);
  return key;
}

// The 1-byte sub-key of a position below the temporary root.
HBSerialKey<5> DBValueListDataSubKey(uint64_t n) {
  HBSerialKey<5> key;
  key.SetSerialKeyValue(n);
  return key;
}


}  // namespace

// ===== construction =====

DBValueListData::DBValueListData(DBFileUser* fileUser, const DBFieldSpec& spec,
                                 const Locale& locale, bool resort)
    : mDataSerialNumber(msDataSerialNumber.fetch_add(1) + 1) {
  mPrimarySourceSpec = spec;
  mSecondarySourceSpec.Set(KUnknown, KUnknown, 1);
  mPrimarySourceField = DBValueListDataSourceField(fileUser, spec);
  if (mPrimarySourceField) mSecondarySourceField = std::make_unique<DBField>(*mPrimarySourceField);
  mContextTable = KUnknown;
  mStartTable = KUnknown;
  if (fileUser) {
    mFileUser = fileUser->GetSharedPtr();
    mPrimaryFieldFileUser = mFileUser;
    mSecondaryFieldFileUser = mFileUser;
  }
  const uint32_t language = mPrimarySourceField ? mPrimarySourceField->GetIndexLanguage() : 0;
  mPrimaryIndexLocale = DBValueListDataLocaleOf(language);
  mPrimaryCollation = mPrimaryIndexLocale;
  mSecondaryIndexLocale = mPrimaryIndexLocale;
  mSecondaryCollation = mPrimaryIndexLocale;
  if (fileUser && fileUser->GetTempFile()) mTempRoot.CreateNode(fileUser->GetTempFile());
  // Resort: asked for, or a text field read under another language.
  const bool text = mPrimarySourceField && mPrimarySourceField->GetDataType() == DBField::kText;
  mResort = resort || (text && DBValueListDataCountry(locale) !=
                                   DBValueListDataCountry(mPrimaryIndexLocale));
  FinishConstruction(false, nullptr);
  mCollation = &mPrimaryCollation;
  mSortLocale = mPrimaryCollation;
  if (DBValueListDataCountry(locale) != DBValueListDataCountry(mPrimaryCollation))
    mPrimaryCollation = locale;
  mSortLocale = *mCollation;
  SetupTempPositions();
}

DBValueListData::DBValueListData(const DBValueList& list, const HBAbstractKey& contextTable,
                                 int32_t dataType)
    : mDataSerialNumber(msDataSerialNumber.fetch_add(1) + 1) {
  DBFileUser* fileUser = list.GetFileUser();
  const DBValueList::Definition& def = list.GetValueListDef();
  mPrimarySourceSpec = def.primaryField;
  mSecondarySourceSpec = def.secondaryField;
  mPrimarySourceField = DBValueListDataSourceField(fileUser, mPrimarySourceSpec);
  mSecondarySourceField = DBValueListDataSourceField(fileUser, mSecondarySourceSpec);
  mContextTable = HBSerialKey<5>(contextTable);
  mPrimaryIndexLocale = DBValueListDataLocaleOf(
      mPrimarySourceField ? mPrimarySourceField->GetIndexLanguage() : 0);
  mPrimaryCollation = mPrimaryIndexLocale;
  mSecondaryIndexLocale = DBValueListDataLocaleOf(
      mSecondarySourceField ? mSecondarySourceField->GetIndexLanguage() : 0);
  mSecondaryCollation = mSecondaryIndexLocale;
  if (fileUser) {
    std::shared_ptr<DBFileUser> self = fileUser->GetSharedPtr();
    mFileUser = self;
    mPrimaryFieldFileUser = self;
    mSecondaryFieldFileUser = self;
    // The file users of other files holding the tables of the occurrences.
    if (def.type == DBValueList::kFieldValues) {
      DBTableAliasCatalog* aliases = fileUser->GetTableAliasCatalog();
      auto fileOf = [&](const DBFieldSpec& spec, std::weak_ptr<DBFileUser>& out) {
        const HBAbstractKey& key = spec.GetTableKey();
        if (aliases == nullptr || key == KUnknown || key.GetLength() < 2) return;
        const uint8_t first = key.GetBytes()[2];
        if (first < 0xD0 || first > 0xDF) return;
        if (DBFileUser* base = GetTableFileUser(fileUser, key)) out = base->GetSharedPtr();
      };
      fileOf(mPrimarySourceSpec, mPrimaryFieldFileUser);
      fileOf(mSecondarySourceSpec, mSecondaryFieldFileUser);
    }
  }
  if (fileUser && fileUser->GetTempFile()) mTempRoot.CreateNode(fileUser->GetTempFile());
  mHasSecondField = DBValueList::HasSecondaryField(list, 0);
  mSortBySecondField = mHasSecondField && (def.options & DBValueList::kSortBySecondField);
  mRelatedOnly =
      def.type == DBValueList::kFieldValues && (def.options & DBValueList::kRelatedValuesOnly);
  mStartTable = HBSerialKey<5>(def.startTable);
  mDataType = dataType;
  mKeepRowsWithoutSecondValue =
      (def.options & (DBValueList::kShowSecondFieldOnly | DBValueList::kRelatedValuesOnly)) == 0;
  mShowOnlySecondField = (def.options & DBValueList::kShowSecondFieldOnly) != 0;
  const bool custom = def.type == DBValueList::kCustomValues;
  if (custom && fileUser) mPrimaryIndexLocale = DBFileUser::GetLocale(fileUser);
  FinishConstruction(custom, &def.sortSpec);
  if (mStatus.code != 0) return;
  // Resort.
  if (custom) {
    mResort = false;
  } else if (mSortBySecondField || mRelatedOnly ||
             (mPrimarySourceField && mPrimarySourceField->IsInShadowTable())) {
    mResort = true;
  } else if (mSortedTempField && mSortedTempField->GetDataType() == DBField::kText) {
    const int32_t country = DBValueListDataCountry(*mCollation);
    if (country != int32_t(mSortedTempField->GetIndexLanguage())) {
      mResort = true;
    } else {
      mResort = false;
      for (const auto& entry : def.sortSpec.GetEntries())
        if (entry.GetLocale() != 0) mResort = true;
    }
  } else {
    mResort = false;
  }
  SetupTempPositions();
}

DBFileUser* DBValueListData::GetTableFileUser(DBFileUser* fileUser,
                                              const HBAbstractKey& occurrence) {
  if (fileUser == nullptr) return nullptr;
  DBTableAliasCatalog* aliases = fileUser->GetTableAliasCatalog();
  if (aliases == nullptr) return nullptr;
  DBTableAlias alias(aliases, occurrence);
  if (!alias.Exists()) return nullptr;
  return alias.GetBaseTableFile();
}

// Makes the temporary table, its catalog and fields, and picks the sorted
// pair and the collation in use.
void DBValueListData::FinishConstruction(bool custom, const DBSortSpec* sortSpec) {
  mPrimaryTempSpec.Set(KUnknown, KUnknown, 1);
  mSecondaryTempSpec.Set(KUnknown, KUnknown, 1);
  DBFileUser* fileUser = GetFileUser();
  if (fileUser == nullptr) {
    SetStatus(Error(100));
    return;
  }
  Error err = DBTempTableMgr::CreateTempTable(fileUser, mTempTableKey);
  if (err.code != 0) {
    SetStatus(err);
    return;
  }
  mTempFieldCatalog = new DBFieldCatalog(fileUser, mTempTableKey, false);
  mTempFieldCatalog->AddReference();
  err = mTempFieldCatalog->Open(false);
  if (err.code != 0) {
    SetStatus(err);
    return;
  }
  err = SetupField(fileUser, mPrimarySourceSpec, mPrimaryTempField, custom,
                   custom ? mDataType : 0);
  if (mPrimaryTempField) mPrimaryTempSpec.Set(mTempTableKey, mPrimaryTempField->GetKey(), 1);
  if (err.code == 0 && mHasSecondField) {
    err = SetupField(GetSecondaryFieldFileUser() ? GetSecondaryFieldFileUser() : fileUser,
                     mSecondarySourceSpec, mSecondaryTempField, false, 0);
    if (mSecondaryTempField)
      mSecondaryTempSpec.Set(mTempTableKey, mSecondaryTempField->GetKey(), 1);
  }
  const Error committed = mTempFieldCatalog->Commit(true, nullptr);
  if (err.code == 0) err = committed;
  if (err.code != 0) {
    SetStatus(err);
    return;
  }
  if (mSortBySecondField) {
    mSortedTempField = mSecondaryTempField.get();
    mSortedTempSpec = mSecondaryTempSpec;
    mCollation = &mSecondaryCollation;
  } else {
    mSortedTempField = mPrimaryTempField.get();
    mSortedTempSpec = mPrimaryTempSpec;
    mCollation = &mPrimaryCollation;
  }
  mSortLocale = *mCollation;
  if (sortSpec && sortSpec->GetCount() > 0 && mSortedTempField) {
    const Locale::Type language = sortSpec->GetEntries()[0].GetLocale();
    if (language != 0 && uint32_t(language) != mSortedTempField->GetIndexLanguage()) {
      mResortCollation = Locale(language);
      mCollation = &mResortCollation;
    }
  }
}

DBValueListData::~DBValueListData() {
  mRelatedCursor.reset();
  mPrimaryTempField.reset();
  mSecondaryTempField.reset();
  if (mTempFieldCatalog) mTempFieldCatalog->RemoveReference();
  mPrimaryIndex.Disassociate();
  mSortedIndex.Disassociate();
  mRowToOffset.Disassociate();
  mOffsetToRow.Disassociate();
  if (DBFileUser* fileUser = GetFileUser()) {
    mTempRoot.RemoveNode();
    DBTempTableMgr::DestroyTempTable(fileUser, mTempTableKey);
  } else {
    // The file user (and with it the temporary file) is gone or going:
    // nothing below the root may be touched.
    mTempRoot.HBPosition::Disassociate();
  }
  mDeduplication.clear();
}

Error DBValueListData::SetupField(DBFileUser* fileUser, const DBFieldSpec& source,
                                  std::unique_ptr<DBField>& out, bool byValue, int32_t dataType) {
  std::unique_ptr<DBField> sourceField;
  if (!byValue) {
    sourceField = DBValueListDataSourceField(fileUser, source);
    if (!sourceField || !sourceField->Exists()) return Error(102);
    const uint8_t type = sourceField->GetDataType();
    if (type < DBField::kText || type > DBField::kTimeStamp) return Error(413);
  }
  out.reset();
  DBField field(mTempFieldCatalog, KNull);
  Error err = field.Create(nullptr);
  if (err.code != 0) return err;
  field.SetFieldType(DBField::kNormal);
  if (byValue) {
    field.SetDataType(uint8_t(dataType == 0 ? DBField::kText : dataType));
    field.SetIndexLanguage(uint32_t(DBValueListDataCountry(mPrimaryIndexLocale)));
  } else {
    field.SetDataType(sourceField->GetDataType());
    field.SetIndexLanguage(sourceField->GetIndexLanguage());
  }
  err = field.Commit(true, nullptr);
  if (err.code != 0) return err;
  out = std::make_unique<DBField>(mTempFieldCatalog, field.GetKey());
  return Error(0);
}

void DBValueListData::SetupTempPositions() {
  mTempRoot.DeleteBelow();
  mPrimaryIndex.PutAnchor(mTempRoot, DBValueListDataSubKey(1));
  mSortedIndex.PutAnchor(mTempRoot, DBValueListDataSubKey(2));
  mRowToOffset.PutAnchor(mTempRoot, DBValueListDataSubKey(3));
  mOffsetToRow.PutAnchor(mTempRoot, DBValueListDataSubKey(4));
  mIndexBuilt = false;
}

// ===== accessors =====

DBFileUser* DBValueListData::GetFileUser() const { return mFileUser.lock().get(); }
DBFileUser* DBValueListData::GetPrimaryFieldFileUser() const {
  return mPrimaryFieldFileUser.lock().get();
}
DBFileUser* DBValueListData::GetSecondaryFieldFileUser() const {
  return mSecondaryFieldFileUser.lock().get();
}
const DBFieldSpec& DBValueListData::GetSortedFieldSpec() const {
  return mSortBySecondField ? mSecondarySourceSpec : mPrimarySourceSpec;
}
const DBFieldSpec& DBValueListData::GetNonSortedFieldSpec() const {
  return mSortBySecondField ? mPrimarySourceSpec : mSecondarySourceSpec;
}

HBPosition DBValueListData::GetPrimaryIndexPosition() {
  mIndexBuilt = true;
  return mPrimaryIndex;
}

HBPosition DBValueListData::GetLookupIndexPosition() const {
  return UsesSortedLookup() ? mSortedIndex : mPrimaryIndex;
}

// ===== index writing =====

void DBValueListData::PutIndexKey(HBPosition& position, const HBAbstractKey& key,
                                  const HBAbstractKey& rowKey) {
  HBSerialKey<9> present;
  if (position.Get(key, present, 10) == HBPosition::kDataEntry && present.GetLength() > 0 &&
      present.GetSerialKeyValue() <= rowKey.GetSerialKeyValue())
    return;
  position.Put(key, rowKey);
}

void DBValueListData::PutPrimaryIndexKey(const HBAbstractKey& key, const HBAbstractKey& rowKey) {
  mIndexBuilt = true;
  PutIndexKey(mPrimaryIndex, key, rowKey);
}

void DBValueListData::PutSortedIndexKey(const HBAbstractKey& key, const HBAbstractKey& rowKey,
                                        bool skipExisting) {
  HBKey<255> both;
  if (!both.Concat(key, rowKey)) return;
  if (skipExisting && mSortedIndex.Get(both) != HBPosition::kNoEntry) return;
  mSortedIndex.Put(both, nullptr, 0);
}

void DBValueListData::PutAllIndexData(DBTransaction& transaction,
                                      DBValueListGenerationContext& context,
                                      bool indexSortedValues, bool allValues) {
  if (!context.mRecordCursor || !mPrimaryTempField) return;
  const HBSerialKey<9> row(context.mRecordCursor->GetRecordID());
  const bool primaryText = mPrimaryTempField->GetDataType() == DBField::kText;
  DBFileUser* fileUser = GetFileUser();
  const Locale fileLocale = DBFileUser::GetLocale(fileUser);
  {
    const Text primary = DBValueListDataTextOf(context.mPrimaryValue);
    TextIterator it(primary, primaryText ? mPrimaryIndexLocale : fileLocale);
    HBKey<255> key;
    if (!it.GetNextValue()) {
      if (mSortBySecondField) PutPrimaryIndexKey(DBMetaTree::KNullEntry, row);
    } else {
      do {
        DBValueListDataKey(it, mPrimaryTempField->GetDataType(), mPrimaryCollation,
                           DBMetaTree::kValueKey, false, key);
        PutPrimaryIndexKey(key, row);
        if (key == DBMetaTree::KInvalidEntry) {
          // A value that cannot be indexed shows as "?".
          DBData mark;
          (void)mark.SetAsText(unistring(u"?"), fileLocale, kDBDataType_Text);
          (void)context.mRecordCursor->PutData(transaction, mark, mPrimaryTempSpec,
                                               mPrimaryTempField.get(), nullptr, false);
        }
      } while (allValues && it.GetNextValue());
    }
  }
  if (mSortBySecondField || context.mIndexSortedValues || indexSortedValues) {
    if (!mSortedTempField) return;
    const bool sortedText = mSortedTempField->GetDataType() == DBField::kText;
    const Text sorted = DBValueListDataTextOf(*context.mSortedValue);
    TextIterator it(sorted, sortedText ? mSortLocale : fileLocale);
    HBKey<255> key;
    const bool skip = mHasSecondField && context.mSortedSourceField &&
                      context.mSortedSourceField->GetMaxRepetitions() > 1;
    if (!it.GetNextValue()) {
      PutSortedIndexKey(DBMetaTree::KNullEntry, row, skip);
    } else {
      do {
        DBValueListDataKey(it, mSortedTempField->GetDataType(), *mCollation, DBMetaTree::kSortKey,
                           false, key);
        PutSortedIndexKey(key, row, skip);
        if (key == DBMetaTree::KInvalidEntry && mHasSecondField && mSecondaryTempField) {
          DBData mark;
          (void)mark.SetAsText(unistring(u"?"), fileLocale, kDBDataType_Text);
          (void)context.mRecordCursor->PutData(transaction, mark, mSecondaryTempSpec,
                                               mSecondaryTempField.get(), nullptr, false);
        }
      } while (allValues && it.GetNextValue());
    }
  }
}

void DBValueListData::StoreOneRow(DBTransaction& transaction,
                                  DBValueListGenerationContext& context) {
  if (!context.mRecordCursor) return;
  // Rows are numbered from 1 in every generation: without resort a row's
  // key is its offset.
  Error err = context.mRecordCursor->CreateWithKey(
      transaction, DBValueListDataSerial(++mLastRowKey), nullptr, true);
  if (err.code != 0) {
    SetStatus(err);
    return;
  }
  err = context.mRecordCursor->PutData(transaction, *context.mSortedValue, context.mSortedTempSpec,
                                       context.mSortedTempField, nullptr, false);
  if (err.code != 0) SetStatus(err);
  if (mHasSecondField && err.code == 0 && context.mOtherTempField) {
    err = context.mRecordCursor->PutData(transaction, *context.mOtherValue,
                                         context.mOtherTempSpec, context.mOtherTempField, nullptr,
                                         false);
    if (err.code != 0) SetStatus(err);
  }
  ++context.mCount;
  PutAllIndexData(transaction, context, false, true);
}

Error DBValueListData::ReadRowValue(const HBAbstractKey& rowKey, bool secondary,
                                    DBData& out) const {
  DBFileUser* fileUser = GetFileUser();
  const DBField* field = secondary ? mSecondaryTempField.get() : mPrimaryTempField.get();
  if (fileUser == nullptr || field == nullptr) return Error(100);
  DBRecordCursor cursor(*fileUser, mTempTableKey, rowKey);
  return cursor.GetData(out, secondary ? mSecondaryTempSpec : mPrimaryTempSpec, field, 0, 0xFFFF);
}

Error DBValueListData::DeleteAllRows() {
  DBFileUser* fileUser = GetFileUser();
  if (fileUser == nullptr || fileUser->GetTempFile() == nullptr) return Error(100);
  // Rows are the serial-keyed entries of the temporary table; the table's
  // catalog lives beside them and stays.
  std::vector<HBSerialKey<9>> rows;
  {
    DBTransaction t;
    DBRecordCursor cursor(*fileUser, mTempTableKey, KBegin);
    while (cursor.GetNext()) rows.emplace_back(cursor.GetRecordID());
    for (const auto& rid : rows) {
      DBRecordCursor one(*fileUser, mTempTableKey, rid);
      Error err = one.Delete(t, 1, nullptr);
      if (err.code != 0) return err;
    }
    Error err = t.Commit(nullptr, false, false);
    if (err.code != 0) return err;
  }
  mValueCount = 0;
  mLastRowKey = 0;
  return Error(0);
}

void DBValueListData::CreateTemporaryIndex() {
  if (mIndexBuilt || mStatus.code != 0) return;
  DBFileUser* fileUser = GetFileUser();
  if (fileUser == nullptr || !mPrimaryTempField) return;
  DBRecordCursor cursor(*fileUser, mTempTableKey, KBegin);
  HBKey<255> key;
  while (cursor.GetNext()) {
    const HBSerialKey<9> row(cursor.GetRecordID());
    DBData value;
    Error err = cursor.GetData(value, mPrimaryTempSpec, mPrimaryTempField.get(), 0, 0xFFFF);
    if (err.code != 0) {
      SetStatus(err);
      return;
    }
    const Text text = value.GetAsText();
    TextIterator it(text, mPrimaryIndexLocale);
    while (it.GetNextValue()) {
      DBValueListDataKey(it, mPrimaryTempField->GetDataType(), mPrimaryCollation,
                         DBMetaTree::kValueKey, false, key);
      PutPrimaryIndexKey(key, row);
    }
  }
  mIndexBuilt = true;
}

void DBValueListData::CreateRowKeyOffsetMaps(DBValueListGenerationContext&) {
  mRowToOffset.DeleteBelow();
  mOffsetToRow.DeleteBelow();
  uint64_t offset = 1;
  std::set<uint64_t> met;
  auto map = [&](const HBAbstractKey& row) {
    const HBSerialKey<9> off = DBValueListDataSerial(offset);
    mRowToOffset.Put(row, off);
    mOffsetToRow.Put(off, row);
    met.insert(row.GetSerialKeyValue());
    ++offset;
  };
  if (mSortBySecondField) {
    HBPosition sorted(mSortedIndex);
    sorted.GetBegin();
    HBKey<255> key;
    while (sorted.GetNext(key) == HBPosition::kHierarchyEntry) {
      HBPosition rows;
      if (!rows.GetAnchor(sorted, key)) continue;
      rows.GetBegin();
      HBKey<16> row;
      while (rows.GetNext(row) != HBPosition::kNoEntry) map(row);
    }
  } else {
    HBPosition primary(mPrimaryIndex);
    primary.GetBegin();
    HBKey<255> key;
    HBSerialKey<9> row;
    while (primary.GetNext(key, row, 10) == HBPosition::kDataEntry)
      if (met.count(row.GetSerialKeyValue()) == 0) map(row);
  }
  // The rows not met repeat a value already mapped: they follow in row order.
  DBFileUser* fileUser = GetFileUser();
  if (fileUser == nullptr) return;
  DBRecordCursor cursor(*fileUser, mTempTableKey, KBegin);
  while (cursor.GetNext()) {
    const HBSerialKey<9> row(cursor.GetRecordID());
    if (met.count(row.GetSerialKeyValue())) continue;
    DBData value;
    if (cursor.GetData(value, mPrimaryTempSpec, mPrimaryTempField.get(), 0, 0xFFFF).code != 0)
      continue;
    HBSerialKey<9> first;
    if (!FindPrimaryValue(value.GetAsText(), first)) continue;
    const HBSerialKey<9> off = DBValueListDataSerial(offset);
    mOffsetToRow.Put(off, row);
    // The row maps to its own offset, so that reading a row's offset back
    // always names that row.
    mRowToOffset.Put(row, off);
    ++offset;
  }
}

void DBValueListData::ResortBySecondaryField(Task& task, DBValueListGenerationContext& context) {
  DBFileUser* fileUser = GetFileUser();
  if (fileUser == nullptr || !mSortedTempField) return;
  // Collect the rows with the sort key of their sorted value, then index
  // them in that order.
  struct RowEntry {
    std::string key;
    uint64_t row;
  };
  std::vector<RowEntry> rows;
  {
    DBRecordCursor cursor(*fileUser, mTempTableKey, KBegin);
    while (cursor.GetNext()) {
      DBData value;
      (void)cursor.GetData(value, mSortedTempSpec, mSortedTempField, 0, 0xFFFF);
      const Text text = value.GetAsText();
      TextIterator it(text, mSortLocale);
      HBKey<255> key;
      if (it.GetNextValue())
        DBValueListDataKey(it, mSortedTempField->GetDataType(), *mCollation, DBMetaTree::kSortKey,
                           false, key);
      else
        key = DBMetaTree::KNullEntry;
      rows.push_back({std::string(reinterpret_cast<const char*>(key.GetBytes()), key.GetSize()),
                      HBSerialKey<9>(cursor.GetRecordID()).GetSerialKeyValue()});
    }
  }
  std::stable_sort(rows.begin(), rows.end(), [](const RowEntry& a, const RowEntry& b) {
    return CompareKeys(reinterpret_cast<const uint8_t*>(a.key.data()),
                       reinterpret_cast<const uint8_t*>(b.key.data())) < 0;
  });
  mSortedIndex.DeleteBelow();
  DBTransaction t;
  for (const RowEntry& entry : rows) {
    const HBSerialKey<9> rid = DBValueListDataSerial(entry.row);
    context.mRecordCursor = std::make_unique<DBRecordCursor>(*fileUser, mTempTableKey, rid);
    (void)ReadRowValue(rid, false, context.mPrimaryValue);
    if (mHasSecondField) (void)ReadRowValue(rid, true, context.mSecondaryValue);
    PutAllIndexData(t, context, true, true);
    if (!task.Continue(task.GetCurrentValue())) {
      SetStatus(Error(1));
      break;
    }
  }
  if (mStatus.code == 101) mStatus = Error(0);
  const Error committed = t.Commit(nullptr, false, false);
  SetStatus(committed);
  if (mStatus.code == 0) CreateRowKeyOffsetMaps(context);
}

// ===== lookups =====

bool DBValueListData::GetOffsetForRowKey(const HBAbstractKey& rowKey, HBAbstractKey& offset) {
  if (!mResort) {
    offset = rowKey;
    return true;
  }
  HBPosition map(mRowToOffset);
  if (map.Get(rowKey, offset, 10) != HBPosition::kDataEntry) {
    offset = DBValueListDataSerial(1);
    return false;
  }
  return true;
}

bool DBValueListData::GetRowKeyForOffset(const HBAbstractKey& offset, HBAbstractKey& rowKey) {
  if (!mResort && !mSortBySecondField) {
    rowKey = offset;
    return true;
  }
  HBPosition map(mOffsetToRow);
  return map.Get(offset, rowKey, 10) == HBPosition::kDataEntry;
}

bool DBValueListData::FindPrimaryValue(const Text& text, HBAbstractKey& rowKey) {
  CreateTemporaryIndex();
  if (mStatus.code != 0 || !mPrimaryTempField) return false;
  TextIterator it(text, DBFileUser::GetLocale(GetFileUser()));
  if (!it.GetNextValue()) return false;
  HBKey<255> key;
  DBValueListDataKey(it, mPrimaryTempField->GetDataType(), mPrimaryCollation,
                     DBMetaTree::kValueKey, false, key);
  HBPosition primary(mPrimaryIndex);
  return primary.Get(key, rowKey, 10) == HBPosition::kDataEntry;
}

bool DBValueListData::LookupByPrimaryValue(const Text& text, int64_t& offset) {
  offset = -1;
  HBSerialKey<9> row;
  if (!FindPrimaryValue(text, row)) return false;
  HBSerialKey<9> off;
  GetOffsetForRowKey(row, off);
  offset = int64_t(off.GetSerialKeyValue()) - 1;
  return true;
}

void DBValueListData::MakePrefixKey(const Text& text, int32_t dataType, const Locale& locale,
                                    int32_t keyType, HBAbstractKey& key) {
  TextIterator it(text, locale);
  if (!it.GetNextValue()) {
    key = DBMetaTree::KNullEntry;
    return;
  }
  DBValueListDataKey(it, dataType, locale, keyType, true, key);
}

bool DBValueListData::PrefixMatches(int32_t dataType, const HBAbstractKey& prefixKey,
                                    const HBAbstractKey& key) {
  if (prefixKey == DBMetaTree::KNullEntry) return true;
  if (dataType == DBField::kText || dataType == 0) {
    // Compare the first sub-key's bytes only up to the prefix's length.
    if (prefixKey.GetLength() < 2 || key.GetLength() < 2) return false;
    const uint32_t p = prefixKey.GetBytes()[1];
    const uint32_t k = key.GetBytes()[1];
    if (k < p) return false;
    return std::memcmp(prefixKey.GetBytes() + 2, key.GetBytes() + 2, p) == 0;
  }
  return prefixKey == key;
}

bool DBValueListData::RowOfLookupEntry(HBPosition& lookup, const HBAbstractKey& key,
                                       uint32_t kind, HBAbstractKey& rowKey) const {
  if (kind == HBPosition::kHierarchyEntry) {
    HBPosition rows;
    if (!rows.GetAnchor(lookup, key)) return false;
    rows.GetBegin();
    return rows.GetNext(rowKey) != HBPosition::kNoEntry;
  }
  if (kind != HBPosition::kDataEntry) return false;
  HBPosition copy(lookup);
  return copy.Get(key, rowKey, 10) == HBPosition::kDataEntry;
}

bool DBValueListData::FindFirstWithPrefix(Task&, const Text& prefix, int64_t& offset) {
  offset = -1;
  if (mStatus.code != 0 || !mSortedTempField) return false;
  HBKey<255> prefixKey;
  MakePrefixKey(prefix, mSortedTempField->GetDataType(), *mCollation, IsByValue() ? 1 : 0,
                prefixKey);
  CreateTemporaryIndex();
  if (mStatus.code != 0) return false;
  HBPosition lookup = GetLookupIndexPosition();
  HBKey<255> key;
  uint32_t kind = lookup.Get(prefixKey);
  if (kind != HBPosition::kNoEntry) {
    key = prefixKey;
  } else {
    kind = lookup.GetNext(key);
  }
  if (kind == HBPosition::kNoEntry) return false;
  HBSerialKey<9> row;
  if (!RowOfLookupEntry(lookup, key, kind, row)) return false;
  HBSerialKey<9> off;
  GetOffsetForRowKey(row, off);
  offset = int64_t(off.GetSerialKeyValue()) - 1;
  return true;
}

bool DBValueListData::FindRangeWithPrefix(Task& task, const Text& prefix, int64_t& first,
                                          int64_t& last, int32_t limit, bool& truncated) {
  first = last = -1;
  truncated = false;
  if (!mPrimaryTempField) return false;
  HBKey<255> prefixKey;
  MakePrefixKey(prefix, mPrimaryTempField->GetDataType(), *mCollation, IsByValue() ? 1 : 0,
                prefixKey);
  bool generated = false;
  if (mDeferred && mStatus.code == 0 &&
      !(mPrimarySourceField && mPrimarySourceField->IsInShadowTable()) &&
      !(mLastPrefixValid &&
        PrefixMatches(mPrimaryTempField->GetDataType(), mLastPrefixKey, prefixKey))) {
    mRowLimit = limit;
    HBKey<255> generationKey(prefixKey);
    if (mPrimarySourceField && DBValueListDataCountry(*mCollation) !=
                                   int32_t(mPrimarySourceField->GetIndexLanguage()))
      MakePrefixKey(prefix, mPrimaryTempField->GetDataType(),
                    DBValueListDataLocaleOf(mPrimarySourceField->GetIndexLanguage()),
                    IsByValue() ? 1 : 0, generationKey);
    Generate(task, &prefix, &generationKey);
    if (mStatus.code != 0) return false;
    truncated = mTruncated;
    mLastPrefixKey = prefixKey;
    mLastPrefixValid = true;
    generated = true;
  }
  CreateTemporaryIndex();
  if (mStatus.code != 0) return false;
  HBPosition lookup = GetLookupIndexPosition();
  HBKey<255> key;
  uint32_t kind = lookup.Get(prefixKey);
  if (kind != HBPosition::kNoEntry)
    key = prefixKey;
  else
    kind = lookup.GetNext(key);
  HBSerialKey<9> row;
  if (kind == HBPosition::kNoEntry || !RowOfLookupEntry(lookup, key, kind, row)) return false;
  HBKey<255> end;
  if (prefixKey == DBMetaTree::KNullEntry) {
    end = KEnd;
  } else {
    end = prefixKey;
    end.IncrementRawKey();
  }
  // The last key before the end key.
  HBKey<255> lastKey;
  kind = lookup.Get(end);
  kind = lookup.GetPrev(lastKey);
  if (kind == HBPosition::kNoEntry || CompareKeys(lastKey, key) < 0) {
    first = last = -1;
    return false;
  }
  HBSerialKey<9> lastRow;
  if (!RowOfLookupEntry(lookup, lastKey, kind, lastRow)) return false;
  HBSerialKey<9> off;
  GetOffsetForRowKey(row, off);
  first = int64_t(off.GetSerialKeyValue()) - 1;
  GetOffsetForRowKey(lastRow, off);
  last = int64_t(off.GetSerialKeyValue()) - 1;
  // A node stands for its first row: the last value of a sorted node is the
  // node's last row.
  if (kind == HBPosition::kHierarchyEntry) {
    HBPosition rows;
    if (rows.GetAnchor(lookup, lastKey)) {
      rows.GetEnd();
      HBSerialKey<9> tail;
      if (rows.GetPrev(tail) != HBPosition::kNoEntry) {
        GetOffsetForRowKey(tail, off);
        last = std::max<int64_t>(last, int64_t(off.GetSerialKeyValue()) - 1);
      }
    }
  }
  if (!generated && limit > 0) {
    if (last - first + 1 > limit) {
      last = first + limit - 1;
      truncated = true;
    } else {
      truncated = false;
    }
  }
  return true;
}

// ===== de-duplication =====

bool DBValueListData::FindDuplicate(const DBData& primary, const DBData* secondary) {
  const Text text = primary.GetAsText();
  TextIterator it(text, DBFileUser::GetLocale(GetFileUser()));
  if (!it.GetNextValue()) return false;
  std::string composite;
  HBKey<255> key;
  const int32_t primaryType = mPrimaryTempField ? mPrimaryTempField->GetDataType() : 1;
  if (!(secondary && mShowOnlySecondField)) {
    DBValueListDataKey(it, primaryType, mPrimaryCollation, DBMetaTree::kValueKey, false, key);
    composite.append(reinterpret_cast<const char*>(key.GetBytes()), key.GetSize());
  }
  if (secondary) {
    const Text second = secondary->GetAsText();
    TextIterator it2(second, DBFileUser::GetLocale(GetFileUser()));
    if (it2.GetNextValue()) {
      const int32_t type = mSecondaryTempField ? mSecondaryTempField->GetDataType() : 1;
      DBValueListDataKey(it2, type, mSecondaryCollation, DBMetaTree::kValueKey, false, key);
    } else {
      key = DBMetaTree::KNullEntry;
    }
    composite.push_back('\x01');
    composite.append(reinterpret_cast<const char*>(key.GetBytes()), key.GetSize());
  }
  return !mDeduplication.insert(composite).second;
}

bool DBValueListData::IsDuplicateValue(DBValueListGenerationContext& context, bool force) {
  if (!context.mCheckDuplicates && !force) return false;
  if (force || context.mUseDeduplicationSet)
    return FindDuplicate(context.mPrimaryValue,
                         mSortBySecondField ? &context.mSecondaryValue : nullptr);
  const bool duplicate =
      context.mHavePrevious && context.mSortedValue->GetAsText().GetBuffer() ==
                                   context.mPreviousValue.GetAsText().GetBuffer();
  context.mHavePrevious = true;
  context.mPreviousValue = *context.mSortedValue;
  return duplicate;
}

void DBValueListData::GetSortSpec(DBSortSpec& out) const {
  out.Add(DBSortSpec::Entry(DBSortSpec::Entry::kAscending, mSortedTempSpec, KNull,
                            DBFieldSpec(KUnknown, KUnknown, 1),
                            Locale::Type(DBValueListDataCountry(*mCollation))));
}

void DBValueListData::SetRelatedCursor(const DBCursor* cursor) {
  if (cursor == nullptr) {
    mRelatedCursor.reset();
    return;
  }
  mRelatedCursor.reset(cursor->MakeCursor());
}

// ===== generation context =====

DBValueListGenerationContext::DBValueListGenerationContext(DBValueListData& data,
                                                           const Text* prefix,
                                                           const HBAbstractKey* prefixKey)
    : mData(data) {
  DBFileUser* fileUser = data.GetFileUser();
  if (fileUser) mRecordCursor = std::make_unique<DBRecordCursor>(*fileUser, data.mTempTableKey, KBegin);
  mSortBySecondField = data.mSortBySecondField;
  mSortedSourceSpec = data.GetSortedFieldSpec();
  mOtherSourceSpec = data.GetNonSortedFieldSpec();
  mSortedSourceField =
      mSortBySecondField ? data.mSecondarySourceField.get() : data.mPrimarySourceField.get();
  mOtherSourceField =
      mSortBySecondField ? data.mPrimarySourceField.get() : data.mSecondarySourceField.get();
  mSortedTempSpec = mSortBySecondField ? data.mSecondaryTempSpec : data.mPrimaryTempSpec;
  mOtherTempSpec = mSortBySecondField ? data.mPrimaryTempSpec : data.mSecondaryTempSpec;
  mSortedTempField =
      mSortBySecondField ? data.mSecondaryTempField.get() : data.mPrimaryTempField.get();
  mOtherTempField =
      mSortBySecondField ? data.mPrimaryTempField.get() : data.mSecondaryTempField.get();
  mPrimaryTable = HBSerialKey<5>(data.mPrimarySourceSpec.GetTableKey());
  mSecondarySpec = data.mSecondarySourceSpec;
  mByValue = data.IsByValue();
  mHasSecondSpec = data.mSecondarySourceSpec.GetTableKey() != KUnknown;
  if (mSortBySecondField) {
    mSortedValue = &mSecondaryValue;
    mOtherValue = &mPrimaryValue;
  }
  const Locale locale = DBFileUser::GetLocale(fileUser);
  mPrimaryValue.SetLocale(locale);
  mSecondaryValue.SetLocale(locale);
  mPrefix = prefix;
  if (prefixKey) {
    mPrefixKey = *prefixKey;
    mHasPrefixKey = true;
  }
  mBuildOffsetMaps = mSortBySecondField || data.mResort || data.mRelatedOnly;
  mIndexSortedValues = data.mResort && !mSortBySecondField;
  // Local files only here: every file user reaches its file directly, so
  // the second field is on the same "host" exactly when it has one.
  sosh = mHasSecondSpec;
}

DBValueListGenerationContext::~DBValueListGenerationContext() = default;

// ===== custom values =====

DBCustomValueListData::DBCustomValueListData(const DBValueList& list, int32_t dataType)
    : DBValueListData(list, KUnknown, dataType) {
  (void)list.GetCustomListData(mCustomValues);
}

void DBCustomValueListData::Generate(Task& task, const Text*, const HBAbstractKey*) {
  if (mStatus.code != 0) return;
  DBFileUser* fileUser = GetFileUser();
  if (fileUser == nullptr) return;
  Error err = DeleteAllRows();
  if (err.code != 0) {
    SetStatus(err);
    return;
  }
  SetupTempPositions();
  DBTransaction t;
  DBRecordCursor cursor(*fileUser, mTempTableKey, KBegin);
  TextIterator it(mCustomValues, DBFileUser::GetLocale(fileUser));
  uint64_t count = 0;
  const int32_t type = mPrimaryTempField ? int32_t(mPrimaryTempField->GetDataType()) : 1;
  while (it.GetNextValue()) {
    Text value;
    (void)it.GetValue(value);
    ++count;
    err = cursor.CreateWithKey(t, DBValueListDataSerial(++mLastRowKey), nullptr, true);
    if (err.code == 0) {
      DBData data;
      err = data.SetAsText(value, mPrimaryIndexLocale, DBDataType(type));
      if (err.code != 0) {
        // A custom value that does not read as the asked type is kept as
        // typed text.
        err = data.SetAsText(value, mPrimaryIndexLocale, kDBDataType_Text);
      }
      if (err.code == 0)
        err = cursor.PutData(t, data, mPrimaryTempSpec, mPrimaryTempField.get(), nullptr, false);
    }
    if (err.code != 0) {
      SetStatus(err);
      break;
    }
    if (!task.Continue(task.GetCurrentValue())) {
      SetStatus(Error(1));
      break;
    }
  }
  SetStatus(t.Commit(nullptr, false, false));
  mValueCount = count;
  CreateTemporaryIndex();
}

// ===== field values =====

DBFieldValueListData::DBFieldValueListData(const DBValueList& list, const DBCursor* contextCursor,
                                           const HBAbstractKey& contextTable)
    : DBValueListData(list, contextTable, 0) {
  SetRelatedCursor(contextCursor);
}

DBFieldValueListData::DBFieldValueListData(DBFileUser* fileUser, const DBFieldSpec& spec,
                                           const Locale& locale, bool resort)
    : DBValueListData(fileUser, spec, locale, resort) {}

void DBFieldValueListData::Generate(Task& task, const Text* prefix,
                                    const HBAbstractKey* prefixKey) {
  if (mStatus.code != 0 || GetFileUser() == nullptr) return;
  Error err = DeleteAllRows();
  if (err.code != 0) {
    SetStatus(err);
    return;
  }
  SetupTempPositions();
  mDeduplication.clear();
  if (mRelatedOnly) {
    GenerateRelated(task);
  } else if (mPrimarySourceField && mPrimarySourceField->IsInShadowTable()) {
    // No external data source can be reached from here.
    SetStatus(Error(-1));
  } else {
    DBValueListGenerationContext context(*this, prefix, prefixKey);
    DBFileUser* fileUser = GetFileUser();
    const bool hosted =
        fileUser->GetDBFile() && fileUser->GetDBFile()->GetHBType() == HBFile::kHBOnHost;
    bool generated = false;
    if (hosted && (!context.mHasSecondSpec || context.sosh)) {
      GenerateRemote(context, task);
      generated = mStatus.code != 100;
      if (!generated) mStatus = Error(0);
    }
    if (!generated) {
      if (hosted && HBLogOn(61))
        HBLog(61,
              "DBFieldValueListData::Generate - cantGenerateRemote or status was kFileMissing - "
              "kFileMissing");
      GenerateIndexed(task, context);
    }
  }
  mRelatedCursor.reset();
}

void DBFieldValueListData::GenerateIndexed(Task& task, DBValueListGenerationContext& context) {
  DBFileUser* fileUser = GetPrimaryFieldFileUser();
  if (fileUser == nullptr) fileUser = GetFileUser();
  const DBField* sourceField = context.mSortedSourceField;
  if (fileUser == nullptr || sourceField == nullptr) {
    SetStatus(Error(102));
    return;
  }
  DBTransaction t;
  const uint32_t option = context.mByValue ? 0x80000000u : 0x20000000u;
  const Error built = sourceField->BuildIndexIfMissing(option);
  mStatus = built;
  if (mStatus.code != 0) return;
  const HBSerialKey<5> baseTable =
      DBValueListDataBaseTable(fileUser, context.mSortedSourceSpec.GetTableKey());
  HBPosition kindNode;
  if (!DBIndexTree::GetIndexPosition(kindNode, *fileUser, baseTable, sourceField->GetKey(),
                                     context.mByValue ? 0 : 1)) {
    // An empty index: no values.
    mValueCount = 0;
    return;
  }
  if (context.mByValue) {
    if (mHasSecondField && mSortBySecondField) {
      context.mCheckDuplicates = true;
      context.mUseDeduplicationSet = true;
    }
  } else {
    context.mCheckDuplicates = true;
    context.mUseDeduplicationSet = true;
  }
  HBKey<255> entry;
  kindNode.GetBegin();
  const bool withPrefix =
      context.mHasPrefixKey && context.mPrefixKey != DBMetaTree::KNullEntry;
  if (withPrefix) {
    // The first step lands on the first entry at or after the prefix.
    if (kindNode.Get(context.mPrefixKey) != HBPosition::kNoEntry) kindNode.GetPrev(entry);
  }
  bool stoppedOutsidePrefix = false;
  bool stoppedAtLimit = false;
  const int32_t keyType = DBField::kText;
  for (;;) {
    if (mStatus.code != 0) break;
    const uint32_t kind = kindNode.GetNext(entry);
    if (kind == HBPosition::kNoEntry || CompareKeys(entry, KEnd) > 0) break;
    if (mDeferred) {
      if (context.mHasPrefixKey &&
          !PrefixMatches(sourceField->GetDataType() == DBField::kText ? keyType : 2,
                         context.mPrefixKey, entry)) {
        stoppedOutsidePrefix = true;
        break;
      }
      // The entry read is a further one that starts with the prefix.
      if (mRowLimit > 0 && context.mCount >= uint64_t(mRowLimit)) {
        stoppedAtLimit = true;
        break;
      }
    }
    GetOneRowIndexed(t, kindNode, entry, context);
    if (mStatus.code == 200) mStatus = Error(0);
    if (!task.Continue(task.GetCurrentValue())) SetStatus(Error(1));
  }
  SetStatus(t.Commit(nullptr, false, false));
  if (mDeferred && mStatus.code == 0) {
    mTruncated = stoppedAtLimit && !stoppedOutsidePrefix;
  }
  if (mStatus.code == 0 && context.mBuildOffsetMaps) CreateRowKeyOffsetMaps(context);
  mValueCount = context.mCount;
}

namespace {

// The value (or word) of one record of an index entry whose key is the
// entry's key, into `out`; false when the record gives none.
bool DBValueListDataFetchFromRecord(DBFileUser& fileUser, const HBAbstractKey& baseTable,
                                    const DBField& field, const HBAbstractKey& rid,
                                    const HBAbstractKey& entryKey, const Locale& locale,
                                    bool byValue, DBData& out) {
  DBRecordCursor cursor(fileUser, baseTable, rid);
  const uint16_t reps = std::max<uint16_t>(1, field.GetMaxRepetitions());
  HBKey<255> key;
  for (uint16_t rep = 1; rep <= reps; ++rep) {
    DBData value;
    if (cursor.GetData(value, DBFieldSpec(baseTable, field.GetKey(), int16_t(rep)), &field, 0,
                       0xFFFF)
            .code != 0)
      return false;
    const Text text = value.GetAsText();
    TextIterator it(text, locale);
    while (byValue ? it.GetNextValue() : it.GetNextWord()) {
      (void)DBMetaTree::MakeIndexKey(key, it, field, byValue);
      if (key != entryKey) continue;
      Text piece;
      if (byValue)
        (void)it.GetValue(piece);
      else
        (void)it.GetWord(piece);
      (void)out.SetAsText(piece, locale, DBDataType(field.GetDataType()));
      return true;
    }
  }
  return false;
}

}  // namespace

bool DBFieldValueListData::FetchIndexedValue(HBPosition& kindNode, const HBAbstractKey& entryKey,
                                             DBValueListGenerationContext& context,
                                             HBAbstractKey& rid) {
  DBFileUser* fileUser = GetPrimaryFieldFileUser();
  if (fileUser == nullptr) fileUser = GetFileUser();
  const DBField* field = context.mSortedSourceField;
  if (fileUser == nullptr || field == nullptr) return false;
  const HBSerialKey<5> baseTable =
      DBValueListDataBaseTable(fileUser, context.mSortedSourceSpec.GetTableKey());
  DBRidList rids(false);
  if (!rids.Initialize(kindNode, entryKey, false)) return false;
  const Locale locale = field->GetDataType() == DBField::kText
                            ? DBValueListDataLocaleOf(field->GetIndexLanguage())
                            : DBFileUser::GetLocale(fileUser);
  // The first record of the entry that gives its text.
  const int64_t count = rids.GetCount();
  for (int64_t n = 1; n <= count; ++n) {
    DBRow row;
    if (!rids.GetRidAbsolute(n, row)) break;
    if (DBValueListDataFetchFromRecord(*fileUser, baseTable, *field, row.mRid, entryKey, locale,
                                       context.mByValue, *context.mSortedValue)) {
      rid = row.mRid;
      return true;
    }
  }
  return false;
}

bool DBFieldValueListData::FetchWord(HBPosition& kindNode, const HBAbstractKey& entryKey,
                                     DBValueListGenerationContext& context, HBAbstractKey& rid) {
  // The word entry's text, from the first record that holds the word.
  if (!FetchIndexedValue(kindNode, entryKey, context, rid)) return false;
  return !IsDuplicateValue(context, false);
}

bool DBFieldValueListData::FetchValue(DBValueListGenerationContext& context) {
  if (context.mSortedValue->IsEmpty()) return false;
  return !IsDuplicateValue(context, false);
}

Error DBFieldValueListData::ReadOtherValue(const HBAbstractKey& rid,
                                           DBValueListGenerationContext& context) {
  DBFileUser* fileUser = mSortBySecondField ? GetPrimaryFieldFileUser() : GetSecondaryFieldFileUser();
  if (fileUser == nullptr) fileUser = GetFileUser();
  const DBField* field = context.mOtherSourceField;
  if (fileUser == nullptr || field == nullptr) return Error(102);
  const HBSerialKey<5> sortedBase =
      DBValueListDataBaseTable(fileUser, context.mSortedSourceSpec.GetTableKey());
  const HBSerialKey<5> otherBase =
      DBValueListDataBaseTable(fileUser, context.mOtherSourceSpec.GetTableKey());
  context.mOtherValue->Clear(DBDataType(field->GetDataType()));
  if (sortedBase != otherBase) {
    // The second field of a related table: the first related record.
    // Relationships are walked by the related-set machinery; without one
    // the row has no second value.
    return Error(101);
  }
  DBRecordCursor cursor(*fileUser, otherBase, rid);
  return cursor.GetData(*context.mOtherValue, DBFieldSpec(otherBase, field->GetKey(), 1), field, 0,
                        0xFFFF);
}

void DBFieldValueListData::GetOneRowIndexed(DBTransaction& transaction, HBPosition& kindNode,
                                            const HBAbstractKey& entryKey,
                                            DBValueListGenerationContext& context) {
  HBSerialKey<9> rid;
  bool fetched = false;
  bool forced = false;
  if (entryKey == DBMetaTree::KNullEntry) {
    return;
  } else if (entryKey == DBMetaTree::KInvalidEntry) {
    (void)context.mSortedValue->SetAsText(unistring(u"?"), DBFileUser::GetLocale(GetFileUser()),
                                          kDBDataType_Text);
    fetched = !IsDuplicateValue(context, false);
    // The record of the entry still gives the second value.
    DBRidList rids(false);
    DBRow row;
    if (rids.Initialize(kindNode, entryKey, false) && rids.GetRidAbsolute(1, row)) rid = row.mRid;
  } else if (mHasSecondField && mSortBySecondField) {
    // Every record of the entry gives a row: the pair (value, second value)
    // is what must be distinct.
    DBFileUser* fileUser = GetPrimaryFieldFileUser();
    if (fileUser == nullptr) fileUser = GetFileUser();
    const DBField* field = context.mSortedSourceField;
    if (fileUser == nullptr || field == nullptr) return;
    const HBSerialKey<5> baseTable =
        DBValueListDataBaseTable(fileUser, context.mSortedSourceSpec.GetTableKey());
    const Locale locale = field->GetDataType() == DBField::kText
                              ? DBValueListDataLocaleOf(field->GetIndexLanguage())
                              : DBFileUser::GetLocale(fileUser);
    DBRidList rids(false);
    if (!rids.Initialize(kindNode, entryKey, false)) return;
    const int64_t count = rids.GetCount();
    for (int64_t n = 1; n <= count && mStatus.code == 0; ++n) {
      DBRow row;
      if (!rids.GetRidAbsolute(n, row)) break;
      if (!DBValueListDataFetchFromRecord(*fileUser, baseTable, *field, row.mRid, entryKey,
                                          locale, context.mByValue, *context.mSortedValue))
        continue;
      const Error read = ReadOtherValue(row.mRid, context);
      if (read.code == 101 || read.code == 202) continue;
      if (IsDuplicateValue(context, true)) continue;
      StoreOneRow(transaction, context);
    }
    return;
  } else if (!context.mByValue) {
    fetched = FetchWord(kindNode, entryKey, context, rid);
  } else {
    fetched = FetchIndexedValue(kindNode, entryKey, context, rid);
    if (fetched) {
      forced = context.mSortBySecondField && context.mSortedSourceField &&
               context.mSortedSourceField->GetMaxRepetitions() > 1;
      fetched = forced ? !IsDuplicateValue(context, true) : !IsDuplicateValue(context, false);
    }
  }
  if (!fetched) return;
  if (mHasSecondField) {
    const Error read = ReadOtherValue(rid, context);
    if (read.code == 101) {
      if (!(mKeepRowsWithoutSecondValue && !mSortBySecondField)) return;
      context.mOtherValue->Clear(kDBDataType_Text);
    } else if (read.code == 202) {
      if (mSortBySecondField) return;
      context.mOtherValue->Clear(kDBDataType_Text);
    }
    if (mSortBySecondField && IsDuplicateValue(context, true)) return;
  }
  StoreOneRow(transaction, context);
}

// ===== related values =====

bool DBFieldValueListData::GetOneRow(DBTransaction& transaction, const HBAbstractKey& rid,
                                     DBValueListGenerationContext& context, bool allValues) {
  DBFileUser* fileUser = GetPrimaryFieldFileUser();
  if (fileUser == nullptr) fileUser = GetFileUser();
  const DBField* field = context.mSortedSourceField;
  if (fileUser == nullptr || field == nullptr) return false;
  const HBSerialKey<5> base =
      DBValueListDataBaseTable(fileUser, context.mSortedSourceSpec.GetTableKey());
  DBRecordCursor cursor(*fileUser, base, rid);
  bool stored = false;
  const uint16_t reps = allValues ? std::max<uint16_t>(1, field->GetMaxRepetitions()) : 1;
  for (uint16_t rep = 1; rep <= reps; ++rep) {
    DBData value;
    const Error err =
        cursor.GetData(value, DBFieldSpec(base, field->GetKey(), int16_t(rep)), field, 0, 0xFFFF);
    if (err.code != 0) {
      SetStatus(err);
      break;
    }
    const Text text = value.GetAsText();
    TextIterator it(text, mSortLocale);
    while (it.GetNextValue()) {
      Text piece;
      (void)it.GetValue(piece);
      (void)context.mSortedValue->SetAsText(piece, mSortLocale, DBDataType(field->GetDataType()));
      if (mHasSecondField) {
        if (mStatus.code != 0) continue;
        const Error read = ReadOtherValue(rid, context);
        if (read.code == 101 || (read.code == 202 && !mSortBySecondField))
          context.mOtherValue->Clear(kDBDataType_Text);
      }
      if (mStatus.code != 0) break;
      if (!context.mPrimaryValue.IsEmpty() && FetchValue(context)) {
        StoreOneRow(transaction, context);
        stored = true;
      }
      if (!allValues) break;
    }
  }
  return stored;
}

void DBFieldValueListData::GenerateRelated(Task& task) {
  // The records related to the current record are those of the related
  // cursor's row set when it is a set over the primary table.
  DBTransaction t;
  DBValueListGenerationContext context(*this, nullptr, nullptr);
  context.mCheckDuplicates = true;
  context.mUseDeduplicationSet = true;
  context.mHavePrevious = false;
  if (!mRelatedCursor) {
    SetStatus(Error(103));
    return;
  }
  DBFileUser* fileUser = GetPrimaryFieldFileUser();
  const HBSerialKey<5> primaryBase =
      DBValueListDataBaseTable(fileUser, mPrimarySourceSpec.GetTableKey());
  if (DBValueListDataBaseTable(mRelatedCursor->GetFileUser(), mRelatedCursor->GetTableKey()) !=
      primaryBase) {
    SetStatus(Error(103));
    return;
  }
  std::unique_ptr<DBCursor> walk(mRelatedCursor->MakeCursor());
  walk->Reset();
  if (walk->GetRecordID() != KBegin && walk->GetRecordID() != KEnd) {
    do {
      (void)GetOneRow(t, walk->GetRecordID(), context, true);
      if (!task.Continue(task.GetCurrentValue())) SetStatus(Error(1));
      if (mStatus.code == 101) mStatus = Error(0);
      if (mStatus.code != 0) break;
    } while (walk->GetNext());
  }
  SetStatus(t.Commit(nullptr, false, false));
  if (mSortBySecondField)
    ResortBySecondaryField(task, context);
  else if (context.mBuildOffsetMaps)
    CreateRowKeyOffsetMaps(context);
  mValueCount = context.mCount;
}

// ===== values produced on the host =====

namespace {

// A growable sink for the reply stream.
class DBValueListDataReplySink : public BlobProxy {
 public:
  DBValueListDataReplySink() : BlobProxy(nullptr, 0) {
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
  const uint8_t* Bytes() const { return mStore.data(); }
  uint32_t Count() const { return mSize; }

 private:
  std::vector<uint8_t> mStore;
};

// Bounds-checked reading of the reply stream.
class DBValueListDataReplyReader {
 public:
  DBValueListDataReplyReader(const uint8_t* bytes, uint32_t count) : mBytes(bytes), mCount(count) {}
  // A length byte and at most `max` bytes, skipped.
  bool SkipShortKey(uint32_t max) {
    if (mAt >= mCount) return false;
    const uint32_t n = mBytes[mAt];
    if (n > max || mCount - mAt - 1 < n) return false;
    mAt += 1 + n;
    return true;
  }
  // A 4-byte big-endian count and that many bytes of UTF-8.
  bool ReadString(std::string& out) {
    if (mCount - mAt < 4) return false;
    const uint32_t n = (uint32_t(mBytes[mAt]) << 24) | (uint32_t(mBytes[mAt + 1]) << 16) |
                       (uint32_t(mBytes[mAt + 2]) << 8) | uint32_t(mBytes[mAt + 3]);
    mAt += 4;
    if (mCount - mAt < n) return false;
    out.assign(reinterpret_cast<const char*>(mBytes + mAt), n);
    mAt += n;
    return true;
  }

 private:
  const uint8_t* mBytes;
  uint32_t mCount;
  uint32_t mAt = 0;
};

void DBValueListDataPutBigEndian(HBPosition& position, const HBAbstractKey& key, uint64_t value,
                                 uint32_t bytes) {
  uint8_t out[8];
  for (uint32_t i = 0; i < bytes; ++i) out[i] = uint8_t(value >> (8 * (bytes - 1 - i)));
  position.Put(key, out, bytes);
}

}  // namespace

void DBFieldValueListData::PutRemoteRequest(HBPosition& program,
                                            DBValueListGenerationContext& context) {
  DBFileUser* fileUser = GetFileUser();
  HBPosition instructions;
  instructions.PutAnchor(program, KInstructions);
  HBPosition instruction;
  instruction.PutAnchor(instructions, DBValueListDataSerial(1));
  const uint8_t opcode = 19;
  instruction.Put(KOpcode, &opcode, 1);
  DBValueListDataPutBigEndian(instruction, KFileId, fileUser ? fileUser->GetFileID() : 0, 4);
  instruction.Put(KFieldKey, context.mSortedSourceSpec.GetFieldKey());
  instruction.PutSwapped(KOperand1, IsByValue());
  if (context.mHasPrefixKey) {
    instruction.Put(KPrefixKey, context.mPrefixKey);
    DBValueListDataPutBigEndian(instruction, KRowLimit, uint32_t(mRowLimit), 4);
  }
  instruction.Put(KTableKey, context.mSortedSourceSpec.GetTableKey());
  if (context.mHasSecondSpec) {
    instruction.Put(KOperand2, context.mOtherSourceSpec.GetTableKey());
    instruction.Put(KOperand3, context.mOtherSourceSpec.GetFieldKey());
  }
  instruction.Put(KDest, DBValueListDataSerial(1));
}

bool DBFieldValueListData::ParseRemoteReply(const uint8_t* bytes, uint32_t count, uint64_t rows,
                                            bool hasSecond,
                                            std::vector<std::pair<std::string, std::string>>& out) {
  DBValueListDataReplyReader reader(bytes, count);
  std::string first, second;
  for (uint64_t n = 0; n < rows; ++n) {
    if (!reader.SkipShortKey(9) || !reader.SkipShortKey(220) || !reader.ReadString(first))
      return false;
    second.clear();
    if (hasSecond && !reader.ReadString(second)) return false;
    out.emplace_back(first, second);
  }
  return true;
}

void DBFieldValueListData::ReadRemoteReply(HBPosition& reply,
                                           DBValueListGenerationContext& context, Task& task) {
  uint8_t countBytes[8] = {};
  uint32_t size = 0;
  if (reply.Get(KEnd, countBytes, size, sizeof countBytes) != HBPosition::kDataEntry ||
      size != 8) {
    SetStatus(Error(-1));
    return;
  }
  uint64_t raw = 0;
  for (uint8_t b : countBytes) raw = (raw << 8) | b;
  const int64_t signedCount = int64_t(raw);
  mTruncated = context.mHasPrefixKey && signedCount < 0;
  const uint64_t rows =
      signedCount < 0 ? uint64_t(0) - uint64_t(signedCount) : uint64_t(signedCount);
  DBValueListDataReplySink sink;
  if (rows > 0 && reply.Get(KBegin, sink) == HBPosition::kNoEntry) {
    SetStatus(Error(-1));
    return;
  }
  std::vector<std::pair<std::string, std::string>> values;
  if (!ParseRemoteReply(sink.Bytes(), sink.Count(), rows, context.mHasSecondSpec, values)) {
    // A reply shorter than its count, or a key longer than allowed.
    SetStatus(Error(-1));
    return;
  }
  const Locale otherLocale = DBValueListDataLocaleOf(
      context.mOtherSourceField ? context.mOtherSourceField->GetIndexLanguage() : 0);
  const DBDataType sortedType = DBDataType(
      context.mSortedSourceField ? context.mSortedSourceField->GetDataType() : uint8_t(1));
  const DBDataType otherType = DBDataType(
      context.mOtherSourceField ? context.mOtherSourceField->GetDataType() : uint8_t(1));
  DBTransaction t;
  for (const auto& [first, second] : values) {
    if (mStatus.code != 0) break;
    (void)context.mSortedValue->SetAsText(first.data(), uint32_t(first.size()),
                                          Unicode::kEncoding_UTF8, mSortLocale, sortedType);
    if (context.mHasSecondSpec) {
      if (second.empty())
        context.mOtherValue->Clear(otherType);
      else
        (void)context.mOtherValue->SetAsText(second.data(), uint32_t(second.size()),
                                             Unicode::kEncoding_UTF8, otherLocale, otherType);
    }
    if (!context.mPrimaryValue.IsEmpty()) StoreOneRow(t, context);
    if (!task.Continue(task.GetCurrentValue())) SetStatus(Error(1));
  }
  SetStatus(t.Commit(nullptr, false, false));
  mValueCount = context.mCount;
  if (mStatus.code == 0 && context.mBuildOffsetMaps) CreateRowKeyOffsetMaps(context);
}

void DBFieldValueListData::GenerateRemote(DBValueListGenerationContext& context, Task& task) {
  DBFileUser* fileUser = GetFileUser();
  if (fileUser == nullptr) return;
  const bool remote =
      fileUser->GetDBFile() && fileUser->GetDBFile()->GetHBType() == HBFile::kHBOnHost;
  if (!remote || (context.mHasSecondSpec && !context.sosh)) {
    if (HBLogOn(51))
      HBLog(51, std::string("GenerateRemote failure: fileUser remote: ") + (remote ? "1" : "0") +
                    ", gc.sosh: " + (context.sosh ? "1" : "0"));
    SetStatus(Error(-1));
    return;
  }
  HBTempPosition root(fileUser->GetTempFile());
  root.CreateNode(fileUser->GetTempFile());
  PutRemoteRequest(root, context);
  DBQueryProgram program(root);
  const DBError run = program.Execute(fileUser->GetSession(), nullptr);
  SetStatus(Error(run.code));
  if (mStatus.code != 0) return;
  HBPosition reply;
  HBKey<32> path(KDownload);
  path.Append(DBValueListDataSerial(1));
  if (!reply.GetAnchor(root, path)) {
    SetStatus(Error(-1));
    return;
  }
  ReadRemoteReply(reply, context, task);
}

// ===== field data =====

DBSimpleValueData::DBSimpleValueData(DBFileUser* fileUser, const DBFieldSpec& spec,
                                     const Locale& locale, bool byValue, bool resort)
    : DBFieldValueListData(fileUser, spec, locale, resort), mByValue(byValue) {}

void DBSimpleValueData::Generate(Task& task, const Text* prefix, const HBAbstractKey* prefixKey) {
  DBFieldValueListData::Generate(task, prefix, prefixKey);
}

}  // namespace Velmar
