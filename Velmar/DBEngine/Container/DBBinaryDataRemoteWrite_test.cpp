// Writing and deleting the external files of container values against a
// real database file whose base directory is a temporary folder: open and
// secure storage, the path length limit, failures half way (files removed
// again, removal announced), files changed on disk, copy modes, and
// crafted records that name files outside the base directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Container/DBBinaryData.h"
#include "Velmar/DBEngine/Container/DBBinaryDataRemote.h"
#include "Velmar/DBEngine/Container/DBLibrary.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBBaseDirectory.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Core/MsgQ.h"
#include "Velmar/Support/Files/DiskCache.h"
#include "Velmar/Support/Utilities/ByteBuffer.h"
#include "Velmar/Support/Utilities/CRC.h"
#include "storage/Cache/StorageTestUtil.h"

namespace Velmar {
namespace DBBinaryDataRemoteWrite_test {
namespace {

namespace fs = std::filesystem;

std::string Header(uint32_t flags, int32_t id, const std::string& path) {
  std::string h(8, '\0');
  for (int i = 0; i < 4; ++i) {
    h[size_t(i)] = char(flags >> (8 * i));
    h[size_t(4 + i)] = char(uint32_t(id) >> (8 * i));
  }
  if (!path.empty()) h += path + std::string(1, '\0');
  return h;
}

// A record whose digest is the MD5 of `content`.
std::string Record(uint32_t size, const std::string& name, const std::string& content) {
  CRCContext context;
  context.Update(content.data(), content.size());
  CRC digest;
  context.Finalize(digest);
  std::string r(8, '\0');
  for (int i = 0; i < 4; ++i) r[size_t(i)] = char(size >> (8 * i));
  r.append(reinterpret_cast<const char*>(digest.mBytes), 16);
  if (!name.empty()) r += name + std::string(1, '\0');
  return r;
}

void Put(DBBinaryData& v, QuadChar type, const std::string& bytes) {
  DBBinaryData::DataStream* s = v.InsertStream(type, 0);
  ASSERT_EQ(s->mData->Append(bytes.data(), uint32_t(bytes.size())).code, 0);
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Utf8(const unistring& text) {
  std::string out;
  (void)text.ConvertToStdString(out, Unicode::kEncoding_UTF8);
  return out;
}

// Every regular file under `root`, relative, sorted.
std::vector<std::string> FilesUnder(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
       ++it)
    if (it->is_regular_file()) out.push_back(fs::relative(it->path(), root).string());
  std::sort(out.begin(), out.end());
  return out;
}

// Free space as the disk cache sees it: plenty for the first sAllowed
// queries, then none (the cache then refuses to write with 809).
std::atomic<int> sQueries{0};
std::atomic<int> sAllowed{1 << 30};
uint64_t CountedFreeSpace(const unistring&) {
  return sQueries.fetch_add(1) < sAllowed.load() ? (uint64_t{1} << 40) : 0;
}

class RemoteWriteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    ASSERT_NE(gSharedCacheManager, nullptr);
    mFile = new DBFile(testing::PathOf(mFolder.File("Sales.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    auto* temp = new HBFile();
    ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    mUser = DBFileUser::Create(&mSession, mFile, temp);
    mStore = fs::path(mFolder.File("store"));
    fs::create_directories(mStore);
    DBBaseDirectoryEntry entry(mUser->GetBaseDirectoryCatalog(), KUnknown);
    unistring text;
    text.ConvertFromStdString(mStore.string() + "/", Unicode::kEncoding_UTF8);
    ASSERT_EQ(entry.CreateNewEntry(text, false, 7).code, 0);
    ASSERT_EQ(mUser->GetBaseDirectoryCatalog()->Commit(true, nullptr).code, 0);
    mEvents = std::make_shared<MsgQ>();
    mFile->SetRemoteStorageEventQ(mEvents);
  }
  void TearDown() override {
    gSharedCacheManager->SetFreeSpaceFunction(nullptr);
    sAllowed = 1 << 30;
    mFile->SetRemoteStorageEventQ(nullptr);
    mUser.reset();
  }

  // A value of this file with an open-storage header for folder `path`.
  std::unique_ptr<DBBinaryData> OpenValue(const std::string& path) {
    auto v = std::make_unique<DBBinaryData>(mUser.get(), HBSerialKey<5>(12), KUnknown);
    Put(*v, QuadChar::kType_REMO, Header(0, 7, path));
    return v;
  }

  // The events posted so far: (code, path).
  std::vector<std::pair<int32_t, std::string>> TakeEvents() {
    std::vector<std::pair<int32_t, std::string>> out;
    while (Msg* m = mEvents->TryGetMsg()) {
      std::unique_ptr<Msg> owned(m);
      auto* e = dynamic_cast<RemoteStorageEventMsg*>(m);
      unistring posix;
      if (e) (void)e->mPath.GetPosixPath(posix);
      out.emplace_back(m->GetMsgCode(), Utf8(posix));
    }
    return out;
  }

  Error Generate(DBBinaryData& v) {
    unistring a, r, n;
    return v.GenerateRemoteStreams(mUser.get(), HBSerialKey<5>(12), a, r, n);
  }

  testing::FakeCoreClock mClock;
  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSession;
  DBFile* mFile = nullptr;
  std::shared_ptr<DBFileUser> mUser;
  fs::path mStore;
  std::shared_ptr<MsgQ> mEvents;
};

TEST_F(RemoteWriteTest, OpenStorageWritesRecordsAndDeleteRemovesTheFiles) {
  auto v = OpenValue("docs/");
  Put(*v, QuadChar::kType_FILE, "the report");
  v->GenerateFNAM(UniversalPath(u"file", u"", u"Report.pdf"), u"file");
  const unistring digest = v->GetCRC().ConvertDataToBase16String();

  ASSERT_EQ(Generate(*v).code, 0);
  EXPECT_EQ(Slurp(mStore / "docs" / "Report.pdf"), "the report");
  // The record names the file, and the content digest is untouched.
  EXPECT_GE(v->GetIndex(QuadChar::kType_FILE.GetRemoteQuad()), 0);
  EXPECT_EQ(Utf8(v->GetRemoteFilepath(QuadChar::kType_FILE, true)),
            (mStore / "docs" / "Report.pdf").string());
  EXPECT_EQ(v->GetCRC().ConvertDataToBase16String(), digest);
  ByteBuffer* record = nullptr;
  ASSERT_EQ(v->GetData(QuadChar::kType_FILE.GetRemoteQuad(), record).code, 0);
  EXPECT_EQ(DBBinaryData::GetRemoteStreamSize(record), 10u);
  auto events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, 102394);
  EXPECT_EQ(events[0].second, (mStore / "docs" / "Report.pdf").string());

  ASSERT_EQ(v->DeleteRemoteFiles(false).code, 0);
  EXPECT_TRUE(FilesUnder(mStore).empty());
  events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, 102395);
}

TEST_F(RemoteWriteTest, ValueWithoutRemotableStreamsSucceedsQuietly) {
  auto v = OpenValue("docs/");
  Put(*v, QuadChar::kType_FNAM, "");
  ASSERT_EQ(Generate(*v).code, 0);
  EXPECT_TRUE(FilesUnder(mStore).empty());
  EXPECT_TRUE(TakeEvents().empty());
  // And a value without a header writes nothing at all.
  DBBinaryData plain(mUser.get(), HBSerialKey<5>(12), KUnknown);
  Put(plain, QuadChar::kType_FILE, "x");
  ASSERT_EQ(Generate(plain).code, 0);
  EXPECT_LT(plain.GetIndex(QuadChar::kType_FILE.GetRemoteQuad()), 0);
}

TEST_F(RemoteWriteTest, TakenNameIsRecordedAsTheCacheStoredIt) {
  fs::create_directories(mStore / "docs");
  std::ofstream(mStore / "docs" / "Report.pdf") << "someone else's";
  auto v = OpenValue("docs/");
  Put(*v, QuadChar::kType_FILE, "mine");
  v->GenerateFNAM(UniversalPath(u"file", u"", u"Report.pdf"), u"file");
  ASSERT_EQ(Generate(*v).code, 0);
  EXPECT_EQ(Slurp(mStore / "docs" / "Report.pdf"), "someone else's");
  const std::string used = Utf8(v->GetRemoteFilepath(QuadChar::kType_FILE, true));
  EXPECT_NE(used, (mStore / "docs" / "Report.pdf").string());
  EXPECT_EQ(Slurp(used), "mine");
  auto events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second, used);
}

TEST_F(RemoteWriteTest, SecureStorageEncryptsEachStreamIntoItsOwnFolder) {
  auto v = std::make_unique<DBBinaryData>(mUser.get(), HBSerialKey<5>(12), KUnknown);
  Put(*v, QuadChar::kType_REMO, Header(1, 7, ""));
  const std::string plain(100, 'p');
  Put(*v, QuadChar::kType_FILE, plain);
  Put(*v, QuadChar::kType_JPEG, "jpeg bytes");
  ASSERT_EQ(v->GenerateENCR().code, 0);
  ASSERT_EQ(Generate(*v).code, 0);

  const std::vector<std::string> files = FilesUnder(mStore);
  ASSERT_EQ(files.size(), 2u);
  for (const std::string& f : files) {
    EXPECT_EQ(f.rfind("Secure/", 0), 0u) << f;
    EXPECT_EQ(f.substr(f.size() - 3), "_12") << f;  // the table's serial value
  }
  EXPECT_NE(fs::path(files[0]).parent_path(), fs::path(files[1]).parent_path());
  const std::string filePath = Utf8(v->GetRemoteFilepath(QuadChar::kType_FILE, true));
  const std::string sealed = Slurp(filePath);
  EXPECT_EQ(sealed.size(), 112u);  // (100 + 16) & ~15
  EXPECT_EQ(sealed.find(plain), std::string::npos);
  ByteBuffer* record = nullptr;
  ASSERT_EQ(v->GetData(QuadChar::kType_FILE.GetRemoteQuad(), record).code, 0);
  EXPECT_EQ(DBBinaryData::GetRemoteStreamSize(record), 100u);
  EXPECT_EQ(Utf8(DBBinaryData::GetRemoteStreamFileName(record)), "_12");

  ASSERT_EQ(v->DeleteRemoteFiles(false).code, 0);
  EXPECT_TRUE(FilesUnder(mStore).empty());
  auto events = TakeEvents();
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[2].first, 102395);
  EXPECT_EQ(events[3].first, 102395);
}

