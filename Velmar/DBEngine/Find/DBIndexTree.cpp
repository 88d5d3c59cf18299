// The field index: record values to index keys, keys to bins, counts.
//
// A record's keys are produced by Parse into one KeyBin per kind, each
// key once, and then applied bin by bin: AddToIndex and DeleteFromIndex
// keep the per-kind entry and distinct-key counts in the shared index
// data, and FlushCounts writes them once per operation.  An update parses
// the old and the new record and applies only the keys that differ.
//
// The shared index data of a field lives in a process-wide map keyed by
// the index root's file, the table and the field (and, for trees in a
// temporary file, the file user's file id), from the first tree of the
// field until its last tree goes.
#include "Velmar/DBEngine/Find/DBIndexTree.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Find/DBIndexSet.h"
#include "Velmar/DBEngine/Find/ParaIndexUtil.h"
#include "Velmar/DBEngine/Query/DBRow.h"
#include "Velmar/DBEngine/Query/DBRowSet.h"
#include "Velmar/DBEngine/Query/DBStatistics.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Records/DBLock.h"
#include "Velmar/DBEngine/Records/DBLockMgr.h"
#include "Velmar/DBEngine/Records/DBMesg.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Locale/International.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/Support/Text/TextBuffer.h"
#include "Velmar/Support/Text/TextIterator.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {

namespace {

Mutex sDBIndexTreeMapMutex;
std::map<std::string, DBIndexData*>& DBIndexTreeDataMap() {
  static auto* map = new std::map<std::string, DBIndexData*>();
  return *map;
}

HBKey<3> DBIndexTreeKindKey(uint8_t kind) {
  HBKey<3> key;
  key.Append(&kind, 1);
  return key;
}

void DBIndexTreeWriteCounts(uint8_t* out, int64_t entries, int64_t distinct) {
  for (int i = 0; i < 8; ++i) {
    out[i] = uint8_t(uint64_t(entries) >> (56 - 8 * i));
    out[8 + i] = uint8_t(uint64_t(distinct) >> (56 - 8 * i));
  }
}

int64_t DBIndexTreeReadInt64(const uint8_t* in) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | in[i];
  return int64_t(v);
}

std::string DBIndexTreeKeyString(const HBAbstractKey& key) {
  return std::string(reinterpret_cast<const char*>(key.GetBytes()), key.GetSize());
}

}  // namespace

// ---- key bins ----

void DBIndexTree::KeyBin::Reset(uint8_t flavor) {
  mKeys.clear();
  mSettled = true;
  mNext = 0;
  mFlavor = flavor;
}

void DBIndexTree::KeyBin::AddKey(const HBAbstractKey& key) {
  if (!mKeys.empty() && mKeys.back() == DBIndexTreeKeyString(key)) return;
  mKeys.push_back(DBIndexTreeKeyString(key));
  mSettled = mKeys.size() == 1;
}

void DBIndexTree::KeyBin::Settle() {
  if (mSettled) return;
  // Byte order of the whole key, length byte included, sorts keys of one
  // sub-key in key order: the order does not matter, only the repeats.
  std::sort(mKeys.begin(), mKeys.end());
  mKeys.erase(std::unique(mKeys.begin(), mKeys.end()), mKeys.end());
  mSettled = true;
}

bool DBIndexTree::KeyBin::SetToFirstKey(HBAbstractKey& key) {
  Settle();
  mNext = 0;
  return NextKey(key);
}

bool DBIndexTree::KeyBin::NextKey(HBAbstractKey& key) {
  if (mNext >= mKeys.size()) return false;
  const std::string& bytes = mKeys[mNext++];
  key = HBAbstractKey::FromBytes(reinterpret_cast<const uint8_t*>(bytes.data()));
  return true;
}

void DBIndexTree::KeyBin::DropCommon(KeyBin& other) {
  Settle();
  other.Settle();
  std::vector<std::string> mine;
  std::vector<std::string> theirs;
  std::set_difference(mKeys.begin(), mKeys.end(), other.mKeys.begin(), other.mKeys.end(),
                      std::back_inserter(mine));
  std::set_difference(other.mKeys.begin(), other.mKeys.end(), mKeys.begin(), mKeys.end(),
                      std::back_inserter(theirs));
  mKeys.swap(mine);
  other.mKeys.swap(theirs);
  mNext = 0;
  other.mNext = 0;
}

