// Index sets: opening, building and maintaining the index of one field.
//
// Building and adding a kind happen under the index lock.  AddFlavor
// builds its kind with the other kinds switched off, so the records'
// existing entries are not added twice; a build that fails or is
// cancelled removes only the new kind's entries and switches the other
// kinds back on, leaving the index as it was.
#include "Velmar/DBEngine/Find/DBIndexSet.h"

#include "Velmar/DBEngine/Catalog/RCBuildIndex.h"

#include "Velmar/DBEngine/Catalog/DBFieldCatalog.h"
#include "Velmar/DBEngine/Find/DBIndexCursor.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Records/DBLockMgr.h"
#include "Velmar/DBEngine/Records/DBMesg.h"
#include "Velmar/DBEngine/Tables/DBTableProxy.h"
#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Core/unistring.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {

namespace {

constexpr uint32_t kDBIndexSetAllKinds = 0xB8000000;

uint32_t DBIndexSetKindsOf(const DBIndexTree& tree) {
  uint32_t bits = 0;
  for (uint8_t k = 0; k < DBIndexTree::kKinds; ++k)
    if (tree.HasIndexFlavor(k)) bits |= DBIndexTree::kFlavorOption[k];
  return bits;
}

uint8_t DBIndexSetKindOf(uint32_t option) {
  switch (option) {
    case 0x08000000: return DBIndexTree::kRelaxedWordIndex;
    case 0x10000000: return DBIndexTree::kRelaxedValueIndex;
    case 0x20000000: return DBIndexTree::kWordIndex;
    default: return DBIndexTree::kValueIndex;
  }
}

bool DBIndexSetIsLocal(const DBFileUser* user) {
  const DBFile* file = user ? user->GetDBFile() : nullptr;
  return file && (file->GetHBType() == HBFile::kHBOlderFormat ||
                  file->GetHBType() == HBFile::kHBCurrent);
}

void DBIndexSetPath(const HBAbstractKey& table, const HBAbstractKey& field, HBAbstractKey& out) {
  out = table;
  out.Append(KIndex);
  out.Append(field);
}

Error DBIndexSetLock(DBLock& lock) {
  DBLockMgr* locks = lock.mUser.GetLockMgr();
  if (!locks) return Error(0);
  return locks->Lock(lock.mType, lock.mUser, lock.mPath, kDBLockWaitForever, nullptr);
}

void DBIndexSetUnlock(DBLock& lock) {
  if (DBLockMgr* locks = lock.mUser.GetLockMgr())
    locks->Unlock(lock.mUser, lock.mPath, lock.mType, 0, DBMesgAddr::sNoAddress);
}

}  // namespace

// ---- the dispatch group ----

DBIndexDispatchQueueGroup::DBIndexDispatchQueueGroup()
    : DispatchQueueGroup("IndexBuildAll", kDispQueuePriority_Default),
      mSerial("IndexSerial", kDispQueuePriority_Default) {}

DBIndexDispatchQueueGroup::~DBIndexDispatchQueueGroup() { WaitAllQueues(); }

void DBIndexDispatchQueueGroup::BuildIndexAsync(DBIndexTree* tree) { DispatchTaskAsync(tree); }

void DBIndexDispatchQueueGroup::SumbitSerialTask(DispatchQueueObject* object) {
  mSerial.DispatchTaskAsync(object);
}

void DBIndexDispatchQueueGroup::WaitAllQueues() {
  // The concurrent side submits to the serial side: wait for it first.
  WaitAll();
  mSerial.WaitAll();
}

// ---- opening ----

std::shared_ptr<DBIndexSet> DBIndexSet::Create(DBFileUser& user, const HBAbstractKey& table,
                                               const HBAbstractKey& field, Error* status) {
  DBTableProxy* proxy = user.GetTableProxy(table);
  if (!proxy) {
    if (status) *status = Error(107);
    return nullptr;
  }
  HBKey<64> path;
  DBIndexSetPath(proxy->GetTableKey(), field, path);
  std::shared_ptr<DBIndexSet> set = std::dynamic_pointer_cast<DBIndexSet>(proxy->FindRowSet(path));
  if (!set) {
    set = std::make_shared<DBIndexSet>(*proxy, path, field);
    proxy->AddIndexSet(set);
  }
  if (status) *status = set->GetStatus();
  return set;
}

