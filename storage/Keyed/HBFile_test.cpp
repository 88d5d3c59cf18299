// Database files: the header page's bytes, the create/open/close lifecycle
// with its clean-close marker, format recognition, the first-write
// protocol under failing I/O, pausing, forced closes and a crash in a child
// process.
#include "storage/Keyed/HBFile.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <set>
#include <thread>

#include <cstring>

#include <gtest/gtest.h>

#include "cloud/Identity/PasswordKeychain.h"
#include "platform/Keychain/Keychain.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBAbstractKey.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {
namespace HBFile_test {
namespace {

using testing::EngineScope;
using testing::FaultHook;
using testing::NewStampedPage;
using testing::PathOf;
using testing::ReadAll;
using testing::ReadStamp;
using testing::TempFolder;

uint64_t BE64(const std::vector<uint8_t>& b, size_t off) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | b[off + i];
  return v;
}

class HBFileTest : public ::testing::TestWithParam<bool> {
 protected:
  HBFileTest() : mEngine(GetParam()) {}
  std::string Name(const char* n) { return mFolder.File(n); }

  // A new file with `pages` stamped data pages (stamps 1, 2, ...), closed.
  void MakeFile(const std::string& native, int pages) {
    HBFile file(PathOf(native));
    ASSERT_EQ(file.CreateOpen(nullptr, nullptr).code, 0);
    for (int i = 0; i < pages; ++i)
      ASSERT_NE(NewStampedPage(mEngine.Cache(), file, static_cast<uint8_t>(i + 1)), 0u);
    ASSERT_EQ(file.Close().code, 0);
  }

  TempFolder mFolder;
  EngineScope mEngine;
};

TEST_P(HBFileTest, NewFileHeaderPageIsByteExact) {
  std::string native = Name("a.qnr12");
  HBFile file(PathOf(native));
  ASSERT_EQ(file.CreateOpen(nullptr, nullptr).code, 0);
  std::vector<uint8_t> open = ReadAll(native);
  // Three pages before anything else is added; the marker says "open".
  ASSERT_EQ(open.size(), 3u * 4096);
  EXPECT_EQ(open[2048], 0x00);
  ASSERT_EQ(file.Close().code, 0);

  std::vector<uint8_t> b = ReadAll(native);
  struct Span {
    size_t offset;
    std::vector<uint8_t> bytes;
  } table[] = {
      {0, {0x00, 0x01, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x05, 0x00, 0x02, 0x00, 0x02,
           0xC0, 'Z', 'A', 'D', 'I'}},
      {19, {'7'}},
      {20, {0x00, 0x00, 0x10, 0x00}},
      {24, std::vector<uint8_t>(24 + 384 + 80, 0)},
      {512, {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x1E, 0x00, 0x0E, 0x00,
             'Z', 'A', 'D', 'I', '2', '1', '2', '5', 'J', 'A', 'N', '1', '1', 0xC1, 0x02,
             0x48, 0x08}},
      {545, {' ', '1', '2', '.', '0', 0xC0, 0xC0}},
      {552, std::vector<uint8_t>(1496, 0)},
      {2048, {0xAC, 0x00}},
      {2058, std::vector<uint8_t>(1014, 0)},
  };
  for (const Span& s : table) {
    ASSERT_LE(s.offset + s.bytes.size(), b.size());
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + s.offset, b.begin() + s.offset + s.bytes.size()),
              s.bytes)
        << "at offset " << s.offset;
  }
  // Three letters of an edition tag precede the blank.
  for (int i = 542; i < 545; ++i) EXPECT_TRUE(b[i] >= 'A' && b[i] <= 'Z') << i;
  // The SCN of a clean close is the file's change counter.
  EXPECT_EQ(BE64(b, 2050), file.GetSCN());
}

TEST_P(HBFileTest, CloseOpenCycleKeepsPagesAndRaisesTheCounter) {
  std::string native = Name("b.qnr12");
  MakeFile(native, 3);
  uint64_t saved = BE64(ReadAll(native), 2050);

  HBFile file(PathOf(native));
  ASSERT_EQ(file.Open(File::Permission(2)).code, 0);
  EXPECT_EQ(file.GetHBType(), HBFile::kHBCurrent);
  EXPECT_EQ(file.GetSCN(), saved);
  EXPECT_FALSE(file.DidFirstWrite());
  // Opening does not touch the marker.
  EXPECT_EQ(ReadAll(native)[2048], 0xAC);
  EXPECT_EQ(ReadStamp(mEngine.Cache(), file, 3), 1);
  EXPECT_EQ(ReadStamp(mEngine.Cache(), file, 5), 3);
  uint32_t page = NewStampedPage(mEngine.Cache(), file, 9);
  EXPECT_EQ(page, 6u);
  ASSERT_EQ(file.Flush().code, 0);
  EXPECT_EQ(ReadAll(native)[2048], 0x00) << "a changed file on disk must not say clean";
  ASSERT_EQ(file.Close().code, 0);
  std::vector<uint8_t> b = ReadAll(native);
  EXPECT_EQ(b[2048], 0xAC);
  EXPECT_GT(BE64(b, 2050), saved);
  EXPECT_EQ(file.Close().code, 20404);
}

