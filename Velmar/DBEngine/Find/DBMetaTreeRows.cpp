// The binned row-id tree shared by sort trees and index trees.
//
// The tree never holds one entry per record: a bin is a record-id list
// below root/[N][K] and the nodes only order the bins.  Every bin access
// goes through one cached list (bound with DBAbstractRidList::Initialize),
// so consecutive records of the same bin do not rebind it; the bin mutex
// guards the cache, the three node positions and the iterator, and is
// skipped by the thread that holds the bulk role.
//
// Stepping walks the records of the current bin with the iterator and,
// when the bin runs out, leaves it through the node: the next bin of the
// node, a link into a child node (whose walk starts before its first
// entry), or the node's KEnd entry, whose value is the back link to the
// parent entry that led here.  "d" counts the levels the walk stands above
// the records, so that a step level k > 0 stops at the first record of the
// next group k levels up and a climb limit stops the walk from leaving a
// group.
#include <cstdlib>
#include <limits>

#include "Velmar/DBEngine/Controller/DBTempPosition.h"
#include "Velmar/DBEngine/Find/DBMetaTree.h"
#include "Velmar/DBEngine/Query/DBRidList.h"
#include "Velmar/DBEngine/Query/DBRow.h"
#include "Velmar/DBEngine/Query/DBRowSet.h"
#include "Velmar/DBEngine/Records/DBCursor.h"
#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Core/Thread.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {

const uint8_t DBMetaTree::KAltSortConjoin[2] = {0x01, 0x00};
const uint8_t DBMetaTree::KAltLookupConjoin[2] = {0x01, 0x01};

namespace {

// The node (first sub-key) and entry key (second sub-key) of a bin path.
void DBMetaTreeSplitPath(const HBAbstractKey& path, HBAbstractKey& node, HBAbstractKey& key) {
  node.Clear();
  key.Clear();
  path.Extract(node, 1);
  if (path.SubKeyCount() >= 2) {
    HBKey<255> both;
    path.Extract(both, 2);
    both.ExtractLast(key);
  }
}

// A well-formed serial node key of at most `limit` bytes after its length.
bool DBMetaTreeIsNodeKey(const HBAbstractKey& key, uint32_t limit) {
  return !key.IsEmpty() && key.GetLength() <= limit + 1 && key.SubKeyCount() == 1 &&
         key.IsValidSerialKey();
}

uint16_t DBMetaTreeClimbLimit(const DBRow& row) { return uint16_t(row.mClimbLimit); }
uint16_t DBMetaTreeStepLevel(const DBRow& row) { return uint16_t(row.mStepLevel); }

// Resets a row's step level and climb limit for a positioning walk and
// restores them on scope exit.
class DBMetaTreeWalkScope {
 public:
  explicit DBMetaTreeWalkScope(DBRow& row)
      : mRow(row), mLevel(row.mStepLevel), mClimb(row.mClimbLimit) {
    row.mStepLevel = 0;
    row.mClimbLimit = -1;
  }
  ~DBMetaTreeWalkScope() {
    mRow.mStepLevel = mLevel;
    mRow.mClimbLimit = mClimb;
  }
  DBMetaTreeWalkScope(const DBMetaTreeWalkScope&) = delete;
  DBMetaTreeWalkScope& operator=(const DBMetaTreeWalkScope&) = delete;

 private:
  DBRow& mRow;
  int16_t mLevel;
  int16_t mClimb;
};

}  // namespace

DBMetaTree::DBMetaTree(const HBPosition& position, const HBAbstractKey& key, DBRowSet& rowSet)
    : mRowSet(rowSet) {
  HBPosition& from = const_cast<HBPosition&>(position);
  if (key.IsEmpty()) {
    mRoot = position;
    mEmpty.store(rowSet.GetStatus().code != 0);
  } else {
    mEmpty.store(from.Get(key) == HBPosition::kNoEntry);
    mRoot.SetAnchor(from, key);
  }
  HBFile* file = mRoot.GetFilePtr();
  mAccessOverride = file && !file->IsTemporary();
  mScratch = std::make_unique<DBTempPosition>(rowSet.GetFileUser());
  mNodeKey = KNull;
}

DBMetaTree::~DBMetaTree() = default;

// ---- locking ----

void DBMetaTree::GrabBinMutex() {
  if (mBinMutex && !IsBulkOperation()) mBinMutex->Grab();
}