size_t DBIndexTree::KeyBin::GetCount() {
  Settle();
  return mKeys.size();
}

bool DBIndexTree::KeyBinCache::GetNextKeyInList(uint32_t i, HBAbstractKey& key) {
  Settle();
  if (i >= mKeys.size()) return false;
  key = HBAbstractKey::FromBytes(reinterpret_cast<const uint8_t*>(mKeys[i].data()));
  return true;
}

void DBIndexTree::KeyBinsFast::Reset() {
  for (uint8_t k = 0; k < kKinds; ++k) mBins[k].Reset(mTree.HasIndexFlavor(k) ? 1 : 0);
}

bool DBIndexTree::KeyBinsFast::IsHasIndexFlavorsSame() const {
  for (uint8_t k = 0; k < kKinds; ++k)
    if (mBins[k].GetFlavor() != (mTree.HasIndexFlavor(k) ? 1 : 0)) return false;
  return true;
}

void DBIndexTree::KeyBins::Reset() {
  for (uint8_t k = 0; k < kKinds; ++k) mBins[k].Reset(mTree.HasIndexFlavor(k) ? 1 : 0);
}

bool DBIndexTree::KeyBins::IsHasIndexFlavorsSame() const {
  for (uint8_t k = 0; k < kKinds; ++k)
    if (mBins[k].GetFlavor() != (mTree.HasIndexFlavor(k) ? 1 : 0)) return false;
  return true;
}

// ---- construction ----

DBIndexTree::DBIndexTree(const HBPosition& position, DBRowSet& rowSet,
                         const HBAbstractKey& fieldKey)
    : DBMetaTree(position, KNull, rowSet),
      mField(rowSet.GetTableProxy() ? rowSet.GetTableProxy()->GetFieldCatalog() : nullptr,
             fieldKey),
      mFieldKey(fieldKey) {
  // A fresh index root has no entries yet: the tree is empty until built.
  {
    HBPosition probe(mRoot);
    probe.GetBegin();
    HBKey<255> first;
    if (probe.GetNext(first) == HBPosition::kNoEntry) mEmpty.store(true);
  }
  std::string key;
  HBFile* file = mRoot.GetFilePtr();
  key.append(reinterpret_cast<const char*>(&file), sizeof file);
  key += DBIndexTreeKeyString(rowSet.GetTableKey());
  key += DBIndexTreeKeyString(fieldKey);
  if (!mAccessOverride && rowSet.GetFileUser()) {
    const uint32_t id = rowSet.GetFileUser()->GetFileID();
    key.append(reinterpret_cast<const char*>(&id), sizeof id);
  }
  mDataKey = key;
  bool created = false;
  const uint32_t options = mField.GetOptions();
  {
    // The shared data is filled before any other tree can find it: a tree
    // that found it half made would see no index kinds, skip the index
    // when its records are committed, and let a unique value in twice.
    MutexHolder<Mutex> hold(sDBIndexTreeMapMutex);
    DBIndexData*& data = DBIndexTreeDataMap()[key];
    if (!data) {
      data = new DBIndexData();
      created = true;
    }
    ++data->mRefCount;
    mData = data;
    if (created) {
      MutexHolder<Mutex> holdData(mData->mMutex);
      for (uint8_t k = 0; k < kKinds; ++k) {
        if (IsEmpty()) continue;
        uint8_t bytes[16] = {};
        uint32_t size = 0;
        if (mRoot.Get(DBIndexTreeKindKey(uint8_t(0x10 + k)), bytes, size, 16) ==
                HBPosition::kDataEntry &&
            size == 16) {
          mData->mFlavors[k].store(1);
          mData->mEntryCounts[k] = DBIndexTreeReadInt64(bytes);
          mData->mDistinctCounts[k] = DBIndexTreeReadInt64(bytes + 8);
        } else if (options & kFlavorOption[k]) {
          mData->mFlavors[k].store(1);
          mData->mDirty = true;
        }
      }
    }
  }
  mCachedPath = &mData->mCachedPath;
  mCachedList = &mData->mBinList;
  mBinMutex = &mData->mBinMutex;
  mIterator = &mData->mIterator;
  if (created) FlushCounts(false);
}