TEST_P(HBFileTest, FirstWriteClearsMarkerBeforeAnyPageReachesDisk) {
  std::string native = Name("c.qnr12");
  MakeFile(native, 1);
  HBFile file(PathOf(native));
  FaultHook hook;
  file.SetIOHook(&hook);
  ASSERT_EQ(file.Open(File::Permission(2)).code, 0);
  ASSERT_NE(NewStampedPage(mEngine.Cache(), file, 7), 0u);
  ASSERT_EQ(file.Flush().code, 0);
  // The header rewrite with marker 0, then a sync, then the first page.
  size_t header = hook.ops.size(), sync = hook.ops.size(), firstPage = hook.ops.size();
  for (size_t i = 0; i < hook.ops.size(); ++i) {
    const auto& op = hook.ops[i];
    if (op.kind == 'w' && op.offset == 0 && header == hook.ops.size()) header = i;
    if (op.kind == 's' && header < i && sync == hook.ops.size()) sync = i;
    if (op.kind == 'w' && op.offset >= 4096 && firstPage == hook.ops.size()) firstPage = i;
  }
  ASSERT_LT(header, hook.ops.size());
  EXPECT_EQ(hook.ops[header].marker, 0x00);
  EXPECT_LT(header, sync);
  EXPECT_LT(sync, firstPage);
  EXPECT_LT(firstPage, hook.ops.size());
  file.SetIOHook(nullptr);
}

TEST_P(HBFileTest, FailedMarkerClearStopsThePageWriteAndForceCloses) {
  std::string native = Name("d.qnr12");
  MakeFile(native, 1);
  std::vector<uint8_t> before = ReadAll(native);
  {
    HBFile file(PathOf(native));
    FaultHook hook;
    hook.writeMode = FaultHook::kFail;
    hook.writeTo = 1;  // only the header page's write fails
    file.SetIOHook(&hook);
    ASSERT_EQ(file.Open(File::Permission(2)).code, 0);
    ASSERT_NE(NewStampedPage(mEngine.Cache(), file, 7), 0u);
    (void)file.Flush();
    EXPECT_FALSE(file.IsOpen());
    for (const auto& op : hook.ops) EXPECT_FALSE(op.kind == 'w' && op.offset >= 4096);
    auto events = mEngine.TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, kEngineEventForceClose);
    file.SetIOHook(nullptr);
  }
  EXPECT_EQ(ReadAll(native), before);
}

TEST_P(HBFileTest, FullDiskForceClosesWith809AndSendsTheEvent) {
  const FaultHook::Mode modes[] = {FaultHook::kFail, FaultHook::kShort};
  for (FaultHook::Mode mode : modes) {
    std::string native = Name(mode == FaultHook::kFail ? "e1.qnr12" : "e2.qnr12");
    MakeFile(native, 1);
    HBFile file(PathOf(native));
    FaultHook hook;
    hook.writeMode = mode;
    hook.writeError = 809;
    hook.writeFrom = 4096;  // the header succeeds, pages fail
    file.SetIOHook(&hook);
    ASSERT_EQ(file.Open(File::Permission(2)).code, 0);
    ASSERT_NE(NewStampedPage(mEngine.Cache(), file, 7), 0u);
    (void)file.Flush();
    EXPECT_FALSE(file.IsOpen());
    auto events = mEngine.TakeEvents();
    ASSERT_EQ(events.size(), 1u) << "mode " << mode;
    EXPECT_EQ(events[0].first, kEngineEventForceClose);
    EXPECT_EQ(events[0].second, 809u);
    file.SetIOHook(nullptr);
    // The marker stays cleared: the next opening for changes verifies.
    EXPECT_EQ(ReadAll(native)[2048], 0x00);
  }
}