TEST_F(RemoteWriteTest, FullPathLimitIs250Units) {
  // base directory + folder + "a.dat" (5 units) = total.
  const size_t root = mStore.string().size() + 1;
  for (const size_t total : {size_t(250), size_t(251)}) {
    const std::string folder = std::string(total - root - 5 - 1, 'f') + "/";
    auto v = OpenValue(folder);
    Put(*v, QuadChar::kType_FILE, "x");
    v->GenerateFNAM(UniversalPath(u"file", u"", u"a.dat"), u"file");
    const Error e = Generate(*v);
    if (total == 250) {
      EXPECT_EQ(e.code, 0);
      EXPECT_EQ(FilesUnder(mStore).size(), 1u);
      fs::remove_all(mStore / (folder));
    } else {
      EXPECT_EQ(e.code, 852);
      EXPECT_TRUE(FilesUnder(mStore).empty());
      EXPECT_LT(v->GetIndex(QuadChar::kType_FILE.GetRemoteQuad()), 0);
    }
  }
}

TEST_F(RemoteWriteTest, NoBaseDirectoryIs852) {
  DBBinaryData v(mUser.get(), HBSerialKey<5>(12), KUnknown);
  Put(v, QuadChar::kType_REMO, Header(0, 99, "docs/"));
  Put(v, QuadChar::kType_FILE, "x");
  EXPECT_EQ(Generate(v).code, 852);
}

