// The persistent page cache of a host: the byte layouts of "FileRef.dat"
// and "PageCache.dat", a crash of a process that committed pages without
// writing them, the checkpoint rule of restart recovery, records with
// impossible fields, short page reads, the cleaner's flush delay, and the
// available-frame and closed-file queues of application type 7.
#include "storage/Cache/HSCacheMgr.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Files/Directory.h"
#include "Velmar/Support/Utilities/ApplicationInfo.h"
#include "Velmar/Support/Utilities/Debug.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Cache/HPage.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBAbstractKey.h"
#include "storage/Keyed/HBEncryption.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {
namespace HSCacheMgr_test {
namespace {

using testing::K;

using testing::PathOf;
using testing::ReadAll;
using testing::TempFolder;
using testing::WriteAll;

constexpr uint32_t kEngineKB = 16384;            // the persistent cache gets half
constexpr uint32_t kPersistKB = kEngineKB / 2;   // size of "PageCache.dat"
constexpr uint32_t kSlots = kPersistKB * 1024 / 12416;

uint32_t Le32(const std::vector<uint8_t>& b, size_t off) {
  uint32_t v;
  std::memcpy(&v, b.data() + off, 4);
  return v;
}
uint64_t Le64(const std::vector<uint8_t>& b, size_t off) {
  uint64_t v;
  std::memcpy(&v, b.data() + off, 8);
  return v;
}
uint16_t Le16(const std::vector<uint8_t>& b, size_t off) {
  uint16_t v;
  std::memcpy(&v, b.data() + off, 2);
  return v;
}
void PutLe16(std::vector<uint8_t>& b, size_t off, uint16_t v) { std::memcpy(b.data() + off, &v, 2); }

class StringSink : public BlobProxy {
 public:
  StringSink() : BlobProxy(nullptr, 0) { Grow(16); }
  bool SetSize(uint32_t n) override {
    Grow(n);
    mSize = n;
    if (mPosition > n) mPosition = n;
    return true;
  }
  std::string Text() const { return std::string(mStore.begin(), mStore.begin() + mSize); }

 private:
  void Grow(uint32_t n) {
    mStore.resize(std::max<size_t>(n, 1));
    mData = mStore.data();
  }
  std::vector<uint8_t> mStore;
};

// The value under `key`, "<none>" when there is no value entry.
std::string HostCacheValue(HBFile& file, const std::string& key) {
  HBPosition root(&file);
  StringSink sink;
  uint32_t kind = root.Get(K(key), sink, false);
  return kind == 1 ? sink.Text() : "<none>";
}

void Put(HBFile& file, const std::string& key, const std::string& value) {
  HBPosition root(&file);
  root.Put(K(key), value.data(), uint32_t(value.size()));
}

// A host process with its caches folder in a temporary folder.  The
// application type and the caches folder are put back afterwards.
class HostCacheTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    mOldType = ApplicationInfo::GetInstance().GetApplicationType();
    mOldCaches = *Directory::GetDirectory(Directory::kCachesDirectory);
    ApplicationInfo::GetInstance().SetApplicationType(ApplicationInfo::kAppType_Server);
    Directory::SetCachesDirectory(Directory(PathOf(mCaches.File("x"))));
  }
  void TearDown() override {
    while (HBEngine::sEngine) HBEngine::Shutdown();
    Directory::SetCachesDirectory(mOldCaches);
    ApplicationInfo::GetInstance().SetApplicationType(mOldType);
  }

  // Multithreaded (files' own locks) or single-threaded (the engine lock).
  void StartHost() const { HBEngine::Startup(GetParam(), kEngineKB, nullptr, false, true, false); }
  static HSCacheMgr& Persist() { return *HBEngine::sEngine->GetPersistentCache(); }

  std::string DbPath(const std::string& name) const { return mData.File(name); }
  std::string FileRefPath() const { return mCaches.File("FileRef.dat"); }
  std::string PageCachePath() const { return mCaches.File("PageCache.dat"); }

  // Creates a database file with one value, written and closed cleanly by
  // an engine without persistent cache.
  void MakeDatabase(const std::string& name, const std::string& value) {
    HBEngine::Startup(true, kEngineKB, nullptr, false, false, false);
    {
      HBFile file(PathOf(DbPath(name)));
      ASSERT_EQ(file.CreateOpen(nullptr, nullptr).code, 0);
      Put(file, "k", value);
      ASSERT_EQ(file.Close().code, 0);
    }
    HBEngine::Shutdown();
  }

  TempFolder mCaches;
  TempFolder mData;
  ApplicationInfo::AppType mOldType{};
  Directory mOldCaches;
};

// ---- Record conversion ---------------------------------------------------------

// A data page holding one entry, laid out as the page layout code builds it.
void FillStampedPage(HPage& page, uint8_t stamp) {
  page.SetDataAreaSize(4076);
  page.Empty();
  const uint8_t nodes[] = {kBeginHFlag, 0x01, stamp, stamp, kEndHFlag};
  std::memcpy(page.GetDataArea(), nodes, sizeof nodes);
  page.mFreeSpace = static_cast<uint16_t>(4076 - sizeof nodes);
  page.mPrevPage = 0x11223344;
  page.mNextPage = 0x55667788;
  page.mPhysLevel = 0;
  page.SetModCount(0x0000000A0000000Bull);
  ASSERT_TRUE(page.FromDiskFmt(false));
}

