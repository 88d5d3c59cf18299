// Tests of counters, counter groups, the memory tracer, call tracers and
// tickers.  Lines are captured from standard output in synchronous mode.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Utilities/CSTracer.h"
#include "Velmar/Support/Utilities/Debug.h"
#include "Velmar/Support/Utilities/QNCounter.h"

namespace Velmar {
namespace QNCounter_test {
namespace {

class CounterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gDebugger.ResetSStopping();
    gDebugger.SetSynchronous(true);
    gDebugger.SetOutputMode(Debug::kStdout);
    ::testing::internal::CaptureStdout();
  }
  void TearDown() override {
    if (!mTaken) ::testing::internal::GetCapturedStdout();
    gDebugger.SetOutputMode(Debug::kNoConsole);
    gDebugger.SetSynchronous(false);
  }
  // The captured lines without their time-stamp prefix (thread support is
  // off here, so the prefix is the time alone).
  std::vector<std::string> Lines() {
    mTaken = true;
    std::istringstream in(::testing::internal::GetCapturedStdout());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      const size_t stamp = std::string("2026-12-17 07:17:41.123 +0000 ").size();
      const bool prefixed = line.size() >= stamp && line[4] == '-' && line[10] == ' ';
      lines.push_back(prefixed ? line.substr(stamp) : line);
    }
    return lines;
  }
  bool mTaken = false;
};

class Group : public QNCounterGroup {
 public:
  Group() : QNCounterGroup("Cache") {}
  QNCounter mHit{"CacheHit", this};
  QNValue mSize{"Size", this};
  QNNetValue mLevel{"Level", this};
  QNDuration mTime{"Time", this};
  QNCounter mUnnamed{"", this};  // not listed
};

TEST_F(CounterTest, LinesOfEachKind) {
  Group g;
  ASSERT_EQ(g.mCounters.size(), 4u);
  for (int i = 0; i < 4; ++i) ++g.mHit;
  g.mSize += 5;
  g.mSize += 3;
  g.mLevel += 5;
  g.mLevel += 3;
  g.mLevel -= 10;
  EXPECT_EQ(g.mLevel.GetVal(), 0u);
  EXPECT_EQ(g.mLevel.mLevelSum.load(), 13u);
  EXPECT_EQ(g.mSize + g.mHit, 12u);  // total + other's value
  g.Print();
  g.mSize.Clear();
  g.mSize += 7;
  g.mSize.Print();
  const auto lines = Lines();
  const std::vector<std::string> expected = {
      "==== Cache counters ====",
      "CacheHit: 4 : 4 : 0 4 : 1",
      "Size(1): 2 : 8 : 3 5 : 4",
      "Level(1): 3 : 0 : 0 8 : 4",
      "Time(us): 0 : 0 0 0 : 0",
      "Size(1): 1 : 7 : 7 7 : 7",
  };
  EXPECT_EQ(lines, expected);
}

TEST_F(CounterTest, DurationsMeasureOnlyWhileTheGroupIsEnabled) {
  testing::FakeCoreClock clock;
  Group g;
  g.mTime.Start();
  clock.AdvanceMillis(3);
  g.mTime.Stop();
  EXPECT_EQ(g.mTime.GetCount(), 0u);
  g.mEnabled = true;
  for (uint64_t ms : {3, 1, 2}) {
    g.mTime.Start();
    clock.AdvanceMillis(ms);
    g.mTime.Stop();
  }
  EXPECT_EQ(g.mTime.GetVal(), 6000000u);
  EXPECT_EQ(g.mTime.GetMinVal(), 1000000u);
  EXPECT_EQ(g.mTime.GetMaxVal(), 3000000u);
  struct Case {
    int32_t scale;
    const char* line;
  } cases[] = {{1000, "Time(us): 3 : 6000 1000 3000 : 2000"},
               {1000000, "Time(ms): 3 : 6 1 3 : 2"},
               {1, "Time( ): 3 : 6000000 1000000 3000000 : 2000000"},
               {0, "Time( ): 3 : 0 0 0 : 0"}};
  for (const auto& c : cases) {
    g.mTime.mScale = c.scale;
    g.mTime.Print();
  }
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 4u);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(lines[i], cases[i].line);
}