TEST_F(RemoteWriteTest, FailureHalfWayRemovesTheFilesAlreadyWritten) {
  // Learn how many free-space queries one stored file costs.
  gSharedCacheManager->SetFreeSpaceFunction(&CountedFreeSpace);
  {
    auto probe = OpenValue("probe/");
    Put(*probe, QuadChar::kType_FILE, "probe");
    sQueries = 0;
    ASSERT_EQ(Generate(*probe).code, 0);
    ASSERT_EQ(probe->DeleteRemoteFiles(false).code, 0);
    TakeEvents();
  }
  const int perFile = sQueries.load();
  sQueries = 0;
  auto v = OpenValue("docs/");
  Put(*v, QuadChar::kType_FILE, "first");
  Put(*v, QuadChar::kType_JPEG, "second");
  sAllowed = perFile;  // the second file finds the disk full
  EXPECT_EQ(Generate(*v).code, 809);
  EXPECT_TRUE(FilesUnder(mStore).empty());
  EXPECT_LT(v->GetIndex(QuadChar::kType_FILE.GetRemoteQuad()), 0);
  EXPECT_LT(v->GetIndex(QuadChar::kType_JPEG.GetRemoteQuad()), 0);
  const auto events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, 102395);
}

TEST_F(RemoteWriteTest, FileChangedOnDiskIsNotDeleted) {
  auto v = OpenValue("docs/");
  Put(*v, QuadChar::kType_FILE, "original");
  v->GenerateFNAM(UniversalPath(u"file", u"", u"a.txt"), u"file");
  ASSERT_EQ(Generate(*v).code, 0);
  TakeEvents();
  gSharedCacheManager->ClearCache();  // forget what is in memory
  std::ofstream(mStore / "docs" / "a.txt", std::ios::trunc) << "replaced by the user";
  ASSERT_EQ(v->DeleteRemoteFiles(false).code, 0);
  EXPECT_EQ(Slurp(mStore / "docs" / "a.txt"), "replaced by the user");
  EXPECT_TRUE(TakeEvents().empty());
}