DBIndexTree::~DBIndexTree() {
  DeleteRootNodeIfEmpty();
  MutexHolder<Mutex> hold(sDBIndexTreeMapMutex);
  if (--mData->mRefCount == 0) {
    DBIndexTreeDataMap().erase(mDataKey);
    delete mData;
  }
}

// ---- kinds and counts ----

bool DBIndexTree::SetIndexFlavor(uint8_t kind, bool on) {
  MutexHolder<Mutex> hold(mData->mMutex);
  const bool was = mData->mFlavors[kind & 3].exchange(on ? 1 : 0) != 0;
  mData->mDirty = true;
  mEmpty.store(false);
  return was;
}

bool DBIndexTree::HasIndexFlavor(uint8_t kind) const {
  return mData->mFlavors[kind & 3].load() != 0;
}

void DBIndexTree::GetCounts(uint8_t kind, int64_t& entries, int64_t& distinct) const {
  MutexHolder<Mutex> hold(mData->mMutex);
  entries = 0;
  distinct = 0;
  if (!HasIndexFlavor(kind)) return;
  entries = mData->mEntryCounts[kind & 3];
  distinct = mData->mDistinctCounts[kind & 3];
}

void DBIndexTree::FlushCounts(bool force) {
  MutexHolder<Mutex> hold(mData->mMutex);
  if (!force && !mData->mDirty) return;
  for (uint8_t k = 0; k < kKinds; ++k) {
    if (!HasIndexFlavor(k)) continue;
    uint8_t bytes[16];
    DBIndexTreeWriteCounts(bytes, mData->mEntryCounts[k], mData->mDistinctCounts[k]);
    mRoot.Put(DBIndexTreeKindKey(uint8_t(0x10 + k)), bytes, 16);
  }
  mData->mDirty = false;
}

// ---- record-key pairs ----

bool DBIndexTree::SetIndexCachedRidListWithCreate(const HBAbstractKey& key, uint8_t kind) {
  DBRow row(KUnknown);
  row.mPath.SetBinPath(DBIndexTreeKindKey(kind), key);
  const bool created = SetCachedRidListWithCreate(row);
  SetCachedRidList(row);
  return created;
}

void DBIndexTree::AddToIndex(const HBAbstractKey& key, uint8_t kind, const HBAbstractKey& rid) {
  GrabBinMutex();
  const bool created = SetIndexCachedRidListWithCreate(key, kind);
  const bool added = !mCachedList->IsSet(rid);
  if (added) mCachedList->Add(rid);
  if (key < KEnd && added) {
    MutexHolder<Mutex> hold(mData->mMutex);
    ++mData->mEntryCounts[kind & 3];
    if (created) ++mData->mDistinctCounts[kind & 3];
    mData->mDirty = true;
  }
  if (!IsBulkOperation()) mCachedList->Flush(false);
  ReleaseBinMutex();
}

void DBIndexTree::DeleteFromIndex(const HBAbstractKey& key, uint8_t kind,
                                  const HBAbstractKey& rid) {
  GrabBinMutex();
  DBRow row(KUnknown);
  row.mPath.SetBinPath(DBIndexTreeKindKey(kind), key);
  if (SetCachedRidList(row)) {
    const bool removed = mCachedList->Remove(rid);
    const bool empty = mCachedList->IsClear();
    if (removed && key < KEnd) {
      MutexHolder<Mutex> hold(mData->mMutex);
      --mData->mEntryCounts[kind & 3];
      if (empty) --mData->mDistinctCounts[kind & 3];
      mData->mDirty = true;
    }
    if (empty) {
      DropCachedList();
      HBPosition node;
      if (node.GetAnchor(mRoot, DBIndexTreeKindKey(kind))) node.Delete(key);
    } else if (!IsBulkOperation()) {
      mCachedList->Flush(false);
    }
  }
  ReleaseBinMutex();
}