void DBMetaTree::ReleaseBinMutex() {
  if (mBinMutex && !IsBulkOperation()) mBinMutex->Release();
}

void DBMetaTree::SetIsBulkOperation(bool on) {
  Thread* self = Thread::CurrentThread();
  if (on) {
    Thread* expected = nullptr;
    mBulkThread.compare_exchange_strong(expected, self);
  } else {
    Thread* expected = self;
    mBulkThread.compare_exchange_strong(expected, nullptr);
  }
}

bool DBMetaTree::IsBulkOperation() const {
  Thread* bulk = mBulkThread.load(std::memory_order_acquire);
  return bulk && bulk == Thread::CurrentThread();
}

// ---- the bin cache ----

bool DBMetaTree::BindCachedList(const HBAbstractKey& path, bool create, bool& created) {
  created = false;
  if (!mCachedList || !mCachedPath) return false;
  const bool found = mCachedList->Initialize(mRoot, path, create);
  if (create) {
    created = found;
    mCachedPath->SetBinPath(path);
    return true;
  }
  if (!found) {
    // The list is detached now: the cache must not claim the old bin.
    mCachedPath->Clear();
    return false;
  }
  mCachedPath->SetBinPath(path);
  return true;
}

void DBMetaTree::DropCachedList() {
  if (mCachedList) mCachedList->Disassociate();
  if (mCachedPath) mCachedPath->Clear();
}

bool DBMetaTree::SetCachedRidList(const DBRow& row) {
  const HBAbstractKey& want = row.mPath.IsSet() ? row.mPath.GetKey() : KBegin;
  const HBAbstractKey& have =
      mCachedPath && mCachedPath->IsSet() ? mCachedPath->GetKey() : KBegin;
  if (want == have && mCachedPath && mCachedPath->IsSet()) return true;
  if (!row.mPath.IsSet()) return false;
  bool created = false;
  return BindCachedList(want, false, created);
}

bool DBMetaTree::SetCachedRidListWithCreate(const DBRow& row) {
  if (!row.mPath.IsSet()) return false;
  if (mCachedPath && mCachedPath->IsSet() && mCachedPath->GetKey() == row.mPath.GetKey())
    return false;
  bool created = false;
  BindCachedList(row.mPath.GetKey(), true, created);
  return created;
}

bool DBMetaTree::PathMatch(const DBRow& row) {
  if (!row.mPath.IsSet()) return false;
  BinLock lock(*this);
  if (!SetCachedRidList(row)) return false;
  return mCachedList->IsSet(row.mRid);
}

// ---- node navigation ----

bool DBMetaTree::NewBin(const HBAbstractKey& node, bool toBegin) {
  if (node == mNodeKey && mNodePosition.IsValid(true)) {
    if (toBegin) {
      mNodePosition.GetBegin();
      if (mAltInUse) mAltOrderPosition.GetBegin();
    }
    return true;
  }
  if (!mNodePosition.GetAnchor(mRoot, node)) {
    mNodeKey = KNull;
    mAltInUse = false;
    return false;
  }
  mNodeKey = node;
  mAltInUse = false;
  if (mAlternateOrder) {
    HBKey<255> alt(node);
    if (alt.ConjoinData(KAltSortConjoin) && mAltOrderPosition.GetAnchor(mRoot, alt)) {
      HBKey<255> lookup(node);
      lookup.ConjoinData(KAltLookupConjoin);
      mAltInUse = mAltLookupPosition.GetAnchor(mRoot, lookup);
    }
    if (!mAltInUse) mAltOrderPosition.Disassociate();
  }
  return true;
}

uint32_t DBMetaTree::SetBin(const HBAbstractKey& key) {
  const uint32_t result = mNodePosition.Get(key);
  if (mAltInUse) {
    HBKey<255> alt;
    if (mAltLookupPosition.Get(key, alt, 222) == HBPosition::kDataEntry) {
      mAltOrderPosition.Get(alt);
    } else if (key == KEnd) {
      mAltOrderPosition.GetEnd();
    } else if (key == KBegin) {
      mAltOrderPosition.GetBegin();
    }
  }
  return result;
}

uint32_t DBMetaTree::NextBin(HBAbstractKey& key, HBAbstractKey& value) {
  uint32_t result;
  if (mAltInUse) {
    HBKey<255> alt;
    HBKey<255> binKey;
    if (mAltOrderPosition.GetNext(alt, binKey, 256) == HBPosition::kNoEntry) return kNoBin;
    key = binKey;
    result = mNodePosition.Get(key, value, 256);
  } else {
    result = mNodePosition.GetNext(key, value, 256);
  }
  if (result != kNoBin && key > KEnd) return kNoBin;
  return result;
}

