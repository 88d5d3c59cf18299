// A session's deferred jobs and its queue of functions.
//
// Jobs: at most one runs (on the engine's background thread); the others
// wait in mPendingJobs, newest last, and the newest runs next.  Jobs that
// failed stay in mFailedJobs until a lookup finds their notifications 31 s
// old, so that asking again at once gives the same error instead of a new
// attempt.  Blockers are always waited on after mJobLock is released, and
// notifications are sent outside it.
//
// Functions: entries (predicate, action) in arrival order; a pass takes the
// whole list, runs what its predicate accepts and puts the rest back after
// anything queued meanwhile.
#include <future>
#include <memory>

#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DeferredJob.h"
#include "Velmar/DBEngine/Records/DBNotifications.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Support/Core/NotificationSubject.h"
#include "Velmar/Support/Core/Thread.h"

namespace Velmar {

namespace {

constexpr uint32_t kDBSessionFailedJobSeconds = 31;

bool DBSessionJobsOnBackgroundThread() {
  DBEngineController* controller = DBEngineController::sEngineController;
  if (controller == nullptr || controller->GetBackgroundThread() == nullptr) return false;
  return Thread::CurrentThread() ==
         static_cast<Thread*>(controller->GetBackgroundThread());
}

}  // namespace

Error DBSession::LookupDeferredJob(DeferredJob* job, bool merge) {
  if (job == nullptr || DBSessionJobsOnBackgroundThread()) return Error(0);
  std::shared_ptr<JobBlocker> blocker;
  Error result(0);
  {
    MutexHolder<Mutex> hold(mJobLock);
    DeferredJob* match = nullptr;
    if (mRunningJob != nullptr) {
      if (*mRunningJob == *job) {
        match = mRunningJob;
      } else {
        for (auto it = mPendingJobs.begin(); it != mPendingJobs.end(); ++it) {
          if (**it == *job) {
            match = *it;
            mPendingJobs.erase(it);
            mPendingJobs.push_back(match);
            break;
          }
        }
      }
      if (match != nullptr) {
        if (merge) {
          match->AddNotifierFromJob(*job);
        } else {
          blocker = match->CreateBlocker();
        }
        result = Error(7100);
      }
    }
    if (match == nullptr) {
      const Tick now;
      for (auto it = mFailedJobs.begin(); it != mFailedJobs.end();) {
        DeferredJob* failed = *it;
        if (failed->SecondsSinceNotified(now) >= kDBSessionFailedJobSeconds) {
          delete failed;
          it = mFailedJobs.erase(it);
          continue;
        }
        if (*failed == *job) {
          result = failed->mResult;
          job->RemoveNotifierFromJob(*failed);
          break;
        }
        ++it;
      }
    }
  }
  if (blocker) return blocker->Wait();
  return result;
}

bool DBSession::ScheduleJob(DeferredJob* job, bool defer, DBError& err) {
  if (job == nullptr) return false;
  err = LookupDeferredJob(job, defer);
  if (err.code != 0) {
    delete job;
    return true;
  }
  if (!defer) {
    delete job;
    return false;
  }
  AddDeferredJob(job);
  err = DBError(7100);
  return true;
}

void DBSession::AddDeferredJob(DeferredJob* job) {
  if (job == nullptr) return;
  MutexHolder<Mutex> hold(mJobLock);
  if (mRunningJob != nullptr || mJobsPaused) {
    mPendingJobs.push_back(job);
  } else {
    QueueDeferredJob(job);
  }
}

void DBSession::QueueDeferredJob(DeferredJob* job) {
  mRunningJob = job;
  if (job == nullptr) return;
  DBEngineController* controller = DBEngineController::sEngineController;
  if (controller != nullptr && controller->GetBackgroundThread() != nullptr) {
    controller->GetBackgroundThread()->QueueDeferredJob(job);
  }
}

DeferredJob* DBSession::PickHighestPriorityJob() {
  if (mPendingJobs.empty()) return nullptr;
  DeferredJob* job = mPendingJobs.back();
  mPendingJobs.pop_back();
  return job;
}

void DBSession::DeferredJobFinished(DeferredJob* job) {
  if (job == nullptr) return;
  DeferredJob notice;
  {
    MutexHolder<Mutex> hold(mJobLock);
    job->ReleaseBlockers();
    notice.mSessionID = job->mSessionID;
    notice.mFileID = job->mFileID;
    notice.mTableKey = job->mTableKey;
    notice.mResult = job->mResult;
    for (const JobNotifier& n : job->GetNotifiers()) notice.AddNotifier(n);
    if (mRunningJob == job) mRunningJob = nullptr;
    if (job->mResult.code != 0) {
      job->MarkNotified();
      mFailedJobs.push_back(job);
    } else {
      delete job;
    }
    if (!mJobsPaused && mRunningJob == nullptr) QueueDeferredJob(PickHighestPriorityJob());
  }
  notice.SendNotifications();
}

void DBSession::PauseDeferredJobs() {
  std::shared_ptr<JobBlocker> blocker;
  {
    MutexHolder<Mutex> hold(mJobLock);
    mJobsPaused = true;
    if (mRunningJob != nullptr) blocker = mRunningJob->CreateBlocker();
  }
  if (blocker) (void)blocker->Wait();
}

void DBSession::ResumeDeferredJobs() {
  MutexHolder<Mutex> hold(mJobLock);
  mJobsPaused = false;
  if (mRunningJob == nullptr) QueueDeferredJob(PickHighestPriorityJob());
}

void DBSession::DrainDeferredJobs(DBFileUser& fileUser) {
  const uint32_t serial = fileUser.GetFileID();
  std::shared_ptr<JobBlocker> blocker;
  {
    MutexHolder<Mutex> hold(mJobLock);
    if (mRunningJob != nullptr) {
      if (mRunningJob->mFileID == serial) blocker = mRunningJob->CreateBlocker();
      for (auto* list : {&mPendingJobs, &mFailedJobs}) {
        for (auto it = list->begin(); it != list->end();) {
          if ((*it)->mFileID == serial) {
            delete *it;
            it = list->erase(it);
          } else {
            ++it;
          }
        }
      }
    }
  }
  if (blocker) (void)blocker->Wait();
  for (int i = 0; i < 2; ++i) {
    {
      MutexHolder<Mutex> hold(mFunctionLock);
      if (mFunctions.empty()) break;
    }
    ProcessFunctions(TaskHandler::FunctionType(3));
  }
}

void DBSession::DeleteQueuedJobs() {
  MutexHolder<Mutex> hold(mJobLock);
  for (auto* list : {&mPendingJobs, &mFailedJobs}) {
    for (DeferredJob* job : *list) {
      job->ReleaseBlockers();
      delete job;
    }
    list->clear();
  }
}

// ===== queued functions =====

void DBSession::AddFunction(const FunctionEntry& entry) {
  MutexHolder<Mutex> hold(mFunctionLock);
  mFunctions.push_back(entry);
}

void DBSession::AddFunctions(std::list<FunctionEntry>& entries) {
  MutexHolder<Mutex> hold(mFunctionLock);
  mFunctions.splice(mFunctions.end(), entries);
}

void DBSession::AddFunction(const std::function<void()>& action, bool async) {
  AddFunction(FunctionEntry(
      TaskHandler::GetExecuteFunction(async ? TaskHandler::kAsyncFunction : TaskHandler::kSyncFunction,
                                      false),
      action));
}

void DBSession::PerformFunction(const std::function<void()>& action, bool async,
                                const std::function<bool()>& condition, bool plain) {
  FunctionPredicate standard = TaskHandler::GetExecuteFunction(
      async ? TaskHandler::kAsyncFunction : TaskHandler::kSyncFunction, plain);
  FunctionPredicate predicate = standard;
  if (condition) {
    predicate = [condition, standard](TaskHandler::FunctionType pass) {
      return condition() && standard(pass);
    };
  }
  if (async) {
    AddFunction(FunctionEntry(predicate, action));
    return;
  }
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  AddFunction(FunctionEntry(predicate, [action, done]() {
    try {
      action();
      done->set_value();
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  }));
  finished.get();
}

void DBSession::ProcessFunctions(TaskHandler::FunctionType pass) {
  if (mFunctionDepth.load() != 0) return;
  Thread* thread = Thread::CurrentThread();
  if (thread == nullptr || !thread->CanPresentUI()) return;
  ++mFunctionDepth;
  std::list<FunctionEntry> entries;
  {
    MutexHolder<Mutex> hold(mFunctionLock);
    entries.swap(mFunctions);
  }
  std::list<FunctionEntry> kept;
  try {
    while (!entries.empty()) {
      FunctionEntry entry = std::move(entries.front());
      entries.pop_front();
      if (!entry.first) throw std::bad_function_call();
      if (entry.first(pass)) {
        entry.second();
      } else {
        kept.push_back(std::move(entry));
      }
    }
  } catch (...) {
    kept.splice(kept.end(), entries);
    AddFunctions(kept);
    --mFunctionDepth;
    throw;
  }
  AddFunctions(kept);
  --mFunctionDepth;
}

void DBSession::ProcessNotifications() {
  if (DBNotifications* notifications = GetNotifications()) {
    notifications->ProcessNotifications(3, false);
  }
  PurgeTempFile(false);
}

void DBSession::ProcessMessages() {
  if (DBNotifications* notifications = GetNotifications()) {
    notifications->ProcessNotifications(4, false);
  }
  while (Msg* msg = mMessages.TryGetMsg()) {
    if (auto* subjectMsg = dynamic_cast<SubjectMsg*>(msg)) {
      if (NotificationSubject* subject = subjectMsg->GetSubject()) subject->Notify();
    }
    delete msg;
  }
}

void DBSession::PostNotifingSubject(SubjectMsg* msg) { mMessages.PostMsg(msg); }

}  // namespace Velmar