TEST_F(RemoteWriteTest, CopyModeLeavesEveryFile) {
  for (const uint32_t mode : {1u, 2u}) {
    auto v = OpenValue("docs/");
    Put(*v, QuadChar::kType_FILE, "kept");
    v->GenerateFNAM(UniversalPath(u"file", u"", u"k" + std::u16string(1, u'0' + char16_t(mode)) + u".txt"),
                    u"file");
    ASSERT_EQ(Generate(*v).code, 0);
    mUser->GetBaseDirectoryCatalog()->SetCopyMode(mode);
    EXPECT_EQ(v->DeleteRemoteFiles(false).code, 0);
    mUser->GetBaseDirectoryCatalog()->SetCopyMode(0);
    EXPECT_EQ(FilesUnder(mStore).size(), mode) << mode;
  }
}

TEST_F(RemoteWriteTest, CraftedRecordsTouchNothingOutsideTheBaseDirectory) {
  // Files next to the base directory and in its parent that a crafted
  // header or record might name.
  std::ofstream(mFolder.File("victim.txt")) << "v";
  fs::create_directories(mStore / "docs");
  std::ofstream(mStore / "docs" / "inside.txt") << "i";
  const struct {
    std::string headerPath;
    std::string recordName;
  } cases[] = {
      {"../", "victim.txt"},
      {"docs/", "../../victim.txt"},
      {"docs/../../", "victim.txt"},
      {"/", "victim.txt"},
      {"docs/", ".."},
      {"docs/", "inside.txt/../../../victim.txt"},
      {"docs/", ""},
  };
  for (const auto& c : cases) {
    DBBinaryData v(mUser.get(), HBSerialKey<5>(12), KUnknown);
    Put(v, QuadChar::kType_REMO, Header(0, 7, c.headerPath));
    Put(v, QuadChar::kType_FILE.GetRemoteQuad(), Record(1, c.recordName, c.recordName == "" ? "i" : "v"));
    EXPECT_EQ(v.DeleteRemoteFiles(false).code, 0) << c.headerPath << c.recordName;
    EXPECT_TRUE(fs::exists(mFolder.File("victim.txt"))) << c.headerPath << c.recordName;
    EXPECT_TRUE(fs::exists(mStore / "docs" / "inside.txt")) << c.headerPath << c.recordName;
  }
  EXPECT_TRUE(TakeEvents().empty());
}

// Counts the cloud deletions and removes nothing itself.
std::atomic<int> sHookCalls{0};
Error CountingDeleteHook(const DBBinaryData&, const unistring&, const unistring&, void*, bool) {
  sHookCalls.fetch_add(1);
  return Error(0);
}