DBIndexSet::DBIndexSet(DBTableProxy& proxy, const HBAbstractKey& indexPath,
                       const HBAbstractKey& field)
    : DBRowSet(*proxy.GetFileUser(), proxy.GetTableKey(), proxy, indexPath, kGivenKey, false),
      mFieldKey(field) {
  if (mStatus.code != 0) return;
  const DBFileUser* user = GetFileUser();
  HBFile* file = user ? user->GetDBFile() : nullptr;
  if (!file) {
    mStatus = Error(107);
    return;
  }
  HBPosition root(file);
  if (DBIndexSetIsLocal(user)) {
    if (mPosition.GetAnchor(root, indexPath))
      SetupIndexTree();
    else
      mStatus = Error(107);
    return;
  }
  // A file opened from a host: the local copy is current when its stamp
  // equals the table's modification count.
  const uint32_t count = proxy.GetDataModCount();
  uint8_t want[4] = {uint8_t(count >> 24), uint8_t(count >> 16), uint8_t(count >> 8),
                     uint8_t(count)};
  HBKey<80> stampKey(indexPath);
  stampKey.Append(KModified);
  uint8_t have[4] = {};
  uint32_t size = 0;
  if (mPosition.GetAnchor(root, indexPath) &&
      root.Get(stampKey, have, size, 4) == HBPosition::kDataEntry && size == 4 &&
      std::equal(have, have + 4, want)) {
    SetupIndexTree();
    return;
  }
  HBPosition target(file);
  const Error fetched = const_cast<DBFileUser*>(user)->Download(indexPath, indexPath, target);
  const bool present = mPosition.GetAnchor(root, indexPath);
  // Only a copy that arrived whole is stamped: a failed fetch must not pass
  // as current on the next opening.
  if (fetched.code == 0) root.Put(stampKey, want, 4);
  if (present && fetched.code == 0)
    SetupIndexTree();
  else
    mStatus = Error(fetched.code != 0 ? fetched.code : 107);
}

DBIndexSet::~DBIndexSet() { mTree.reset(); }

DBCursor* DBIndexSet::MakeCursor() {
  auto self = std::dynamic_pointer_cast<DBIndexSet>(weak_from_this().lock());
  if (!self) return nullptr;
  return new DBIndexCursor(self);
}

bool DBIndexSet::IsLocal() const { return DBIndexSetIsLocal(GetFileUser()); }

Error DBIndexSet::RecomputeStatistics() {
  if (!IsLocal()) return Error(-1);
  if (!mTree) return Error(107);
  return mTree->RecomputeStatistics();
}

bool DBIndexSet::Invalidate(DBFileUser& user, const HBAbstractKey& table,
                            const HBAbstractKey& field) {
  HBFile* file = user.GetDBFile();
  if (!file) return false;
  HBPosition root(file);
  HBKey<80> key;
  DBIndexSetPath(table, field, key);
  key.Append(KModified);
  return root.Delete(key);
}

void DBIndexSet::ResetTableProxy(DBTableProxy& proxy) {
  mTree.reset();
  DBRowSet::ResetTableProxy(proxy);
}

void DBIndexSet::SetupIndexTree() {
  if (mTree) return;
  if (!mPosition.IsValid(true)) {
    const DBFileUser* user = GetFileUser();
    if (!IsLocal() || !user->GetDBFile()) return;
    HBPosition root(user->GetDBFile());
    mPosition.SetAnchor(root, GetRowSetKey());
  }
  mTree = std::make_unique<DBIndexTree>(mPosition, *this, mFieldKey);
}

// ---- what the index holds ----

bool DBIndexSet::HasAnyIndex() const {
  return mStatus.code == 0 && mTree && DBIndexSetKindsOf(*mTree) != 0;
}

bool DBIndexSet::HasIndex(uint32_t options) const {
  const uint32_t wanted = options & kDBIndexSetAllKinds;
  if (!mTree || mStatus.code != 0) return wanted == 0;
  return wanted == DBIndexSetKindsOf(*mTree);
}