TEST(HShmRecordTest, CommittedImageFieldsSitAtTheirOffsets) {
  HPage page;
  FillStampedPage(page, 0x42);
  std::vector<uint8_t> rec(HShm::kRecordSize, 0xEE);
  HShm::FormatRecord(rec.data());
  // A fresh record: zero but for the unused page number and the address.
  for (size_t i = 0; i < rec.size(); ++i) {
    if (i >= 8 && i < 12) continue;
    if (i >= 4192 && i < 4200) continue;
    ASSERT_EQ(rec[i], 0) << i;
  }
  EXPECT_EQ(Le32(rec, 8), 0xFFFFFFFFu);
  EXPECT_EQ(Le64(rec, 4192), reinterpret_cast<uintptr_t>(rec.data() + 4208));

  ASSERT_TRUE(HShm::PageToRecord(page, rec.data()));
  EXPECT_EQ(Le32(rec, 16), 0x0Au);        // change number, high half
  EXPECT_EQ(Le32(rec, 20), 0x11223344u);  // previous
  EXPECT_EQ(Le32(rec, 24), 0x55667788u);  // next
  EXPECT_EQ(Le16(rec, 28), 0u);           // level
  EXPECT_EQ(Le16(rec, 30), 4076u - 5u);   // free bytes
  EXPECT_EQ(Le32(rec, 32), 0x0Bu);        // change number, low half
  const uint8_t nodes[] = {kBeginHFlag, 0x01, 0x42, 0x42, kEndHFlag};
  EXPECT_EQ(std::memcmp(rec.data() + 36, nodes, sizeof nodes), 0);
  EXPECT_EQ(Le16(rec, 4112), 4076u);      // data capacity
  EXPECT_EQ(rec[4200], 1);                // slot array lives in the record
  EXPECT_EQ(Le64(rec, 4192), reinterpret_cast<uintptr_t>(rec.data() + 4208));
  // Slot matrix: every level's (start, count) with its slots in the array.
  uint32_t used = 0;
  for (uint16_t l = 1; l <= kMaxTreeLevel; ++l) {
    uint16_t start = Le16(rec, 4120 + 4 * (l - 1));
    uint16_t count = Le16(rec, 4120 + 4 * (l - 1) + 2);
    EXPECT_EQ(count, page.GetSlotMatrix().Count(l)) << l;
    for (uint16_t i = 0; i < count; ++i) {
      const HPage::HSlot* slot = page.GetSlotMatrix().Find(HSlotPos(l, i));
      ASSERT_NE(slot, nullptr);
      EXPECT_EQ(Le16(rec, 4208 + 4 * (start + i)), slot->mChild);
      EXPECT_EQ(Le16(rec, 4208 + 4 * (start + i) + 2), slot->mOffset);
    }
    used += count;
  }
  EXPECT_GT(used, 0u);
  EXPECT_GE(Le16(rec, 4188), used);  // entries in the slot array

  // Back into a page object and out to disk form: the same page.
  HPage back;
  HShm::RecordToPage(rec.data(), back);
  uint8_t a[4096], b[4096];
  PageImage::ToDisk(&page, a, 4096);
  PageImage::ToDisk(&back, b, 4096);
  EXPECT_EQ(std::memcmp(a, b, 4096), 0);
}

TEST(HShmRecordTest, RecordsWithImpossibleFieldsAreNotPlausible) {
  HPage page;
  FillStampedPage(page, 7);
  std::vector<uint8_t> good(HShm::kRecordSize);
  HShm::FormatRecord(good.data());
  ASSERT_TRUE(HShm::PageToRecord(page, good.data()));
  ASSERT_TRUE(HShm::IsPlausible(good.data()));
  const struct {
    const char* what;
    uint32_t offset;
    uint16_t value;
  } kCases[] = {
      {"data capacity beyond the page body", 4112, 4077},
      {"free bytes beyond the capacity", 30, 4080},
      {"more slot-array entries than the record holds", 4188, 2049},
      {"level 1 slots beyond the entries", 4120, 2040},
      {"level 1 slot count beyond the entries", 4122, 2048},
      {"a node offset beyond the data area", 4208 + 2, 4076},
  };
  for (const auto& c : kCases) {
    std::vector<uint8_t> bad = good;
    PutLe16(bad, c.offset, c.value);
    EXPECT_FALSE(HShm::IsPlausible(bad.data())) << c.what;
  }
}

// ---- Start-up scan -----------------------------------------------------------------

TEST_P(HostCacheTest, FirstStartCreatesBothFilesEmpty) {
  {
    HSCacheMgr cache(kPersistKB, true, false);
    ASSERT_TRUE(cache.IsUsable());
    EXPECT_EQ(cache.GetSlotCount(), kSlots);
    EXPECT_EQ(cache.GetRecoverSetSize(), 0u);
    EXPECT_EQ(cache.GetCachePages(), kSlots);  // never more frames than records
  }
  std::vector<uint8_t> refs = ReadAll(FileRefPath());
  ASSERT_EQ(refs.size(), 4194304u);
  for (uint32_t i = 0; i < 3942; ++i) {
    ASSERT_EQ(Le32(refs, i * 1064u), 0xFFFFFFFFu) << i;
    for (uint32_t o = 4; o < 1064; ++o) ASSERT_EQ(refs[i * 1064u + o], 0) << i << "/" << o;
  }
  std::vector<uint8_t> pages = ReadAll(PageCachePath());
  ASSERT_EQ(pages.size(), size_t(kPersistKB) * 1024);
  for (uint32_t i = 0; i < kSlots; ++i) {
    size_t r = size_t(i) * 12416;
    ASSERT_EQ(Le32(pages, r), 0u);
    ASSERT_EQ(Le32(pages, r + 8), 0xFFFFFFFFu) << i;
    ASSERT_EQ(Le32(pages, r + 4204), 0u) << i;
  }
}

// Records of one page left by a crash: the copy with the higher
// modification count wins whichever comes first; equal counts keep the
// first.
TEST_P(HostCacheTest, RecoverySetKeepsTheHigherModificationCount) {
  HSCacheMgr cache(kPersistKB, true, false);
  ASSERT_TRUE(cache.IsUsable());
  auto record = [](uint32_t ref, uint32_t page, uint32_t modCount, uint8_t stamp) {
    std::vector<uint8_t> r(HShm::kRecordSize);
    HShm::FormatRecord(r.data());
    HShm::Set32(r.data(), HShm::kFlags, 1);
    HShm::Set32(r.data(), HShm::kFileRef, ref);
    HShm::Set32(r.data(), HShm::kPageNum, page);
    HShm::Set32(r.data(), HShm::kModLo, modCount);
    r[HShm::kBody] = stamp;
    return r;
  };
  const struct {
    uint32_t firstCount, secondCount;
    uint8_t expectedStamp;
  } kCases[] = {{5, 9, 2}, {9, 5, 1}, {7, 7, 1}};
  uint32_t ref = 100;
  for (const auto& c : kCases) {
    ++ref;
    cache.AddToRecovery(record(ref, 3, c.firstCount, 1).data());
    cache.AddToRecovery(record(ref, 3, c.secondCount, 2).data());
    HSCacheMgr::PageSet* set = cache.GetRecoveredPageSet(int32_t(ref));
    ASSERT_NE(set, nullptr);
    ASSERT_EQ(set->size(), 1u);
    EXPECT_EQ(set->at(3)[HShm::kBody], c.expectedStamp) << c.firstCount << "/" << c.secondCount;
  }
}