TEST_F(CounterTest, CSVRows) {
  testing::FakeCoreClock clock;
  Group g;
  g.mEnabled = true;
  ++g.mHit;
  ++g.mHit;
  g.mSize += 2048;
  g.mSize += 1024;
  g.mSize.mScale = 1024;
  g.mLevel += 4;
  g.mLevel -= 1;
  g.mTime.Start();
  clock.AdvanceMillis(2);
  g.mTime.Stop();
  std::ostringstream csv;
  g.PrintCSV(csv, "12:00");
  EXPECT_EQ(csv.str(),
            "12:00,Cache,CacheHit,0,2,2,2,0,2\n"
            "12:00,Cache,Size,1,2,3,1,2,1\n"
            "12:00,Cache,Level,1,2,3,0,4,\n"
            "12:00,Cache,Time,3,1,2000,2000,2000,2000\n");
  EXPECT_STREQ(Debug::sCounterColnames[0], "Time");
  EXPECT_STREQ(Debug::sCounterColnames[8], "Avg");
}

TEST_F(CounterTest, MemoryTracerSitesAndDeletes) {
  QNMemTracer tracer;
  int a = 0, b = 0;
  QNMemCounter* site = tracer.CountNew("src/x/Alloc.cpp", 10, &a, 100);
  ASSERT_NE(site, nullptr);
  EXPECT_EQ(tracer.CountNew("src/x/Alloc.cpp", 10, &b, 50), site);
  EXPECT_EQ(site->GetCount(), 2u);
  EXPECT_EQ(site->mFile, "Alloc.cpp");
  int never = 0;
  EXPECT_EQ(tracer.CountDel(&never, 8), nullptr);
  EXPECT_EQ(tracer.CountDel(&a, 100), site);
  EXPECT_EQ(tracer.CountDel(&a, 100), nullptr);
  site->Clear();
  EXPECT_EQ(site->mDelCount.load(), 1u);  // deletes survive Clear
  tracer.CountNew(site, &a, 30);
  tracer.PrintDetail();
  EXPECT_EQ(Lines(), std::vector<std::string>{
                         "New: MemCount at: Alloc.cpp:10 #new: 1 szNew: 30 bytes #del: 1 szDel: 100"});
}

void Inner() {
  CSTracer t(Debug::kAlwaysPrint, "int Outer::Inner(int)");
  auto* msg = new DebugStreamMsg;
  msg->mStream << CSTracer::m_spcIndent << "inside\n";
  gDebugger.Out(msg);
}

TEST_F(CounterTest, CallTracersIndent) {
  {
    CSTracer outer(Debug::kAlwaysPrint, "void Foo::Bar(int)", true, true);
    CSTracer middle(Debug::kAlwaysPrint, "Setup", true, true);
    CSTracer off(50, "void Off()", true, true);  // bit not set: nothing
    Inner();
  }
  const std::vector<std::string> expected = {
      "Enter>>>>>Foo::Bar()",         "  Enter>>>>>Setup",
      "    Enter>>>>>Outer::Inner()", "      inside",
      "    Leave<<<<<Outer::Inner()", "  Leave<<<<<Setup",
      "Leave<<<<<Foo::Bar()",
  };
  EXPECT_EQ(Lines(), expected);
  EXPECT_STREQ(CSTracer::m_spcIndent, "");
  EXPECT_EQ(CSTracer::nDepth, 0);
}

TEST_F(CounterTest, MicroTickerSinkSaturates) {
  testing::FakeCoreClock clock;
  std::atomic<int32_t> sink{5};
  MicroTicker ticker(&sink);
  clock.AdvanceMillis(2);
  EXPECT_EQ(ticker.StopAndGetTotal(), 2000u);
  EXPECT_EQ(sink.load(), 2005);
  ticker.Start();
  clock.AdvanceMillis(36ull * 60 * 1000);  // beyond the 32-bit microsecond range
  ticker.StopAndGetTotal();
  EXPECT_EQ(sink.load(), 2147483647);
  {
    MyTime timer(u"block");
    clock.AdvanceMillis(1);
  }
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("*** Timer start: block: Thread-", 0), 0u) << lines[0];
  EXPECT_EQ(lines[1], "*** Timer end: block: 1000(micro-seconds)");
}

TEST_F(CounterTest, TraceMutexKeepsTheUncontendedHoldersStack) {
  TraceMutex m;
  m.Grab();
  ASSERT_NE(m.GetHolderStack(), nullptr);
  std::vector<std::string> frames;
  m.GetHolderStack()->GetStrackCrawlStrings(frames, true);
  EXPECT_FALSE(frames.empty());
  EXPECT_FALSE(m.TryGrab());
  m.Release();
  EXPECT_EQ(m.GetHolderStack(), nullptr);
  EXPECT_TRUE(m.TryGrab());
  m.Release();
}

}  // namespace
}  // namespace QNCounter_test
}  // namespace Velmar