void DBIndexSet::SetupIndexLock(DBLock& lock, const DBLockUser& user) const {
  lock.mUser = user;
  lock.mPath = DBLock::MakePath(GetFileUser(), GetRowSetKey());
  lock.mType = 10;
}

// ---- building ----

Error DBIndexSet::Build(int32_t taskType) {
  unistring name = mTree->GetField().GetName();
  return mTree->AddAll(taskType, &name);
}

Error DBIndexSet::IndexAll(uint32_t options, DBIndexDispatchQueueGroup* group,
                           const HBPosition* records) {
  Error result(-1);
  if (!IsLocal()) return result;
  if (!mPosition.IsValid(true)) {
    HBPosition root(GetFileUser()->GetDBFile());
    mPosition.SetAnchor(root, GetRowSetKey());
  }
  SetupIndexTree();
  if (!mTree) return Error(107);
  mTree->Clear();
  for (uint8_t k = 0; k < DBIndexTree::kKinds; ++k)
    if (options & DBIndexTree::kFlavorOption[k]) mTree->SetIndexFlavor(k, true);
  if (group) {
    // The index lock is held until the last parcel has been written, so
    // that record changes wait for the build instead of racing it.
    auto lock = std::make_shared<DBLock>();
    SetupIndexLock(*lock, DBLockUser(GetFileUser(), 0));
    result = DBIndexSetLock(*lock);
    if (result.code == 0) {
      HBPosition from;
      if (records) {
        from = *records;
      } else {
        HBPosition root(GetFileUser()->GetDBFile());
        HBKey<64> items(GetTableKey());
        items.Append(KItems);
        from.GetAnchor(root, items);
      }
      mTree->StartParallelBuild(group, from, [lock]() { DBIndexSetUnlock(*lock); });
      group->BuildIndexAsync(mTree.get());
    }
  } else {
    result = Build(131);
  }
  mStatus = result;
  return result;
}

Error DBIndexSet::AddFlavor(uint32_t option, const DBLockUser& user) {
  DBLock lock;
  SetupIndexLock(lock, user);
  Error result = DBIndexSetLock(lock);
  if (result.code != 0) return result;
  if (HasIndex(option)) {
    DBIndexSetUnlock(lock);
    return Error(0);
  }
  result = Error(-1);
  if (IsLocal()) {
    SetupIndexTree();
    if (mTree) {
      const uint8_t kind = DBIndexSetKindOf(option);
      bool before[DBIndexTree::kKinds];
      for (uint8_t k = 0; k < DBIndexTree::kKinds; ++k)
        before[k] = mTree->SetIndexFlavor(k, k == kind);
      result = mTree->BuildKind(kind, 131);
      if (result.code != 0) {
        // Only the new kind's entries go; the others are as they were.
        mTree->ClearKind(kind);
        for (uint8_t k = 0; k < DBIndexTree::kKinds; ++k)
          if (k != kind) mTree->SetIndexFlavor(k, before[k]);
        mTree->SetIndexFlavor(kind, before[kind]);
        mTree->FlushCounts(true);
      } else {
        for (uint8_t k = 0; k < DBIndexTree::kKinds; ++k)
          mTree->SetIndexFlavor(k, before[k] || k == kind);
        mTree->FlushCounts(true);
        mStatus = result;
      }
    }
  }
  DBIndexSetUnlock(lock);
  return result;
}

void DBIndexSet::StartRebuildIndex(const DBLockUser& user) {
  if (!IsLocal()) return;
  DBLock lock;
  SetupIndexLock(lock, user);
  if (DBIndexSetLock(lock).code != 0) return;
  SetupIndexTree();
  if (mTree) {
    mTree->Clear();
    const uint32_t options = mTree->GetField().GetOptions();
    for (uint8_t k = 0; k < DBIndexTree::kKinds; ++k)
      if (options & DBIndexTree::kFlavorOption[k]) mTree->SetIndexFlavor(k, true);
    mRebuilding = true;
    mStatus = Error(0);
  }
  DBIndexSetUnlock(lock);
}

