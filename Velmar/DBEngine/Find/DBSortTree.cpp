// The sort tree: records to sort keys, key paths to nodes and bins, and
// the reorder list of records whose keys may have changed.
//
// A record is added by computing its keys for every sort entry and walking
// (creating where missing) one node per level; its id goes into the bin
// of its last key.  A record is found again by the same walk, and when its
// value has changed since it was added (its keys lead elsewhere) by a scan
// of the whole tree.  Re-sorting checks each record of a bin against the
// keys on its path (the bin key, then the back links upward) and re-adds
// the records that no longer match.
#include "Velmar/DBEngine/Find/DBSortTree.h"

#include <cstring>
#include <memory>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBField.h"
#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBTempPosition.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Query/DBRow.h"
#include "Velmar/DBEngine/Query/DBRowSet.h"
#include "Velmar/DBEngine/Query/DBSummary.h"
#include "Velmar/DBEngine/Records/DBCursor.h"
#include "Velmar/DBEngine/Records/DBData.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/DBEngine/Tables/DBValueList.h"
#include "Velmar/Support/Locale/International.h"
#include "Velmar/Support/Text/Text.h"
#include "Velmar/Support/Text/TextIterator.h"
#include "Velmar/Support/Core/Task.h"

namespace Velmar {

namespace {

void DBSortTreePutBE(uint8_t* out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = uint8_t(value >> (8 * (bytes - 1 - i)));
}

uint64_t DBSortTreeGetBE(const uint8_t* in, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | in[i];
  return value;
}

// The link value stored under a level key: a serial node key.  False when
// the entry is missing or not a well-formed serial key.
bool DBSortTreeReadLink(HBPosition& node, const HBAbstractKey& key, HBKey<255>& child) {
  if (node.Get(key, child, 256) != HBPosition::kDataEntry) return false;
  return child.GetLength() <= 10 && child.IsValidSerialKey();
}

}  // namespace

DBSortTree::DBSortTree(const HBPosition& position, const HBAbstractKey& key, DBRowSet& rowSet)
    : DBMetaTree(position, key, rowSet) {
  mCachedPath = &mSortBinPath;
  mCachedList = &mSortBinList;
  mBinMutex = &mSortBinMutex;
  mIterator = &mSortIterator;
  HBPosition& setNode = mRowSet.GetPosition();
  if (!IsEmpty()) {
    uint8_t bytes[8] = {};
    uint32_t size = 0;
    if (mRoot.Get(KBegin, bytes, size, 8) == HBPosition::kDataEntry && size == 8)
      mRowCount = int64_t(DBSortTreeGetBE(bytes, 8));
    for (const DBSortSpec::Entry& entry : mRowSet.GetSortSpec().GetEntries())
      if (entry.HasSummaryField()) mAlternateOrder = true;
    if (setNode.IsValid(true)) {
      auto list = std::make_unique<DBRidList>(true);
      if (list->Initialize(setNode, KDeferred, false)) mReorderList = std::move(list);
    }
  }
  if (setNode.IsValid(true)) {
    uint8_t bytes[4] = {};
    uint32_t size = 0;
    if (setNode.Get(KFlags, bytes, size, 4) == HBPosition::kDataEntry && size == 4)
      mFlags = uint32_t(DBSortTreeGetBE(bytes, 4));
  }
}

DBSortTree::~DBSortTree() {
  mSortBinList.Disassociate();
  if (mReorderList) mReorderList->Disassociate();
}

size_t DBSortTree::LevelCount() const {
  const size_t count = mRowSet.GetSortSpec().GetEntries().size();
  return count == 0 ? 1 : count;
}

// ---- the reorder list ----

bool DBSortTree::HasReorderList() const { return mReorderList && !mReorderList->IsClear(); }

DBRidList& DBSortTree::GetReorderList() {
  if (!mReorderList) {
    mReorderList = std::make_unique<DBRidList>(true);
    mReorderList->Initialize(mRowSet.GetPosition(), KDeferred, true);
    mReorderList->Clear();
  }
  return *mReorderList;
}

void DBSortTree::ClearReorderList() {
  if (mReorderList) mReorderList->Clear();
}

void DBSortTree::FlushReorderState() {
  WriteFlags();
  if (mReorderList) mReorderList->Flush(false);
}

bool DBSortTree::AddToReorderList(const HBAbstractKey& rid) {
  if (!mRowSet.HasRow(rid)) return false;
  GetReorderList().Add(rid);
  return true;
}

bool DBSortTree::AddToReorderList(const DBAbstractRidList& list) {
  bool any = false;
  DBRidListIter iter(&list);
  iter.Invalidate();
  HBSerialKey<9> rid;
  while (iter.NextRid(rid)) {
    if (!mRowSet.HasRow(rid)) continue;
    GetReorderList().Add(rid);
    any = true;
  }
  return any;
}

bool DBSortTree::AdjustOrder(const HBAbstractKey& table, const HBAbstractKey* rid,
                             const DBAbstractRidList* list, const DBFieldSpec* field) {
  if (!rid && !list) {
    if (field) {
      mFlags |= kSummaryStale;
    } else {
      ClearReorderList();
      mFlags |= kResortAll;
    }
    return true;
  }
  if (table == mRowSet.GetTableKey()) return list ? AddToReorderList(*list) : AddToReorderList(*rid);
  // A record of another table changed a field that the sort reads through
  // a relationship: finding its related records needs related sets, which
  // the row set does not offer here; the caller re-sorts the whole set.
  return false;
}

// ---- keys ----

void DBSortTree::CursorDataToKey(DBCursor& cursor, const DBSortSpec::Entry& entry,
                                 HBAbstractKey& key) {
  const bool descending = entry.IsDescending();
  auto invalid = [&]() {
    key = KInvalidEntry;
    if (descending) key.Invert();
  };
  DBTableProxy* proxy = cursor.GetTableProxy();
  if (!proxy) proxy = mRowSet.GetTableProxy();
  if (!proxy) return invalid();
  const DBFieldSpec& spec = entry.GetFieldSpec();
  DBField field(proxy->GetFieldCatalog(), spec.GetFieldKey());
  const uint8_t type = field.GetDataType();
  if (type == DBField::kDataInvalid || type == 6 || field.GetFieldType() == DBField::kSummary)
    return invalid();
  DBData value;
  if (cursor.GetData(value, spec, &field, 0, 0xFFFF).code != 0) return invalid();
  if (!HasValueList(entry)) {
    MakeSortKey(key, value, field, entry.GetLocale(), kSortKey, descending);
    return;
  }
  // A custom order: the value's position in the value list, or after
  // every listed value in text order.
  PrepareValueListPositions();
  HBKey<255> valueKey;
  MakeSortKey(valueKey, value, field, entry.GetLocale(), kValueKey, false);
  HBKey<15> specKey;
  spec.GetFieldSpecKey(specKey);
  HBKey<255> path(specKey);
  path.Append(valueKey);
  HBKey<255> position;
  bool listed = false;
  {
    MutexHolder<Mutex> hold(mScratchMutex);
    listed = mScratch && mScratch->Get(path, position, 256) == HBPosition::kDataEntry &&
             position.IsValidSerialKey();
  }
  if (listed) {
    key = position;
  } else {
    HBKey<255> sortKey;
    MakeSortKey(sortKey, value, field, entry.GetLocale(), kSortKey, false);
    // The data of the key's single sub-key, cut to the sort key maximum.
    const uint8_t* data = sortKey.GetBytes() + 2;
    uint32_t size = sortKey.GetLength() > 0 ? uint32_t(sortKey.GetBytes()[1]) : 0;
    if (size > kMaxSortKeyBytes) size = kMaxSortKeyBytes;
    uint8_t bytes[kMaxSortKeyBytes + 1];
    bytes[0] = 0xFD;
    std::memcpy(bytes + 1, data, size);
    key.Clear();
    key.Append(bytes, size + 1);
  }
  if (descending) key.Invert();
}

bool DBSortTree::HasValueList(const DBSortSpec::Entry& entry) {
  const HBAbstractKey& list = entry.GetValueList();
  return !list.IsEmpty() && list != KUnknown;
}

void DBSortTree::PrepareValueListPositions() {
  MutexHolder<Mutex> hold(mScratchMutex);
  if (mScratchReady || !mScratch) return;
  mScratchReady = true;
  DBFileUser* user = const_cast<DBFileUser*>(mRowSet.GetFileUser());
  DBTableProxy* proxy = mRowSet.GetTableProxy();
  if (!user || !proxy) return;
  for (const DBSortSpec::Entry& entry : mRowSet.GetSortSpec().GetEntries()) {
    if (!HasValueList(entry)) continue;
    DBValueList list(user, entry.GetValueList());
    Text custom;
    // Only the custom values of a list are read here: the values of a
    // list drawn from a field need the list's own iterator.
    if (!list.IsCustomList() || !list.GetCustomListData(custom)) continue;
    const DBFieldSpec& spec = entry.GetFieldSpec();
    DBField field(proxy->GetFieldCatalog(), spec.GetFieldKey());
    HBKey<15> specKey;
    spec.GetFieldSpecKey(specKey);
    Locale::Type language = entry.GetLocale();
    if (language == 0) language = Locale::Type(field.GetIndexLanguage());
    TextIterator values(custom, Locale::FixedInternationals(language));
    uint64_t serial = 0;
    while (values.GetNextValue()) {
      Text one;
      values.GetValue(one);
      DBData value;
      if (value.SetAsText(one, user, DBDataType(field.GetDataType())).code != 0) continue;
      HBKey<255> valueKey;
      MakeSortKey(valueKey, value, field, entry.GetLocale(), kValueKey, false);
      HBKey<255> path(specKey);
      path.Append(valueKey);
      // A value listed twice keeps its later position.
      mScratch->Put(path, HBSerialKey<9>(++serial));
    }
  }
}

void DBSortTree::RecordKeys(DBCursor* cursor, std::vector<HBKey<255>>& keys) {
  const auto& entries = mRowSet.GetSortSpec().GetEntries();
  keys.assign(LevelCount(), HBKey<255>(KInvalidEntry));
  for (size_t i = 0; i < entries.size(); ++i) {
    if (cursor)
      CursorDataToKey(*cursor, entries[i], keys[i]);
    else if (entries[i].IsDescending())
      keys[i].Invert();
  }
}

// ---- the tree kind ----

void DBSortTree::InternalBinOne(const DBRow&, HBAbstractKey& node) { node = HBSerialKey<9>(1); }

uint64_t DBSortTree::HighestSerial() {
  HBPosition root(mRoot);
  root.GetEnd();
  HBKey<255> key;
  while (root.GetPrev(key) != HBPosition::kNoEntry) {
    if (key.IsValidSerialKey() && key.SubKeyCount() == 1) return key.GetSerialKeyValue();
    root.Get(key);
  }
  return 1;
}

void DBSortTree::WriteRowCount() {
  uint8_t bytes[8];
  DBSortTreePutBE(bytes, uint64_t(mRowCount), 8);
  mRoot.Put(KBegin, bytes, 8);
}

void DBSortTree::WriteFlags() {
  HBPosition& setNode = mRowSet.GetPosition();
  if (!setNode.IsValid(true)) return;
  uint8_t bytes[4];
  DBSortTreePutBE(bytes, mFlags, 4);
  setNode.Put(KFlags, bytes, 4);
}

void DBSortTree::InternalAdd(DBCursor* cursor, DBRow& row) {
  std::vector<HBKey<255>> keys;
  RecordKeys(cursor, keys);
  const size_t levels = keys.size();
  BinLock lock(*this);
  HBKey<255> binPath{HBSerialKey<9>(1)};
  if (levels > 1) {
    if (!mFirstNode.IsValid(true)) mFirstNode.SetAnchor(mRoot, binPath);
    HBPosition node(mFirstNode);
    uint64_t highest = 0;
    for (size_t level = 0; level + 1 < levels; ++level) {
      HBKey<255> child;
      if (DBSortTreeReadLink(node, keys[level], child)) {
        binPath = child;
        node.SetAnchor(mRoot, child);
        continue;
      }
      if (highest == 0) highest = HighestSerial();
      const HBSerialKey<9> fresh(++highest);
      node.Put(keys[level], fresh);
      HBKey<255> back(binPath);
      back.Append(keys[level]);
      node.SetAnchor(mRoot, fresh);
      node.Put(KEnd, back);
      binPath = fresh;
    }
  }
  row.SetOffset(0);
  row.mPath.SetBinPath(binPath, keys.back());
  SetCachedRidListWithCreate(row);
  SetCachedRidList(row);
  if (!mCachedList->IsSet(row.mRid)) {
    mCachedList->Add(row.mRid);
    ++mRowCount;
  }
  if (!IsBulkOperation()) mCachedList->Flush(false);
  mEmpty.store(false);
}

void DBSortTree::InternalPostAdd(bool all, const Path&, DBCursor*) {
  WriteRowCount();
  if (all) {
    mFlags &= ~kResortAll;
    return;
  }
  mFlags |= kSummaryStale;
  DBSummary::FlushSubSummaries(mRowSet);
  if ((mRowSet.GetSortSpec().GetFlags() & DBSortSpec::kDontMaintainOrder) &&
      mRowSet.GetRowOrder() == DBRowSet::kSorted)
    mRowSet.SetRowOrder(DBRowSet::kPartlySorted);
}

bool DBSortTree::FindByKeys(DBRow& row) {
  std::unique_ptr<DBCursor> cursor(mRowSet.MakeCursor());
  if (!cursor || !cursor->Set(row.mRid)) return false;
  std::vector<HBKey<255>> keys;
  RecordKeys(cursor.get(), keys);
  BinLock lock(*this);
  HBKey<255> binPath{HBSerialKey<9>(1)};
  HBPosition node;
  if (keys.size() > 1 && !node.GetAnchor(mRoot, binPath)) return false;
  for (size_t level = 0; level + 1 < keys.size(); ++level) {
    HBKey<255> child;
    if (!DBSortTreeReadLink(node, keys[level], child) || !node.GetAnchor(mRoot, child))
      return false;
    binPath = child;
  }
  DBRow at(row.mRid);
  at.mPath.SetBinPath(binPath, keys.back());
  if (!SetCachedRidList(at) || !mCachedList->IsSet(row.mRid)) return false;
  row.mPath = at.mPath;
  return true;
}

bool DBSortTree::FindByScan(DBRow& row) {
  DBRow walker(KBegin);
  Task task(133, 1, 0, mRowCount, Task::DefaultHandler());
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
  row.SetOffset(0);
  row.mPath.Clear();
  return false;
}

bool DBSortTree::InternalFind(DBRow& row) { return FindByKeys(row) || FindByScan(row); }

bool DBSortTree::InternalDelete(DBRow& row) {
  if (!PathMatch(row) && !InternalFind(row)) {
    row.SetOffset(0);
    row.mPath.Clear();
    return false;
  }
  {
    BinLock lock(*this);
    if (!SetCachedRidList(row) || !mCachedList->Remove(row.mRid)) return false;
    --mRowCount;
    WriteRowCount();
    if (!IsBulkOperation()) mCachedList->Flush(false);
  }
  if (!IsBulkOperation()) {
    DBSummary::FlushSubSummaries(mRowSet);
    mFlags |= kSummaryStale;
  }
  return true;
}

void DBSortTree::InternalClear() {
  mRoot.DeleteBelow();
  mFirstNode.Disassociate();
  mFlags &= ~(kResortAll | kSummaryStale);
}

void DBSortTree::InternalForceLastBinList(DBRow& row) {
  if (LastRidList(row)) return;
  const size_t levels = LevelCount();
  HBKey<255> binPath{HBSerialKey<9>(1)};
  HBPosition node;
  node.SetAnchor(mRoot, binPath);
  for (size_t level = 1; level < levels; ++level) {
    const HBSerialKey<9> next(level + 1);
    node.Put(KInvalidEntry, next);
    HBKey<255> back(binPath);
    back.Append(KInvalidEntry);
    node.SetAnchor(mRoot, next);
    node.Put(KEnd, back);
    binPath = next;
  }
  row.mPath.SetBinPath(binPath, KInvalidEntry);
  SetCachedRidListWithCreate(row);
}

// ---- re-sorting ----

bool DBSortTree::InternalResortBin(DBAbstractRidList& pending, DBAbstractRidList& bin,
                                   const HBAbstractKey& binKey, DBRow& row, DBCursor* cursor) {
  if (!row.mPath.IsSet() || !cursor) return false;
  HBKey<255> node;
  row.mPath.GetKey().Extract(node, int32_t(row.mPath.GetKey().SubKeyCount() - 1));
  // The keys on the bin's path, last level first.
  std::vector<HBKey<255>> path{HBKey<255>(binKey)};
  for (HBKey<255> at(node), back; ReadBackLink(at, back);) {
    HBKey<255> key;
    back.ExtractLast(key);
    path.push_back(key);
    back.Extract(at, int32_t(back.SubKeyCount() - 1));
  }
  bool moved = false;
  std::vector<HBSerialKey<9>> ids;
  {
    DBRidListIter iter(&bin);
    iter.Invalidate();
    HBSerialKey<9> rid;
    while (iter.NextRid(rid)) ids.push_back(rid);
  }
  std::vector<HBKey<255>> keys;
  for (const HBSerialKey<9>& rid : ids) {
    bool match = cursor->Set(rid);
    if (match) {
      RecordKeys(cursor, keys);
      match = keys.size() == path.size();
      for (size_t i = 0; match && i < keys.size(); ++i)
        match = keys[keys.size() - 1 - i] == path[i];
    }
    if (match) {
      pending.Remove(rid);
    } else {
      bin.Remove(rid);
      moved = true;
    }
  }
  return moved;
}

void DBSortTree::InternalPostResort(DBAbstractRidList& list, DBCursor* cursor, bool changed) {
  if (!list.IsClear()) {
    GrabBinMutex();
    SetIsBulkOperation(true);
    DBRidListIter iter(&list);
    iter.Invalidate();
    HBSerialKey<9> rid;
    DBRow work(KUnknown);
    while (iter.NextRid(rid)) {
      work.mRid = rid;
      work.mPath.Clear();
      if (cursor) cursor->Set(rid);
      InternalAdd(cursor, work);
    }
    SetIsBulkOperation(false);
    mCachedList->Flush(false);
    ReleaseBinMutex();
    changed = true;
  }
  WriteRowCount();
  ClearReorderList();
  mFlags &= ~kResortAll;
  if (changed) DBSummary::FlushSubSummaries(mRowSet);
}

void DBSortTree::InternalPostReconcile(DBAbstractRidList& list, bool& changed) {
  DBMetaTree::InternalPostReconcile(list, changed);
  if (changed) {
    mFlags |= kSummaryStale;
    if (!(mFlags & kResortAll)) AddToReorderList(list);
  }
  WriteRowCount();
}

}  // namespace Velmar

namespace Velmar {

void DBSortTree::SummarySort(DBCursor*, bool purge) {
  // Navigation falls back to the groups' own keys while no alternate order
  // is in use.
  mAlternateOrder = false;
  mAltInUse = false;
  mAltOrderPosition.Disassociate();
  mAltLookupPosition.Disassociate();
  const DBSortSpec& spec = mRowSet.GetSortSpec();
  bool purged = !purge;
  for (const DBSortSpec::Entry& entry : spec.GetEntries()) {
    if (!entry.HasSummaryField() || purged) continue;
    // Old alternate-order nodes (node keys with a byte appended) go; the
    // nodes, their bins and the row count under KBegin stay.
    BinLock lock(*this);
    HBKey<255> key;
    std::vector<HBKey<255>> stale;
    HBPosition walk(mRoot);
    walk.GetBegin();
    while (walk.GetNext(key) != HBPosition::kNoEntry) {
      if (key != KBegin && !(key.IsValidSerialKey() && key.SubKeyCount() == 1)) stale.push_back(key);
      walk.Get(key);
    }
    for (const HBKey<255>& gone : stale) mRoot.Delete(gone);
    purged = true;
  }
  mFlags &= ~kSummaryStale;
  WriteFlags();
}

}  // namespace Velmar
