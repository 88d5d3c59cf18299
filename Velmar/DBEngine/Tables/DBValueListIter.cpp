// Value-list iterators: sequential reading along the data's lookup index,
// random access through the offset maps, value and prefix lookups, and
// subsets.  The data does the keyed work (DBValueListData.cpp); an iterator
// keeps a record cursor on the data's temporary table to read the values.
#include "Velmar/DBEngine/Tables/DBValueListIter.h"

#include <algorithm>

#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Find/DBMetaTree.h"
#include "Velmar/DBEngine/Records/DBCursor.h"
#include "Velmar/DBEngine/Records/DBRecordCursor.h"
#include "Velmar/DBEngine/Tables/DBValueList.h"
#include "Velmar/DBEngine/Tables/DBValueListCatalog.h"
#include "Velmar/Support/Locale/International.h"
#include "Velmar/Support/Text/TextIterator.h"

namespace Velmar {

namespace {

const International& DBValueListIterIntl(const Locale& locale) {
  if (const International* intl = locale.GetInternational()) return *intl;
  return Locale::FixedInternationals(Locale::kType_English);
}

HBSerialKey<9> DBValueListIterSerial(uint64_t n) {
  HBSerialKey<9> key;
  key.SetSerialKeyValue(n);
  return key;
}

}  // namespace

// ===== construction =====

DBValueListIter::DBValueListIter(DBFileUser* fileUser, const DBCursor* contextCursor,
                                 const unistring& separator, int32_t sortedType,
                                 const Locale& callerLocale, const HBAbstractKey& contextTable)
    : mFileUser(fileUser),
      mSeparator(separator),
      mSortedType(sortedType),
      mContextTable(contextTable),
      mCallerLocale(callerLocale),
      mTask(1, 0, 0, 0, Task::DefaultHandler()) {
  if (contextCursor) mContextCursor.reset(contextCursor->MakeCursor());
}

DBValueListIter::~DBValueListIter() { Cleanup(); }

DBCustomValueListIter::DBCustomValueListIter(DBFileUser* fileUser, const DBCursor* contextCursor,
                                             const unistring& separator, int32_t sortedType,
                                             const Locale& callerLocale,
                                             const HBAbstractKey& contextTable)
    : DBValueListIter(fileUser, contextCursor, separator, sortedType, callerLocale, contextTable) {
  mCollatedPrefixes = false;
}

void DBValueListIter::Cleanup() {
  mRecordCursor.reset();
  mContextCursor.reset();
  mData = nullptr;
  mLookupPosition.Disassociate();
}

void DBValueListIter::SetListData(DBValueListData* data) {
  mData = data;
  if (data == nullptr || data->GetStatus().code != 0) return;
  mLookupPosition = data->GetLookupIndexPosition();
  mLookupPosition.GetBegin();
  mCurrentLookupKey.Clear();
  mInLookupNode = false;
  if (DBFileUser* fileUser = data->GetFileUser())
    mRecordCursor = std::make_unique<DBRecordCursor>(*fileUser, data->GetTempTableKey(), KBegin);
}

void DBValueListIter::SetCallerLocale(const Locale& locale, bool translateSecondary) {
  mCallerLocale = locale;
  const Locale fileLocale = DBFileUser::GetLocale(mFileUser);
  mTranslatePrimary = !locale.Equivalent(fileLocale);
  mTranslateSecondary = translateSecondary && mTranslatePrimary;
}

const HBAbstractKey& DBValueListIter::UT_GetTempTableKey() const {
  return mData ? mData->GetTempTableKey() : static_cast<const HBAbstractKey&>(KUnknown);
}

DBFieldCatalog* DBValueListIter::UT_GetFieldCatalog() const {
  return mData ? mData->GetTempFieldCatalog() : nullptr;
}

// ===== building =====

void DBValueListIterPtr::Setup(const DBValueList& list, const DBCursor* contextCursor,
                               const HBAbstractKey& contextTable, int32_t sortedType,
                               const Locale& callerLocale, bool flag, bool deferred) {
  DBFileUser* fileUser = list.GetFileUser();
  auto failed = [&](const unistring& separator, const Error& err) {
    auto* iter = new DBValueListIter(fileUser, contextCursor, separator, sortedType, callerLocale,
                                     contextTable);
    iter->SetStatus(err);
    mIter = iter;
  };
  if (!list.Exists()) {
    failed(unistring(), Error(108));
    return;
  }
  DBValueListCatalog* catalog = list.GetValueListCatalog();
  if (catalog && catalog->GetValueListAccess(list.GetKey()) == kDBAccessNone) {
    failed(unistring(), Error(9));
    return;
  }
  if (list.GetType() == DBValueList::kExternalValues) {
    std::shared_ptr<DBFileUser> target;
    HBKey<16> key;
    const Error err = DBValueList::ResolveExternalValueList(list, target, key);
    if (err.code == 0 && target) {
      DBValueList resolved(target.get(), key);
      Setup(resolved, contextCursor, contextTable, sortedType, callerLocale, flag, deferred);
      return;
    }
    failed(list.GetSeparator(), err.code == 0 ? Error(108) : err);
    return;
  }
  DBValueListIter* iter;
  if (list.GetType() == DBValueList::kCustomValues)
    iter = new DBCustomValueListIter(fileUser, contextCursor, list.GetSeparator(), sortedType,
                                     callerLocale, contextTable);
  else
    iter = new DBValueListIter(fileUser, contextCursor, list.GetSeparator(), sortedType,
                               callerLocale, contextTable);
  mIter = iter;
  DBValueListData::SetupValueListData(*iter, list, contextCursor, contextTable, deferred);
  if (iter->GetStatus().code == 0) {
    iter->SetCallerLocale(callerLocale, DBValueList::HasSecondaryField(list, 0));
    iter->GetBegin(iter->mContextCursor.get(), true);
  }
}

void DBValueListIterPtr::Setup(DBFileUser* fileUser, const DBFieldSpec& spec, const DBField& field,
                               const DBCursor* contextCursor, bool byValue,
                               const Locale& callerLocale, bool deferred, bool resort) {
  auto* iter = new DBValueListIter(fileUser, contextCursor, unistring(), field.GetDataType(),
                                   callerLocale, KUnknown);
  mIter = iter;
  DBValueListData::SetupFieldData(*iter, spec, field, callerLocale, byValue, deferred, resort);
  iter->mCallerLocale = callerLocale;
  iter->mTranslatePrimary =
      iter->GetData() && !callerLocale.Equivalent(iter->GetData()->GetPrimaryIndexLocale());
  iter->mTranslateSecondary = false;
  if (iter->GetStatus().code == 0) iter->GetBegin(nullptr, true);
}

void DBValueListIter::SetByValue(const DBCursor* cursor, bool byValue) {
  if (!mData || mStatus.code != 0) return;
  if (mData->CanGenerateByWord() || byValue) {
    if (mData->IsByValue() == byValue) return;
    const DBField* source = mData->GetPrimarySourceField();
    if (source == nullptr) return;
    const DBField copy(*source);
    const DBFieldSpec spec = mData->GetPrimarySourceSpec();
    const Locale locale(Locale::Type(copy.GetIndexLanguage()));
    DBValueListData::SetupFieldData(*this, spec, copy, locale, byValue, false, false);
    if (mStatus.code == 0) GetBegin(cursor, true);
  } else {
    mStatus = Error(4);
  }
}

// ===== sequential reading =====

void DBValueListIter::GetBegin(const DBCursor* cursor, bool) {
  if (cursor != mContextCursor.get()) {
    if (cursor)
      mContextCursor.reset(cursor->MakeCursor());
    else
      mContextCursor.reset();
  }
  mLookupPosition.GetBegin();
  mCurrentLookupKey.Clear();
  mInLookupNode = false;
  mNextRow = 1;
}

void DBCustomValueListIter::GetBegin(const DBCursor* cursor, bool flag) {
  DBValueListIter::GetBegin(cursor, flag);
  mNextRow = 1;
}

void DBValueListIter::MoveToRow(const HBAbstractKey& row) {
  if (!mData) return;
  DBFileUser* fileUser = mData->GetFileUser();
  if (fileUser == nullptr) return;
  mRecordCursor = std::make_unique<DBRecordCursor>(*fileUser, mData->GetTempTableKey(), row);
  mCurrentRowKey = row;
}

bool DBValueListIter::GetNextPrimary(DBData& value) {
  if (!mData || !mRecordCursor || mStatus.code != 0) return false;
  HBSerialKey<9> row;
  // Inside a node of the sorted index: its next row.
  if (mInLookupNode) {
    HBPosition rows;
    if (rows.GetAnchor(mLookupPosition, mCurrentLookupKey)) {
      if (rows.Get(mCurrentRowKey) != HBPosition::kNoEntry && rows.GetNext(row) != 0) {
        MoveToRow(row);
        return GetPrimary(value);
      }
    }
    mInLookupNode = false;
    (void)mLookupPosition.Get(mCurrentLookupKey);
  }
  const uint32_t kind = mLookupPosition.GetNext(mCurrentLookupKey);
  if (kind == HBPosition::kNoEntry) return false;
  if (kind == HBPosition::kHierarchyEntry) {
    HBPosition rows;
    if (!rows.GetAnchor(mLookupPosition, mCurrentLookupKey)) return false;
    rows.GetBegin();
    if (rows.GetNext(row) == HBPosition::kNoEntry) return false;
    mInLookupNode = true;
  } else {
    HBPosition copy(mLookupPosition);
    if (copy.Get(mCurrentLookupKey, row, 10) != HBPosition::kDataEntry) return false;
    (void)mLookupPosition.Get(mCurrentLookupKey);
  }
  MoveToRow(row);
  return GetPrimary(value);
}

bool DBCustomValueListIter::GetNextPrimary(DBData& value) {
  if (!mData || mStatus.code != 0) return false;
  if (mNextRow > mData->GetValueCount()) return false;
  MoveToRow(DBValueListIterSerial(mNextRow++));
  return GetPrimary(value);
}

bool DBValueListIter::GetPrimary(DBData& value) {
  if (!mData || !mRecordCursor) return false;
  const DBField* field = mData->GetPrimaryTempField();
  if (field == nullptr) return false;
  if (mRecordCursor->GetData(value, mData->GetPrimaryTempSpec(), field, 0, 0xFFFF).code != 0)
    return false;
  if (mTranslatePrimary)
    value.Translate(mFileUser, DBDataType(field->GetDataType()), mCallerLocale, false);
  return true;
}

bool DBValueListIter::GetSecondaryValue(DBData& value) {
  if (!mHasSecondField || !mData || !mRecordCursor) return false;
  const DBField* field = mData->GetSecondaryTempField();
  if (field == nullptr) return false;
  if (mRecordCursor->GetData(value, mData->GetSecondaryTempSpec(), field, 0, 0xFFFF).code != 0)
    return false;
  if (mTranslateSecondary)
    value.Translate(mFileUser, DBDataType(field->GetDataType()), mCallerLocale, false);
  return true;
}

void DBValueListIter::AppendSecondaryValue(DBData& value) {
  DBData second;
  if (!mHasSecondField || !GetSecondaryValue(second)) return;
  if (mShowOnlySecondField) {
    value = second;
    return;
  }
  Text combined(value.GetAsText());
  combined.Append(Text(mSeparator));
  combined.Append(second.GetAsText());
  (void)value.SetAsText(combined, value.GetLocale(), kDBDataType_Text);
}

bool DBValueListIter::GetNext(DBData& display, DBData& primary) {
  if (!GetNextPrimary(primary)) return false;
  if (mShowOnlySecondField)
    display.Clear(kDBDataType_Text);
  else
    display = primary;
  AppendSecondaryValue(display);
  return true;
}

bool DBValueListIter::GetNextBoth(DBData& primary, DBData& secondary) {
  if (!GetNextPrimary(primary)) return false;
  if (!GetSecondaryValue(secondary)) secondary.Clear(kDBDataType_Text);
  return true;
}

bool DBValueListIter::GetNextFull(DBData& display) { return GetNext(display, mScratch1); }

// ===== random access =====

bool DBValueListIter::GetPrimaryValue(int64_t offset, DBData& value) {
  if (!mData || !mRecordCursor || mStatus.code != 0) return false;
  if (offset < 0 || uint64_t(offset) >= mData->GetValueCount()) return false;
  HBSerialKey<9> row;
  if (!mData->GetRowKeyForOffset(DBValueListIterSerial(uint64_t(offset) + 1), row)) return false;
  MoveToRow(row);
  return GetPrimary(value);
}

bool DBValueListIter::GetValue(int64_t offset, DBData& display) {
  if (!GetPrimaryValue(offset, display)) return false;
  if (mShowOnlySecondField) display.Clear(kDBDataType_Text);
  AppendSecondaryValue(display);
  return true;
}

int64_t DBValueListIter::FindValue(const Text& text) {
  if (!mRecordCursor || !mData || mStatus.code != 0) return -1;
  GetBegin(mRecordCursor.get(), true);
  if (!mCollatedPrefixes) {
    const International& intl = DBValueListIterIntl(mCallerLocale);
    DBData value;
    for (int64_t offset = 0; GetNextPrimary(value); ++offset) {
      if (value.GetAsText().GetBuffer().SortCompare(text.GetBuffer(), intl, 0) == 0) return offset;
    }
    return -1;
  }
  if (mData->IsIndexBuilt()) {
    Text lookup(text);
    if (mTranslatePrimary && mData->GetPrimaryTempField()) {
      DBData typed;
      const DBDataType type = DBDataType(mData->GetPrimaryTempField()->GetDataType());
      (void)typed.SetAsText(text, mCallerLocale, type);
      typed.Translate(mFileUser, type, mData->GetPrimaryIndexLocale(), false);
      lookup = typed.GetAsText();
    }
    int64_t offset = -1;
    if (mData->LookupByPrimaryValue(lookup, offset)) return offset;
    return -1;
  }
  DBData wanted;
  (void)wanted.SetAsText(text, mCallerLocale, DBDataType(GetCompareType()));
  DBData value;
  for (int64_t offset = 0; GetNextPrimary(value); ++offset)
    if (DBData::IndexEqual(value, wanted, DBDataType(GetCompareType()))) return offset;
  return -1;
}

bool DBValueListIter::IsValuePresent(const Text& text) { return FindValue(text) != -1; }

bool DBValueListIter::GetFullValue(const Text& text, DBData& display) {
  const int64_t offset = FindValue(text);
  return offset != -1 && GetValue(offset, display);
}

uint32_t DBValueListIter::FindPrefix(const Text& prefix, int32_t) {
  if (!mData || mStatus.code != 0) return 0xFFFFFFFFu;
  int64_t offset = -1;
  if (mData->FindFirstWithPrefix(mTask, prefix, offset)) return uint32_t(offset);
  if (mData->GetStatus().code != 0) {
    mStatus = mData->GetStatus();
    return 0xFFFFFFFFu;
  }
  if (mData->GetValueCount() == 0) return 0xFFFFFFFFu;
  return uint32_t(mData->GetValueCount() - 1);
}

bool DBValueListIter::IsEmptyCustomList() const {
  return mCustomList && (!mData || mData->GetValueCount() == 0);
}

// ===== subsets =====

bool DBValueListIter::FindSubset(const Text& prefix, int32_t limit, bool& truncated) {
  mSubsetActive = false;
  truncated = false;
  if (!mData || mStatus.code != 0) return false;
  mTask.Begin();
  bool found = false;
  if (!(prefix.GetLength() == 0 && limit == 0)) {
    mSubsetActive = true;
    if (mContextCursor) mData->SetRelatedCursor(mContextCursor.get());
    int64_t first = -1, last = -1;
    found = mData->FindRangeWithPrefix(mTask, prefix, first, last, limit, truncated);
    if (mData->GetStatus().code != 0) mStatus = mData->GetStatus();
    if (found) {
      mSubsetFirst = first;
      mSubsetLast = last;
    } else {
      mSubsetFirst = 1;
      mSubsetLast = 0;
    }
    mSubsetNext = mSubsetFirst;
  }
  mTask.End();
  return found;
}

int64_t DBValueListIter::GetSubsetSize() const {
  if (mSubsetActive) return mSubsetLast - mSubsetFirst + 1;
  return mData ? int64_t(mData->GetValueCount()) : 0;
}

bool DBValueListIter::GetNextFromSubset(DBData& display, DBData& primary) {
  if (!mSubsetActive) return GetNext(display, primary);
  if (mSubsetNext > mSubsetLast) return false;
  const bool read = GetPrimaryValue(mSubsetNext, primary) && GetValue(mSubsetNext, display);
  ++mSubsetNext;
  return read;
}

bool DBValueListIter::GetNextPrimaryFromSubset(DBData& value) {
  if (!mSubsetActive) return GetNextPrimary(value);
  if (mSubsetNext > mSubsetLast) return false;
  return GetPrimaryValue(mSubsetNext++, value);
}

bool DBValueListIter::GetNextFullFromSubset(DBData& display) {
  return GetNextFromSubset(display, mScratch2);
}

bool DBValueListIter::GetPrimaryValueFromSubset(int64_t offset, DBData& value) {
  mTask.Begin();
  bool read = false;
  if (mSubsetActive) {
    if (mSubsetFirst + offset <= mSubsetLast) read = GetPrimaryValue(mSubsetFirst + offset, value);
  } else {
    read = GetPrimaryValue(offset, value);
  }
  mTask.End();
  return read;
}

bool DBValueListIter::GetValueFromSubset(int64_t offset, DBData& display) {
  mTask.Begin();
  bool read = false;
  if (mSubsetActive) {
    if (mSubsetFirst + offset <= mSubsetLast) read = GetValue(mSubsetFirst + offset, display);
  } else {
    read = GetValue(offset, display);
  }
  mTask.End();
  return read;
}

int64_t DBValueListIter::FindValueInSubset(const Text& text) {
  const int64_t offset = FindValue(text);
  if (!mSubsetActive || offset == -1) return offset;
  if (offset < mSubsetFirst || offset > mSubsetLast) return -1;
  return offset - mSubsetFirst;
}

// ----- custom lists scan their values -----

bool DBCustomValueListIter::FindSubset(const Text& prefix, int32_t limit, bool& truncated) {
  mSubsetActive = false;
  mSubset.clear();
  truncated = false;
  if (!mData) return false;
  mTask.Begin();
  const uint64_t count = mData->GetValueCount();
  if (!(prefix.GetLength() == 0 && limit == 0) && count > 0) {
    mSubsetActive = true;
    const International& intl = DBValueListIterIntl(mCallerLocale);
    DBData value;
    for (uint64_t offset = 0; offset < count; ++offset) {
      if (limit > 0 && mSubset.size() >= size_t(limit) + 1) break;
      if (!GetPrimaryValue(int64_t(offset), value)) continue;
      const Text text = value.GetAsText();
      if (text.GetLength() >= prefix.GetLength() &&
          PrefixCompare(prefix, text, 1, intl, false) == 0)
        mSubset.push_back(uint32_t(offset));
    }
    mSubsetFirst = 0;
    mSubsetLast = int64_t(mSubset.size()) - 1;
    mSubsetNext = mSubsetFirst;
    if (limit > 0 && uint64_t(limit) != count && mSubset.size() == size_t(limit) + 1) {
      truncated = true;
      mSubset.pop_back();
      --mSubsetLast;
    }
  }
  mTask.End();
  return !mSubset.empty();
}

int64_t DBCustomValueListIter::GetSubsetSize() const {
  if (mSubsetActive) return int64_t(mSubset.size());
  return mData ? int64_t(mData->GetValueCount()) : 0;
}

bool DBCustomValueListIter::GetNextFromSubset(DBData& display, DBData& primary) {
  if (!mSubsetActive) return GetNext(display, primary);
  if (mSubsetNext < 0 || mSubsetNext >= int64_t(mSubset.size())) return false;
  const int64_t offset = mSubset[size_t(mSubsetNext++)];
  return GetPrimaryValue(offset, primary) && GetValue(offset, display);
}

bool DBCustomValueListIter::GetNextPrimaryFromSubset(DBData& value) {
  if (!mSubsetActive) return GetNextPrimary(value);
  if (mSubsetNext < 0 || mSubsetNext >= int64_t(mSubset.size())) return false;
  return GetPrimaryValue(mSubset[size_t(mSubsetNext++)], value);
}

bool DBCustomValueListIter::GetPrimaryValueFromSubset(int64_t offset, DBData& value) {
  if (!mSubsetActive) return GetPrimaryValue(offset, value);
  if (offset < 0 || offset >= int64_t(mSubset.size())) return false;
  return GetPrimaryValue(mSubset[size_t(offset)], value);
}

bool DBCustomValueListIter::GetValueFromSubset(int64_t offset, DBData& display) {
  if (!mSubsetActive) return GetValue(offset, display);
  if (offset < 0 || offset >= int64_t(mSubset.size())) return false;
  return GetValue(mSubset[size_t(offset)], display);
}

int64_t DBCustomValueListIter::FindValueInSubset(const Text& text) {
  const int64_t offset = FindValue(text);
  if (!mSubsetActive || offset == -1) return offset;
  auto it = std::find(mSubset.begin(), mSubset.end(), uint32_t(offset));
  return it == mSubset.end() ? -1 : int64_t(it - mSubset.begin());
}

// ===== prefix helpers =====

int32_t DBValueListIter::PrefixCompare(const Text& prefix, const Text& value, int32_t dataType,
                                       const International& international, bool) {
  Locale locale(Locale::Type(international.GetCountryCode()));
  HBKey<255> prefixKey, valueKey;
  DBValueListData::MakePrefixKey(prefix, dataType, locale, 1, prefixKey);
  DBValueListData::MakePrefixKey(value, dataType, locale, 1, valueKey);
  if (dataType == 1 && prefixKey.GetLength() < valueKey.GetLength() &&
      prefixKey.GetLength() >= 2 && valueKey.GetLength() >= 2) {
    // Cut the candidate's one sub-key to the prefix's length.
    const uint8_t cut = prefixKey.GetBytes()[1];
    valueKey.GetBytes()[0] = uint8_t(cut + 1);
    valueKey.GetBytes()[1] = cut;
  }
  const int c = CompareKeys(prefixKey, valueKey);
  return c == 0 ? 0 : (c < 0 ? -1 : 1);
}

uint32_t DBValueListIter::GetPrefixMatchLength(const Text& typed, const Text& value) const {
  if (!mCollatedPrefixes) return std::min(typed.GetLength(), value.GetLength());
  HBKey<255> typedKey;
  DBValueListData::MakePrefixKey(typed, GetCompareType(), mCallerLocale, 1, typedKey);
  // Bisect for the shortest leading part of the value whose key is as long
  // as the typed text's.
  uint32_t lo = 0, hi = value.GetLength() + 1;
  uint32_t guess = std::min<uint32_t>(typed.GetLength(), value.GetLength());
  HBKey<255> key;
  while (lo < hi) {
    DBValueListData::MakePrefixKey(Text(value, 0, guess), GetCompareType(), mCallerLocale, 1, key);
    if (key.GetLength() < typedKey.GetLength())
      lo = guess + 1;
    else
      hi = guess;
    guess = lo + (hi - lo) / 2;
    if (guess > value.GetLength()) break;
  }
  if (lo > value.GetLength()) return 0;
  DBValueListData::MakePrefixKey(Text(value, 0, lo), GetCompareType(), mCallerLocale, 1, key);
  return key == typedKey ? lo : 0;
}

void DBValueListIter::TruncateSecondaryKey(const HBAbstractKey& first, HBAbstractKey& second) {
  const uint32_t firstLength = first.GetLength();
  if (firstLength + second.GetLength() <= 220) return;
  if (firstLength > 218) {
    second = KBegin;
    return;
  }
  const uint32_t length = 220 - firstLength;
  if (length < 2) {
    second = KBegin;
    return;
  }
  second.GetBytes()[0] = uint8_t(length);
  second.GetBytes()[1] = uint8_t(length - 1);
}

}  // namespace Velmar