Error DBIndexSet::FinishRebuildIndex(const DBLockUser& user) {
  if (!IsLocal()) return Error(-1);
  DBLock lock;
  SetupIndexLock(lock, user);
  const Error result = DBIndexSetLock(lock);
  if (result.code != 0) return result;
  mRebuilding = false;
  if (mTree) {
    mTree->FlushCounts(false);
    mTree->DeleteRootNodeIfEmpty();
  }
  DBIndexSetUnlock(lock);
  return result;
}

void DBIndexSet::DeleteIndex(const DBLockUser* user) {
  if (!mTree) return;
  DBLock lock;
  if (user) {
    SetupIndexLock(lock, *user);
    if (DBIndexSetLock(lock).code != 0) return;
  }
  mTree->Clear();
  mStatus = Error(107);
  if (user) {
    mTree->DeleteRootNodeIfEmpty();
    DBIndexSetUnlock(lock);
  }
}

// ---- records ----

Error DBIndexSet::IndexAddOrRemove(HBPosition& record, const HBAbstractKey& rid,
                                   const DBLockUser& user, bool add) {
  if (!mTree) return Error(0);
  DBLock lock;
  SetupIndexLock(lock, user);
  return mTree->IndexAddOrRemove(record, rid, lock, add);
}

Error DBIndexSet::IndexUpdate(HBPosition& oldRecord, HBPosition& newRecord,
                              const HBAbstractKey& rid, const DBLockUser* user) {
  if (!mTree) return Error(0);
  DBLock lock;
  if (user) SetupIndexLock(lock, *user);
  // While rebuilding, the index was emptied at the start: every updated
  // record only enters it again.
  if (mRebuilding) return mTree->IndexAddOrRemove(newRecord, rid, lock, true);
  return mTree->IndexUpdate(oldRecord, newRecord, rid, lock);
}

Error DBIndexSet::GetEntryKeyOffset(uint8_t kind, const HBAbstractKey& key, int64_t& count) {
  count = 0;
  if (!mTree) return Error(107);
  DBRow row(KUnknown);
  row.mIndexKind = kind;
  HBKey<8> node;
  mTree->InternalBinOne(row, node);
  HBPosition bins;
  if (!bins.GetAnchor(mTree->GetRoot(), node)) return Error(107);
  bins.GetBegin();
  HBKey<255> entry;
  while (bins.GetNext(entry) != HBPosition::kNoEntry) {
    ++count;
    if (!(entry < key)) return Error(entry == key ? 0 : 101);
  }
  return Error(101);
}

// ---- the field's side ----

namespace {

std::shared_ptr<DBIndexSet> DBIndexSetOfField(const DBField& field) {
  DBFileUser* user = field.GetFileUser();
  auto* fields = dynamic_cast<DBFieldCatalog*>(field.GetCatalog());
  if (!user || !fields) return nullptr;
  return DBIndexSet::Create(*user, fields->GetTableKey(), field.GetKey());
}

bool DBIndexSetHasKind(const DBIndexSet& set, uint32_t option) {
  const DBIndexTree* tree = set.GetIndexTree();
  return set.GetStatus().code == 0 && tree && tree->HasIndexFlavor(DBIndexSetKindOf(option));
}

}  // namespace

Error DBField::CanBuildIndexIfMissing(uint32_t option) const {
  std::shared_ptr<DBIndexSet> set = DBIndexSetOfField(*this);
  if (!set) return Error(1);
  if (DBIndexSetHasKind(*set, option)) return Error(0);
  // A hosted file's index is built by the host, which this build cannot
  // ask yet.
  if (!set->IsLocal()) return Error(20603);
  if (!IsIndexable()) return Error(1);
  return Error(107);
}

Error DBField::BuildIndexIfMissing(uint32_t option) const {
  const Error can = CanBuildIndexIfMissing(option);
  if (can.code != 107) return can;
  std::shared_ptr<DBIndexSet> set = DBIndexSetOfField(*this);
  if (!set) return can;
  // Under the field's, the index's and the record list's locks, recording
  // the new index bits in the field's definition.
  Error result = RCBuildIndex::BuildIndex(*this, option);
  if (result.code != 0) return result;
  return DBIndexSetHasKind(*set, option) ? Error(0) : Error(107);
}

}  // namespace Velmar