// A start with a smaller cache cuts "PageCache.dat" first: records beyond
// the new slot count are lost; records within it are taken.
TEST_P(HostCacheTest, SmallerRestartKeepsOnlyRecordsWithinTheNewSize) {
  std::vector<uint8_t> pages(size_t(kPersistKB) * 1024, 0);
  for (uint32_t i = 0; i < kSlots; ++i) HShm::FormatRecord(pages.data() + size_t(i) * 12416);
  for (uint32_t i : {0u, kSlots - 1}) {
    uint8_t* r = pages.data() + size_t(i) * 12416;
    HShm::Set32(r, HShm::kFlags, 1);
    HShm::Set32(r, HShm::kFileRef, 77);
    HShm::Set32(r, HShm::kPageNum, i + 2);
    HShm::Set32(r, HShm::kModLo, 5);
  }
  WriteAll(PageCachePath(), pages);
  {
    HSCacheMgr cache(kPersistKB / 2, true, false);
    ASSERT_TRUE(cache.IsUsable());
    EXPECT_EQ(cache.GetRecoverSetSize(), 1u);
    HSCacheMgr::PageSet* set = cache.GetRecoveredPageSet(77);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->count(2), 1u);
  }
  std::vector<uint8_t> after = ReadAll(PageCachePath());
  ASSERT_EQ(after.size(), size_t(kPersistKB / 2) * 1024);
  EXPECT_EQ(Le32(after, 0), 0u) << "the file is emptied after the scan";
  EXPECT_EQ(Le32(after, 8), 0xFFFFFFFFu);
}

TEST_P(HostCacheTest, FlushThresholdFollowsTheFlushLevelSwitch) {
  const struct {
    const char* flag;
    uint32_t divisor;  // 0: no threshold
  } kCases[] = {{"FlushLevel0", 0}, {"FlushLevel1", 50}, {"FlushLevel2", 30},
                {"FlushLevel3", 10}, {nullptr, 10}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.flag ? c.flag : "none");
    if (c.flag) gDebugger.AddExtraFlag(c.flag);
    {
      HSCacheMgr cache(kPersistKB, true, false);
      uint32_t frames = cache.GetCachePages();
      EXPECT_EQ(cache.GetFlushThreshold(), c.divisor ? frames / c.divisor : 0u);
    }
    if (c.flag) gDebugger.RemoveExtraFlag(c.flag);
  }
}

// ---- Crash and restart ------------------------------------------------------------------

// The child: a host that commits values to three files and is killed
// before any committed image reaches a database file.  B's record claims
// that its last commit never finished.  Exit codes name a failed step.
[[noreturn]] void CrashingHost(bool multithreaded, const std::string& a, const std::string& b,
                               const std::string& c) {
  gDebugger.AddExtraFlag("FlushLevel0");  // commits never flush by themselves
  HBEngine::Startup(multithreaded, kEngineKB, nullptr, false, true, false);
  HSCacheMgr* hs = HBEngine::sEngine->GetPersistentCache();
  if (!hs) _exit(10);
  auto* fa = new HBFile(PathOf(a));
  auto* fb = new HBFile(PathOf(b));
  auto* fc = new HBFile(PathOf(c));
  for (HBFile* f : {fa, fb, fc}) {
    if (f->Open(File::Permission(2)).code != 0) _exit(11);
    f->SetRecoveryMark(true);  // the cleaner leaves marked files alone
  }
  Put(*fa, "k", "new-a");
  Put(*fa, "k2", "more-a");
  Put(*fb, "k", "new-b");
  Put(*fc, "k", "new-c");
  if (HostCacheValue(*fa, "k") != "new-a") _exit(12);
  uint64_t committed = fb->GetCommittedCheckpoint();
  uint8_t* rec = hs->FindSFile(fb->GetSerialNumber());
  if (!rec) _exit(13);
  if (HShm::Get64(rec, HShm::kFileCommittedCP) != committed) _exit(15);
  if (committed < 1) _exit(16);
  HShm::Set64(rec, HShm::kFileCommittedCP, committed - 1);
  ::raise(SIGKILL);
  _exit(14);
}