void DBIndexTree::Operate(const HBAbstractKey& rid, bool add, KeyBinsBase& bins) {
  for (uint8_t k = 0; k < kKinds; ++k) {
    if (!HasIndexFlavor(k)) continue;
    HBKey<255> key;
    for (bool more = bins[k].SetToFirstKey(key); more; more = bins[k].NextKey(key)) {
      if (add)
        AddToIndex(key, k, rid);
      else
        DeleteFromIndex(key, k, rid);
    }
  }
}

// ---- parsing a record ----

void DBIndexTree::Parse(HBPosition& record, KeyBinsBase& bins) const {
  const uint8_t type = mField.GetDataType();
  const International& intl =
      type == DBField::kText
          ? Locale::FixedInternationals(Locale::Type(mField.GetIndexLanguage()))
          : [&]() -> const International& {
              const Locale locale = DBFileUser::GetLocale(mRowSet.GetFileUser());
              if (const International* own = locale.GetInternational()) return *own;
              return Locale::FixedInternationals(Locale::Type(mField.GetIndexLanguage()));
            }();
  const bool value = HasIndexFlavor(kValueIndex);
  const bool word = HasIndexFlavor(kWordIndex);
  const bool relaxedValue = HasIndexFlavor(kRelaxedValueIndex);
  const bool relaxedWord = HasIndexFlavor(kRelaxedWordIndex);
  bool sawValue = false;

  HBKey<255> entry(mFieldKey);
  uint32_t kind = record.Get(entry);
  if (kind == HBPosition::kNoEntry) kind = record.GetNext(entry);
  HBKey<255> key;
  while (kind != HBPosition::kNoEntry) {
    HBKey<255> prefix;
    HBAbstractKey::TruncateSerialKey(entry, prefix);
    if (prefix != mFieldKey) break;
    DBData data;
    data.Load(mRowSet.GetFileUser(), record, entry, DBDataType(type), 0, mRowSet.GetTableKey());
    const Text& text = data.GetAsText();
    if (text.GetLength() != 0) {
      TextIterator values(text, intl);
      while (values.GetNextValue()) {
        if (std::as_const(values).GetStart() >= std::as_const(values).GetEnd()) continue;
        if (value) {
          if (!MakeSortIndexKey(key, values, type, intl, kValueKey, false, false))
            bins[kValueIndex].AddKey(type == DBField::kTimeStamp ? KInvalidEntry : KTooLongEntry);
          bins[kValueIndex].AddKey(key);
          sawValue = true;
        }
        if (word) {
          TextIterator words(values);
          while (words.GetNextWord()) {
            if (!MakeSortIndexKey(key, words, type, intl, kWordKey, false, false))
              bins[kWordIndex].AddKey(KTooLongEntry);
            bins[kWordIndex].AddKey(key);
          }
        }
        if (relaxedValue || relaxedWord) {
          TextBuffer relaxed;
          values.GetValue(relaxed);
          relaxed.RelaxText(intl);
          // A value holds no line break: the relaxed copy is one value.
          TextIterator whole(relaxed, intl);
          if (whole.GetNextValue()) {
            if (relaxedValue) {
              if (!MakeSortIndexKey(key, whole, type, intl, kValueKey, false, false))
                bins[kRelaxedValueIndex].AddKey(KTooLongEntry);
              bins[kRelaxedValueIndex].AddKey(key);
            }
            while (relaxedWord && whole.GetNextWord()) {
              if (!MakeSortIndexKey(key, whole, type, intl, kWordKey, false, false))
                bins[kRelaxedWordIndex].AddKey(KTooLongEntry);
              bins[kRelaxedWordIndex].AddKey(key);
            }
          }
        }
      }
    }
    kind = record.GetNext(entry);
  }
  if (value && !sawValue) bins[kValueIndex].AddKey(KNullEntry);
}

// ---- records under the index lock ----

