// A session's deferred jobs (order, merging, the memory of failures,
// pausing, draining) and its queue of functions (passes, conditions, the
// UI-thread rule).  Jobs are not handed to a background thread here: the
// test finishes them itself, so every step is deterministic.
#include "Velmar/DBEngine/Session/DBSession.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DeferredJob.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Core/Thread.h"

namespace Velmar {
namespace DBSessionJobs_test {
namespace {

class NamedJob : public DeferredJob {
 public:
  NamedJob(uint32_t file, uint32_t table) {
    mFileID = file;
    mTableKey = HBSerialKey<5>(table);
  }
};

// Records the jobs it would hand to the background thread.
class JobSession : public DBSession {
 public:
  void QueueDeferredJob(DeferredJob* job) override {
    if (job != nullptr) mStarted.push_back(job->mTableKey == HBSerialKey<5>(0) ? 0 : Table(*job));
    DBSession::QueueDeferredJob(job);
    mRunning = job;
  }
  static uint32_t Table(const DeferredJob& job) {
    for (uint32_t t = 1; t < 100; ++t)
      if (job.mTableKey == HBSerialKey<5>(t)) return t;
    return 0;
  }
  // Ends the running job with `code`.
  void Finish(int16_t code) {
    DeferredJob* job = mRunning;
    ASSERT_NE(job, nullptr);
    mRunning = nullptr;
    job->mResult = DBError(code);
    DeferredJobFinished(job);
  }
  std::vector<uint32_t> mStarted;
  DeferredJob* mRunning = nullptr;
};

class UIHandler : public TaskHandler {
 public:
  bool CanPresentUI() const override { return true; }
};

class SessionJobsTest : public ::testing::Test {
 protected:
  testing::FakeCoreClock mClock;
  JobSession mSession;
};

TEST_F(SessionJobsTest, NewestPendingRunsFirstAndALookupMovesItsMatchToTheFront) {
  mSession.AddDeferredJob(new NamedJob(7, 10));
  for (uint32_t t : {1u, 2u, 3u}) mSession.AddDeferredJob(new NamedJob(7, t));
  EXPECT_EQ(mSession.mStarted, std::vector<uint32_t>({10}));

  DBError err;
  EXPECT_TRUE(mSession.ScheduleJob(new NamedJob(7, 1), true, err));
  EXPECT_EQ(err.code, 7100) << "merged into the pending job";
  EXPECT_TRUE(mSession.ScheduleJob(new NamedJob(7, 10), true, err));
  EXPECT_EQ(err.code, 7100) << "merged into the running job";
  mSession.Finish(0);
  mSession.Finish(0);
  mSession.Finish(0);
  mSession.Finish(0);
  EXPECT_EQ(mSession.mStarted, std::vector<uint32_t>({10, 1, 3, 2}));
  EXPECT_EQ(mSession.mRunning, nullptr);

  // Nothing running or failed: the caller does the work itself.
  EXPECT_FALSE(mSession.ScheduleJob(new NamedJob(7, 4), false, err));
  EXPECT_EQ(err.code, 0);
  EXPECT_FALSE(mSession.ScheduleJob(nullptr, true, err));
}

TEST_F(SessionJobsTest, AFailureIsRememberedForThirtyOneSeconds) {
  mSession.AddDeferredJob(new NamedJob(7, 5));
  mSession.Finish(20603);
  DBError err;
  mClock.AdvanceMillis(10000);
  EXPECT_TRUE(mSession.ScheduleJob(new NamedJob(7, 5), true, err));
  EXPECT_EQ(err.code, 20603) << "the same error, no new attempt";
  EXPECT_EQ(mSession.mStarted.size(), 1u);
  EXPECT_FALSE(mSession.ScheduleJob(new NamedJob(7, 6), false, err)) << "other work";
  mClock.AdvanceMillis(21000);
  EXPECT_TRUE(mSession.ScheduleJob(new NamedJob(7, 5), true, err));
  EXPECT_EQ(err.code, 7100) << "forgotten: queued again";
  EXPECT_EQ(mSession.mStarted.size(), 2u);
  mSession.Finish(0);
}

TEST_F(SessionJobsTest, PausedJobsWaitAndResumeStartsTheNewest) {
  mSession.PauseDeferredJobs();
  mSession.AddDeferredJob(new NamedJob(7, 1));
  mSession.AddDeferredJob(new NamedJob(7, 2));
  EXPECT_TRUE(mSession.mStarted.empty());
  mSession.ResumeDeferredJobs();
  EXPECT_EQ(mSession.mStarted, std::vector<uint32_t>({2}));
  mSession.Finish(0);
  mSession.Finish(0);
  EXPECT_EQ(mSession.mStarted, std::vector<uint32_t>({2, 1}));
}

TEST_F(SessionJobsTest, DrainDropsTheOtherJobsOfTheFile) {
  DBFileUser fileUser(&mSession);  // no file: id 0
  mSession.AddDeferredJob(new NamedJob(9, 1));
  mSession.AddDeferredJob(new NamedJob(0, 2));
  mSession.AddDeferredJob(new NamedJob(9, 3));
  mSession.AddDeferredJob(new NamedJob(0, 4));
  mSession.DrainDeferredJobs(fileUser);  // the running job is another file's
  mSession.Finish(0);
  EXPECT_EQ(mSession.mStarted, std::vector<uint32_t>({1, 3}));
  mSession.Finish(0);
  EXPECT_EQ(mSession.mRunning, nullptr);
}

TEST_F(SessionJobsTest, PassesRunWhatTheirPredicateAcceptsInOrder) {
  std::vector<std::string> ran;
  bool ready = false;
  mSession.PerformFunction([&] { ran.push_back("a"); }, true, {}, true);
  mSession.PerformFunction([&] { ran.push_back("b"); }, true, [&] { return ready; }, true);
  mSession.PerformFunction(
      [&] {
        ran.push_back("c");
        mSession.PerformFunction([&] { ran.push_back("d"); }, true, {}, true);
      },
      true, {}, true);

  // Not a thread that may present UI: nothing runs.
  mSession.ProcessFunctions(TaskHandler::kAsyncFunction);
  EXPECT_TRUE(ran.empty());

  UIHandler handler;
  Thread* self = Thread::CurrentThread();
  ASSERT_NE(self, nullptr);
  TaskHandler* previous = self->GetDefaultTaskHandler();
  self->SetDefaultTaskHandler(&handler);
  mSession.ProcessFunctions(TaskHandler::kSyncFunction);
  EXPECT_TRUE(ran.empty()) << "asynchronous entries wait for an asynchronous pass";
  mSession.ProcessFunctions(TaskHandler::kAsyncFunction);
  EXPECT_EQ(ran, std::vector<std::string>({"a", "c"})) << "d was queued during the pass";
  ready = true;
  mSession.ProcessFunctions(TaskHandler::FunctionType(3));
  EXPECT_EQ(ran, std::vector<std::string>({"a", "c", "d", "b"})) << "the refused entry comes after";
  self->SetDefaultTaskHandler(previous);
}

}  // namespace
}  // namespace DBSessionJobs_test
}  // namespace Velmar
