// The memory page cache: pinning, replacement and write-back at the minimum
// cache size, sizing, look-up flags, dropping a file's pages, the cleaner's
// flush delay under an injected clock, concurrent loads of one page, frame
// exhaustion and the scrambling pad of temporary files.
#include "storage/Cache/HCacheMgr.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Utilities/ApplicationInfo.h"
#include "storage/Cache/StorageTestUtil.h"

namespace Velmar {
namespace HCacheMgr_test {
namespace {

using testing::EngineScope;
using testing::FaultHook;
using testing::NewStampedPage;
using testing::PathOf;
using testing::ReadAll;
using testing::ReadStamp;
using testing::TempFolder;

class HCacheMgrTest : public ::testing::TestWithParam<bool> {
 protected:
  HCacheMgrTest() : mEngine(GetParam()) {}

  void OpenNew(HBFile& file) { ASSERT_EQ(file.CreateOpen(nullptr, nullptr).code, 0); }

  TempFolder mFolder;
  EngineScope mEngine;
};

TEST_P(HCacheMgrTest, PagesSurviveEvictionAtMinimumCacheSize) {
  HCacheMgr& cache = mEngine.Cache();
  ASSERT_EQ(cache.GetCachePages(), HCacheMgr::kMinFrames);
  std::string native = mFolder.File("big.qnr12");
  constexpr uint32_t kPages = 2000;  // three times the frames
  {
    HBFile file(PathOf(native));
    OpenNew(file);
    for (uint32_t i = 0; i < kPages; ++i)
      ASSERT_EQ(NewStampedPage(cache, file, static_cast<uint8_t>(i % 251)), i + 3);
    EXPECT_GT(cache.GetPageSwaps(), 0u) << "dirty pages were written to make room";
    for (uint32_t i = 0; i < kPages; i += 7)
      ASSERT_EQ(ReadStamp(cache, file, i + 3), static_cast<int>(i % 251)) << i;
    ASSERT_EQ(file.Close().code, 0);
  }
  EXPECT_EQ(cache.GetDirtyPages(), 0u);
  EXPECT_EQ(ReadAll(native).size(), (kPages + 3) * 4096ull);
  HBFile file(PathOf(native));
  ASSERT_EQ(file.Open(File::Permission(0)).code, 0);
  for (uint32_t i = 0; i < kPages; ++i)
    ASSERT_EQ(ReadStamp(cache, file, i + 3), static_cast<int>(i % 251)) << i;
}

TEST_P(HCacheMgrTest, CacheSizeIsHeldToTheMinimumAndCanShrinkBack) {
  HCacheMgr& cache = mEngine.Cache();
  struct Case {
    uint32_t askKB;
    uint32_t gotKB;
  } cases[] = {{0, 4032}, {100, 4032}, {4032, 4032}, {6000, 6000}, {6005, 6000}, {4032, 4032}};
  for (const Case& c : cases) {
    EXPECT_EQ(cache.SetCacheSize(c.askKB), c.gotKB) << c.askKB;
    EXPECT_EQ(cache.GetCacheSize(), c.gotKB) << c.askKB;
  }
}

TEST_P(HCacheMgrTest, ShrinkingPastPinnedFramesStopsShortOfTheTarget) {
  testing::FakeCoreClock clock;  // replacement's pauses take no real time
  HCacheMgr& cache = mEngine.Cache();
  ASSERT_EQ(cache.SetCacheSize(6000), 6000u);
  HBFile file(PathOf(mFolder.File("shrink.qnr12")));
  OpenNew(file);
  std::vector<HFrame*> pinned;
  uint32_t pageNum = 0;
  for (int i = 0; i < 900; ++i) {
    HFrame* frame = cache.GetNewPage(&file, pageNum);
    ASSERT_NE(frame, nullptr);
    pinned.push_back(frame);
  }
  uint32_t got = cache.SetCacheSize(4032);
  EXPECT_GE(got, 900u * 6);
  EXPECT_LT(got, 6000u);
  EXPECT_LE(cache.GetMinCacheSize(), got);
  for (HFrame* frame : pinned) cache.UnpinPage(0, frame, true);
  ASSERT_EQ(file.Close().code, 0);
}

TEST_P(HCacheMgrTest, LookupOnlyAndPastEndOfFilePins) {
  HCacheMgr& cache = mEngine.Cache();
  HBFile file(PathOf(mFolder.File("flags.qnr12")));
  OpenNew(file);
  ASSERT_EQ(cache.FlushFile(&file, HCacheMgr::kFlushDrop).code, 0);
  FaultHook hook;
  file.SetIOHook(&hook);
  EXPECT_EQ(cache.PinPage(0, &file, 2, HCacheMgr::kPinLookupOnly, nullptr), nullptr);
  EXPECT_TRUE(hook.ops.empty()) << "a look-up never reads";

  HFrame* past = cache.PinPage(0, &file, 50, HCacheMgr::kPinPastEOFEmpty, nullptr);
  ASSERT_NE(past, nullptr);
  EXPECT_EQ(past->mPageNum.load(), kNoPageNum);
  cache.UnpinInternal(0, past);
  EXPECT_TRUE(file.IsOpen());
  // Without the flag a read past the end is an error that closes the file.
  EXPECT_EQ(cache.PinPage(0, &file, 50, 0, nullptr), nullptr);
  EXPECT_FALSE(file.IsOpen());
  file.SetIOHook(nullptr);
}

TEST_P(HCacheMgrTest, FlushFileCanDiscardAndDropPages) {
  HCacheMgr& cache = mEngine.Cache();
  HBFile file(PathOf(mFolder.File("drop.qnr12")));
  OpenNew(file);
  ASSERT_EQ(file.Flush().code, 0);
  uint32_t page = NewStampedPage(cache, file, 42);
  ASSERT_NE(page, 0u);
  EXPECT_GT(cache.GetDirtyPages(), 0u);
  FaultHook hook;
  file.SetIOHook(&hook);
  ASSERT_EQ(cache.FlushFile(&file, HCacheMgr::kFlushDrop | HCacheMgr::kFlushDiscard).code, 0);
  for (const auto& op : hook.ops) EXPECT_FALSE(op.kind == 'w' && op.offset >= 4096);
  EXPECT_EQ(cache.GetDirtyPages(), 0u);
  EXPECT_EQ(cache.PinPage(0, &file, page, HCacheMgr::kPinLookupOnly, nullptr), nullptr);
  file.SetIOHook(nullptr);
}

TEST_P(HCacheMgrTest, CleanerHonoursTheFlushDelay) {
  testing::FakeCoreClock clock;
  HCacheMgr& cache = mEngine.Cache();
  HBFile file(PathOf(mFolder.File("clean.qnr12")));
  OpenNew(file);
  ASSERT_EQ(file.Flush().code, 0);

  cache.SetFlushDelay(10);
  clock.AdvanceMillis(20000);
  ASSERT_TRUE(cache.CleanerTick());
  clock.AdvanceMillis(1000);
  ASSERT_NE(NewStampedPage(cache, file, 1), 0u);
  for (int second = 1; second < 10; ++second) {
    EXPECT_FALSE(cache.CleanerTick()) << second;
    clock.AdvanceMillis(1000);
  }
  EXPECT_GT(cache.GetDirtyPages(), 0u);
  EXPECT_TRUE(cache.CleanerTick());
  EXPECT_EQ(cache.GetDirtyPages(), 0u);

  cache.SetFlushDelay(0);
  ASSERT_NE(NewStampedPage(cache, file, 2), 0u);
  EXPECT_TRUE(cache.CleanerTick());
  EXPECT_EQ(cache.GetDirtyPages(), 0u);
}

TEST_P(HCacheMgrTest, ExhaustedFramesGiveNoneInsteadOfWaitingForEver) {
  testing::FakeCoreClock clock;  // replacement's pauses take no real time
  HCacheMgr& cache = mEngine.Cache();
  HBFile file(PathOf(mFolder.File("pinned.qnr12")));
  OpenNew(file);
  std::vector<HFrame*> pinned;
  uint32_t pageNum = 0;
  for (int i = 0; i < 4000; ++i) {
    HFrame* frame = cache.GetNewPage(&file, pageNum);
    if (!frame) break;
    pinned.push_back(frame);
  }
  // The cache grows to at most twice its configured size, then refuses.
  EXPECT_GE(pinned.size(), HCacheMgr::kMinFrames - 2);
  EXPECT_LE(pinned.size(), 2u * HCacheMgr::kMinFrames + cache.GetMutexCount());
  for (HFrame* frame : pinned) cache.UnpinPage(0, frame, true);
  ASSERT_EQ(file.Close().code, 0);
}

TEST_P(HCacheMgrTest, ScrambledTemporaryPagesReadBackUnchanged) {
  HCacheMgr& cache = mEngine.Cache();
  HBFile file;
  file.SetCryptPad(new HBPad(0x1234567u));
  OpenNew(file);
  uint32_t page = NewStampedPage(cache, file, 0x5C);
  ASSERT_NE(page, 0u);
  ASSERT_EQ(file.Flush().code, 0);
  std::vector<uint8_t> disk = ReadAll(file.GetPath().GetOSCommandLineFormat());
  ASSERT_GE(disk.size(), (page + 1) * 4096ull);
  int plain = 0;
  for (int i = 0; i < 16; ++i) plain += disk[page * 4096 + 20 + i] == 0x5C;
  EXPECT_LT(plain, 16) << "the page is scrambled on disk";
  cache.Invalidate(&file, page, nullptr);
  EXPECT_EQ(ReadStamp(cache, file, page), 0x5C);
  // The initial tree is scrambled the same way: the root's one node reads
  // back with its sibling mark cleared.
  cache.Invalidate(&file, 1, nullptr);
  HFrame* root = cache.PinPage(0, &file, 1, 0, nullptr);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetPage()->GetDataArea()[0], 0x1B);
  cache.UnpinPage(0, root, false);
}

INSTANTIATE_TEST_SUITE_P(Threading, HCacheMgrTest, ::testing::Values(false, true),
                         [](const auto& info) {
                           return info.param ? std::string("Multi") : std::string("Single");
                         });

// Several threads pinning one absent page: one reads it, the others wait
// for that read and find the frame.
// Under application type 7 frames wait in a process-wide queue; the queue
// ends with its cache, so an engine started later under another type never
// takes a frame of the one that is gone.
TEST(HCacheMgrQueues, AnEngineAfterATypeSevenEngineUsesOnlyItsOwnFrames) {
  ApplicationInfo& info = ApplicationInfo::GetInstance();
  const auto oldType = info.GetApplicationType();
  TempFolder folder;
  info.SetApplicationType(ApplicationInfo::kAppType_SASE);
  {
    EngineScope engine(false);
    HBFile file(PathOf(folder.File("seven.qnr12")));
    ASSERT_EQ(file.CreateOpen(nullptr, nullptr).code, 0);
    for (uint32_t i = 0; i < 20; ++i) NewStampedPage(engine.Cache(), file, uint8_t(i));
    ASSERT_EQ(file.Close().code, 0);
  }
  info.SetApplicationType(oldType);
  EngineScope engine(false);
  HBFile file(PathOf(folder.File("later.qnr12")));
  ASSERT_EQ(file.CreateOpen(nullptr, nullptr).code, 0);
  for (uint32_t i = 0; i < 20; ++i) NewStampedPage(engine.Cache(), file, uint8_t(i + 1));
  for (uint32_t i = 0; i < 20; ++i)
    EXPECT_EQ(ReadStamp(engine.Cache(), file, i + 3), int(i + 1)) << i;
  ASSERT_EQ(file.Close().code, 0);
}

TEST(HCacheMgrConcurrency, OnePageIsReadOnceByConcurrentPins) {
  TempFolder folder;
  EngineScope engine(true);
  HCacheMgr& cache = engine.Cache();
  std::string native = folder.File("conc.qnr12");
  {
    HBFile file(PathOf(native));
    ASSERT_EQ(file.CreateOpen(nullptr, nullptr).code, 0);
    for (int i = 0; i < 8; ++i) ASSERT_NE(NewStampedPage(cache, file, static_cast<uint8_t>(i + 1)), 0u);
    ASSERT_EQ(file.Close().code, 0);
  }
  struct CountingHook : HBFileIOHook {
    std::atomic<int> reads[16] = {};
    Error Read(HBFile& f, void* b, uint64_t n, int64_t off, uint64_t& count) override {
      if (off % 4096 == 0 && off / 4096 < 16) ++reads[off / 4096];
      std::this_thread::yield();
      return HBFileIOHook::Read(f, b, n, off, count);
    }
  } hook;
  HBFile file(PathOf(native));
  file.SetIOHook(&hook);
  ASSERT_EQ(file.Open(File::Permission(2)).code, 0);
  for (int round = 0; round < 8; ++round) {
    uint32_t page = 3 + round;
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 6; ++t) {
      threads.emplace_back([&] {
        ++ready;
        while (ready.load() < 6) std::this_thread::yield();
        if (ReadStamp(cache, file, page) == round + 1) ++good;
      });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(good.load(), 6);
    EXPECT_EQ(hook.reads[page].load(), 1) << "page " << page;
  }
  file.SetIOHook(nullptr);
}


// Several threads, each writing and re-reading its own file through a
// cache far too small for all of them, while another thread keeps
// flushing: every page reads back with its own stamp, then and after
// reopening.
TEST(HCacheMgrConcurrency, ThreadsSharingAMinimumCacheKeepTheirPages) {
  TempFolder folder;
  EngineScope engine(true);
  HCacheMgr& cache = engine.Cache();
  constexpr int kThreads = 4;
  constexpr uint32_t kPages = 400;
  std::vector<std::unique_ptr<HBFile>> files;
  for (int t = 0; t < kThreads; ++t) {
    files.push_back(std::make_unique<HBFile>(PathOf(folder.File("mt" + std::to_string(t)))));
    ASSERT_EQ(files.back()->CreateOpen(nullptr, nullptr).code, 0);
  }
  auto stampOf = [](int t, uint32_t i) { return static_cast<uint8_t>((t * 61 + i) % 251); };
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::thread flusher([&] {
    while (!done.load()) cache.FlushPages(false);
  });
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      HBFile& file = *files[t];
      for (uint32_t i = 0; i < kPages; ++i) {
        file.WriterGrab(false);
        uint32_t page = NewStampedPage(cache, file, stampOf(t, i));
        file.WriterRelease(false);
        if (page != i + 3) ++bad;
      }
      uint32_t x = 12345u + t;
      for (int r = 0; r < 1500; ++r) {
        x = x * 1103515245u + 12345u;
        uint32_t i = (x >> 8) % kPages;
        file.ReaderGrab(false);
        int stamp = ReadStamp(cache, file, i + 3);
        file.ReaderRelease(false);
        if (stamp != stampOf(t, i)) ++bad;
      }
    });
  }
  for (auto& w : workers) w.join();
  done = true;
  flusher.join();
  EXPECT_EQ(bad.load(), 0);
  for (auto& f : files) ASSERT_EQ(f->Close().code, 0);
  for (int t = 0; t < kThreads; ++t) {
    HBFile& file = *files[t];
    ASSERT_EQ(file.Open(File::Permission(0)).code, 0);
    for (uint32_t i = 0; i < kPages; ++i)
      ASSERT_EQ(ReadStamp(cache, file, i + 3), stampOf(t, i)) << t << " " << i;
  }
}

}  // namespace
}  // namespace HCacheMgr_test
}  // namespace Velmar
