#include "Velmar/DBEngine/Controller/DeferredJob.h"

#include <typeinfo>

#include "Velmar/DBEngine/Controller/DBFileUser.h"

namespace Velmar {

void JobBlocker::Release(const DBError& result) {
  mResult = result;
  mSemaphore.V();
}

DBError JobBlocker::Wait() {
  mSemaphore.P();
  return mResult;
}

DeferredJob::DeferredJob() = default;

DeferredJob::DeferredJob(DBFileUser* fileUser, const HBAbstractKey& tableKey) {
  if (fileUser) {
    mSessionID = fileUser->GetSessionID();
    mFileID = fileUser->GetFileID();
  }
  mTableKey = tableKey;
}

DeferredJob::~DeferredJob() = default;

void DeferredJob::Perform(DBFileUser* /*fileUser*/) {}

bool DeferredJob::operator==(const DeferredJob& other) const {
  return typeid(*this) == typeid(other) && mSessionID == other.mSessionID &&
         mFileID == other.mFileID && mTableKey == other.mTableKey;
}

uint32_t DeferredJob::SecondsSinceNotified(Tick now) const {
  const uint32_t last = mLastNotified.load();
  if (last == 0) return 0;
  return Tick::DiffSecs(now, Tick(last));
}

void DeferredJob::SendNotifications() {
  mLastNotified.store(Tick::NowMilliseconds());
}

std::shared_ptr<JobBlocker> DeferredJob::CreateBlocker() {
  auto blocker = std::make_shared<JobBlocker>();
  mBlockers.push_back(blocker);
  return blocker;
}

void DeferredJob::ReleaseBlockers() {
  while (!mBlockers.empty()) {
    mBlockers.front()->Release(mResult);
    mBlockers.pop_front();
  }
}

}  // namespace Velmar
