// The storage engine: start-up counting and cache growth, the scratch
// file, engine events, the file-name search, the two-file lock holder and
// the scrambling pad.
#include "storage/Cache/HBEngine.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "storage/Cache/StorageTestUtil.h"
#include "storage/Cache/HFileSetMgr.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {
namespace HBEngine_test {
namespace {

using testing::PathOf;
using testing::TempFolder;

TEST(HBEngineTest, StartupIsCountedAndOnlyGrowsTheCache) {
  ASSERT_EQ(HBEngine::sEngine, nullptr);
  HBEngine::Startup(false, 4032, nullptr, false, false, false);
  HBEngine* first = HBEngine::sEngine;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetFileLockMode(), 2);
  EXPECT_EQ(first->GetCacheMgr()->GetCacheSize(), 4032u);

  HBEngine::Startup(true, 6000, nullptr, false, false, false);  // grows
  HBEngine::Startup(true, 100, nullptr, false, false, false);   // smaller: no change
  EXPECT_EQ(HBEngine::sEngine, first);
  EXPECT_EQ(first->GetCacheMgr()->GetCacheSize(), 6000u);
  EXPECT_EQ(first->GetFileLockMode(), 2) << "the first start fixes the threading";

  HBEngine::Shutdown();
  HBEngine::Shutdown();
  EXPECT_EQ(HBEngine::sEngine, first);
  HBEngine::Shutdown();
  EXPECT_EQ(HBEngine::sEngine, nullptr);
  HBEngine::Shutdown();  // one too many is harmless

  HBEngine::Startup(true, 4032, nullptr, false, false, false);
  ASSERT_NE(HBEngine::sEngine, nullptr);
  EXPECT_EQ(HBEngine::sEngine->GetFileLockMode(), 0);
  EXPECT_TRUE(HBEngine::sEngine->IsMultithreaded());
  HBEngine::Shutdown();
}

TEST(HBEngineTest, ScratchFileIsOpenAndEncrypted) {
  testing::EngineScope engine(false);
  HBFile* scratch = HBEngine::sEngine->GetGlobalTempFile();
  ASSERT_NE(scratch, nullptr);
  EXPECT_TRUE(scratch->IsOpen());
  EXPECT_TRUE(scratch->IsEncrypted());
  EXPECT_TRUE(scratch->IsTemporary());
  EXPECT_NE(HBEngine::sEngine->GetTempPosition(), nullptr);
  EXPECT_EQ(HBEngine::sEngine->GetFileSetMgr()->IsEnabled(), false);
  EXPECT_FALSE(HBEngine::sEngine->IsOpTracingEnabled());
  EXPECT_EQ(HBEngine::sEngine->FindMirrorFile(scratch), nullptr);
}

TEST(HBEngineTest, EventsReachOnlyAnAttachedQueue) {
  EngineEventSender::Send(97, 1u);  // no engine: nothing happens
  HBEngine::Startup(false, 4032, nullptr, false, false, false);
  EngineEventSender::Send(97, 1u);  // no queue yet
  auto queue = std::make_shared<MsgQ>();
  HBEngine::sEngine->SetEngineEventQ(queue, nullptr);
  EngineEventSender::Send(97, 7u);
  EngineEventSender::Send(60, 1u, 2u, 3u);
  const uint8_t key[] = {2, 1, 0xAB};
  EngineEventSender::Send(81, nullptr, key, 4u, 5u, 6u);

  std::unique_ptr<Msg> m(queue->TryGetMsg());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->GetMsgCode(), 97);
  EXPECT_EQ(static_cast<EngineEventMsg*>(m.get())->mValue0, 7u);
  m.reset(queue->TryGetMsg());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(static_cast<EngineEventMsg*>(m.get())->mEventValues[2], 3u);
  m.reset(queue->TryGetMsg());
  auto* keyed = dynamic_cast<EngineEventKeyMsg*>(m.get());
  ASSERT_NE(keyed, nullptr);
  EXPECT_EQ(keyed->mKey, std::vector<uint8_t>(key, key + 3));
  EXPECT_EQ(queue->TryGetMsg(), nullptr);

