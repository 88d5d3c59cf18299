// Round trip of a block through a serial dispatch queue (queue it, wait for
// it to have run) beside the same hand-off to a plain std::thread worker
// over a mutex and condition variable.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/Dispatch/Dispatch.h"

namespace Dispatch_bench {
namespace {

void BM_DispatchRoundTrip(benchmark::State& state) {
  auto q = Platform::DispatchQueue::Create("bench", Platform::DispatchQueue::Kind::kSerial);
  int n = 0;
  for (auto _ : state) q->Sync([&] { ++n; });
  benchmark::DoNotOptimize(n);
}
BENCHMARK(BM_DispatchRoundTrip)->Name("dispatch_roundtrip/corvane")->UseRealTime();

class HandOffWorker {
 public:
  HandOffWorker() : mThread([this] { Loop(); }) {}
  ~HandOffWorker() {
    {
      std::lock_guard<std::mutex> hold(mMutex);
      mQuit = true;
    }
    mCv.notify_all();
    mThread.join();
  }
  void RunAndWait(std::function<void()> f) {
    std::unique_lock<std::mutex> hold(mMutex);
    mTask = std::move(f);
    mDone = false;
    mCv.notify_all();
    mCv.wait(hold, [&] { return mDone; });
  }

 private:
  void Loop() {
    std::unique_lock<std::mutex> hold(mMutex);
    for (;;) {
      mCv.wait(hold, [&] { return mQuit || mTask; });
      if (mQuit) return;
      auto t = std::move(mTask);
      mTask = nullptr;
      t();
      mDone = true;
      mCv.notify_all();
    }
  }
  std::mutex mMutex;
  std::condition_variable mCv;
  std::function<void()> mTask;
  bool mDone = false, mQuit = false;
  std::thread mThread;
};

void BM_ThreadHandOff(benchmark::State& state) {
  HandOffWorker w;
  int n = 0;
  for (auto _ : state) w.RunAndWait([&] { ++n; });
  benchmark::DoNotOptimize(n);
}
BENCHMARK(BM_ThreadHandOff)->Name("dispatch_roundtrip/peer:std_thread")->UseRealTime();

}  // namespace
}  // namespace Dispatch_bench