TEST_P(HBFileTest, ReadErrorsForceClose) {
  struct Case {
    const char* name;
    bool torn;  // a page whose header cannot be valid, instead of an I/O error
    uint32_t code;
  } cases[] = {{"io.qnr12", false, 20410}, {"torn.qnr12", true, 824}};
  for (const Case& c : cases) {
    std::string native = Name(c.name);
    MakeFile(native, 2);
    if (c.torn) {
      // Free space 0xFFF0 exceeds any data capacity.
      testing::PatchByte(native, 4 * 4096 + 14, 0xFF);
      testing::PatchByte(native, 4 * 4096 + 15, 0xF0);
    }
    HBFile file(PathOf(native));
    FaultHook hook;
    if (!c.torn) {
      hook.readMode = FaultHook::kFail;
      hook.readFrom = 4 * 4096;
      hook.readTo = 5 * 4096;
    }
    file.SetIOHook(&hook);
    ASSERT_EQ(file.Open(File::Permission(2)).code, 0);
    EXPECT_EQ(ReadStamp(mEngine.Cache(), file, 3), 1);
    EXPECT_EQ(ReadStamp(mEngine.Cache(), file, 4), -1) << c.name;
    EXPECT_FALSE(file.IsOpen());
    auto events = mEngine.TakeEvents();
    ASSERT_EQ(events.size(), 1u) << c.name;
    EXPECT_EQ(events[0].first, kEngineEventForceClose);
    EXPECT_EQ(events[0].second, c.code) << c.name;
    file.SetIOHook(nullptr);
  }
}

TEST_P(HBFileTest, FormatRecognition) {
  std::vector<uint8_t> header(512, 0);
  std::memcpy(header.data(), HBFile::kSmallBlkHeader1, 19);
  header[19] = '7';
  header[22] = 0x10;  // page size 4096
  auto withFormat = [&](uint8_t format, size_t length) {
    std::vector<uint8_t> b(length, 0);
    std::copy(header.begin(), header.end(), b.begin());
    b[19] = format;
    return b;
  };
  std::vector<uint8_t> zadi3(8192, 0);
  zadi3[0] = 1;
  zadi3[7] = 1;
  zadi3[11] = 2;
  zadi3[3072 + 11] = 1;
  std::memcpy(&zadi3[3072 + 17], "ZADI3", 5);
  std::vector<uint8_t> zadi2(2048, 0);
  zadi2[0] = 1;
  zadi2[7] = 1;
  zadi2[11] = 2;
  zadi2[512 + 7] = 1;
  std::memcpy(&zadi2[512 + 13], "ZADI2", 5);

  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int16_t open;
    int16_t forceOpen;
  } cases[] = {
      {"short", std::vector<uint8_t>(1000, 0x41), 807, 807},
      {"two pages", withFormat('7', 8192), 807, 807},
      {"garbage", std::vector<uint8_t>(16384, 0x5A), 807, 807},
      {"small block", withFormat('3', 2 * 4096 + 2048), 816, 806},
      {"zadi3", zadi3, 816, 806},
      {"zadi2", zadi2, 816, 806},
  };
  for (const Case& c : cases) {
    std::string native = Name("fmt.bin");
    testing::WriteAll(native, c.bytes);
    HBFile file(PathOf(native));
    EXPECT_EQ(file.Open(File::Permission(2)).code, c.open) << c.name;
    EXPECT_FALSE(file.IsOpen()) << c.name;
    HBFile salvage(PathOf(native));
    EXPECT_EQ(salvage.ForceOpen(File::Permission(2)).code, c.forceOpen) << c.name;
    EXPECT_FALSE(salvage.IsOpen()) << c.name;
  }
}

TEST_P(HBFileTest, UncleanFileOpening) {
  std::string native = Name("u.qnr12");
  // No extra pages: pages outside the tree would fail the verification.
  MakeFile(native, 0);
  testing::PatchByte(native, 2048, 0x00);
  struct Case {
    const char* name;
    int permission;
    uint32_t flags;
    int16_t result;
    uint8_t markerAfterOpen;
  } cases[] = {
      {"read-only opens without verifying", 4, 0, 0, 0x00},
      {"refuse-unclean flag", 2, HBFile::kOpenRefuseUnclean, 16, 0x00},
      {"assume-clean flag", 2, HBFile::kOpenAssumeClean, 0, 0x00},
      {"verified, then open for changes", 2, 0, 0, 0x00},
  };
  for (const Case& c : cases) {
    testing::PatchByte(native, 2048, 0x00);
    HBFile file(PathOf(native));
    file.SetOpeningFlags(c.flags);
    EXPECT_EQ(file.Open(File::Permission(c.permission)).code, c.result) << c.name;
    EXPECT_EQ(ReadAll(native)[2048], c.markerAfterOpen) << c.name;
    if (c.result == 0 && c.permission == 2 && c.flags == 0) {
      EXPECT_TRUE(file.DidFirstWrite()) << c.name;
      ASSERT_EQ(file.Close().code, 0);
      EXPECT_EQ(ReadAll(native)[2048], 0xAC) << c.name;
    }
  }
  // The flag for verifying always refuses a clean file too when unclean
  // files are refused.
  HBFile file(PathOf(native));
  file.SetOpeningFlags(HBFile::kOpenRefuseUnclean | HBFile::kOpenVerifyAlways);
  EXPECT_EQ(file.Open(File::Permission(2)).code, 16);
}