Error DBIndexTree::TakeLock(DBLock& lock) {
  DBLockMgr* locks = lock.mUser.GetLockMgr();
  if (!locks) return Error(0);
  return locks->Lock(lock.mType, lock.mUser, lock.mPath, kDBLockWaitForever, nullptr);
}

void DBIndexTree::GiveLock(DBLock& lock) {
  if (DBLockMgr* locks = lock.mUser.GetLockMgr())
    locks->Unlock(lock.mUser, lock.mPath, lock.mType, 0, DBMesgAddr::sNoAddress);
}

Error DBIndexTree::IndexAddOrRemove(HBPosition& record, const HBAbstractKey& rid, DBLock& lock,
                                    bool add) {
  KeyBins bins(*this);
  for (;;) {
    Parse(record, bins);
    // A lock that was refused leaves every bin as it was.
    const Error error = TakeLock(lock);
    if (error.code != 0) return error;
    if (!bins.IsHasIndexFlavorsSame()) {
      GiveLock(lock);
      bins.Reset();
      continue;
    }
    mEmpty.store(false);
    Operate(rid, add, bins);
    FlushCounts(false);
    GiveLock(lock);
    return Error(0);
  }
}

Error DBIndexTree::IndexUpdate(HBPosition& oldRecord, HBPosition& newRecord,
                               const HBAbstractKey& rid, DBLock& lock) {
  KeyBins before(*this);
  KeyBins after(*this);
  for (;;) {
    Parse(oldRecord, before);
    Parse(newRecord, after);
    for (uint8_t k = 0; k < kKinds; ++k) before[k].DropCommon(after[k]);
    const Error error = TakeLock(lock);
    if (error.code != 0) return error;
    if (!before.IsHasIndexFlavorsSame() || !after.IsHasIndexFlavorsSame()) {
      GiveLock(lock);
      before.Reset();
      after.Reset();
      continue;
    }
    Operate(rid, false, before);
    Operate(rid, true, after);
    FlushCounts(false);
    GiveLock(lock);
    return Error(0);
  }
}

bool DBIndexTree::RecordPosition(const HBAbstractKey& rid, HBPosition& out) {
  HBFile* file = mRoot.GetFilePtr();
  if (!file) return false;
  HBPosition root(file);
  HBKey<255> path(mRowSet.GetTableKey());
  path.Append(KItems);
  path.Append(rid);
  return out.GetAnchor(root, path);
}

// ---- the tree kind ----

void DBIndexTree::InternalBinOne(const DBRow& row, HBAbstractKey& node) {
  node = DBIndexTreeKindKey(row.mIndexKind);
}

int64_t DBIndexTree::InternalRowCount(const DBRow& row) {
  int64_t entries = 0;
  int64_t distinct = 0;
  GetCounts(row.mIndexKind, entries, distinct);
  return entries;
}

void DBIndexTree::InternalAdd(DBCursor*, DBRow& row) {
  HBPosition record;
  if (RecordPosition(row.mRid, record)) {
    KeyBins bins(*this);
    do {
      bins.Reset();
      Parse(record, bins);
    } while (!bins.IsHasIndexFlavorsSame());
    mEmpty.store(false);
    Operate(row.mRid, true, bins);
  }
  row.SetOffset(0);
  row.mPath.Clear();
}

void DBIndexTree::InternalPostAdd(bool all, const Path&, DBCursor*) { FlushCounts(all); }

bool DBIndexTree::InternalDelete(DBRow& row) {
  HBPosition record;
  bool found = RecordPosition(row.mRid, record);
  if (found) {
    KeyBins bins(*this);
    Parse(record, bins);
    Operate(row.mRid, false, bins);
  }
  FlushCounts(false);
  return found;
}