TEST_P(HostCacheTest, RestartAppliesCommittedCopiesAndIgnoresUnfinishedCommits) {
  MakeDatabase("a.qnr12", "old-a");
  MakeDatabase("b.qnr12", "old-b");
  MakeDatabase("c.qnr12", "old-c");
  std::vector<uint8_t> beforeA = ReadAll(DbPath("a.qnr12"));

  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) CrashingHost(GetParam(), DbPath("a.qnr12"), DbPath("b.qnr12"), DbPath("c.qnr12"));
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exit code " << WEXITSTATUS(status);
  ASSERT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_EQ(ReadAll(DbPath("a.qnr12")), beforeA) << "nothing reached the database file";

  // What the killed host left, byte for byte.
  std::vector<uint8_t> refs = ReadAll(FileRefPath());
  std::vector<uint8_t> pages = ReadAll(PageCachePath());
  ASSERT_EQ(refs.size(), 4194304u);
  ASSERT_EQ(pages.size(), size_t(kPersistKB) * 1024);
  std::map<std::string, int32_t> serialOf;
  std::map<std::string, uint64_t> committedOf;
  for (uint32_t i = 0; i < 3942; ++i) {
    size_t r = size_t(i) * 1064;
    int32_t serial = int32_t(Le32(refs, r));
    if (serial == -1) continue;
    std::string path(reinterpret_cast<const char*>(refs.data() + r + 4));
    ASSERT_LE(path.size(), 1014u);
    serialOf[path.substr(path.find_last_of('/') + 1)] = serial;
    committedOf[path.substr(path.find_last_of('/') + 1)] = Le64(refs, r + 1048);
    for (uint32_t o = 4 + uint32_t(path.size()); o < 1048; ++o)
      ASSERT_EQ(refs[r + o], 0) << "file record " << i << " offset " << o;
    EXPECT_EQ(Le64(refs, r + 1056), 0u);
  }
  ASSERT_EQ(serialOf.size(), 3u);
  EXPECT_GT(committedOf["a.qnr12"], 1u) << "two commits";
  EXPECT_GT(committedOf["c.qnr12"], 0u);
  std::map<int32_t, int> dirtyRecords;
  for (uint32_t i = 0; i < kSlots; ++i) {
    size_t r = size_t(i) * 12416;
    uint64_t address = Le64(pages, r + 4192);
    EXPECT_EQ((address - 4208 - r) % 4096, 0u) << "slot array address of record " << i;
    if (Le32(pages, r) == 0) continue;
    ASSERT_EQ(Le32(pages, r), 1u) << "only the HS-dirty bit is used";
    dirtyRecords[int32_t(Le32(pages, r + 4))]++;
    EXPECT_EQ(Le32(pages, r + 8), Le32(pages, r + 4204));
    EXPECT_EQ(Le32(pages, r + 12), 0u);
    EXPECT_EQ(Le16(pages, r + 4112), 4076u);
    EXPECT_EQ(pages[r + 4200], 1);
    EXPECT_LE(Le16(pages, r + 4188), 2048u);
    EXPECT_GT(Le64(pages, r + 12400), 0u);
    EXPECT_LE(Le64(pages, r + 12400), Le64(pages, r + 12408));
  }
  for (const char* name : {"a.qnr12", "b.qnr12", "c.qnr12"})
    EXPECT_GT(dirtyRecords[serialOf[name]], 0) << name;

  // C's records get an impossible slot count: they must not be applied.
  for (uint32_t i = 0; i < kSlots; ++i) {
    size_t r = size_t(i) * 12416;
    if (Le32(pages, r) == 1 && int32_t(Le32(pages, r + 4)) == serialOf["c.qnr12"])
      PutLe16(pages, r + 4188, 5000);
  }
  WriteAll(PageCachePath(), pages);

  StartHost();
  ASSERT_NE(HBEngine::sEngine->GetPersistentCache(), nullptr);
  EXPECT_GT(Persist().GetRecoverSetSize(), 0u);
  {
    // Files are matched across runs by path, not by serial number.
    HBFile same(PathOf(DbPath("a.qnr12")));
    HBFile moved(PathOf(DbPath("moved-a.qnr12")));
    ASSERT_NE(Persist().GetRecoveredFileInfo(&same), nullptr);
    EXPECT_EQ(Persist().GetRecoveredFileRef(&same), serialOf["a.qnr12"]);
    EXPECT_EQ(Persist().GetRecoveredFileInfo(&moved), nullptr);
  }
  EXPECT_EQ(Persist().GetRecoveredPageSet(serialOf["c.qnr12"]), nullptr)
      << "records with impossible fields are not taken";
  EXPECT_NE(Persist().GetRecoveredPageSet(serialOf["b.qnr12"]), nullptr);
  struct Expect {
    const char* name;
    const char* k;
    const char* k2;
  } kExpect[] = {{"a.qnr12", "new-a", "more-a"},  // committed: applied
                 {"b.qnr12", "old-b", "<none>"},  // commit never finished: ignored
                 {"c.qnr12", "old-c", "<none>"}}; // impossible record: ignored
  for (const auto& e : kExpect) {
    SCOPED_TRACE(e.name);
    HBFile file(PathOf(DbPath(e.name)));
    ASSERT_EQ(file.Open(File::Permission(2)).code, 0);
    EXPECT_EQ(HostCacheValue(file, "k"), e.k);
    EXPECT_EQ(HostCacheValue(file, "k2"), e.k2);
    ASSERT_EQ(file.Close().code, 0);
  }
  EXPECT_GT(Persist().GetRecoveredCount(), 0u);
  // A copy is applied once: newer changes read back after the file's
  // pages left the cache.
  {
    HBFile file(PathOf(DbPath("a.qnr12")));
    ASSERT_EQ(file.Open(File::Permission(2)).code, 0);
    Put(file, "k2", "newer-a");
    ASSERT_EQ(file.Close().code, 0);
    ASSERT_EQ(file.Open(File::Permission(2)).code, 0);
    EXPECT_EQ(HostCacheValue(file, "k2"), "newer-a");
    ASSERT_EQ(file.Close().code, 0);
  }
  HBEngine::Shutdown();

  // The recovered images reached the file: a plain engine reads them.
  HBEngine::Startup(true, kEngineKB, nullptr, false, false, false);
  HBFile file(PathOf(DbPath("a.qnr12")));
  ASSERT_EQ(file.Open(File::Permission(2)).code, 0);
  EXPECT_EQ(HostCacheValue(file, "k"), "new-a");
  EXPECT_EQ(HostCacheValue(file, "k2"), "newer-a");
  ASSERT_EQ(file.Close().code, 0);
}

// A file created by a host that is killed before anything but its header
// reached the disk: its first pages exist only as committed copies, some
// of them committed one by one outside any sub-transaction.
TEST_P(HostCacheTest, RestartRebuildsAFileCreatedJustBeforeTheCrash) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    gDebugger.AddExtraFlag("FlushLevel0");
    HBEngine::Startup(GetParam(), kEngineKB, nullptr, false, true, false);
    // This thread's commits to another file run far ahead in checkpoints.
    auto* other = new HBFile(PathOf(DbPath("other.qnr12")));
    if (other->CreateOpen(nullptr, nullptr).code != 0) _exit(12);
    for (int i = 0; i < 40; ++i) Put(*other, "k" + std::to_string(i), "x");
    auto* file = new HBFile(PathOf(DbPath("n.qnr12")));
    if (file->CreateOpen(nullptr, nullptr).code != 0) _exit(10);
    file->SetRecoveryMark(true);  // the cleaner leaves marked files alone
    Put(*file, "k", "v");
    ::raise(SIGKILL);
    _exit(11);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exit code " << WEXITSTATUS(status);
  StartHost();
  HBFile file(PathOf(DbPath("n.qnr12")));
  ASSERT_EQ(file.Open(File::Permission(2)).code, 0);
  EXPECT_EQ(HostCacheValue(file, "k"), "v");
  ASSERT_EQ(file.Close().code, 0);
  HBEngine::Shutdown();
  HBEngine::Startup(true, kEngineKB, nullptr, false, false, false);
  ASSERT_EQ(file.Open(File::Permission(2)).code, 0);
  EXPECT_EQ(HostCacheValue(file, "k"), "v");
  ASSERT_EQ(file.Close().code, 0);
}