uint32_t DBMetaTree::PrevBin(HBAbstractKey& key, HBAbstractKey& value) {
  if (mAltInUse) {
    HBKey<255> alt;
    HBKey<255> binKey;
    if (mAltOrderPosition.GetPrev(alt) == HBPosition::kNoEntry) return kNoBin;
    if (mAltOrderPosition.Get(alt, binKey, 256) == HBPosition::kNoEntry) return kNoBin;
    key = binKey;
    return mNodePosition.Get(key, value, 256);
  }
  const uint32_t result = mNodePosition.GetPrev(key);
  if (result == HBPosition::kDataEntry) mNodePosition.Get(key, value, 256);
  return result;
}

bool DBMetaTree::ReadBackLink(const HBAbstractKey& node, HBAbstractKey& out) {
  HBKey<255> at(node);
  at.Append(KEnd);
  return mRoot.Get(at, out, 256) == HBPosition::kDataEntry && out.SubKeyCount() >= 2;
}

// ---- the ends of the tree ----

bool DBMetaTree::FirstRidList(DBRow& row) {
  if (IsEmpty()) return false;
  HBKey<255> node;
  InternalBinOne(row, node);
  if (!NewBin(node, true)) return false;
  for (;;) {
    HBKey<255> key;
    HBKey<255> value;
    const uint32_t kind = NextBin(key, value);
    if (kind == kBinEntry) {
      row.mPath.SetBinPath(mNodeKey, key);
      SetCachedRidList(row);
      return true;
    }
    if (kind != kLinkEntry || key == KEnd) return false;
    if (!DBMetaTreeIsNodeKey(value, 9)) return false;
    HBKey<255> child(value);
    if (!NewBin(child, true)) return false;
  }
}

bool DBMetaTree::LastRidList(DBRow& row) {
  if (IsEmpty()) return false;
  HBKey<255> node;
  InternalBinOne(row, node);
  if (!NewBin(node, false)) return false;
  SetBin(KEnd);
  for (;;) {
    HBKey<255> key;
    HBKey<255> value;
    const uint32_t kind = PrevBin(key, value);
    if (kind == kBinEntry) {
      row.mPath.SetBinPath(mNodeKey, key);
      SetCachedRidList(row);
      return true;
    }
    if (kind != kLinkEntry || !DBMetaTreeIsNodeKey(value, 9)) return false;
    HBKey<255> child(value);
    if (!NewBin(child, false)) return false;
    if (SetBin(KEnd) != HBPosition::kDataEntry) return false;
  }
}

// ---- stepping ----

bool DBMetaTree::StepForward(DBRow& row, int64_t steps) {
  BinLock lock(*this);
  const uint16_t level = DBMetaTreeStepLevel(row);
  const uint16_t climb = DBMetaTreeClimbLimit(row);
  const int64_t oldOffset = row.GetOffset();
  const bool startAtBegin = row.mRid == KBegin;
  HBSerialKey<9> rid(row.mRid);
  Path path(row.mPath);
  Path ridPath(row.mPath);

  bool loaded = SetCachedRidList(row);
  int64_t g = 0;
  if (oldOffset != 0) g = loaded && mCachedList->IsSet(rid) ? 0 : -1;
  DBRidListIter iter(loaded ? mCachedList : nullptr);
  iter.GotoRid(rid);

  uint32_t d = 0;
  bool take = level == 0 || startAtBegin;
  bool result = true;
  bool atEnd = false;
  int64_t taken = 0;
  while (steps > 0) {
    HBSerialKey<9> next;
    if (take && d == 0 && loaded && iter.NextRid(next)) {
      rid = next;
      ridPath = path;
      --steps;
      ++taken;
      take = level == 0;
      continue;
    }
    if ((d == 0 && climb == 0) || !path.IsSet()) {
      result = false;
      break;
    }
    HBKey<255> node;
    HBKey<255> key;
    DBMetaTreeSplitPath(path.GetKey(), node, key);
    if (!NewBin(node, false) || (SetBin(key) == HBPosition::kNoEntry && key != KBegin)) {
      result = false;
      break;
    }
    HBKey<255> entry;
    HBKey<255> value;
    const uint32_t kind = NextBin(entry, value);
    if (kind == kBinEntry) {
      path.SetBinPath(mNodeKey, entry);
      DBRow at(KBegin, 0, path);
      loaded = SetCachedRidList(at);
      iter.Associate(loaded ? mCachedList : nullptr);
      iter.Invalidate();
      d = 0;
      if (level == 1) take = true;
    } else if (kind == kLinkEntry && entry != KEnd) {
      if (!DBMetaTreeIsNodeKey(value, 9)) {
        result = false;
        break;
      }
      path.SetBinPath(value, KBegin);
      loaded = false;
      const uint32_t up = d > 1 ? d : 1;
      if (level == up) take = true;
      d = up - 1;
    } else if (kind == kLinkEntry) {
      const uint32_t up = d > 1 ? d : 1;
      if (up < climb && value.SubKeyCount() >= 2) {
        path.SetBinPath(value);
        loaded = false;
        d = up + 1;
      } else {
        result = false;
        break;
      }
    } else {
      atEnd = true;
      result = false;
      break;
    }
  }

  if (atEnd) {
    row.mRid = KEnd;
    row.SetOffset(0);
    row.mPath.Clear();
  } else {
    int64_t offset = 0;
    if (level != 0)
      offset = 0;
    else if (oldOffset != 0)
      offset = oldOffset + g + taken;
    else if (startAtBegin)
      offset = taken;
    row.mRid = rid;
    row.SetOffset(offset);
    if (taken > 0) row.mPath = ridPath;
  }
  return result;
}