bool DBIndexTree::InternalFind(DBRow& row) {
  const uint8_t kind = row.mIndexKind & 3;
  HBPosition record;
  if (!RecordPosition(row.mRid, record)) return false;
  if (HasIndexFlavor(kind)) {
    KeyBins bins(*this);
    Parse(record, bins);
    HBKey<255> key;
    for (bool more = bins[kind].SetToFirstKey(key); more; more = bins[kind].NextKey(key)) {
      BinLock lock(*this);
      DBRow at(row.mRid);
      at.mPath.SetBinPath(DBIndexTreeKindKey(kind), key);
      if (SetCachedRidList(at) && mCachedList->IsSet(row.mRid)) {
        row.mPath = at.mPath;
        return true;
      }
    }
  }
  // Not under any of its keys (a cut key, a changed value): walk the kind.
  DBRow walker(KBegin);
  walker.mIndexKind = kind;
  Task task(133, 1, 0, InternalRowCount(walker), Task::DefaultHandler());
  task.Begin();
  int64_t steps = 0;
  while (GetRowKeyRelative(1, walker)) {
    ++steps;
    if (walker.mRid == row.mRid) {
      row.SetOffset(walker.GetOffset());
      row.mPath = walker.mPath;
      task.End();
      return true;
    }
    if ((steps & 0x3FF) == 0 && !task.Continue(steps)) break;
  }
  task.End();
  return false;
}

void DBIndexTree::InternalClear() {
  mRoot.DeleteBelow();
  MutexHolder<Mutex> hold(mData->mMutex);
  for (uint8_t k = 0; k < kKinds; ++k) {
    mData->mFlavors[k].store(0);
    mData->mEntryCounts[k] = 0;
    mData->mDistinctCounts[k] = 0;
  }
  mData->mDirty = false;
}

// ---- entries ----

bool DBIndexTree::GetIndexPosition(HBPosition& position, const DBFileUser& user,
                                   const HBAbstractKey& table, const HBAbstractKey& field,
                                   uint8_t kind) {
  HBFile* file = user.GetDBFile();
  if (!file) {
    position.Invalidate();
    return false;
  }
  HBPosition root(file);
  HBKey<255> path(table);
  path.Append(KIndex);
  path.Append(field);
  path.Append(DBIndexTreeKindKey(kind));
  if (position.GetAnchor(root, path)) return true;
  position.Invalidate();
  return false;
}

const DBAbstractRidList& DBIndexTree::GetEntryRidList(DBRow& row) {
  const bool found = row.mPath.IsSet() || InternalFind(row);
  GrabBinMutex();
  if (found && SetCachedRidList(row)) return *mCachedList;
  return NoRidList;
}

void DBIndexTree::ReleaseEntryRidList() { ReleaseBinMutex(); }

Error DBIndexTree::GetRowKeyByEntryKey(const HBAbstractKey& key, bool forward, DBRow& row) {
  const int16_t level = row.mStepLevel;
  const int16_t climb = row.mClimbLimit;
  row.mStepLevel = 0;
  row.mClimbLimit = -1;
  row.mRid = forward ? KBegin : KEnd;
  row.SetOffset(0);
  row.mPath.Clear();
  const HBKey<3> node = DBIndexTreeKindKey(row.mIndexKind);
  Error result(101);
  HBPosition kindNode;
  if (kindNode.GetAnchor(mRoot, node)) {
    HBKey<255> at(key);
    uint32_t found = kindNode.Get(at);
    if (found == HBPosition::kHierarchyEntry) {
      result = Error(0);
    } else {
      // The nearest bin in the direction of travel.
      do {
        found = forward ? kindNode.GetNext(at) : kindNode.GetPrev(at);
      } while (found == HBPosition::kDataEntry);
      if (found == HBPosition::kHierarchyEntry && forward && at > KEnd) found = 0;
    }
    if (found == HBPosition::kHierarchyEntry) {
      row.mPath.SetBinPath(node, at);
      if (forward)
        StepForward(row, 1);
      else
        StepBack(row, 1);
    }
  }
  row.mStepLevel = level;
  row.mClimbLimit = climb;
  return result;
}