// ---- Running host ------------------------------------------------------------------------

TEST_P(HostCacheTest, CommittedPagesReachTheFileOnlyThroughFlushes) {
  MakeDatabase("d.qnr12", "old-d");
  StartHost();
  HSCacheMgr& hs = Persist();
  HBFile file(PathOf(DbPath("d.qnr12")));
  ASSERT_EQ(file.Open(File::Permission(2)).code, 0);
  std::vector<uint8_t> before = ReadAll(DbPath("d.qnr12"));
  Put(file, "k", "new-d");
  EXPECT_EQ(HostCacheValue(file, "k"), "new-d");
  uint8_t* rec = hs.FindSFile(file.GetSerialNumber());
  ASSERT_NE(rec, nullptr);
  EXPECT_EQ(HShm::Get64(rec, HShm::kFileCommittedCP), file.GetCommittedCheckpoint());
  EXPECT_TRUE(hs.IsOnFlushList(&file));
  // Only the first-write step may have touched the file so far: no page.
  std::vector<uint8_t> now = ReadAll(DbPath("d.qnr12"));
  ASSERT_EQ(now.size(), before.size());
  EXPECT_EQ(std::memcmp(now.data() + 4096, before.data() + 4096, now.size() - 4096), 0);

  hs.FlushPagesByFile();
  EXPECT_NE(ReadAll(DbPath("d.qnr12")), before);
  ASSERT_EQ(file.Close().code, 0);
  EXPECT_FALSE(hs.IsOnFlushList(&file));
  EXPECT_EQ(hs.FindSFile(file.GetSerialNumber()), nullptr) << "record released at close";
  HBEngine::Shutdown();

  HBEngine::Startup(true, kEngineKB, nullptr, false, false, false);
  HBFile again(PathOf(DbPath("d.qnr12")));
  ASSERT_EQ(again.Open(File::Permission(2)).code, 0);
  EXPECT_EQ(HostCacheValue(again, "k"), "new-d");
  ASSERT_EQ(again.Close().code, 0);
}

// Every HS-dirty record's last checkpoint is covered by its file's
// committed checkpoint once no sub-transaction is open, also for a page
// committed on its own after this thread committed far ahead elsewhere.
TEST_P(HostCacheTest, CommittedCheckpointCoversEveryRecordBetweenOperations) {
  MakeDatabase("p.qnr12", "old-p");
  MakeDatabase("q.qnr12", "old-q");
  StartHost();
  HSCacheMgr& hs = Persist();
  HBFile p(PathOf(DbPath("p.qnr12")));
  HBFile q(PathOf(DbPath("q.qnr12")));
  ASSERT_EQ(p.Open(File::Permission(2)).code, 0);
  ASSERT_EQ(q.Open(File::Permission(2)).code, 0);
  Put(q, "k", "new-q");
  for (int i = 0; i < 40; ++i) Put(p, "k" + std::to_string(i), "x");
  // A page of q changed outside any sub-transaction.
  HFrame* frame = hs.PinPage(0, &q, 1, 0, nullptr);
  ASSERT_NE(frame, nullptr);
  hs.UnpinPage(0, frame, true);
  ASSERT_EQ(hs.GetSubTxnCount(), 0u);
  uint32_t checked = 0;
  for (uint32_t i = 0; i < hs.GetSlotCount(); ++i) {
    const uint8_t* rec = hs.GetSPage(i);
    if (!(HShm::Get32(rec, HShm::kFlags) & 1)) continue;
    int32_t ref = int32_t(HShm::Get32(rec, HShm::kFileRef));
    const uint8_t* fileRec = hs.FindSFile(ref);
    ASSERT_NE(fileRec, nullptr) << "record " << i;
    EXPECT_LE(HShm::Get64(rec, HShm::kLastCP), HShm::Get64(fileRec, HShm::kFileCommittedCP))
        << "record " << i << " page " << HShm::Get32(rec, HShm::kPageNum);
    ++checked;
  }
  EXPECT_GT(checked, 2u);
  ASSERT_EQ(p.Close().code, 0);
  ASSERT_EQ(q.Close().code, 0);
}

// More committed pages than the cache has records: replacement must make
// room by writing committed images to the file, never by losing them.
TEST_P(HostCacheTest, MorePagesThanRecordsAllSurvive) {
  MakeDatabase("g.qnr12", "old-g");
  StartHost();
  HSCacheMgr& hs = Persist();
  constexpr int kValues = 4000;
  auto valueOf = [](int i) {
    std::string v(700, char('a' + i % 26));
    v.replace(0, std::to_string(i).size(), std::to_string(i));
    return v;
  };
  {
    HBFile file(PathOf(DbPath("g.qnr12")));
    ASSERT_EQ(file.Open(File::Permission(2)).code, 0);
    for (int i = 0; i < kValues; ++i) Put(file, "key" + std::to_string(i), valueOf(i));
    uint32_t pages = 0;
    ASSERT_EQ(file.GetPagedEOF(pages, 4096).code, 0);
    EXPECT_GT(pages, hs.GetSlotCount()) << "the file outgrew the cache";
    for (int i = 0; i < kValues; i += 7)
      ASSERT_EQ(HostCacheValue(file, "key" + std::to_string(i)), valueOf(i)) << i;
    ASSERT_EQ(file.Close().code, 0);
  }
  HBEngine::Shutdown();
  HBEngine::Startup(true, kEngineKB, nullptr, false, false, false);
  HBFile file(PathOf(DbPath("g.qnr12")));
  ASSERT_EQ(file.Open(File::Permission(2)).code, 0);
  for (int i = 0; i < kValues; ++i)
    ASSERT_EQ(HostCacheValue(file, "key" + std::to_string(i)), valueOf(i)) << i;
  ASSERT_EQ(file.Close().code, 0);
}

