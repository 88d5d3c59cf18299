#include "Velmar/Support/Core/Machine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "platform/Machine/MachineFacts.h"

namespace Velmar {
namespace Machine_test {
namespace {

TEST(Machine, SetupFillsTheRecordOnce) {
  Machine::Setup();
  EXPECT_EQ(Machine::GetOS(), 7);
  EXPECT_TRUE(Machine::GetOSVersionString().empty());
  EXPECT_TRUE(Machine::GetOSShortVersion().empty());
  EXPECT_TRUE(Machine::Has128BitInstructions());
  EXPECT_TRUE(Machine::HasPDFReader());
  EXPECT_EQ(Machine::GetPersistentID(), Machine::PlatformGetUUID());
  Machine::Setup();
  EXPECT_EQ(Machine::GetOS(), 7);
}

TEST(Machine, SystemFigures) {
  EXPECT_GE(Machine::sCPU, 1);
  EXPECT_EQ(Machine::sCPU, Machine::GetProcessorCountInternal());
  EXPECT_GT(Machine::GetPhysicalMemorySize(), 0u);
  EXPECT_GT(Machine::GetAddressableMemorySize(), 0u);
  EXPECT_LE(Machine::GetAvailableMemorySize(), Machine::GetAddressableMemorySize());
  EXPECT_GT(Machine::GetCurrentMemoryUsage(), 0u);
  EXPECT_EQ(Machine::GetDeviceType(), Machine::kDeviceOther);
}

TEST(Machine, MACAddressesAreLowerCaseHexSeparatedByReturns) {
  unistring macs(u"stale");
  Machine::GetMACAddresses(macs);
  const std::string text = static_cast<std::string>(macs);
  if (text.empty()) GTEST_SKIP() << "no Ethernet-type interface";
  // Lower-case hex pairs joined by ':'.
  auto wellFormed = [](const std::string& part) {
    if (part.size() < 2 || part.size() % 3 != 2) return false;
    for (size_t i = 0; i < part.size(); ++i) {
      const char c = part[i];
      const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
      if (i % 3 == 2 ? c != ':' : !hex) return false;
    }
    return true;
  };
  size_t start = 0;
  while (true) {
    const size_t cr = text.find('\r', start);
    const std::string part = text.substr(start, cr == std::string::npos ? cr : cr - start);
    EXPECT_TRUE(wellFormed(part)) << part;
    if (cr == std::string::npos) break;
    start = cr + 1;
  }
}

// CPUsage over scripted tick counters and a fake clock.
struct ScriptedTicks {
  static inline Platform::CpuTicks next;
  static inline bool fail = false;
  static inline int reads = 0;
  static bool Read(Platform::CpuTicks& out) {
    ++reads;
    if (fail) return false;
    out = next;
    return true;
  }
};

class CPUsageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptedTicks::next = {100, 100, 800};  // since boot: 20 % busy
    ScriptedTicks::fail = false;
    ScriptedTicks::reads = 0;
  }
  testing::FakeCoreClock mClock;
};

TEST_F(CPUsageTest, FirstReadingIsTheLoadSinceBoot) {
  CPUsage cpu(&ScriptedTicks::Read);
  EXPECT_EQ(ScriptedTicks::reads, 1);
  EXPECT_EQ(cpu.GetUsage(), 255 - 800 * 255 / 1000);
}

TEST_F(CPUsageTest, SamplesAtMostOncePerSecond) {
  CPUsage cpu(&ScriptedTicks::Read);
  const uint8_t first = cpu.GetUsage();
  ScriptedTicks::next = {200, 200, 800};  // fully busy interval
  mClock.AdvanceMillis(999);
  EXPECT_EQ(cpu.Sampling(), first);
  EXPECT_EQ(cpu.Sampling(), first);
  EXPECT_EQ(ScriptedTicks::reads, 1);
  mClock.AdvanceMillis(1);
  EXPECT_EQ(cpu.Sampling(), 255);
  EXPECT_EQ(ScriptedTicks::reads, 2);
  // No growth at all (d = 0) reads as idle.
  mClock.AdvanceMillis(1000);
  EXPECT_EQ(cpu.Sampling(), 0);
}

TEST_F(CPUsageTest, ElapsedTimeSurvivesTheMillisecondCounterWrap) {
  mClock.SetUptimeNanos((uint64_t{0xFFFFFFFF} - 500) * 1000000ull);
  CPUsage cpu(&ScriptedTicks::Read);
  ScriptedTicks::next = {150, 150, 900};  // 50 of 50+50+100 idle -> half
  mClock.AdvanceMillis(900);               // wrapped, 900 ms later
  cpu.Sampling();
  EXPECT_EQ(ScriptedTicks::reads, 1);
  mClock.AdvanceMillis(200);
  EXPECT_EQ(cpu.Sampling(), 255 - 100 * 255 / 200);
  EXPECT_EQ(ScriptedTicks::reads, 2);
}

TEST_F(CPUsageTest, FailedReadingChangesNothing) {
  CPUsage cpu(&ScriptedTicks::Read);
  const uint8_t before = cpu.GetUsage();
  ScriptedTicks::fail = true;
  EXPECT_FALSE(cpu.ReadCPUStat());
  EXPECT_EQ(cpu.GetUsage(), before);
  ScriptedTicks::fail = false;
  ScriptedTicks::next = {300, 100, 800};  // growth only in user ticks
  EXPECT_TRUE(cpu.ReadCPUStat());
  EXPECT_EQ(cpu.GetUsage(), 255);
}

// While one thread is taking a reading, another gets the last value at
// once instead of waiting or reading too.
struct BlockingTicks {
  static inline std::atomic<bool> block{false};
  static inline std::atomic<bool> inside{false};
  static inline std::atomic<int> reads{0};
  static bool Read(Platform::CpuTicks& out) {
    ++reads;
    if (block.load()) {
      inside = true;
      while (block.load()) std::this_thread::yield();
    }
    out = {500, 500, 0};
    return true;
  }
};

TEST_F(CPUsageTest, OnlyOneThreadSamplesAtATime) {
  BlockingTicks::reads = 0;
  CPUsage cpu(&BlockingTicks::Read);
  const uint8_t first = cpu.GetUsage();
  mClock.AdvanceMillis(1000);
  BlockingTicks::block = true;
  std::thread sampler([&] { cpu.Sampling(); });
  while (!BlockingTicks::inside.load()) std::this_thread::yield();
  EXPECT_EQ(cpu.Sampling(), first);
  EXPECT_EQ(BlockingTicks::reads.load(), 2);
  BlockingTicks::block = false;
  sampler.join();
}

TEST(CPUsage, SharedInstanceReadsTheHost) {
  CPUsage& cpu = CPUsage::GetInstance();
  EXPECT_EQ(&cpu, &CPUsage::GetInstance());
  cpu.Sampling();
}

}  // namespace
}  // namespace Machine_test
}  // namespace Velmar
