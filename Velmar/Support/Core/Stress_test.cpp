// Stress tests of the shared core objects from many threads: the
// extended-error table, reference counts, SharingLock, semaphores and
// message queues.  Meant to run under AddressSanitizer and ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Velmar/Support/Core/Error.h"
#include "Velmar/Support/Core/MsgQ.h"
#include "Velmar/Support/Core/RefCountedObj.h"
#include "Velmar/Support/Core/Semaphore.h"
#include "Velmar/Support/Core/SharingLock.h"
#include "Velmar/Support/Core/Thread.h"

namespace Velmar {
namespace Stress_test {
namespace {

constexpr int kThreads = 8;

template <typename Fn>
void RunThreads(int n, Fn fn) {
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) threads.emplace_back([&fn, i] { fn(i); });
  for (auto& t : threads) t.join();
  DeleteThreadObjects();
}

TEST(StressTest, ErrorTableFromManyThreads) {
  const size_t before = Error::TableSize();
  std::atomic<int> mismatches{0};
  RunThreads(kThreads, [&](int id) {
    std::vector<Error> kept(16);
    for (int i = 0; i < 4000; ++i) {
      Error e;
      e.Set(ErrorDetail(100 + id, i, int64_t{id} << 32 | i));
      Error copy = e;
      kept[i % kept.size()] = copy;  // releases an older one
      ErrorDetail d;
      if (!d.Retrieve(copy) || d.code != 100 + id || d.value != i) ++mismatches;
      if (i % 3 == 0) copy = 5;  // bare code drops the reference
    }
  });
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(Error::TableSize(), before);
}

struct Shared : RefCountedObj {
  explicit Shared(std::atomic<int>* destroyed) : mDestroyed(destroyed) {}
  ~Shared() override { ++*mDestroyed; }
  std::atomic<int>* mDestroyed;
};

TEST(StressTest, ReferenceCountsFromManyThreads) {
  std::atomic<int> destroyed{0};
  for (int round = 0; round < 20; ++round) {
    auto* obj = new Shared(&destroyed);
    RefCountedObjPtr<Shared> root(obj);
    RunThreads(kThreads, [&](int) {
      for (int i = 0; i < 2000; ++i) {
        RefCountedObjPtr<Shared> a(root.Get());
        RefCountedObjPtr<Shared> b = a;
        b.Set(nullptr);
      }
    });
    EXPECT_EQ(obj->refCount.load(), 1u);
    root.Set(nullptr);
    EXPECT_EQ(destroyed.load(), round + 1);
  }
}

TEST(StressTest, SharingLockKeepsInvariants) {
  SharingLock lock;
  long a = 0, b = 0;  // always equal outside writer holds
  std::atomic<int> broken{0};
  RunThreads(kThreads, [&](int id) {
    for (int i = 0; i < 3000; ++i) {
      switch ((id + i) % 4) {
        case 0: {
          SharingLockHolder hold(lock, kSharingLockReader);
          if (a != b) ++broken;
          break;
        }
        case 1: {
          SharingLockHolder hold(lock, kSharingLockWriter);
          ++a;
          ++b;
          break;
        }
        case 2: {
          SharingLockHolder hold(lock, kSharingLockExclusive);
          {
            SharingLockHolder nested(lock, kSharingLockExclusive);
            SharingLockHolder reader(lock, kSharingLockReader);
            ++a;
          }
          if (lock.ExclusiveOwner() != Thread::CurrentThread()) ++broken;
          ++b;
          break;
        }
        default:
          if (lock.TryReaderGrab()) {
            if (a != b) ++broken;
            lock.ReaderRelease();
          }
      }
    }
  });
  EXPECT_EQ(broken.load(), 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(lock.ExclusiveOwner(), nullptr);
}

TEST(StressTest, SemaphoreConservesUnits) {
  Semaphore s(0);
  std::atomic<long> taken{0};
  constexpr int kPerThread = 5000;
  RunThreads(kThreads, [&](int id) {
    for (int i = 0; i < kPerThread; ++i) {
      if (id % 2 == 0) {
        s.V();
      } else if (i % 2 == 0) {
        s.P();
        ++taken;
      } else if (s.TryP()) {
        ++taken;
      } else {
        s.P();
        ++taken;
      }
    }
  });
  EXPECT_EQ(taken.load() + static_cast<long>(s.Count()), long{kThreads / 2} * kPerThread);
}

struct SeqMsg : Msg {
  SeqMsg(int producer, int seq) : Msg(1), mProducer(producer), mSeq(seq) {}
  int mProducer, mSeq;
};

TEST(StressTest, MessageQueuesDeliverEveryMessageOnceInOrder) {
  constexpr int kProducers = 4, kPerProducer = 5000;
  MsgQ q;
  MsgQ side;
  std::vector<int> next(kProducers, 0);
  std::atomic<int> outOfOrder{0};
  std::thread consumer([&] {
    for (int got = 0; got < kProducers * kPerProducer;) {
      Msg* m = q.GetMsg();
      ASSERT_NE(m, nullptr);
      auto* s = static_cast<SeqMsg*>(m);
      if (s->mSeq != next[s->mProducer]++) ++outOfOrder;
      delete m;
      ++got;
    }
  });
  RunThreads(kProducers, [&](int id) {
    for (int i = 0; i < kPerProducer; ++i) {
      q.PostMsg(new SeqMsg(id, i));
      if (id == 0 && i % 100 == 0) q.PostMsgs(side);  // nothing to move
    }
  });
  consumer.join();
  EXPECT_EQ(outOfOrder.load(), 0);
  EXPECT_FALSE(q.PeekMsg());

  // Several takers: every message is taken exactly once.
  std::atomic<long> sum{0};
  RunThreads(kThreads, [&](int id) {
    if (id < kThreads / 2) {
      for (int i = 0; i < kPerProducer; ++i) q.PostNewMsg(i);
      q.PostNewMsg(-1);  // one stop message per taker
    } else {
      for (;;) {
        Msg* m = q.GetMsg();
        const int code = m->GetMsgCode();
        delete m;
        if (code < 0) break;
        sum += code;
      }
    }
  });
  EXPECT_EQ(sum.load(), long{kThreads / 2} * (long{kPerProducer} * (kPerProducer - 1) / 2));
}

}  // namespace
}  // namespace Stress_test
}  // namespace Velmar