bool DBMetaTree::StepBack(DBRow& row, int64_t steps) {
  BinLock lock(*this);
  const uint16_t level = DBMetaTreeStepLevel(row);
  const uint16_t climb = DBMetaTreeClimbLimit(row);
  const int64_t oldOffset = row.GetOffset();
  const bool startAtEnd = row.mRid == KEnd;
  HBSerialKey<9> rid(row.mRid);
  Path path(row.mPath);
  Path ridPath(row.mPath);

  bool loaded = SetCachedRidList(row);
  DBRidListIter iter(loaded ? mCachedList : nullptr);
  if (startAtEnd)
    iter.GetEnd();
  else
    iter.GotoRid(rid);

  uint32_t d = 0;
  bool take = level == 0 || startAtEnd;
  bool result = true;
  bool atBegin = false;
  int64_t taken = 0;
  while (steps > 0) {
    HBSerialKey<9> prev;
    if (take && d == 0 && loaded && iter.PrevRid(prev)) {
      rid = prev;
      ridPath = path;
      --steps;
      ++taken;
      take = level == 0;
      continue;
    }
    if ((d == 0 && climb == 0) || !path.IsSet()) {
      result = false;
      break;
    }
    HBKey<255> node;
    HBKey<255> key;
    DBMetaTreeSplitPath(path.GetKey(), node, key);
    if (!NewBin(node, false) || (SetBin(key) == HBPosition::kNoEntry && key != KEnd)) {
      result = false;
      break;
    }
    HBKey<255> entry;
    HBKey<255> value;
    const uint32_t kind = PrevBin(entry, value);
    if (kind == kBinEntry) {
      path.SetBinPath(mNodeKey, entry);
      DBRow at(KEnd, 0, path);
      loaded = SetCachedRidList(at);
      iter.Associate(loaded ? mCachedList : nullptr);
      iter.GetEnd();
      d = 0;
      if (level == 1) take = true;
    } else if (kind == kLinkEntry) {
      if (!DBMetaTreeIsNodeKey(value, 9)) {
        result = false;
        break;
      }
      path.SetBinPath(value, KEnd);
      loaded = false;
      const uint32_t up = d > 1 ? d : 1;
      if (level == up) take = true;
      d = up - 1;
    } else {
      HBKey<255> back;
      if (!ReadBackLink(node, back)) {
        atBegin = true;
        result = false;
        break;
      }
      const uint32_t up = d > 1 ? d : 1;
      if (up < climb) {
        path.SetBinPath(back);
        loaded = false;
        d = up + 1;
      } else {
        result = false;
        break;
      }
    }
  }

  if (atBegin) {
    row.mRid = KBegin;
    row.SetOffset(0);
    row.mPath.Clear();
  } else {
    int64_t offset = 0;
    if (level != 0)
      offset = 0;
    else if (oldOffset != 0)
      offset = oldOffset - taken;
    else if (startAtEnd)
      offset = InternalRowCount(row) + 1 - taken;
    row.mRid = rid;
    row.SetOffset(offset);
    if (taken > 0) row.mPath = ridPath;
  }
  return result;
}

