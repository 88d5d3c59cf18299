// Whole-file verification: sound files of every shape pass; damaged files
// made by editing raw page bytes are found with the right events; crashes
// and torn or dropped page writes are found when the file is reopened.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Velmar/Support/Core/Task.h"
#include "Velmar/Support/Core/Thread.h"
#include "Velmar/Support/Utilities/ApplicationInfo.h"
#include "Velmar/Support/Utilities/BlobProxy.h"
#include "Velmar/Support/Utilities/Debug.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBEncryption.h"
#include "storage/Keyed/HBEncryptionKeys.h"
#include "storage/Keyed/HBPosition.h"
#include "storage/Keyed/HPosInfo.h"

namespace Velmar {
namespace HPosInfoVerify_test {
namespace {

using testing::EngineScope;
using testing::FaultHook;
using testing::PathOf;
using testing::ReadAll;
using testing::TempFolder;
using testing::WriteAll;
using Bytes = std::vector<uint8_t>;
using Events = std::vector<std::pair<int32_t, uint32_t>>;

HBKey<255> K(int i) {
  char text[16];
  std::snprintf(text, sizeof text, "k%05d", i);
  HBKey<255> key;
  key.Set(text, 6);
  return key;
}

Bytes VerifyValue(int i, uint32_t size) {
  Bytes b(size);
  for (uint32_t j = 0; j < size; ++j) b[j] = uint8_t(i * 31 + j);
  return b;
}

Bytes Read(HBPosition& root, int i) {
  uint8_t buffer[1000];
  uint32_t n = 0;
  if (root.Get(K(i), buffer, n, sizeof buffer) == 0) return {};
  return Bytes(buffer, buffer + n);
}

// Raw page header fields (big-endian) in a whole-file image.
uint32_t Get32(const Bytes& f, uint32_t page, uint32_t at) {
  const uint8_t* p = f.data() + size_t(page) * 4096 + at;
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
void Put32(Bytes& f, uint32_t page, uint32_t at, uint32_t v) {
  uint8_t* p = f.data() + size_t(page) * 4096 + at;
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}
uint16_t Level(const Bytes& f, uint32_t page) { return uint16_t(Get32(f, page, 12) >> 16); }
void PutLevel(Bytes& f, uint32_t page, uint16_t level) {
  Put32(f, page, 12, (uint32_t(level) << 16) | (Get32(f, page, 12) & 0xFFFF));
}
void Zero(Bytes& f, size_t at, size_t n) {
  for (size_t i = at; i < at + n && i < f.size(); ++i) f[i] = 0;
}
uint64_t ModCount(const Bytes& f, uint32_t page) {
  return uint64_t(Get32(f, page, 0)) << 32 | Get32(f, page, 16);
}

// The data pages in link order, from the one without a previous page.
std::vector<uint32_t> DataChain(const Bytes& f) {
  uint32_t last = uint32_t(f.size() / 4096) - 1;
  std::vector<uint32_t> chain;
  for (uint32_t p = 2; p <= last; ++p)
    if (Level(f, p) == 0 && Get32(f, p, 4) == 0) chain.push_back(p);
  if (chain.size() != 1) return {};
  while (chain.size() <= last) {
    uint32_t next = Get32(f, chain.back(), 8);
    if (next == 0) break;
    chain.push_back(next);
  }
  return chain;
}

// Puts keys from, from + step, ... below `to` with values of `size` bytes.
void PutRange(HBFile& file, int from, int to, uint32_t size, int step = 1) {
  HBPosition root(&file);
  for (int i = from; i < to; i += step) {
    Bytes v = VerifyValue(i, size);
    root.Put(K(i), v.data(), size);
  }
}

bool Has(const Events& events, int32_t code, uint32_t first) {
  return std::find(events.begin(), events.end(), std::make_pair(code, first)) != events.end();
}
bool HasCode(const Events& events, int32_t code) {
  return std::any_of(events.begin(), events.end(), [&](const auto& e) { return e.first == code; });
}
std::string Codes(const Events& events) {
  std::string s;
  for (const auto& e : events) s += std::to_string(e.first) + ":" + std::to_string(e.second) + " ";
  return s;
}

// Sends debug bit 14 to stdout and captures it while alive.
class LogCapture {
 public:
  LogCapture() : mMode(gDebugger.GetOutputMode()), mSync(gDebugger.IsSynchronous()) {
    mHad = gDebugger.HasBit(14);
    gDebugger.SetOutputMode(Debug::kStdout);
    gDebugger.SetSynchronous(true);
    gDebugger.AddBit(14);
    ::testing::internal::CaptureStdout();
  }
  ~LogCapture() {
    if (!mTaken) (void)Take();
  }
  std::string Take() {
    mTaken = true;
    std::string out = ::testing::internal::GetCapturedStdout();
    gDebugger.SetBit(14, mHad);
    gDebugger.SetOutputMode(mMode);
    gDebugger.SetSynchronous(mSync);
    return out;
  }

 private:
  int32_t mMode;
  bool mSync;
  bool mHad = false;
  bool mTaken = false;
};

// Stops every task once its value reaches `stopAt`.
class StoppingHandler : public TaskHandler {
 public:
  explicit StoppingHandler(int64_t stopAt) : mStopAt(stopAt) {}
  bool Continue(Task& task) override {
    ++mCalls;
    return task.GetCurrentValue() < mStopAt;
  }
  int64_t mStopAt;
  int mCalls = 0;
};

// Makes `handler` the current thread's default task handler while alive.
class HandlerScope {
 public:
  explicit HandlerScope(TaskHandler* handler)
      : mOld(Thread::CurrentThread()->GetDefaultTaskHandler()) {
    Thread::CurrentThread()->SetDefaultTaskHandler(handler);
  }
  ~HandlerScope() { Thread::CurrentThread()->SetDefaultTaskHandler(mOld); }

 private:
  TaskHandler* mOld;
};

class VerifyTest : public ::testing::TestWithParam<bool> {
 protected:
  VerifyTest() : mEngine(GetParam(), HCacheMgr::kMinFrames * HCacheMgr::kKBPerFrame) {}

  std::string Name(const std::string& n) { return mFolder.File(n); }

  // A closed sound file holding keys 0..count-1 with values of `size`.
  void MakeFile(const std::string& native, int count, uint32_t size) {
    HBFile file(PathOf(native));
    ASSERT_EQ(file.CreateOpen(nullptr, nullptr).code, 0);
    PutRange(file, 0, count, size);
    ASSERT_EQ(file.Close().code, 0);
  }

  TempFolder mFolder;
  EngineScope mEngine;
};

// ---------------------------------------------------------------------------
// Sound files

TEST_P(VerifyTest, SoundFilesOfEveryShapePass) {
  struct Shape {
    const char* name;
    int keys;
    uint32_t size;
    int deleteStep;  // delete every n-th key afterwards (0: none)
    uint16_t minRootLevel;
  } shapes[] = {
      {"empty", 0, 0, 0, 1},
      {"one data page", 5, 20, 0, 1},
      {"several data pages", 60, 300, 0, 1},
      {"three levels after puts and deletes", 1400, 700, 3, 2},
  };
  for (const Shape& s : shapes) {
    SCOPED_TRACE(s.name);
    std::string native = Name(std::string(s.name) + ".db");
    HBFile file(PathOf(native));
    ASSERT_EQ(file.CreateOpen(nullptr, nullptr).code, 0);
    PutRange(file, 0, s.keys, s.size);
    if (s.deleteStep != 0) {
      HBPosition root(&file);
      for (int i = 0; i < s.keys; i += s.deleteStep) ASSERT_TRUE(root.Delete(K(i)));
      for (int i = s.keys / 3; i < s.keys / 2; ++i) (void)root.Delete(K(i));
    }
    (void)mEngine.TakeEvents();
    EXPECT_EQ(file.Verify(false).code, 0);
    Events events = mEngine.TakeEvents();
    EXPECT_TRUE(HasCode(events, 96)) << Codes(events);
    EXPECT_TRUE(HasCode(events, 91)) << Codes(events);
    EXPECT_FALSE(HasCode(events, 94)) << Codes(events);
    EXPECT_EQ(file.Verify(true).code, 0);
    events = mEngine.TakeEvents();
    EXPECT_TRUE(HasCode(events, 90)) << Codes(events);
    ASSERT_EQ(file.Close().code, 0);

    Bytes raw = ReadAll(native);
    EXPECT_GE(Level(raw, 1), s.minRootLevel);
    // Reopened with verification forced, every remaining value reads back.
    HBFile again(PathOf(native));
    again.SetOpeningFlags(HBFile::kOpenVerifyAlways);
    ASSERT_EQ(again.Open(File::Permission(2)).code, 0);
    HBPosition root(&again);
    for (int i = 0; i < s.keys; ++i) {
      bool deleted =
          s.deleteStep != 0 && (i % s.deleteStep == 0 || (i >= s.keys / 3 && i < s.keys / 2));
      ASSERT_EQ(Read(root, i), deleted ? Bytes() : VerifyValue(i, s.size)) << i;
    }
    ASSERT_EQ(again.Close().code, 0);
  }
}

// Makes the process the host tool application while alive.
class ToolAppScope {
 public:
  ToolAppScope() : mSaved(ApplicationInfo::GetInstance().GetApplicationType()) {
    ApplicationInfo::GetInstance().SetApplicationType(ApplicationInfo::AppType(99));
  }
  ~ToolAppScope() { ApplicationInfo::GetInstance().SetApplicationType(mSaved); }

 private:
  ApplicationInfo::AppType mSaved;
};

// The second index key of the root ("k0..." text) made larger than the
// first key of the page it leads to.
void BreakSecondIndexKey(Bytes& f) {
  uint8_t* root = f.data() + 4096;
  int seen = 0;
  for (uint32_t i = 20; i + 1 < 4096; ++i)
    if (root[i] == 'k' && root[i + 1] == '0' && ++seen == 2) {
      root[i + 1] = 'z';
      return;
    }
}

TEST_P(VerifyTest, ToolApplicationChecksThatTheIndexLeadsToEveryDataPage) {
  ToolAppScope tool;
  std::string native = Name("tool.db");
  MakeFile(native, 1400, 700);
  {
    HBFile file(PathOf(native));
    ASSERT_EQ(file.Open(File::Permission(2)).code, 0);
    EXPECT_EQ(file.Verify(true).code, 0) << Codes(mEngine.TakeEvents());
    ASSERT_EQ(file.Close().code, 0);
  }
  // A smaller file whose root leads past one data page.
  MakeFile(native, 60, 300);
  Bytes bytes = ReadAll(native);
  BreakSecondIndexKey(bytes);
  WriteAll(native, bytes);
  HBFile file(PathOf(native));
  ASSERT_EQ(file.Open(File::Permission(2)).code, 0);
  (void)mEngine.TakeEvents();
  EXPECT_EQ(file.Verify(true).code, 805);
  Events events = mEngine.TakeEvents();
  EXPECT_TRUE(HasCode(events, 63)) << Codes(events);
}

TEST_P(VerifyTest, EncryptedFilePasses) {
  testing::PasswordScope passwords(u"pw");
  std::string native = Name("enc.db");
  HBEncryptionInfo info;
  ASSERT_EQ(info.GenerateWithUserKeyAndType(u"pw", kHBEncryptionAES256, 1).code, 0);
  {
    HBFile file(PathOf(native));
    ASSERT_EQ(file.CreateOpen(nullptr, &info).code, 0);
    PutRange(file, 0, 300, 500);
    EXPECT_EQ(file.Verify(true).code, 0);
    ASSERT_EQ(file.Close().code, 0);
  }
  HBFile file(PathOf(native));
  file.SetOpeningFlags(HBFile::kOpenVerifyAlways);
  ASSERT_EQ(file.Open(File::Permission(2)).code, 0);
  EXPECT_TRUE(file.IsEncrypted());
  HBPosition root(&file);
  EXPECT_EQ(Read(root, 299), VerifyValue(299, 500));
  ASSERT_EQ(file.Close().code, 0);
}

// ---------------------------------------------------------------------------
// Damaged files made by editing raw page bytes

TEST_P(VerifyTest, DamagedPagesAreFoundWithTheirEvents) {
  std::string sound = Name("sound.db");
  MakeFile(sound, 60, 300);
  const Bytes good = ReadAll(sound);
  const std::vector<uint32_t> chain = DataChain(good);
  ASSERT_GE(chain.size(), 4u);
  ASSERT_EQ(Level(good, 1), 1);
  const uint32_t a = chain[0], b = chain[1], c = chain[2];
  // Page b is more than half full, so tearing it loses nodes.
  ASSERT_GT(4076 - (Get32(good, b, 12) & 0xFFFF), 2048u);

  struct Case {
    const char* name;
    std::function<void(Bytes&)> edit;
    int32_t event;   // an event the damage must produce (0: none asked)
    uint32_t first;  // its first number
  } cases[] = {
      {"next link skips a page", [&](Bytes& f) { Put32(f, a, 8, c); }, 68, 0},
      {"previous link cut", [&](Bytes& f) { Put32(f, c, 4, 0); }, 67, 0},
      {"next link to itself", [&](Bytes& f) { Put32(f, b, 8, b); }, 68, b},
      {"index key beyond its page's first key", BreakSecondIndexKey, 74, 1},
      {"data page at an index level", [&](Bytes& f) { PutLevel(f, b, 3); }, 66, 0},
      {"level out of range", [&](Bytes& f) { PutLevel(f, b, 40); }, 66, b},
      {"indexed page marked free", [&](Bytes& f) { PutLevel(f, b, 0xFFFF); }, 62, b},
      {"free-space field wrong",
       [&](Bytes& f) { Put32(f, b, 12, (Get32(f, b, 12) & 0xFFFF0000u) | 17); }, 70, b},
      {"torn page: second half from an image with other node bounds",
       [&](Bytes& f) {
         std::copy_n(good.begin() + size_t(c) * 4096 + 2000, 2048,
                     f.begin() + size_t(b) * 4096 + 2048);
       },
       0, 0},
      {"data page cut off the end of the file",
       [&](Bytes& f) {
         uint32_t highest = *std::max_element(chain.begin(), chain.end());
         f.erase(f.begin() + size_t(highest) * 4096, f.end());
       },
       71, 1},
      {"page nobody indexes",
       [&](Bytes& f) {
         // A copy of a data page appended as a page of its own.
         Bytes copy(f.begin() + size_t(b) * 4096, f.begin() + size_t(b + 1) * 4096);
         f.insert(f.end(), copy.begin(), copy.end());
         uint32_t last = uint32_t(f.size() / 4096) - 1;
         Put32(f, last, 4, 0);
         Put32(f, last, 8, 0);
         Put32(f, 1, 8, last);
       },
       63, uint32_t(good.size() / 4096)},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::string native = Name("damaged.db");
    Bytes bytes = good;
    k.edit(bytes);
    WriteAll(native, bytes);
    HBFile file(PathOf(native));
    ASSERT_EQ(file.Open(File::Permission(2)).code, 0);
    (void)mEngine.TakeEvents();
    EXPECT_EQ(file.Verify(true).code, 805);
    Events events = mEngine.TakeEvents();
    if (k.event != 0) {
      if (k.first != 0)
        EXPECT_TRUE(Has(events, k.event, k.first)) << Codes(events);
      else
        EXPECT_TRUE(HasCode(events, k.event)) << Codes(events);
    }
    EXPECT_TRUE(HasCode(events, 92)) << Codes(events);
    EXPECT_FALSE(HasCode(events, 91)) << Codes(events);
    EXPECT_FALSE(file.GetRecoveryMark());
    (void)file.Close();
  }
}

TEST_P(VerifyTest, RootProblemsEndTheCheckAtOnce) {
  std::string sound = Name("rootsound.db");
  MakeFile(sound, 60, 300);
  const Bytes good = ReadAll(sound);
  struct Case {
    const char* name;
    std::function<void(Bytes&)> edit;
    int32_t event;
    uint32_t first;
  } cases[] = {
      {"root marked free", [](Bytes& f) { PutLevel(f, 1, 0xFFFF); }, 75, 0},
      {"root missing", [](Bytes& f) { f.erase(f.begin() + 4096, f.end()); }, 61, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    std::string native = Name("root.db");
    WriteAll(native, good);
    HBFile file(PathOf(native));
    ASSERT_EQ(file.Open(File::Permission(2)).code, 0);
    // The damage happens under the open file; its root leaves the cache.
    mEngine.Cache().Invalidate(&file, 1, nullptr);
    Bytes bytes = good;
    k.edit(bytes);
    WriteAll(native, bytes);
    (void)mEngine.TakeEvents();
    LogCapture log;
    EXPECT_EQ(file.Verify(true).code, 805);
    std::string text = log.Take();
    Events events = mEngine.TakeEvents();
    EXPECT_TRUE(Has(events, k.event, k.first)) << Codes(events);
    // Nothing else was examined: one processed and one bad block.
    EXPECT_TRUE(Has(events, 92, 805)) << Codes(events);
    EXPECT_NE(text.find("error 805; found 1 bad blocks out of 1 processed"), std::string::npos)
        << text;
    EXPECT_FALSE(HasCode(events, 62) || HasCode(events, 70)) << Codes(events);
    (void)file.Close();
  }
}

TEST_P(VerifyTest, StatisticsCountEveryBadPageAndTheUncleanOpenStopsAtTheFirst) {
  std::string native = Name("two.db");
  MakeFile(native, 60, 300);
  Bytes bytes = ReadAll(native);
  std::vector<uint32_t> chain = DataChain(bytes);
  ASSERT_GE(chain.size(), 4u);
  const uint32_t lastPage = uint32_t(bytes.size() / 4096) - 1;
  for (uint32_t p : {chain[1], chain[3]})
    Put32(bytes, p, 12, (Get32(bytes, p, 12) & 0xFFFF0000u) | 17);
  WriteAll(native, bytes);
  {
    HBFile file(PathOf(native));
    ASSERT_EQ(file.Open(File::Permission(2)).code, 0);
    (void)mEngine.TakeEvents();
    LogCapture log;
    EXPECT_EQ(file.Verify(true).code, 805);
    std::string text = log.Take();
    EXPECT_NE(text.find("QNVERIFY: failed verification of '"), std::string::npos) << text;
    EXPECT_NE(text.find("', error 805; found 2 bad blocks out of " + std::to_string(lastPage) +
                        " processed"),
              std::string::npos)
        << text;
    Events events = mEngine.TakeEvents();
    EXPECT_EQ(std::count(events.begin(), events.end(), std::make_pair(70, chain[1])) +
                  std::count(events.begin(), events.end(), std::make_pair(70, chain[3])),
              2)
        << Codes(events);
    EXPECT_TRUE(Has(events, 92, 805)) << Codes(events);
    // The access-method entry fills the counts.
    HVerifyStats stats;
    ZADISlot slot(&file);
    EXPECT_EQ(slot.S_Verify(&stats).code, 805);
    EXPECT_EQ(stats.mBadBlocks, 2u);
    EXPECT_EQ(stats.mTotalBlocks, lastPage);
    EXPECT_EQ(stats.mBlocksProcessed, lastPage);
    ASSERT_EQ(file.Close().code, 0);
  }
  // Opening the file unclean verifies without statistics: the scan ends at
  // the first bad page and the open fails.
  testing::PatchByte(native, 2048, 0);
  HBFile file(PathOf(native));
  (void)mEngine.TakeEvents();
  EXPECT_EQ(file.Open(File::Permission(2)).code, 805);
  Events events = mEngine.TakeEvents();
  EXPECT_TRUE(Has(events, 96, lastPage)) << Codes(events);
  EXPECT_TRUE(Has(events, 70, chain[1])) << Codes(events);
  EXPECT_FALSE(Has(events, 70, chain[3])) << Codes(events);
  EXPECT_TRUE(Has(events, 94, 805)) << Codes(events);
  EXPECT_FALSE(file.IsOpen());
}

TEST_P(VerifyTest, UsedPageOnTheFreeListIsDamage) {
  std::string native = Name("listed.db");
  MakeFile(native, 60, 300);
  std::vector<uint32_t> chain = DataChain(ReadAll(native));
  ASSERT_GE(chain.size(), 2u);
  HBFile file(PathOf(native));
  ASSERT_EQ(file.Open(File::Permission(2)).code, 0);
  file.AddFreePageNum(chain[1]);
  (void)mEngine.TakeEvents();
  EXPECT_EQ(file.Verify(false).code, 805);
  Events events = mEngine.TakeEvents();
  EXPECT_TRUE(Has(events, 69, chain[1])) << Codes(events);
  EXPECT_TRUE(Has(events, 94, 805)) << Codes(events);
}

// ---------------------------------------------------------------------------
// What verification repairs

TEST_P(VerifyTest, FreePagesMissingFromTheFreeListAreAddedAndReportedOnce) {
  // Closing after deletions cuts the free pages off the file, so the
  // free pages are taken from a copy made while the file was open; the
  // copy is marked clean so that opening it does not verify it.
  std::string original = Name("free-original.db");
  std::string native = Name("free.db");
  {
    HBFile file(PathOf(original));
    ASSERT_EQ(file.CreateOpen(nullptr, nullptr).code, 0);
    PutRange(file, 0, 120, 300);
    HBPosition root(&file);
    for (int i = 20; i < 100; ++i) ASSERT_TRUE(root.Delete(K(i)));
    ASSERT_EQ(file.Flush().code, 0);
    WriteAll(native, ReadAll(original));
    ASSERT_EQ(file.Close().code, 0);
  }
  testing::PatchByte(native, 2048, 0xAC);
  Bytes raw = ReadAll(native);
  std::vector<uint32_t> freePages;
  for (uint32_t p = 2; p < raw.size() / 4096; ++p)
    if (Level(raw, p) == 0xFFFF) freePages.push_back(p);
  ASSERT_FALSE(freePages.empty());

  HBFile file(PathOf(native));
  ASSERT_EQ(file.Open(File::Permission(2)).code, 0);
  (void)mEngine.TakeEvents();
  LogCapture log;
  EXPECT_EQ(file.Verify(true).code, 0);
  std::string text = log.Take();
  Events events = mEngine.TakeEvents();
  for (uint32_t p : freePages) {
    EXPECT_TRUE(file.IsFreePage(p)) << p;
    EXPECT_EQ(std::count(events.begin(), events.end(), std::make_pair(62, p)), 1) << p;
    EXPECT_NE(text.find("QNVERIFY FREE: Page #" + std::to_string(p) + " not present in free list"),
              std::string::npos)
        << text;
  }
  EXPECT_EQ(file.Verify(true).code, 0);
  EXPECT_FALSE(HasCode(mEngine.TakeEvents(), 62));
}

TEST_P(VerifyTest, WritableRootWithAShortLastPageIsRepaired) {
  std::string native = Name("eof.db");
  MakeFile(native, 60, 300);
  Bytes bytes = ReadAll(native);
  const uint32_t lastPage = uint32_t(bytes.size() / 4096) - 1;
  ASSERT_EQ(Get32(bytes, 1, 8), lastPage);
  Put32(bytes, 1, 8, lastPage - 1);
  WriteAll(native, bytes);
  {
    HBFile file(PathOf(native));
    ASSERT_EQ(file.Open(File::Permission(2)).code, 0);
    (void)mEngine.TakeEvents();
    LogCapture log;
    EXPECT_EQ(file.Verify(true).code, 0);
    std::string text = log.Take();
    EXPECT_NE(text.find("QNVERIFY: Last page #" + std::to_string(lastPage - 1) +
                        " doesn't match EOF page #" + std::to_string(lastPage)),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("', total blocks to process=" + std::to_string(lastPage)),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("QNVERIFY: completed verification of '"), std::string::npos) << text;
    Events events = mEngine.TakeEvents();
    EXPECT_TRUE(Has(events, 60, lastPage - 1)) << Codes(events);
    EXPECT_TRUE(Has(events, 91, lastPage)) << Codes(events);
    ASSERT_EQ(file.Close().code, 0);
  }
  EXPECT_EQ(Get32(ReadAll(native), 1, 8), lastPage);
  // Opened read-only the same damage cannot be repaired.
  WriteAll(native, bytes);
  HBFile file(PathOf(native));
  ASSERT_EQ(file.Open(File::Permission(4)).code, 0);
  (void)mEngine.TakeEvents();
  EXPECT_EQ(file.Verify(true).code, 805);
  Events events = mEngine.TakeEvents();
  EXPECT_TRUE(Has(events, 60, lastPage - 1)) << Codes(events);
  EXPECT_TRUE(Has(events, 92, 805)) << Codes(events);
}

TEST_P(VerifyTest, ChangeCounterIsRaisedToTheHighestPageCount) {
  std::string native = Name("scn.db");
  MakeFile(native, 60, 300);
  Bytes bytes = ReadAll(native);
  uint64_t highest = 0;
  for (uint32_t p = 1; p < bytes.size() / 4096; ++p)
    highest = std::max(highest, ModCount(bytes, p));
  ASSERT_GT(highest, 0u);
  Zero(bytes, 2050, 8);  // the saved counter
  WriteAll(native, bytes);
  HBFile file(PathOf(native));
  ASSERT_EQ(file.Open(File::Permission(2)).code, 0);
  ASSERT_EQ(file.GetSCN(), 0u);
  (void)mEngine.TakeEvents();
  EXPECT_EQ(file.Verify(false).code, 0);
  EXPECT_EQ(file.GetSCN(), highest);
  Events events = mEngine.TakeEvents();
  EXPECT_TRUE(Has(events, 97, uint32_t(highest >> 32))) << Codes(events);
}

// ---------------------------------------------------------------------------
// Cancelling

TEST_P(VerifyTest, CancellingEndsOrSkipsTheRestAsAsked) {
  std::string native = Name("cancel.db");
  MakeFile(native, 60, 300);
  Bytes bytes = ReadAll(native);
  const uint32_t lastPage = uint32_t(bytes.size() / 4096) - 1;
  ASSERT_GE(lastPage, 5u);
  uint64_t highest = 0;
  for (uint32_t p = 1; p <= lastPage; ++p) highest = std::max(highest, ModCount(bytes, p));
  // The highest count goes to the last page, so that only a scan that
  // reads every page finds it.
  ++highest;
  Put32(bytes, lastPage, 0, uint32_t(highest >> 32));
  Put32(bytes, lastPage, 16, uint32_t(highest));
  Zero(bytes, 2050, 8);
  WriteAll(native, bytes);

  struct Case {
    const char* name;
    bool stats;
    uint32_t flags;
    bool abortEvent;
    bool scnFound;   // every page was still read
    int32_t report;  // 93 with statistics, none otherwise
  } cases[] = {
      {"with statistics", true, 0, false, false, 93},
      {"without statistics: the rest is read unchecked", false, 0, true, true, 0},
      {"without statistics, verify-always flag", false, HBFile::kOpenVerifyAlways, true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HBFile file(PathOf(native));
    ASSERT_EQ(file.Open(File::Permission(2)).code, 0);
    file.SetOpeningFlags(c.flags);
    ASSERT_EQ(file.GetSCN(), 0u);
    (void)mEngine.TakeEvents();
    StoppingHandler handler(3);
    {
      HandlerScope scope(&handler);
      EXPECT_EQ(file.Verify(c.stats).code, 1);
    }
    Events events = mEngine.TakeEvents();
    EXPECT_EQ(Has(events, 95, 3), c.abortEvent) << Codes(events);
    EXPECT_EQ(file.GetSCN() == highest, c.scnFound);
    EXPECT_FALSE(HasCode(events, 91)) << Codes(events);
    EXPECT_FALSE(HasCode(events, 92) || HasCode(events, 94)) << Codes(events);
    if (c.report != 0)
      EXPECT_TRUE(Has(events, c.report, 0)) << Codes(events);
    else
      EXPECT_FALSE(HasCode(events, 93)) << Codes(events);
    EXPECT_FALSE(file.GetRecoveryMark());
    ASSERT_EQ(file.Close().code, 0);
  }
}

// ---------------------------------------------------------------------------
// Crashes

// Runs `body` in a child process with its own engine; the child leaves with
// _exit(0) (without closing anything) or 1 when body answered false.
void RunChild(const std::function<bool()>& body) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    bool ok = body();
    ::_exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
}

class CrashTest : public ::testing::Test {
 protected:
  TempFolder mFolder;
};

TEST_F(CrashTest, FlushedValuesSurviveAndTheReopenVerifies) {
  const int kFlushed = 600;
  for (bool multithreaded : {false, true}) {
    SCOPED_TRACE(multithreaded ? "multithreaded" : "single-threaded");
    std::string native = mFolder.File(multithreaded ? "crash-mt.db" : "crash.db");
    RunChild([&] {
      HBEngine::Startup(multithreaded, 4032, nullptr, false, false, false);
      HBEngine::sEngine->GetCacheMgr()->SetFlushDelay(3600);
      HBFile file(PathOf(native));
      if (file.CreateOpen(nullptr, nullptr).code != 0) return false;
      HBPosition root(&file);
      for (int i = 0; i < kFlushed; ++i) {
        Bytes v = VerifyValue(i, 200);
        root.Put(K(i), v.data(), 200);
      }
      if (file.Flush().code != 0) return false;
      // Changed after the flush: on disk either way.
      for (int i = 0; i < 3; ++i) {
        Bytes v = VerifyValue(i + 7000, 200);
        root.Put(K(i * 100), v.data(), 200);
      }
      ::_exit(0);
    });
    EXPECT_EQ(ReadAll(native)[2048], 0) << "the marker says the file was left open";
    EngineScope engine(multithreaded);
    HBFile file(PathOf(native));
    ASSERT_EQ(file.Open(File::Permission(2)).code, 0);
    Events events = engine.TakeEvents();
    EXPECT_TRUE(HasCode(events, 96)) << Codes(events);
    EXPECT_TRUE(HasCode(events, 91)) << Codes(events);
    HBPosition root(&file);
    for (int i = 0; i < kFlushed; ++i) {
      Bytes got = Read(root, i);
      if (i % 100 == 0 && i < 300 && got == VerifyValue(i / 100 + 7000, 200)) continue;
      ASSERT_EQ(got, VerifyValue(i, 200)) << i;
    }
    ASSERT_EQ(file.Close().code, 0);
    EXPECT_EQ(ReadAll(native)[2048], 0xAC);
  }
}

// A child reopens a sound file, inserts keys between the existing ones (so
// that every data page changes and splits) with its page writes from page
// 2 on going through `mode`, flushes and dies.  Verification at the next
// opening of the file without its journal must find the damage.
TEST_F(CrashTest, TornOrDroppedPageWritesAreFound) {
  for (FaultHook::Mode mode : {FaultHook::kShort, FaultHook::kDrop}) {
    SCOPED_TRACE(mode == FaultHook::kShort ? "torn" : "dropped");
    std::string native = mFolder.File(mode == FaultHook::kShort ? "torn.db" : "dropped.db");
    {
      EngineScope engine(false);
      HBFile file(PathOf(native));
      ASSERT_EQ(file.CreateOpen(nullptr, nullptr).code, 0);
      PutRange(file, 0, 400, 300, 2);
      ASSERT_EQ(file.Close().code, 0);
    }
    RunChild([&] {
      HBEngine::Startup(false, 4032, nullptr, false, false, false);
      HBEngine::sEngine->GetCacheMgr()->SetFlushDelay(3600);
      HBFile file(PathOf(native));
      if (file.Open(File::Permission(2)).code != 0) return false;
      FaultHook hook;
      hook.writeMode = mode;
      hook.writeFrom = 2 * 4096;
      file.SetIOHook(&hook);
      PutRange(file, 1, 400, 300, 2);
      (void)file.Flush();
      ::_exit(0);
    });
    // Without its rollback journal, as a copy of the file alone would be:
    // the journal would put a torn flush back, and verification is what
    // must find the damage here.
    std::remove((native + "-journal").c_str());
    EngineScope engine(false);
    HBFile file(PathOf(native));
    EXPECT_EQ(file.Open(File::Permission(2)).code, 805);
    Events events = engine.TakeEvents();
    EXPECT_TRUE(HasCode(events, 96)) << Codes(events);
    EXPECT_TRUE(Has(events, 94, 805)) << Codes(events);
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, VerifyTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Multi" : "Single"; });

}  // namespace
}  // namespace HPosInfoVerify_test
}  // namespace Velmar