void DBIndexTree::DeleteRootNodeIfEmpty() {
  HBPosition probe(mRoot);
  if (!probe.IsValid(true)) return;
  probe.GetBegin();
  HBKey<255> first;
  if (probe.GetNext(first) != HBPosition::kNoEntry) return;
  HBKey<255> path;
  mRoot.GetAnchorPath(path);
  const uint32_t depth = path.SubKeyCount();
  HBFile* file = mRoot.GetFilePtr();
  if (depth == 0 || !file) return;
  HBKey<255> parentPath;
  path.Extract(parentPath, int32_t(depth - 1));
  HBKey<255> last;
  path.ExtractLast(last);
  HBPosition root(file);
  HBPosition parent;
  if (depth == 1) {
    parent = root;
  } else if (!parent.GetAnchor(root, parentPath)) {
    return;
  }
  mNodePosition.Disassociate();
  mRoot.Disassociate();
  parent.Delete(last);
}

// ---- statistics ----

Error DBIndexTree::RecomputeStatistics() {
  int64_t entries = 0;
  int64_t distinct = 0;
  GetCounts(kValueIndex, entries, distinct);
  Task task(132, 1, 0, distinct, Task::DefaultHandler());
  const unistring name = mField.GetName();
  task.Begin(&name);
  // The catalog writes through the file user; the tree only holds it as
  // const.
  DBFileUser* user = const_cast<DBFileUser*>(mRowSet.GetFileUser());
  RefCountedObjPtr<DBHistogramCatalog> catalog(
      new DBHistogramCatalog(user, mRowSet.GetTableKey()));
  DBHistogram histogram(catalog.Get(), mFieldKey);
  Error result(0);
  if (!histogram.Exists()) {
    result = histogram.Create(static_cast<const HBAbstractKey&>(mFieldKey));
  } else {
    result = histogram.Open(false);
  }
  if (result.code != 0) {
    task.End();
    return result;
  }
  if (!HasIndexFlavor(kValueIndex) || entries <= 0) {
    histogram.Abort();
    result = histogram.Exists() ? histogram.Delete(nullptr) : Error(0);
    task.End();
    return result;
  }
  if (!histogram.BeginBuild(entries, 0, 0)) {
    histogram.Abort();
    task.End();
    return Error(-1);
  }
  HBPosition node;
  HBKey<255> last;
  if (node.GetAnchor(mRoot, DBIndexTreeKindKey(kValueIndex))) {
    BinLock lock(*this);
    node.GetBegin();
    HBKey<255> key;
    int64_t done = 0;
    while (node.GetNext(key) != HBPosition::kNoEntry) {
      // Only the counted keys: the reserved bins above KEnd are not.
      if (!(key < KEnd)) break;
      if (node.Get(key) == HBPosition::kHierarchyEntry) {
        DBRidList bin(node, key, false);
        const int64_t ids = bin.GetCount();
        bin.Disassociate();
        if (ids > 0) {
          histogram.NextBuild(key, ids);
          last = key;
        }
      }
      if (!task.Continue(++done)) {
        result = Error(1);
        break;
      }
    }
  }
  histogram.EndBuild(last);
  if (result.code == 0) {
    result = histogram.Commit(true, nullptr);
    if (result.code != 0) {
      histogram.Abort();
      (void)histogram.Delete(nullptr);
    }
  } else {
    histogram.Abort();
  }
  task.End();
  return result;
}

// ---- building ----

Error DBIndexTree::BuildKind(uint8_t kind, int32_t taskType) {
  DBAbstractRidList* ids = mRowSet.GetRowIdList();
  const int64_t total = ids ? ids->GetCount() : 0;
  Task task(taskType, 1, 0, total, Task::DefaultHandler());
  task.Begin();
  mEmpty.store(false);
  Error result(0);
  if (ids) {
    DBRidListIter iter(ids);
    iter.Invalidate();
    HBSerialKey<9> rid;
    int64_t done = 0;
    while (iter.NextRid(rid)) {
      DBRow row(rid);
      row.mIndexKind = kind;
      InternalAdd(nullptr, row);
      if (!task.Continue(++done)) {
        result = Error(1);
        break;
      }
    }
  }
  FlushCounts(true);
  task.End();
  return result;
}