bool DBMetaTree::GetRowKeyRelative(int64_t n, DBRow& row) {
  if (n == 0) return row.mPath.IsSet() || InternalFind(row);
  if (!row.mPath.IsSet()) {
    row.SetOffset(0);
    if (row.mRid == KBegin) {
      BinLock lock(*this);
      if (!FirstRidList(row)) return false;
    } else if (row.mRid == KEnd) {
      BinLock lock(*this);
      if (!LastRidList(row)) return false;
    } else if (!InternalFind(row)) {
      return false;
    }
  }
  return n > 0 ? StepForward(row, n) : StepBack(row, -n);
}

bool DBMetaTree::GetRowKeyAbsolute(int64_t p, DBRow& row) {
  const int64_t count = InternalRowCount(row);
  if (p <= 0 || p > count) {
    row.mRid = p <= 0 ? KBegin : KEnd;
    row.SetOffset(0);
    row.mPath.Clear();
    return false;
  }
  DBMetaTreeWalkScope scope(row);
  const int64_t fromEnd = count - p + 1;
  int64_t fromRow = std::numeric_limits<int64_t>::max();
  const int64_t offset = row.GetOffset();
  if (row.mPath.IsSet() && offset != 0 && row.IsKnownKey()) {
    fromRow = std::llabs(p - offset);
  } else {
    row.mRid = KBegin;
    row.SetOffset(0);
    row.mPath.Clear();
  }
  if (p < fromEnd) {
    if (p < fromRow) {
      row.mRid = KBegin;
      row.SetOffset(0);
      row.mPath.Clear();
      return GetRowKeyRelative(p, row);
    }
  } else if (fromEnd < fromRow) {
    row.mRid = KEnd;
    row.SetOffset(0);
    row.mPath.Clear();
    return GetRowKeyRelative(-fromEnd, row);
  }
  if (p == offset) return true;
  return GetRowKeyRelative(p - offset, row);
}

bool DBMetaTree::GetRowOffset(DBRow& row) {
  if (!PathMatch(row)) {
    if (!mRowSet.HasRow(row.mRid) || !InternalFind(row)) return false;
  }
  DBRow walker(row);
  walker.mStepLevel = 0;
  walker.mClimbLimit = -1;
  walker.SetOffset(0);
  Task task(134, 1, 0, InternalRowCount(row), Task::DefaultHandler());
  task.Begin();
  int64_t count = 0;
  while (StepBack(walker, 1) && walker.IsKnownKey()) {
    ++count;
    if ((count & 0x3FF) == 0) task.Continue(count);
  }
  task.End();
  row.SetOffset(count + 1);
  return true;
}

bool DBMetaTree::GoToBeginningOfLevel(DBRow& row) {
  if (!row.mPath.IsSet() && !InternalFind(row)) return false;
  const uint16_t climb = DBMetaTreeClimbLimit(row);
  Path target;
  {
    BinLock lock(*this);
    if (climb == 0) {
      target = row.mPath;
    } else {
      HBKey<255> node;
      HBKey<255> key;
      DBMetaTreeSplitPath(row.mPath.GetKey(), node, key);
      uint32_t climbed = 0;
      for (uint32_t i = 1; i < climb; ++i) {
        HBKey<255> back;
        if (!ReadBackLink(node, back)) {
          // The first node has no back link: its group is the whole tree.
          if (climb == 0xFFFF) break;
          return false;
        }
        back.Extract(node, 1);
        ++climbed;
      }
      for (;; --climbed) {
        if (!NewBin(node, true)) return false;
        HBKey<255> entry;
        HBKey<255> value;
        const uint32_t kind = NextBin(entry, value);
        if (climbed == 0) {
          if (kind != kBinEntry) return false;
          target.SetBinPath(node, entry);
          break;
        }
        if (kind == kBinEntry) {
          // A node of bins reached early: its first bin begins the group.
          target.SetBinPath(node, entry);
          break;
        }
        if (kind != kLinkEntry || entry == KEnd || !DBMetaTreeIsNodeKey(value, 9)) return false;
        node = value;
      }
    }
    DBRow at(KBegin, 0, target);
    if (!SetCachedRidList(at)) return false;
    DBRidListIter iter(mCachedList);
    iter.Invalidate();
    HBSerialKey<9> first;
    if (iter.NextRid(first)) {
      row.mRid = first;
      row.SetOffset(0);
      row.mPath = target;
      return true;
    }
  }
  row.mRid = KBegin;
  row.SetOffset(0);
  row.mPath = target;
  DBMetaTreeWalkScope scope(row);
  return StepForward(row, 1);
}