TEST_P(HBFileTest, OlderCleanMarkerPairCountsAsClean) {
  std::string native = Name("old.qnr12");
  MakeFile(native, 1);
  testing::PatchByte(native, 2048, 0xA1);
  testing::PatchByte(native, 2049, 0xA8);
  HBFile file(PathOf(native));
  file.SetOpeningFlags(HBFile::kOpenRefuseUnclean);
  ASSERT_EQ(file.Open(File::Permission(2)).code, 0);
  EXPECT_EQ(file.GetSCN(), 0u);
}

TEST_P(HBFileTest, PauseMarksCleanAndResumeReopensForChanges) {
  std::string native = Name("p.qnr12");
  MakeFile(native, 1);
  HBFile file(PathOf(native));
  ASSERT_EQ(file.Open(File::Permission(2)).code, 0);

  // No first write yet: Pause only flushes.
  FaultHook hook;
  file.SetIOHook(&hook);
  ASSERT_EQ(file.Pause().code, 0);
  EXPECT_TRUE(file.IsPaused());
  for (const auto& op : hook.ops) EXPECT_NE(op.kind, 'w');
  EXPECT_TRUE(file.Resume());
  EXPECT_FALSE(file.IsPaused());

  ASSERT_NE(NewStampedPage(mEngine.Cache(), file, 5), 0u);
  ASSERT_EQ(file.Flush().code, 0);
  EXPECT_EQ(ReadAll(native)[2048], 0x00);
  ASSERT_EQ(file.Pause().code, 0);
  std::vector<uint8_t> b = ReadAll(native);
  EXPECT_EQ(b[2048], 0xAC);
  EXPECT_EQ(BE64(b, 2050), file.GetSCN());
  EXPECT_FALSE(file.DidFirstWrite());
  // Pausing twice is harmless.
  ASSERT_EQ(file.Pause().code, 0);
  EXPECT_TRUE(file.Resume());
  // The next change clears the marker again.
  ASSERT_NE(NewStampedPage(mEngine.Cache(), file, 6), 0u);
  ASSERT_EQ(file.Flush().code, 0);
  EXPECT_EQ(ReadAll(native)[2048], 0x00);
  file.SetIOHook(nullptr);
  ASSERT_EQ(file.Close().code, 0);
  EXPECT_EQ(ReadAll(native)[2048], 0xAC);
}

TEST_P(HBFileTest, ForceCloseOfAClosedFileSendsNothing) {
  HBFile file(PathOf(Name("never.qnr12")));
  file.ForceClose(Error(809));
  EXPECT_TRUE(mEngine.TakeEvents().empty());
  EXPECT_EQ(file.Close().code, 20404);
}

TEST_P(HBFileTest, SerialNumbersAreUniqueAndHostedFilesAreNegative) {
  HBFile a(PathOf(Name("s1")));
  HBFile b(PathOf(Name("s2")));
  EXPECT_GT(b.GetSerialNumber(), a.GetSerialNumber());
  UniversalPath hosted(UniversalPath::kType_QNNet, u"host/", u"db");
  HBFile h(hosted);
  EXPECT_LT(h.GetSerialNumber(), 0);
  EXPECT_EQ(h.GetHBType(), HBFile::kHBOnHost);
  EXPECT_EQ(h.Open(File::Permission(2)).code, 20600);
  EXPECT_EQ(h.CreateOpen(nullptr, nullptr).code, 20403);
}

