#include "Velmar/DBEngine/Query/IndexPositionLocker.h"

#include "Velmar/DBEngine/Catalog/SpoofUser.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Find/DBIndexTree.h"
#include "Velmar/DBEngine/Records/DBLockMgr.h"
#include "Velmar/DBEngine/Records/DBMesg.h"
#include "Velmar/Support/Core/Thread.h"

namespace Velmar {

IndexPosition::IndexPosition(const HBAbstractKey& fieldKey, uint8_t indexKind)
    : mFieldKey(fieldKey), mIndexKind(indexKind) {}

Error IndexPosition::Setup(const DBFileUser& user, const HBAbstractKey& table) {
  mError = DBIndexTree::GetIndexPosition(*this, user, table, mFieldKey, mIndexKind) ? Error()
                                                                                     : Error(401);
  return mError;
}

IndexPositionLocker::IndexPositionLocker(DBFileUser& user, const HBAbstractKey& table)
    : mLockUser(&user, DBLockMgr::NextTransactionId()), mFileUser(user), mTableKey(table) {
  if (Thread* thread = Thread::CurrentThread()) {
    const SpoofUser& spoof = thread->GetThreadStorage<SpoofUser>();
    if (spoof.IsActive()) {
      DBLockUser guest(spoof.GetGuestID(), mLockUser.GetLockID(), spoof.GetConnection(),
                       mLockUser.GetLockMgr());
      mLockUser = guest;
    }
  }
}

IndexPositionLocker::~IndexPositionLocker() {
  UnlockAll();
  for (IndexPosition* position : mPositions) delete position;
  mPositions.clear();
  mPath = DBLockPath();
  mLockUser.SetConnection(nullptr);
}

void IndexPositionLocker::AddPosition(IndexPosition* position) {
  mPositions.push_back(position);
  if (position) {
    ++mCount;
    mLastIndex = mPositions.size() - 1;
  }
}

Error IndexPositionLocker::LockAll() {
  if (mCount == 0) return Error();
  if (!mLocked) {
    HBKey<255> path(mTableKey);
    path.Append(KIndex);
    if (mCount == 1) path.Append(mPositions[mLastIndex]->GetFieldKey());
    mPath = DBLock::MakePath(&mFileUser, path);
    DBLockMgr* mgr = mLockUser.GetLockMgr();
    if (mgr == nullptr) return Error(-1);
    const Error locked = mgr->Lock(kDBLockR, mLockUser, mPath, kDBLockWaitForever, nullptr);
    if (locked.code != 0) return locked;
    mLocked = true;
  }
  for (IndexPosition* position : mPositions) {
    if (position == nullptr) continue;
    const Error err = position->Setup(mFileUser, mTableKey);
    if (err.code != 0) return err;
  }
  return Error();
}

void IndexPositionLocker::UnlockAll() {
  if (!mLocked) return;
  if (DBLockMgr* mgr = mLockUser.GetLockMgr())
    mgr->Unlock(mLockUser, mPath, kDBLockR, 0, DBMesgAddr::sNoAddress);
  mLocked = false;
}

}  // namespace Velmar