// Committed images of an encrypted file are encrypted on their way to the
// file and read back through decryption.
TEST_P(HostCacheTest, EncryptedFileRoundTripsThroughCommittedImages) {
  StartHost();
  HSCacheMgr& hs = Persist();
  HBEncryptionInfo info;
  ASSERT_EQ(info.GenerateWithUserKeyAndType(u"correct horse", kHBEncryptionAES256, 1).code, 0);
  HBFile file(PathOf(DbPath("enc.qnr12")));
  ASSERT_EQ(file.CreateOpen(nullptr, &info).code, 0);
  ASSERT_EQ(file.GetUsablePageBytes(), 4044u);
  const std::string secret = "plain-text-that-must-not-reach-the-disk";
  for (int i = 0; i < 50; ++i) Put(file, "k" + std::to_string(i), secret + std::to_string(i));
  hs.FlushPagesByFile();
  ASSERT_EQ(hs.FlushFile(&file, HSCacheMgr::kFlushDrop).code, 0);  // read back from disk
  for (int i = 0; i < 50; ++i)
    ASSERT_EQ(HostCacheValue(file, "k" + std::to_string(i)), secret + std::to_string(i)) << i;
  std::vector<uint8_t> disk = ReadAll(DbPath("enc.qnr12"));
  EXPECT_EQ(std::search(disk.begin(), disk.end(), secret.begin(), secret.end()), disk.end());
  ASSERT_EQ(file.Close().code, 0);
}

// With every frame pinned a request waits a bounded time, then gets none.
TEST_P(HostCacheTest, ExhaustedFramesGiveNoneAfterABoundedWait) {
  MakeDatabase("h.qnr12", "old-h");
  testing::FakeCoreClock clock;  // replacement's pauses take no real time
  StartHost();
  HSCacheMgr& hs = Persist();
  HBFile file(PathOf(DbPath("h.qnr12")));
  ASSERT_EQ(file.Open(File::Permission(2)).code, 0);
  std::vector<HFrame*> pinned;
  uint32_t pageNum = 0;
  while (pinned.size() < 2 * hs.GetSlotCount()) {
    HFrame* frame = hs.GetNewPage(&file, pageNum);
    if (!frame) break;
    pinned.push_back(frame);
  }
  EXPECT_GE(pinned.size(), hs.GetSlotCount() - 4);
  EXPECT_LT(pinned.size(), hs.GetSlotCount());
  for (HFrame* frame : pinned) hs.UnpinPage(0, frame, true);
  // The frames commit on their own and can be reused again.
  HFrame* again = hs.GetNewPage(&file, pageNum);
  ASSERT_NE(again, nullptr);
  hs.UnpinPage(0, again, true);
  ASSERT_EQ(file.Close().code, 0);
}

