// The debug output against spdlog's asynchronous logger: the cost of a
// category check that fails, and the throughput of queued lines written to
// a log file by a background thread.
#define SPDLOG_COMPILED_LIB 1
#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "Velmar/Support/Core/MsgQ.h"
#include "Velmar/Support/Core/Semaphore.h"
#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Files/Directory.h"
#include "Velmar/Support/Utilities/CSTracer.h"
#include "Velmar/Support/Utilities/Debug.h"

namespace Debug_bench {
namespace {

using Velmar::Debug;
using Velmar::gDebugger;

constexpr int kLinesPerBatch = 1000;

// ---- A category that is off -------------------------------------------------------

void BM_DisabledCheck(benchmark::State& state) {
  gDebugger.RemoveBit(5);
  gDebugger.SetOutputMode(Debug::kSystemLog);
  int written = 0;
  for (auto _ : state) {
    if (gDebugger.IsPrintable(5)) {
      auto* msg = new Velmar::DebugStreamMsg;
      msg->mStream << "never";
      gDebugger.Out(msg);
      ++written;
    }
    benchmark::DoNotOptimize(written);
  }
  gDebugger.SetOutputMode(Debug::kNoConsole);
}
BENCHMARK(BM_DisabledCheck)->Name("debug_disabled_check/corvane");

std::shared_ptr<spdlog::logger> MakeSpdlogFileLogger(const std::string& path) {
  static bool poolReady = [] {
    spdlog::init_thread_pool(8192, 1);
    return true;
  }();
  (void)poolReady;
  spdlog::drop("bench");
  auto logger = spdlog::create_async<spdlog::sinks::basic_file_sink_mt>("bench", path, true);
  return logger;
}

void BM_DisabledCheckSpdlog(benchmark::State& state) {
  auto logger = MakeSpdlogFileLogger("/tmp/corvane-spdlog-bench.log");
  logger->set_level(spdlog::level::info);
  int written = 0;
  for (auto _ : state) {
    if (logger->should_log(spdlog::level::debug)) {
      logger->debug("never");
      ++written;
    }
    benchmark::DoNotOptimize(written);
  }
  spdlog::drop("bench");
}
BENCHMARK(BM_DisabledCheckSpdlog)->Name("debug_disabled_check/peer:spdlog");

// ---- Queued lines to a log file --------------------------------------------------------

// A message the debug thread ignores; its destruction means every line
// posted before it has been written.
class DrainMarker : public Velmar::Msg {
 public:
  explicit DrainMarker(Velmar::Semaphore& done) : Msg(999), mDone(done) {}
  ~DrainMarker() override { mDone.V(); }

 private:
  Velmar::Semaphore& mDone;
};

void BM_QueuedLines(benchmark::State& state) {
  Velmar::Thread::InitializeSupport(nullptr);
  gDebugger.ResetSStopping();
  std::fflush(stderr);
  gDebugger.StartReleaseDebug(u"DBDebug-bench.log");
  gDebugger.SetOutputMode(Debug::kNoConsole);
  gDebugger.SetSynchronous(false);
  gDebugger.SetLogToFile(true);
  const std::string text = "queued diagnostic line with a number: ";
  for (auto _ : state) {
    for (int i = 0; i < kLinesPerBatch; ++i) {
      if (gDebugger.IsPrintable(Debug::kAlwaysPrint)) {
        auto* msg = new Velmar::DebugStreamMsg;
        gDebugger.MessagePrefix(msg->mStream);
        msg->mStream << Velmar::CSTracer::m_spcIndent << text << i << '\n';
        gDebugger.Out(msg);
      }
    }
    Velmar::Semaphore done(0);
    gDebugger.GetDebugThread()->GetMsgQ()->PostMsg(new DrainMarker(done));
    done.P();
  }
  state.SetItemsProcessed(state.iterations() * kLinesPerBatch);
  gDebugger.SetLogToFile(false);
  const Velmar::UniversalPath path = gDebugger.GetLogFilePath();
  gDebugger.CloseLogFile();
  Velmar::Thread::ShutdownSupport();  // stops the debug thread, clears the bits
  gDebugger.ResetSStopping();
  gDebugger.AddBit(Debug::kAlwaysPrint);
  gDebugger.AddBit(Debug::kAssert);
  std::remove(path.GetOSCommandLineFormat().c_str());
}
BENCHMARK(BM_QueuedLines)->Name("debug_queued_lines/corvane")->UseRealTime();

void BM_QueuedLinesSpdlog(benchmark::State& state) {
  const std::string path = "/tmp/corvane-spdlog-bench.log";
  auto logger = MakeSpdlogFileLogger(path);
  logger->set_level(spdlog::level::info);
  const std::string text = "queued diagnostic line with a number: ";
  for (auto _ : state) {
    for (int i = 0; i < kLinesPerBatch; ++i) {
      if (logger->should_log(spdlog::level::info)) logger->info("{}{}", text, i);
    }
    // Wait until the pool has taken every line, then for the last write.
    while (spdlog::thread_pool()->queue_size() != 0) std::this_thread::yield();
    logger->flush();
  }
  state.SetItemsProcessed(state.iterations() * kLinesPerBatch);
  spdlog::drop("bench");
  std::remove(path.c_str());
}
BENCHMARK(BM_QueuedLinesSpdlog)->Name("debug_queued_lines/peer:spdlog")->UseRealTime();

}  // namespace
}  // namespace Debug_bench

#undef SPDLOG_COMPILED_LIB