TEST_P(HBFileTest, SalvageOpeningRebuildsTheFreePageList) {
  std::string native = Name("salvage.qnr12");
  {
    HBFile file(PathOf(native));
    ASSERT_EQ(file.CreateOpen(nullptr, nullptr).code, 0);
    for (int i = 0; i < 4; ++i) ASSERT_NE(NewStampedPage(mEngine.Cache(), file, 1), 0u);
    HFrame* frame = mEngine.Cache().PinPage(0, &file, 4, 0, nullptr);
    ASSERT_NE(frame, nullptr);
    mEngine.Cache().FreePage(frame);
    EXPECT_TRUE(file.IsFreePage(4));
    ASSERT_EQ(file.Close().code, 0);
  }
  testing::PatchByte(native, 2048, 0x00);
  HBFile file(PathOf(native));
  ASSERT_EQ(file.ForceOpen(File::Permission(2)).code, 0);
  EXPECT_FALSE(file.IsClean());
  EXPECT_TRUE(file.IsFreePage(4));
  EXPECT_FALSE(file.IsFreePage(3));
  EXPECT_FALSE(file.IsFreePage(5));
  EXPECT_TRUE(file.IsRootPageSane());
  // A page freed once is handed out again before the file grows.
  uint32_t page = 0;
  HFrame* reused = mEngine.Cache().GetNewPage(&file, page);
  ASSERT_NE(reused, nullptr);
  EXPECT_EQ(page, 4u);
  mEngine.Cache().UnpinPage(0, reused, true);
}