void DBIndexTree::ClearKind(uint8_t kind) {
  BinLock lock(*this);
  DropCachedList();
  mNodePosition.Disassociate();
  mNodeKey = KNull;
  mRoot.Delete(DBIndexTreeKindKey(kind));
  mRoot.Delete(DBIndexTreeKindKey(uint8_t(0x10 + kind)));
  MutexHolder<Mutex> hold(mData->mMutex);
  mData->mFlavors[kind & 3].store(0);
  mData->mEntryCounts[kind & 3] = 0;
  mData->mDistinctCounts[kind & 3] = 0;
}

void DBIndexTree::StartParallelBuild(DBIndexDispatchQueueGroup* group, const HBPosition& records,
                                     std::function<void()> done) {
  mGroup = group;
  mRecords = records;
  mBuildDone = std::move(done);
  mEmpty.store(false);
}

void DBIndexTree::FinishParallelBuild() {
  std::function<void()> done;
  done.swap(mBuildDone);
  mGroup = nullptr;
  if (done) done();
}

void DBIndexTree::dispatchCallBack() {
  if (!mGroup) return;
  constexpr size_t kParcelRecords = 512;
  auto* parcel = new IndexKeyParcel(this);
  size_t records = 0;
  HBPosition from(mRecords);
  if (from.IsValid(true)) {
    from.GetBegin();
    HBKey<255> rid;
    while (from.GetNext(rid) != HBPosition::kNoEntry) {
      HBPosition record;
      if (rid.IsValidSerialKey() && record.GetAnchor(from, rid)) {
        InternalIndexAdd(record, rid, *parcel);
        if (++records == kParcelRecords) {
          mGroup->SumbitSerialTask(parcel);
          parcel = new IndexKeyParcel(this);
          records = 0;
        }
      }
      from.Get(rid);
    }
  }
  // The last parcel goes even when empty: it flushes the counts and ends
  // the build.
  parcel->mLast = 1;
  mGroup->SumbitSerialTask(parcel);
}

void DBIndexTree::InternalIndexAdd(HBPosition& record, const HBAbstractKey& rid,
                                   IndexKeyParcel& parcel) {
  KeyBinsFast bins(*this);
  Parse(record, bins);
  mEmpty.store(false);
  AddIndexInParcel(rid, bins, parcel);
}

void DBIndexTree::AddIndexInParcel(const HBAbstractKey& rid, KeyBinsFast& bins,
                                   IndexKeyParcel& parcel) {
  for (uint8_t k = 0; k < kKinds; ++k) {
    if (!HasIndexFlavor(k)) continue;
    HBKey<255> key;
    for (uint32_t i = 0; bins[k].GetNextKeyInList(i, key); ++i) {
      // Index keys fit a slot; a longer key could not have come from
      // MakeSortIndexKey and is not written past the slot.
      if (key.GetBytes()[0] > 221) continue;
      IndexKeyInfo* info = parcel.GrabIndexKeyInfo();
      info->mRid = rid;
      info->mKind = k;
      info->mKey = key;
    }
  }
}

void DBIndexTree::SaveIndexFromParcel(IndexKeyParcel& parcel) {
  // The serial queue is the only writer of the bins during the build; the
  // bin mutex is held for the whole parcel only so that readers of the
  // index never see a bin half written.
  BinLock lock(*this);
  int64_t entries[kKinds] = {};
  int64_t distinct[kKinds] = {};
  for (uint32_t i = 0; i < parcel.GetCount(); ++i) {
    const IndexKeyInfo& info = parcel.GetInfo(i);
    const uint8_t kind = uint8_t(info.mKind & 3);
    const bool created = SetIndexCachedRidListWithCreate(info.mKey, kind);
    if (mCachedList->IsSet(info.mRid)) continue;
    mCachedList->Add(info.mRid);
    if (info.mKey < KEnd) {
      ++entries[kind];
      if (created) ++distinct[kind];
    }
  }
  if (mCachedList) mCachedList->Flush(false);
  MutexHolder<Mutex> hold(mData->mMutex);
  for (uint8_t k = 0; k < kKinds; ++k) {
    if (!entries[k] && !distinct[k]) continue;
    mData->mEntryCounts[k] += entries[k];
    mData->mDistinctCounts[k] += distinct[k];
    mData->mDirty = true;
  }
}

}  // namespace Velmar
