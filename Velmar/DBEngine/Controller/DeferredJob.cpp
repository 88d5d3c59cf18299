#include "Velmar/DBEngine/Controller/DeferredJob.h"

#include <algorithm>
#include <typeinfo>

#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Records/DBNotifications.h"
#include "Velmar/DBEngine/Session/DBSession.h"

namespace Velmar {

namespace {

constexpr uint32_t kDeferredJobFieldChange = 4102;
constexpr uint32_t kDeferredJobRecordChange = 4097;
constexpr uint32_t kDeferredJobItemChange = 4103;

// A field spec keeps KUnknown for a key it was not given.
bool DeferredJobKeyIsEmpty(const HBAbstractKey& key) { return key.IsEmpty() || key == KUnknown; }

}  // namespace

JobNotifier::JobNotifier(const HBAbstractKey& recordId, const DBFieldSpec& field,
                         const HBAbstractKey& itemKey, uint16_t itemNumber)
    : mField(field), mItemNumber(itemNumber) {
  mRecordID = recordId;
  mItemKey = itemKey;
}

bool JobNotifier::operator==(const JobNotifier& other) const {
  return mRecordID == other.mRecordID && mField == other.mField && mItemKey == other.mItemKey &&
         mItemNumber == other.mItemNumber;
}

void JobNotifier::MakeMessage(HBAbstractKey& key, uint32_t& code) const {
  key.Clear();
  code = 0;
  if (!DeferredJobKeyIsEmpty(mField.GetTableKey())) {
    key.Concat(mField.GetTableKey(), mRecordID);
    if (!DeferredJobKeyIsEmpty(mField.GetFieldKey())) {
      HBKey<255> repetition;
      mField.GetFieldRepetitionKey(repetition);
      key.Append(repetition);
      code = kDeferredJobFieldChange;
    } else {
      code = kDeferredJobRecordChange;
    }
  } else if (!DeferredJobKeyIsEmpty(mItemKey)) {
    const uint8_t number[2] = {uint8_t(mItemNumber >> 8), uint8_t(mItemNumber)};
    key.Append(mItemKey);
    key.Append(number, 2);
    code = kDeferredJobItemChange;
  }
}

void JobNotifier::Notify(uint32_t sessionId, int32_t fileId) const {
  DBSession* session = DBSession::GetSessionFromID(sessionId);
  if (session == nullptr) return;
  DBFileUser* fileUser = session->GetFileUserRefFromID(uint32_t(fileId));
  if (fileUser == nullptr) return;
  HBKey<255> key;
  uint32_t code = 0;
  MakeMessage(key, code);
  // The unstored values that depend on the field are marked by the
  // calculation dependencies once they keep such a list.
  DBNotifications::SendMesg(*session, uint32_t(fileId), key, code);
}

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
  for (const JobNotifier& notifier : mNotifiers) notifier.Notify(mSessionID, int32_t(mFileID));
  mLastNotified.store(Tick::NowMilliseconds());
}

void DeferredJob::AddNotifierFromJob(const DeferredJob& other) {
  if (other.mNotifiers.empty()) return;
  const JobNotifier& first = other.mNotifiers.front();
  if (std::find(mNotifiers.begin(), mNotifiers.end(), first) != mNotifiers.end()) return;
  mNotifiers.push_back(first);
}

void DeferredJob::RemoveNotifierFromJob(const DeferredJob& other) {
  if (other.mNotifiers.empty()) return;
  const JobNotifier first = other.mNotifiers.front();
  mNotifiers.erase(std::remove(mNotifiers.begin(), mNotifiers.end(), first), mNotifiers.end());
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