void DBMetaTree::GetRowBinPath(DBRow& row, uint16_t levels, HBAbstractKey& out) {
  if (levels == 0 || IsEmpty() || (!row.mPath.IsSet() && !InternalFind(row))) {
    out = KBegin;
    return;
  }
  out = row.mPath.GetKey();
  uint32_t remaining = levels;
  if (levels == 0xFFFF) remaining = uint32_t(mRowSet.GetSortSpec().GetEntries().size());
  BinLock lock(*this);
  while (remaining > 1) {
    HBKey<255> node;
    out.Extract(node, 1);
    HBKey<255> back;
    if (!ReadBackLink(node, back)) {
      out = KBegin;
      return;
    }
    out = back;
    --remaining;
  }
}

// ---- adding ----

void DBMetaTree::Add(DBRow& row) {
  std::unique_ptr<DBCursor> cursor(mRowSet.MakeCursor());
  if (!mRowSet.HasRow(row.mRid)) return;
  if (cursor) cursor->Set(row.mRid);
  InternalAdd(cursor.get(), row);
  InternalPostAdd(false, row.mPath, cursor.get());
}

void DBMetaTree::AddIdsToBin(DBRow& row, const DBAbstractRidList* list) {
  SetCachedRidListWithCreate(row);
  SetCachedRidList(row);
  if (list) {
    const int64_t before = mCachedList->GetCount();
    mCachedList->OrRids(*list);
    mRowCount += mCachedList->GetCount() - before;
  } else if (!mCachedList->IsSet(row.mRid)) {
    mCachedList->Add(row.mRid);
    ++mRowCount;
  }
  mCachedList->Flush(false);
  mEmpty.store(false);
}

void DBMetaTree::AddAt(DBRow& row, const DBRow& at) {
  DBRow target(at);
  if (!PathMatch(target) && !InternalFind(target)) {
    AddAtEnd(row);
    return;
  }
  row.mPath = target.mPath;
  row.SetOffset(0);
  {
    BinLock lock(*this);
    AddIdsToBin(row, nullptr);
  }
  InternalPostAdd(false, row.mPath, nullptr);
}

void DBMetaTree::AddAtEnd(DBRow& row) {
  if (IsBulkOperation()) return;
  {
    BinLock lock(*this);
    InternalForceLastBinList(row);
    row.SetOffset(0);
    AddIdsToBin(row, nullptr);
  }
  InternalPostAdd(false, row.mPath, nullptr);
}

void DBMetaTree::AddAtEnd(const DBAbstractRidList& list) {
  if (IsBulkOperation() || list.IsClear()) return;
  DBRow row(KUnknown);
  {
    BinLock lock(*this);
    InternalForceLastBinList(row);
    AddIdsToBin(row, &list);
  }
  InternalPostAdd(false, row.mPath, nullptr);
}

void DBMetaTree::InternalForceLastBinList(DBRow& row) {
  if (LastRidList(row)) return;
  HBKey<255> node;
  InternalBinOne(row, node);
  row.mPath.SetBinPath(node, KInvalidEntry);
  SetCachedRidListWithCreate(row);
}

void DBMetaTree::InternalPostReconcile(DBAbstractRidList& list, bool& changed) {
  if (list.IsClear()) return;
  BinLock lock(*this);
  DBRow row(KUnknown);
  InternalForceLastBinList(row);
  AddIdsToBin(row, &list);
  changed = true;
}

int64_t DBMetaTree::InternalRowCount(const DBRow&) { return mRowCount; }

bool DBMetaTree::InternalResortBin(DBAbstractRidList&, DBAbstractRidList&, const HBAbstractKey&,
                                   DBRow&, DBCursor*) {
  return false;
}

void DBMetaTree::InternalPostResort(DBAbstractRidList&, DBCursor*, bool) {}

