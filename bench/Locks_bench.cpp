// The engine's locks and message queue against the standard library's
// mutexes and moodycamel's ConcurrentQueue.
#include <benchmark/benchmark.h>
#include <concurrentqueue/concurrentqueue.h>

#include <mutex>
#include <shared_mutex>
#include <thread>

#include "Velmar/Support/Core/Mutex.h"
#include "Velmar/Support/Core/MsgQ.h"
#include "Velmar/Support/Core/SharingLock.h"
#include "Velmar/Support/Core/Thread.h"

namespace Locks_bench {
namespace {

// The engine always runs several threads (timer checks, dispatch workers).
// glibc switches its mutexes to plain loads and stores while a process has
// never started a second thread, which would compare the peer in a state
// the engine never sees; start and end one thread before any benchmark.
const bool kProcessIsMultiThreaded = [] {
  std::thread([] {}).join();
  return true;
}();

// Shared by the threads of a multi-threaded run.
Velmar::Mutex gMutex;
std::mutex gStdMutex;
Velmar::SharingLock gSharingLock;
std::shared_mutex gSharedMutex;
long gCounter = 0;

void BM_Mutex(benchmark::State& state) {
  Velmar::Thread* self = Velmar::Thread::CurrentThread();
  for (auto _ : state) {
    gMutex.Grab(self);
    benchmark::DoNotOptimize(++gCounter);
    gMutex.Release();
  }
}
void BM_StdMutex(benchmark::State& state) {
  for (auto _ : state) {
    std::lock_guard<std::mutex> hold(gStdMutex);
    benchmark::DoNotOptimize(++gCounter);
  }
}
BENCHMARK(BM_Mutex)->Name("mutex_lock/corvane");
BENCHMARK(BM_StdMutex)->Name("mutex_lock/peer:std_mutex");
BENCHMARK(BM_Mutex)->Name("mutex_contended/corvane")->Threads(4)->UseRealTime();
BENCHMARK(BM_StdMutex)->Name("mutex_contended/peer:std_mutex")->Threads(4)->UseRealTime();

void BM_SharingLockRead(benchmark::State& state) {
  Velmar::Thread* self = Velmar::Thread::CurrentThread();
  for (auto _ : state) {
    gSharingLock.ReaderGrab(self);
    benchmark::DoNotOptimize(gCounter);
    gSharingLock.ReaderRelease(self);
  }
}
void BM_SharedMutexRead(benchmark::State& state) {
  for (auto _ : state) {
    std::shared_lock<std::shared_mutex> hold(gSharedMutex);
    benchmark::DoNotOptimize(gCounter);
  }
}
BENCHMARK(BM_SharingLockRead)->Name("rwlock_read/corvane");
BENCHMARK(BM_SharedMutexRead)->Name("rwlock_read/peer:std_shared_mutex");
BENCHMARK(BM_SharingLockRead)->Name("rwlock_read_4threads/corvane")->Threads(4)->UseRealTime();
BENCHMARK(BM_SharedMutexRead)
    ->Name("rwlock_read_4threads/peer:std_shared_mutex")
    ->Threads(4)
    ->UseRealTime();

void BM_SharingLockWrite(benchmark::State& state) {
  Velmar::Thread* self = Velmar::Thread::CurrentThread();
  for (auto _ : state) {
    gSharingLock.WriterGrab(self);
    benchmark::DoNotOptimize(++gCounter);
    gSharingLock.WriterRelease(self);
  }
}
void BM_SharedMutexWrite(benchmark::State& state) {
  for (auto _ : state) {
    std::unique_lock<std::shared_mutex> hold(gSharedMutex);
    benchmark::DoNotOptimize(++gCounter);
  }
}
BENCHMARK(BM_SharingLockWrite)->Name("rwlock_write/corvane");
BENCHMARK(BM_SharedMutexWrite)->Name("rwlock_write/peer:std_shared_mutex");

// Post one message and take one back, on one thread or several sharing a
// queue.
Velmar::MsgQ gQueue;
moodycamel::ConcurrentQueue<Velmar::Msg*> gCamel;

void BM_MsgQ(benchmark::State& state) {
  for (auto _ : state) {
    gQueue.PostMsg(new Velmar::Msg(1));
    delete gQueue.TryGetMsg();
  }
}
void BM_ConcurrentQueue(benchmark::State& state) {
  for (auto _ : state) {
    gCamel.enqueue(new Velmar::Msg(1));
    Velmar::Msg* m = nullptr;
    while (!gCamel.try_dequeue(m)) {
    }
    delete m;
  }
}
BENCHMARK(BM_MsgQ)->Name("msgq_post_take/corvane");
BENCHMARK(BM_ConcurrentQueue)->Name("msgq_post_take/peer:moodycamel");
BENCHMARK(BM_MsgQ)->Name("msgq_post_take_4threads/corvane")->Threads(4)->UseRealTime();
BENCHMARK(BM_ConcurrentQueue)
    ->Name("msgq_post_take_4threads/peer:moodycamel")
    ->Threads(4)
    ->UseRealTime();

}  // namespace
}  // namespace Locks_bench