TEST_P(HBFileTest, RootPagePlausibility) {
  struct Case {
    const char* name;
    size_t offset;  // a byte of page 1's header to change, 0 for none
    uint8_t value;
    bool sane;
  } cases[] = {{"intact", 0, 0, true},
               {"level 0", 4096 + 13, 0, false},
               {"level 17", 4096 + 13, 17, false},
               {"next is not the last page", 4096 + 11, 1, false},
               {"previous past the end", 4096 + 4, 0x7F, false}};
  for (const Case& c : cases) {
    std::string native = Name("root.qnr12");
    MakeFile(native, 2);
    if (c.offset) testing::PatchByte(native, static_cast<off_t>(c.offset), c.value);
    HBFile file(PathOf(native));
    ASSERT_EQ(file.ForceOpen(File::Permission(0)).code, 0) << c.name;
    EXPECT_EQ(file.IsRootPageSane(), c.sane) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Threading, HBFileTest, ::testing::Values(false, true),
                         [](const auto& info) {
                           return info.param ? std::string("Multi") : std::string("Single");
                         });

// A child writes pages and dies without closing; the file on disk then says
// "not closed cleanly", every page flushed before the crash is there, and
// an opening for changes verifies and reopens it.
TEST(HBFileCrash, ChildExitsWithoutClosing) {
  TempFolder folder;
  std::string native = folder.File("crash.qnr12");
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    HBEngine::Startup(false, 4032, nullptr, false, false, false);
    auto* file = new HBFile(PathOf(native));
    if (file->CreateOpen(nullptr, nullptr).code != 0) ::_exit(2);
    if (file->Close().code != 0) ::_exit(3);
    if (file->Open(File::Permission(2)).code != 0) ::_exit(4);
    // Values in the tree (pages outside it would fail verification).
    HBPosition root(file);
    std::vector<uint8_t> value(900);
    for (int i = 0; i < 20; ++i) {
      std::fill(value.begin(), value.end(), static_cast<uint8_t>(i + 1));
      root.Put(HBKey<2>(static_cast<uint8_t>(i + 1)), value.data(), 900);
    }
    if (file->Flush().code != 0) ::_exit(6);
    // Written after the flush: may or may not reach the disk.
    std::fill(value.begin(), value.end(), 0x77);
    root.Put(HBKey<2>(0x77), value.data(), 900);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(ReadAll(native)[2048], 0x00);

  EngineScope engine(false);
  {
    HBFile file(PathOf(native));
    file.SetOpeningFlags(HBFile::kOpenRefuseUnclean);
    EXPECT_EQ(file.Open(File::Permission(2)).code, 16);
  }
  {
    HBFile file(PathOf(native));
    ASSERT_EQ(file.Open(File::Permission(2)).code, 0);
    HBPosition root(&file);
    for (int i = 0; i < 20; ++i) {
      uint8_t value[1000];
      uint32_t n = 0;
      ASSERT_EQ(root.Get(HBKey<2>(static_cast<uint8_t>(i + 1)), value, n, sizeof value), 1u) << i;
      EXPECT_EQ(n, 900u);
      EXPECT_EQ(value[899], i + 1);
    }
    ASSERT_EQ(file.Close().code, 0);
  }
  EXPECT_EQ(ReadAll(native)[2048], 0xAC);
}


TEST(HBFileHardLinks, WriteOpeningOfAHardLinkedFileIsRefusedWhenMultithreaded) {
  TempFolder folder;
  std::string native = folder.File("linked.qnr12");
  {
    EngineScope engine(false);
    HBFile file(PathOf(native));
    ASSERT_EQ(file.CreateOpen(nullptr, nullptr).code, 0);
    ASSERT_EQ(file.Close().code, 0);
  }
  ASSERT_EQ(::link(native.c_str(), folder.File("other.qnr12").c_str()), 0);
  for (bool multithreaded : {true, false}) {
    EngineScope engine(multithreaded);
    HBFile file(PathOf(native));
    EXPECT_EQ(file.Open(File::Permission(2)).code, multithreaded ? 20402 : 0);
    (void)file.Close();
    HBFile reader(PathOf(native));
    EXPECT_EQ(reader.Open(File::Permission(0)).code, 0);
  }
}

TEST(HBFileTempKeys, EachKeyIsHandedOutOnceAcrossThreads) {
  TempFolder folder;
  EngineScope engine(true);
  HBFile file(PathOf(folder.File("keys.qnr12")));
  HBSerialKey<9> key;
  for (uint64_t expected = 1; expected <= 3; ++expected) {
    file.GetNextTempKey(key);
    EXPECT_EQ(key.GetSerialKeyValue(), expected);
  }
  std::vector<uint64_t> seen[4];
  std::vector<std::thread> threads;
  for (auto& out : seen) {
    threads.emplace_back([&file, &out] {
      HBSerialKey<9> k;
      for (int i = 0; i < 500; ++i) {
        file.GetNextTempKey(k);
        out.push_back(k.GetSerialKeyValue());
      }
    });
  }
  for (auto& t : threads) t.join();
  std::set<uint64_t> all;
  for (auto& out : seen) all.insert(out.begin(), out.end());
  EXPECT_EQ(all.size(), 2000u);
  EXPECT_EQ(*all.begin(), 4u);
  EXPECT_EQ(*all.rbegin(), 2003u);
}

// Old cache files of hosted databases are swept with their keychain
// passwords, which are deleted under the name they are looked up by.
TEST(HBFileCacheFolder, SweepDeletesFilesOlderThan21DaysWithTheirPasswords) {
  Platform::FakeKeychain keychain;
  Platform::IKeychain::SetShared(&keychain);
  TempFolder root;
  std::string base = root.Path() + "/caches";
  ::mkdir(base.c_str(), 0755);
  ::mkdir((base + "/hostA").c_str(), 0755);
  ::mkdir((base + "/keep").c_str(), 0755);
  int64_t today = static_cast<int64_t>(::time(nullptr)) / 86400;
  const time_t noonToday = static_cast<time_t>(today * 86400 + 12 * 3600);
  struct Entry {
    std::string name;
    int daysOld;
    bool survives;
  } entries[] = {{"/fresh.fch", 1, true},      {"/edge.fch", 21, true},
                 {"/old.fch", 22, false},      {"/hostA/older.FCH", 30, false},
                 {"/notcache.txt", 100, true}};
  for (const Entry& e : entries) {
    std::string path = base + e.name;
    testing::WriteAll(path, {1, 2, 3});
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = noonToday - e.daysOld * 86400;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    PasswordKeychain::AddOrUpdateEARPassword(PasswordKeychainSupport::kFacilityEAR,
                                             PathOf(path), u"pw", unistring());
  }
  UniversalPath folderPath = PathOf(base + "/");
  HBFile::SweepCacheFolder(Directory(folderPath), u"keep", today);
  for (const Entry& e : entries) {
    std::string path = base + e.name;
    EXPECT_EQ(::access(path.c_str(), F_OK) == 0, e.survives) << e.name;
    unistringSecure pw;
    int32_t found = PasswordKeychain::LookupEARPassword(PasswordKeychainSupport::kFacilityEAR,
                                                        PathOf(path), pw);
    EXPECT_EQ(found == 0, e.survives) << e.name;
  }
  EXPECT_NE(::access((base + "/hostA").c_str(), F_OK), 0) << "an emptied host folder goes";
  EXPECT_EQ(::access((base + "/keep").c_str(), F_OK), 0) << "this host's folder stays";
  Platform::IKeychain::SetShared(nullptr);
}

}  // namespace
}  // namespace HBFile_test
}  // namespace Velmar