// Threads commit to their own files and to one shared file at once.
TEST_P(HostCacheTest, ConcurrentCommitsKeepEveryValue) {
  MakeDatabase("shared.qnr12", "old");
  for (int t = 0; t < 3; ++t) MakeDatabase("own" + std::to_string(t) + ".qnr12", "old");
  StartHost();
  HBFile shared(PathOf(DbPath("shared.qnr12")));
  ASSERT_EQ(shared.Open(File::Permission(2)).code, 0);
  std::vector<std::unique_ptr<HBFile>> own;
  for (int t = 0; t < 3; ++t) {
    own.push_back(std::make_unique<HBFile>(PathOf(DbPath("own" + std::to_string(t) + ".qnr12"))));
    ASSERT_EQ(own.back()->Open(File::Permission(2)).code, 0);
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      Thread::AttachNonnativeThread();
      for (int i = 0; i < 300; ++i) {
        std::string v = "t" + std::to_string(t) + "v" + std::to_string(i) + std::string(200, 'x');
        Put(*own[t], "k" + std::to_string(i), v);
        Put(shared, "t" + std::to_string(t) + "k" + std::to_string(i), v);
        if (i % 50 == 0) Persist().FlushPagesByFile();
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < 3; ++t) {
    for (int i = 0; i < 300; ++i) {
      std::string v = "t" + std::to_string(t) + "v" + std::to_string(i) + std::string(200, 'x');
      ASSERT_EQ(HostCacheValue(*own[t], "k" + std::to_string(i)), v);
      ASSERT_EQ(HostCacheValue(shared, "t" + std::to_string(t) + "k" + std::to_string(i)), v);
    }
    ASSERT_EQ(own[t]->Close().code, 0);
  }
  ASSERT_EQ(shared.Close().code, 0);
  EXPECT_EQ(Persist().GetSubTxnCount(), 0u) << "every begun sub-transaction committed";
}

// Reads of one page come back short without an error code.
class ShortReadHook : public HBFileIOHook {
 public:
  explicit ShortReadHook(int64_t offset) : mOffset(offset) {}
  Error Read(HBFile& file, void* buffer, uint64_t length, int64_t offset,
             uint64_t& count) override {
    if (offset == mOffset) return HBFileIOHook::Read(file, buffer, length / 2, offset, count);
    return HBFileIOHook::Read(file, buffer, length, offset, count);
  }

 private:
  int64_t mOffset;
};

// A read that returns part of a page is an error, never a page.
TEST_P(HostCacheTest, ShortPageReadIsAnError) {
  MakeDatabase("e.qnr12", "old-e");
  std::vector<uint8_t> bytes = ReadAll(DbPath("e.qnr12"));
  ASSERT_GE(bytes.size(), 3u * 4096);
  uint32_t lastPage = uint32_t(bytes.size() / 4096) - 1;
  StartHost();
  HSCacheMgr& hs = Persist();
  const struct {
    uint32_t flags;
    bool emptyFrame;
  } kCases[] = {{HSCacheMgr::kPinPastEOFEmpty, true}, {0, false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.flags);
    HBFile file(PathOf(DbPath("e.qnr12")));
    ASSERT_EQ(file.Open(File::Permission(2)).code, 0);
    Put(file, "x", "y");  // the file is now on the cleaner's list
    ASSERT_TRUE(hs.IsOnFlushList(&file));
    ASSERT_EQ(hs.FlushFile(&file, HSCacheMgr::kFlushDrop).code, 0);  // nothing cached
    ShortReadHook hook(int64_t(file.GetFirstPageOffset()) + int64_t(lastPage - 1) * 4096);
    file.SetIOHook(&hook);
    HFrame* frame = hs.PinPage(0, &file, lastPage, c.flags, nullptr);
    if (c.emptyFrame) {
      ASSERT_NE(frame, nullptr);
      EXPECT_EQ(frame->mPageNum.load(), kNoPageNum);
      EXPECT_EQ(PageImage::GetLevel(frame->GetImageBytes()), PageImage::kFreeLevel);
      hs.UnpinPage(0, frame, false);
      EXPECT_TRUE(file.IsOpen());
    } else {
      EXPECT_EQ(frame, nullptr);
      EXPECT_FALSE(file.IsOpen()) << "the file is force-closed";
    }
    file.SetIOHook(nullptr);
    (void)file.Close();
    EXPECT_FALSE(hs.IsOnFlushList(&file)) << "a closed file leaves the cleaner's list";
  }
  hs.FlushPagesByFile();  // would touch the destroyed files if they stayed listed
}

// With a flush delay the cleaner writes at most once per delay although
// it ticks every second.
TEST_P(HostCacheTest, CleanerFlushesAtMostOncePerDelay) {
  MakeDatabase("f.qnr12", "old-f");
  testing::FakeCoreClock clock;
  StartHost();
  HSCacheMgr& hs = Persist();
  hs.CleanupPageCleaner();  // the test ticks the cleaner itself
  HBFile file(PathOf(DbPath("f.qnr12")));
  ASSERT_EQ(file.Open(File::Permission(2)).code, 0);
  hs.SetFlushDelay(10);
  clock.AdvanceMillis(20000);
  ASSERT_TRUE(hs.CleanerTick());
  Put(file, "k", "new-f");
  std::vector<uint8_t> before = ReadAll(DbPath("f.qnr12"));
  for (int second = 1; second < 10; ++second) {
    clock.AdvanceMillis(1000);
    EXPECT_FALSE(hs.CleanerTick()) << second;
  }
  EXPECT_EQ(ReadAll(DbPath("f.qnr12")), before);
  clock.AdvanceMillis(1000);
  EXPECT_TRUE(hs.CleanerTick());
  EXPECT_NE(ReadAll(DbPath("f.qnr12")), before);
  ASSERT_EQ(file.Close().code, 0);
}

TEST_P(HostCacheTest, AppNeverCreatesTheMappedFiles) {
  ApplicationInfo::GetInstance().SetApplicationType(ApplicationInfo::kAppType_Mobile);
  HBEngine::Startup(false, kEngineKB, nullptr, false, true, false);
  EXPECT_EQ(HBEngine::sEngine->GetPersistentCache(), nullptr);
  HBEngine::Shutdown();
  EXPECT_FALSE(File::Exists(PathOf(FileRefPath())));
  EXPECT_FALSE(File::Exists(PathOf(PageCachePath())));
}

// ---- Application type 7: available frames and closed files -------------------------------

// A frame in the available-frame queue belongs to nobody: clean, out of
// the hash, page 0xFFFFFFFF in frame and record, empty work page with
// change number 0 and level -1.
void ExpectAvailable(HSCacheMgr& hs, HBFile& file, HFrame* frame, uint32_t pageNum) {
  EXPECT_EQ(frame->mPageNum.load(), kNoPageNum);
  EXPECT_EQ(frame->mFile.load(), nullptr);
  EXPECT_FALSE(frame->IsDirty());
  EXPECT_FALSE(frame->IsHSDirty());
  EXPECT_EQ(frame->GetPinCount(), 0);
  EXPECT_EQ(PageImage::GetLevel(frame->GetImageBytes()), PageImage::kFreeLevel);
  EXPECT_EQ(PageImage::GetModCount(frame->GetImageBytes()), 0u);
  const uint8_t* record = static_cast<HSFrame*>(frame)->GetRecord();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(HShm::Get32(record, HShm::kPageNum), kNoPageNum);
  EXPECT_EQ(HShm::Get32(record, HShm::kPageNum2), kNoPageNum);
  EXPECT_EQ(hs.PinPage(0, &file, pageNum, HSCacheMgr::kPinLookupOnly, nullptr), nullptr)
      << "page " << pageNum << " is no longer cached";
}

class SaseCacheTest : public HostCacheTest {
 protected:
  // Starts a host and turns its persistent cache over to type 7 handling.
  HSCacheMgr& StartSaseHost() {
    StartHost();
    HSCacheMgr& hs = Persist();
    EXPECT_FALSE(hs.HasAvailableFrameQueue()) << "a host's cache keeps its frames in lists";
    EXPECT_FALSE(hs.AddClosedFile(nullptr));
    ApplicationInfo::GetInstance().SetApplicationType(ApplicationInfo::kAppType_SASE);
    hs.InitLockFreeQueue();
    EXPECT_TRUE(hs.HasAvailableFrameQueue());
    EXPECT_EQ(hs.GetAvailableFrameCount(), 0u);
    return hs;
  }
};

// Frames made at start-up and by growth wait in the queue, not in lists.
TEST_P(SaseCacheTest, NewFramesWaitInTheAvailableQueue) {
  ApplicationInfo::GetInstance().SetApplicationType(ApplicationInfo::kAppType_SASE);
  HSCacheMgr cache(kPersistKB, GetParam(), false);
  ASSERT_TRUE(cache.IsUsable());
  ASSERT_TRUE(cache.HasAvailableFrameQueue());
  ASSERT_GT(kSlots, HSCacheMgr::kMinFrames) << "growth beyond the first frames is covered";
  EXPECT_EQ(cache.GetCachePages(), kSlots);
  EXPECT_EQ(cache.GetAvailableFrameCount(), kSlots);
  cache.InitLockFreeQueue();  // a second call keeps the queued frames
  EXPECT_EQ(cache.GetAvailableFrameCount(), kSlots);
}

// Dropping a file's pages puts its frames into the queue; the next page
// fault takes a queued frame although the lists hold free frames too.
TEST_P(SaseCacheTest, DroppedFramesReturnToTheQueueAndAreTakenFirst) {
  MakeDatabase("s.qnr12", "old-s");
  HSCacheMgr& hs = StartSaseHost();
  HBFile file(PathOf(DbPath("s.qnr12")));
  ASSERT_EQ(file.Open(File::Permission(2)).code, 0);
  Put(file, "k", "new-s");
  HFrame* header = hs.PinPage(0, &file, 1, 0, nullptr);
  ASSERT_NE(header, nullptr);
  hs.UnpinPage(0, header, false);
  ASSERT_EQ(hs.FlushFile(&file, HSCacheMgr::kFlushDrop).code, 0);
  size_t queued = hs.GetAvailableFrameCount();
  EXPECT_GE(queued, 2u);
  ExpectAvailable(hs, file, header, 1);

  HFrame* again = hs.PinPage(0, &file, 1, 0, nullptr);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->mPageNum.load(), 1u);
  EXPECT_EQ(again->mFile.load(), &file);
  EXPECT_EQ(hs.GetAvailableFrameCount(), queued - 1);
  hs.UnpinPage(0, again, false);
  EXPECT_EQ(HostCacheValue(file, "k"), "new-s") << "the dropped pages were written first";
  ASSERT_EQ(file.Close().code, 0);
  EXPECT_GE(hs.GetAvailableFrameCount(), queued - 1) << "closing drops the file's frames";
}