// Installs the cloud delete hook for one scope.
class DeleteHookInstalled {
 public:
  DeleteHookInstalled() {
    sHookCalls = 0;
    DBBinaryData::sRCDeleteFromFileBoxCall = &CountingDeleteHook;
  }
  ~DeleteHookInstalled() { DBBinaryData::sRCDeleteFromFileBoxCall = nullptr; }
};

class LibraryFilesTest : public RemoteWriteTest {
 protected:
  // Saves a value into the table's library; the member key.
  HBSerialKey<5> SaveValue(DBBinaryData& v) {
    bool written = false;
    unistring path;
    EXPECT_EQ(v.SaveToLibrary(mUser.get(), mTable, KUnknown, 1, written, path, nullptr).code, 0);
    EXPECT_TRUE(written);
    return HBSerialKey<5>(v.GetLibraryKey());
  }
  bool MemberExists(const HBSerialKey<5>& key) {
    RefCountedObjPtr<DBLibrary> library(new DBLibraryUpdating(mUser.get(), mTable, 64));
    DBLibraryMember m(library.Get(), key);
    return m.Exists();
  }
  HBSerialKey<5> mTable{HBSerialKey<5>(12)};
};

TEST_F(LibraryFilesTest, MemberKeepsItsFilesExactlyWhileCounted) {
  auto v = OpenValue("docs/");
  Put(*v, QuadChar::kType_FILE, "stored outside");
  v->GenerateFNAM(UniversalPath(u"file", u"", u"out.txt"), u"file");
  const HBSerialKey<5> key = SaveValue(*v);
  EXPECT_EQ(Slurp(mStore / "docs" / "out.txt"), "stored outside");
  DBLibrary::AdjustReferenceCount(mUser.get(), mTable, key, 1);
  DBLibrary::AdjustReferenceCount(mUser.get(), mTable, key, -1);
  EXPECT_TRUE(fs::exists(mStore / "docs" / "out.txt"));
  DBLibrary::AdjustReferenceCount(mUser.get(), mTable, key, -1);
  EXPECT_FALSE(MemberExists(key));
  EXPECT_TRUE(FilesUnder(mStore).empty());
}

TEST_F(LibraryFilesTest, DeleteReferencedFilesEmptiesTheStoreAndKeepsMembers) {
  for (const bool hook : {false, true}) {
    std::vector<HBSerialKey<5>> keys;
    for (const char* name : {"a.txt", "b.txt"}) {
      auto v = OpenValue("docs/");
      Put(*v, QuadChar::kType_FILE, std::string("bytes of ") + name);
      v->GenerateFNAM(UniversalPath(u"file", u"", unistring(name, name + 5)), u"file");
      keys.push_back(SaveValue(*v));
    }
    DBBinaryData inside;
    Put(inside, QuadChar::kType_FILE, hook ? "held here 1" : "held here 0");
    keys.push_back(SaveValue(inside));
    ASSERT_EQ(FilesUnder(mStore).size(), 2u);

    std::unique_ptr<DeleteHookInstalled> installed;
    if (hook) installed = std::make_unique<DeleteHookInstalled>();
    RefCountedObjPtr<DBLibrary> library(new DBLibraryUpdating(mUser.get(), mTable, 64));
    library->DeleteReferencedFiles();
    EXPECT_TRUE(FilesUnder(mStore).empty()) << hook;
    if (hook) {
      EXPECT_EQ(sHookCalls.load(), 2);
    }
    for (const auto& k : keys) EXPECT_TRUE(MemberExists(k)) << hook;
    installed.reset();
    for (const auto& k : keys) DBLibrary::AdjustReferenceCount(mUser.get(), mTable, k, -1);
  }
}

TEST(DeleteContainerTaskTest, WithoutAValueFails) {
  DBLibrary::DeleteContainerTask task(nullptr);
  EXPECT_EQ(task().code, Error(65535).code);
  EXPECT_TRUE(task.IsDone());
}

}  // namespace
}  // namespace DBBinaryDataRemoteWrite_test
}  // namespace Velmar
