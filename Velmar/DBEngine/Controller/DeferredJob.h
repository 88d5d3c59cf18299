// Velmar::DeferredJob: slow work of one file for one session, performed by
// the engine controller's background thread.
//
// A data owner makes a job (a subclass that overrides Perform), hands it to
// its session, which queues it to the background thread; when the job has
// run, the session is told (DBSession::DeferredJobFinished), which releases
// every JobBlocker with the job's result.  Threads that need the job's
// result take a blocker (CreateBlocker) and Wait on it.
//
// Thread-safety: a job's blockers are changed only under the owning
// session's job lock; the last-notified time is atomic because other
// threads read it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBFieldSpec.h"
#include "Velmar/DBEngine/Controller/DBError.h"
#include "Velmar/Support/Core/Semaphore.h"
#include "Velmar/Support/Core/Tick.h"
#include "storage/Keyed/HBAbstractKey.h"

namespace Velmar {

class DBFileUser;

// One waiter's handle on a job: Wait blocks until the job releases it and
// answers the job's result.
class JobBlocker {
 public:
  JobBlocker() : mSemaphore(0) {}
  JobBlocker(const JobBlocker&) = delete;
  JobBlocker& operator=(const JobBlocker&) = delete;

  // Stores the result and lets one Wait go.
  void Release(const DBError& result);
  DBError Wait();

 private:
  Semaphore mSemaphore;
  DBError mResult;
};

// One thing whose data a job produces, told when the job is done: a field
// of a record (4102), a record of a table occurrence (4097) or an item of
// a container library (4103).  A key that is empty or KUnknown is not
// given.
class JobNotifier {
 public:
  JobNotifier() = default;
  JobNotifier(const HBAbstractKey& recordId, const DBFieldSpec& field, const HBAbstractKey& itemKey,
              uint16_t itemNumber);

  // Sends the change to the sessions of the file user of (sessionId,
  // fileId); nothing when that file user is gone.
  void Notify(uint32_t sessionId, int32_t fileId) const;
  // The message key and code Notify sends.
  void MakeMessage(HBAbstractKey& key, uint32_t& code) const;
  bool operator==(const JobNotifier& other) const;

  HBSerialKey<9> mRecordID;
  DBFieldSpec mField;
  HBSerialKey<5> mItemKey;
  uint16_t mItemNumber = 0;
};

class DeferredJob {
 public:
  // Zero ids and an empty table key.
  DeferredJob();
  // The ids of the file user's session and open file (0 when it has none).
  DeferredJob(DBFileUser* fileUser, const HBAbstractKey& tableKey);
  virtual ~DeferredJob();
  DeferredJob(const DeferredJob&) = delete;
  DeferredJob& operator=(const DeferredJob&) = delete;

  // The work; sets mResult.  The base does nothing.
  virtual void Perform(DBFileUser* fileUser);
  // Same dynamic class, session id, file id and table key.
  virtual bool operator==(const DeferredJob& other) const;

  // 0 when never notified, else whole seconds from the last notification
  // to `now`.
  uint32_t SecondsSinceNotified(Tick now) const;
  // Notifies every notifier in order, then stamps the notification time
  // (raw uptime in milliseconds).
  void SendNotifications();

  void AddNotifier(const JobNotifier& notifier) { mNotifiers.push_back(notifier); }
  // The other job's first notifier, unless an equal one is here already.
  void AddNotifierFromJob(const DeferredJob& other);
  // Removes every notifier equal to the other job's first one.
  void RemoveNotifierFromJob(const DeferredJob& other);
  const std::vector<JobNotifier>& GetNotifiers() const { return mNotifiers; }

  std::shared_ptr<JobBlocker> CreateBlocker();
  // Releases every blocker, front to back, with the job's result, and
  // forgets them.
  void ReleaseBlockers();
  size_t GetBlockerCount() const { return mBlockers.size(); }
  // Stamps the notification time without notifying (the session sends a
  // failed job's notifications from a copy, outside its lock).
  void MarkNotified() { mLastNotified.store(Tick::NowMilliseconds()); }

  uint32_t mSessionID = 0;
  uint32_t mFileID = 0;
  HBSerialKey<5> mTableKey;
  DBError mResult;

 private:
  std::vector<JobNotifier> mNotifiers;
  std::deque<std::shared_ptr<JobBlocker>> mBlockers;
  std::atomic<uint32_t> mLastNotified{0};
};

}  // namespace Velmar