// Message 2 recycles the frames of the files in the closed-file queue.
// Frames still in use (pinned, or on their file's flush list with an
// unwritten committed image) stay where they are, so nothing is lost.
TEST_P(SaseCacheTest, CleanerRecyclesTheFramesOfClosedFiles) {
  MakeDatabase("r.qnr12", "old-r");
  MakeDatabase("w.qnr12", "old-w");
  MakeDatabase("o.qnr12", "old-o");
  testing::FakeCoreClock clock;  // with a flush delay the cleaner's ticks write nothing
  HSCacheMgr& hs = StartSaseHost();
  hs.SetFlushDelay(10);
  HBFile r(PathOf(DbPath("r.qnr12")));
  HBFile w(PathOf(DbPath("w.qnr12")));
  HBFile other(PathOf(DbPath("o.qnr12")));
  ASSERT_EQ(r.Open(File::Permission(2)).code, 0);
  ASSERT_EQ(w.Open(File::Permission(2)).code, 0);
  ASSERT_EQ(other.Open(File::Permission(2)).code, 0);
  Put(r, "k", "new-r");
  hs.FlushPagesByFile();  // r's committed images are in its file
  HFrame* held = hs.PinPage(0, &r, 1, 0, nullptr);
  ASSERT_NE(held, nullptr);
  HFrame* clean = hs.PinPage(0, &r, 2, HSCacheMgr::kPinFreePageOK, nullptr);
  ASSERT_NE(clean, nullptr);
  hs.UnpinPage(0, clean, false);
  HFrame* otherFrame = hs.PinPage(0, &other, 1, 0, nullptr);
  ASSERT_NE(otherFrame, nullptr);
  hs.UnpinPage(0, otherFrame, false);
  Put(w, "k", "new-w");  // committed, not yet written: on w's flush list
  ASSERT_TRUE(hs.AddClosedFile(&w));
  hs.RecycleHFrames();
  EXPECT_EQ(HostCacheValue(w, "k"), "new-w");
  size_t before = hs.GetAvailableFrameCount();

  ASSERT_TRUE(hs.AddClosedFile(&r));
  hs.PostRecycle();
  hs.CleanupPageCleaner();  // handles message 2, then stops
  EXPECT_GT(hs.GetAvailableFrameCount(), before);
  ExpectAvailable(hs, r, clean, 2);
  EXPECT_EQ(held->mPageNum.load(), 1u) << "a pinned frame is not recycled";
  EXPECT_EQ(held->mFile.load(), &r);
  EXPECT_EQ(otherFrame->mPageNum.load(), 1u) << "frames of other files stay";
  EXPECT_EQ(otherFrame->mFile.load(), &other);
  hs.UnpinPage(0, held, false);
  EXPECT_EQ(hs.RecycleHFrames(), 0u) << "the closed-file queue was drained";

  // Reopened files read their committed data.
  ASSERT_EQ(r.Close().code, 0);
  ASSERT_EQ(w.Close().code, 0);
  ASSERT_EQ(other.Close().code, 0);
  HBFile r2(PathOf(DbPath("r.qnr12")));
  ASSERT_EQ(r2.Open(File::Permission(2)).code, 0);
  EXPECT_EQ(HostCacheValue(r2, "k"), "new-r");
  ASSERT_EQ(r2.Close().code, 0);
  HBEngine::Shutdown();
  // The memory cache's own type-7 queues would outlive this engine.
  ApplicationInfo::GetInstance().SetApplicationType(ApplicationInfo::kAppType_Server);
  HBEngine::Startup(true, kEngineKB, nullptr, false, false, false);
  for (const auto& [name, value] : {std::pair<std::string, std::string>{"r.qnr12", "new-r"},
                                    {"w.qnr12", "new-w"},
                                    {"o.qnr12", "old-o"}}) {
    HBFile again(PathOf(DbPath(name)));
    ASSERT_EQ(again.Open(File::Permission(2)).code, 0) << name;
    EXPECT_EQ(HostCacheValue(again, "k"), value) << name;
    ASSERT_EQ(again.Close().code, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Locking, SaseCacheTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "FileLocks" : "EngineLock";
                         });

INSTANTIATE_TEST_SUITE_P(Locking, HostCacheTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "FileLocks" : "EngineLock";
                         });

}  // namespace
}  // namespace HSCacheMgr_test
}  // namespace Velmar