Error DBMetaTree::AddAll(int32_t taskType, const unistring* name) {
  DBAbstractRidList* ids = mRowSet.GetRowIdList();
  const int64_t total = ids ? ids->GetCount() : 0;
  Task task(taskType, 1, 0, total, Task::DefaultHandler());
  task.Begin(name);
  std::unique_ptr<DBCursor> cursor(mRowSet.MakeCursor());
  DBRow work(KUnknown);
  if (!ids || ids->IsClear()) {
    mEmpty.store(false);
  } else {
    mEmpty.store(false);
    GrabBinMutex();
    SetIsBulkOperation(true);
    DBRidListIter iter(ids);
    iter.Invalidate();
    HBSerialKey<9> rid;
    int64_t done = 0;
    while (iter.NextRid(rid)) {
      work.mRid = rid;
      work.mPath.Clear();
      work.SetOffset(0);
      if (cursor) cursor->Set(rid);
      InternalAdd(cursor.get(), work);
      if (!task.Continue(++done)) {
        // The partial tree must not pass as built.
        Clear();
        break;
      }
    }
    SetIsBulkOperation(false);
    if (mCachedList) mCachedList->Flush(false);
    if (mBinMutex) mBinMutex->Release();
  }
  if (!IsEmpty()) InternalPostAdd(true, work.mPath, cursor.get());
  task.End();
  return Error(IsEmpty() ? 1 : 0);
}

Error DBMetaTree::Reconcile(bool resort, DBAbstractRidList* list) {
  if (IsEmpty()) return Error(0);
  Error error(0);
  Task task(130, 1, 0, mRowSet.GetRowCount(), Task::DefaultHandler());
  task.Begin();
  HBFile* file = mRoot.GetFilePtr();
  DBTempRidList scratch(file);
  if (!list) {
    const DBAbstractRidList* ids = mRowSet.GetRowIdList();
    if (ids) scratch.Copy(*ids);
  }
  std::unique_ptr<DBCursor> cursor;
  if (resort) cursor.reset(mRowSet.MakeCursor());
  bool changed = false;
  int64_t progress = 0;
  HBPosition nodes(mRoot);
  nodes.GetBegin();
  HBKey<255> nodeKey;
  bool stop = false;
  while (!stop && nodes.GetNext(nodeKey) != HBPosition::kNoEntry) {
    if (nodes.Get(nodeKey) != HBPosition::kHierarchyEntry || !nodeKey.IsValidSerialKey())
      continue;
    HBPosition bins;
    if (!bins.GetAnchor(mRoot, nodeKey)) continue;
    bins.GetBegin();
    HBKey<255> binKey;
    while (bins.GetNext(binKey) != HBPosition::kNoEntry) {
      if (bins.Get(binKey) != HBPosition::kHierarchyEntry) continue;
      int64_t before = 0;
      {
        BinLock lock(*this);
        DBRow row(KUnknown);
        row.mPath.SetBinPath(nodeKey, binKey);
        if (!SetCachedRidList(row)) continue;
        before = mCachedList->GetCount();
        if (list) {
          mCachedList->PruneRids(*list);
        } else {
          mCachedList->AndRids(scratch);
          if (resort)
            InternalResortBin(scratch, *mCachedList, binKey, row, cursor.get());
          else
            scratch.PruneRids(*mCachedList);
        }
        const int64_t after = mCachedList->GetCount();
        if (after != before) {
          changed = true;
          mRowCount += after - before;
        }
        mCachedList->Flush(false);
      }
      progress += before;
      if (!task.Continue(progress)) {
        error = Error(1);
        Clear();
        stop = true;
        break;
      }
      bins.Get(binKey);
    }
    nodes.Get(nodeKey);
  }
  if (error.code == 0) {
    DBAbstractRidList& rest = list ? *list : static_cast<DBAbstractRidList&>(scratch);
    if (resort)
      InternalPostResort(rest, cursor.get(), changed);
    else if (!list)
      InternalPostReconcile(rest, changed);
  }
  task.End();
  return error;
}

void DBMetaTree::Clear() {
  if (IsEmpty()) return;
  {
    BinLock lock(*this);
    DropCachedList();
    InternalClear();
    mRowCount = 0;
    mEmpty.store(true);
    mAlternateOrder = false;
    mAltInUse = false;
    mNodeKey = KNull;
    mNodePosition.Disassociate();
    mAltOrderPosition.Disassociate();
    mAltLookupPosition.Disassociate();
  }
  MutexHolder<Mutex> hold(mScratchMutex);
  if (mScratch) mScratch->DeleteBelow();
  mScratchReady = false;
}

}  // namespace Velmar