  // The engine holds the queue weakly: once its owner lets go, nothing is
  // posted.
  queue.reset();
  EngineEventSender::Send(97, 8u);
  EXPECT_EQ(EngineEventSender::GetEngineEventQ(), nullptr);
  HBEngine::Shutdown();
}

TEST(HBEngineTest, SearchForFileMatchesOpenFilesByExactBaseName) {
  TempFolder folder;
  testing::EngineScope engine(false);
  HBFile file(PathOf(folder.File("Alpha.qnr12")));
  UniversalPath found;
  EXPECT_FALSE(HBEngine::sEngine->SearchForFile(u"Alpha", found)) << "not open yet";
  ASSERT_EQ(file.CreateOpen(nullptr, nullptr).code, 0);
  EXPECT_TRUE(HBEngine::sEngine->SearchForFile(u"Alpha", found));
  EXPECT_EQ(found, file.GetPath());
  EXPECT_FALSE(HBEngine::sEngine->SearchForFile(u"alpha", found));
  EXPECT_FALSE(HBEngine::sEngine->SearchForFile(u"Alph", found));
  ASSERT_EQ(file.Close().code, 0);
  EXPECT_FALSE(HBEngine::sEngine->SearchForFile(u"Alpha", found));
}

TEST(HBEngineTest, ReadWriteGrabHolderLocksBothFiles) {
  TempFolder folder;
  for (bool multithreaded : {false, true}) {
    testing::EngineScope engine(multithreaded);
    HBFile writeFile(PathOf(folder.File("w.qnr12")));
    HBFile readFile(PathOf(folder.File("r.qnr12")));
    ASSERT_EQ(writeFile.CreateOpen(nullptr, nullptr).code, 0);
    ASSERT_EQ(readFile.CreateOpen(nullptr, nullptr).code, 0);
    {
      HBReadWriteGrabHolder holder(&writeFile, &readFile, nullptr);
      holder.Grab();
      EXPECT_TRUE(holder.IsHeld());
      bool writeBusy = false, readShared = false;
      std::thread other([&] {
        writeBusy = !writeFile.TryReaderGrab(false);
        if (!writeBusy) writeFile.ReaderRelease(false);
        readShared = readFile.TryReaderGrab(false);
        if (readShared) readFile.ReaderRelease(false);
      });
      other.join();
      EXPECT_TRUE(writeBusy) << multithreaded;
      // Single-threaded, the one engine lock covers the file to read too.
      EXPECT_EQ(readShared, multithreaded);
    }  // released by the destructor
    std::thread after([&] {
      EXPECT_TRUE(writeFile.TryReaderGrab(false));
      writeFile.ReaderRelease(false);
    });
    after.join();
    ASSERT_EQ(writeFile.Close().code, 0);
    ASSERT_EQ(readFile.Close().code, 0);
  }
}

TEST(HBEngineTest, PadIsDeterministicAndWindowsFollowThePageNumber) {
  HBPad a(0xDEADBEEF), b(0xDEADBEEF), c(0xDEADBEF0);
  EXPECT_EQ(std::memcmp(a.GetWindow(0), b.GetWindow(0), 4096), 0);
  EXPECT_NE(std::memcmp(a.GetWindow(0), c.GetWindow(0), 4096), 0);
  struct Case {
    uint32_t page;
    uint32_t offset;
  } cases[] = {{0, 256 * (0xEF & 31)}, {0xEF, 0}, {0xEE, 256}, {0xEF + 32, 0}};
  for (const Case& k : cases)
    EXPECT_EQ(a.GetWindow(k.page) - a.GetWindow(0xEF), static_cast<ptrdiff_t>(k.offset)) << k.page;
}

}  // namespace
}  // namespace HBEngine_test
}  // namespace Velmar
