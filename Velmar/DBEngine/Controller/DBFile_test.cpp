// DBFile over real files in a temporary folder, under a started engine
// controller.
#include "Velmar/DBEngine/Controller/DBFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {
namespace DBFile_test {
namespace {

using testing::PathOf;
using testing::TempFolder;

HBKey<255> DBFileTestKey(uint32_t i) {
  HBKey<255> k;
  k.SetSerialKeyValue(i);
  return k;
}

std::string DBFileTestValue(uint32_t i) { return "value-" + std::to_string(i * 7919u); }

void DBFileTestPut(HBFile& file, uint32_t first, uint32_t count) {
  HBPosition pos(&file);
  for (uint32_t i = first; i < first + count; ++i) {
    const std::string v = DBFileTestValue(i);
    pos.Put(DBFileTestKey(i), v.data(), uint32_t(v.size()));
  }
}

// The number of keys of [0, count) present with their right value; -1 when
// a present key holds a wrong value.
int DBFileTestCountGood(HBFile& file, uint32_t count) {
  HBPosition pos(&file);
  int good = 0;
  for (uint32_t i = 0; i < count; ++i) {
    char buf[64];
    uint32_t size = 0;
    if (pos.Get(DBFileTestKey(i), buf, size, sizeof buf) == HBPosition::kNoEntry) continue;
    if (std::string(buf, size) != DBFileTestValue(i)) return -1;
    ++good;
  }
  return good;
}

class DBFileTest : public ::testing::Test {
 protected:
  void SetUp() override { mController.Start(false, 4096, nullptr, false, false, false); }

  std::unique_ptr<DBFile> MakeFile(const std::string& name, uint32_t keys) {
    auto file = std::make_unique<DBFile>(PathOf(mFolder.File(name)), &mSession);
    EXPECT_EQ(file->CreateOpen(nullptr, nullptr).code, 0);
    DBFileTestPut(*file, 0, keys);
    EXPECT_EQ(file->Flush().code, 0);
    return file;
  }

  // Real time: the storage engine's cleaner runs on its own clock while
  // these cases read and write files.
  DBEngineController mController;
  TempFolder mFolder;
  DBSession mSession;
};

TEST(DBFileVersions, TextsAndProtocolLevels) {
  struct Row {
    const char16_t* text;
    uint16_t highest;
    uint16_t version;
  };
  const std::vector<Row> rows = {
      {u"12.3", 2000, 1208}, {u"17.0", 2000, 1700}, {u"18.5", 2000, 1800}, {u"19.6", 2000, 1906},
      {u"19.99", 2000, 1999}, {u"19,4", 2000, 1904}, {u"19.100", 2000, 0}, {u"11.0", 2000, 0},
      {u"19", 2000, 0},       {u"19.1.2", 2000, 0},  {u"20.1", 1999, 0},   {u"a.1", 2000, 0},
      {u"", 2000, 0},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(DBFile::StringToProductVersion(row.text, row.highest), row.version)
        << std::string(row.text, row.text + std::char_traits<char16_t>::length(row.text));
  }
  EXPECT_EQ(DBFile::ProductVersionToString(1208), u"12.0");
  EXPECT_EQ(DBFile::ProductVersionToString(1800), u"18.0");
  EXPECT_EQ(DBFile::ProductVersionToString(1904), u"19.4");
  EXPECT_EQ(DBFile::ProductVersionToString(1999), u"19.99");
  EXPECT_EQ(DBFile::ProductVersionToString(1100), u"");
  const std::vector<std::pair<int32_t, uint16_t>> levels = {
      {-1, 0},    {0, 0},     {1, 1208}, {3, 1300},  {8, 0},     {10, 1600},
      {13, 0},    {16, 0},    {17, 1900}, {19, 1901}, {21, 1904}, {23, 2003}, {24, 2003}};
  for (const auto& [level, version] : levels) {
    EXPECT_EQ(DBFile::ProtocolEnumToVersion(level), version) << level;
  }
}

TEST_F(DBFileTest, OpensOnlyAfterTheEngineStarted) {
  auto file = MakeFile("a.qnr12", 10);
  ASSERT_EQ(file->Close().code, 0);
  mController.Shutdown();
  DBFile again(PathOf(mFolder.File("a.qnr12")), &mSession);
  EXPECT_EQ(again.Open(File::Permission(3), unistring(), nullptr, false).code, 10);
}

TEST_F(DBFileTest, LocalAndHostedOpens) {
  auto file = MakeFile("b.qnr12", 10);
  ASSERT_EQ(file->Close().code, 0);
  DBFile again(PathOf(mFolder.File("b.qnr12")), &mSession);
  ASSERT_EQ(again.Open(File::Permission(3), unistring(), nullptr, false).code, 0);
  EXPECT_NE(again.mOpenTime, 0);
  EXPECT_EQ(DBFileTestCountGood(again, 10), 10);
  EXPECT_FALSE(again.DoesSupportCacheTempFile()) << "a local file";
  EXPECT_EQ(again.Close().code, 0);

  DBFile hosted(UniversalPath(UniversalPath::kType_QNNet, u"\xE000host\xE000", u"c.qnr12"),
                &mSession);
  EXPECT_EQ(hosted.Open(File::Permission(1), unistring(), nullptr, false).code, 20603);
}

TEST_F(DBFileTest, SessionsShareOneFileThroughTheirFileUsers) {
  auto file = MakeFile("shared.qnr12", 1);
  DBSession other;
  auto first = std::make_shared<DBFileUser>(&mSession);
  auto second = std::make_shared<DBFileUser>(&other);
  DBFileUser unshared(&other);
  file->AddFileUser(*first);
  file->AddFileUser(*second);
  file->AddFileUser(*first);
  file->AddFileUser(unshared);  // no weak self reference: not listed
  EXPECT_EQ(file->CountFileUsers(), 2u);
  EXPECT_TRUE(file->HasFileUser(*second));
  EXPECT_FALSE(file->HasFileUser(unshared));
  file->RemoveFileUser(*first);
  EXPECT_EQ(file->CountFileUsers(), 1u);
  second.reset();
  EXPECT_FALSE(file->HasFileUsers()) << "a destroyed file user no longer counts";
}

TEST_F(DBFileTest, ThumbnailFoldersAndPublishedThumbnails) {
  std::filesystem::create_directories(mFolder.File("x"));
  DBFile one(PathOf(mFolder.File("x/Same.qnr12")), &mSession);
  DBFile two(PathOf(mFolder.File("Same.qnr12")), &mSession);
  EXPECT_NE(one.GetThumbsFolder(), two.GetThumbsFolder());
  EXPECT_NE(one.GetThumbsFolder().find(u"/Same/"), unistring::npos);
  EXPECT_EQ(one.GetThumbsFolder().substr(one.GetThumbsFolder().size() - 8), u"/Thumbs/");
  EXPECT_EQ(one.GetLocalThumbsFolder().substr(one.GetLocalThumbsFolder().size() - 13),
            u"/LocalThumbs/");

  DBFileThumbnailInfo info;
  one.SetRemoteDocThumbnail(DBFileThumbnails::kSmall, {u"https://h/s.png", u"ABC"});
  one.SetRemoteDocThumbnail(DBFileThumbnails::kMini, {u"https://h/m.png", u""});
  EXPECT_TRUE(one.GetRemoteDocThumbnail(DBFileThumbnails::kSmall, info));
  EXPECT_EQ(info.mURL, u"https://h/s.png");
  EXPECT_FALSE(one.GetRemoteDocThumbnail(DBFileThumbnails::kMini, info)) << "no digest";
  EXPECT_FALSE(one.GetRemoteDocThumbnail(DBFileThumbnails::ThumbnailSize(4), info));
  EXPECT_TRUE(info.mURL.empty() && info.mMD5.empty());

  EXPECT_TRUE(one.SetHostThumbnailPersistenceStateOnce());
  EXPECT_FALSE(one.SetHostThumbnailPersistenceStateOnce());
  EXPECT_TRUE(one.IsHostThumbnailPersistenceSet());
}

TEST_F(DBFileTest, CopyUnderAWriterIsConsistent) {
  constexpr uint32_t kBefore = 3000;
  auto source = MakeFile("live.qnr12", kBefore);
  std::atomic<bool> stop{false};
  std::atomic<uint32_t> written{kBefore};
  std::thread writer([&] {
    while (!stop.load() && written.load() < kBefore + 3000) {
      DBFileTestPut(*source, written.load(), 10);
      written += 10;
    }
  });
  const Error err = source->Copy(PathOf(mFolder.File("copy.qnr12")), nullptr, false);
  stop = true;
  writer.join();
  ASSERT_EQ(err.code, 0);

  HBFile copy(PathOf(mFolder.File("copy.qnr12")));
  ASSERT_EQ(copy.Open(File::Permission(0)).code, 0);
  const int good = DBFileTestCountGood(copy, kBefore + 3000);
  EXPECT_GE(good, int(kBefore)) << "every key of before the copy, none corrupted";
  EXPECT_EQ(DBFileTestCountGood(copy, kBefore), int(kBefore));
  EXPECT_EQ(copy.Close().code, 0);
  // The source stays usable and unpaired.
  DBFileTestPut(*source, 9000, 5);
  EXPECT_EQ(source->Flush().code, 0);
  EXPECT_EQ(HBEngine::sEngine->FindMirrorFile(source.get()), nullptr);
}

TEST_F(DBFileTest, CompressedCopyHoldsEveryKey) {
  auto source = MakeFile("big.qnr12", 2000);
  ASSERT_EQ(source->CopyCompressed(PathOf(mFolder.File("small.qnr12")), nullptr, false).code, 0);
  HBFile copy(PathOf(mFolder.File("small.qnr12")));
  ASSERT_EQ(copy.Open(File::Permission(0)).code, 0);
  EXPECT_EQ(DBFileTestCountGood(copy, 2000), 2000);
  EXPECT_EQ(copy.Close().code, 0);
  EXPECT_EQ(source->CopyCompressed(PathOf(mFolder.File("clone.qnr12")), nullptr, true).code, 1223);
  EXPECT_FALSE(std::filesystem::exists(mFolder.File("clone.qnr12")));
}

TEST_F(DBFileTest, FailedCopiesLeaveNoDestination) {
  auto source = MakeFile("src.qnr12", 100);
  const std::string missing = mFolder.File("no/such/folder/copy.qnr12");
  EXPECT_NE(source->Copy(PathOf(missing), nullptr, false).code, 0);
  EXPECT_NE(source->CopyCompressed(PathOf(missing), nullptr, false).code, 0);
  EXPECT_FALSE(std::filesystem::exists(missing));
  EXPECT_EQ(HBEngine::sEngine->FindMirrorFile(source.get()), nullptr);
  EXPECT_EQ(DBFileTestCountGood(*source, 100), 100);
}

TEST_F(DBFileTest, CurrentFormatTest) {
  auto file = MakeFile("v.qnr12", 0);
  HBKey<255> versionKey;
  versionKey.Concat(KStatus, KVersion);
  const struct {
    uint16_t version;
    bool current;
  } rows[] = {{1207, false}, {1208, true}, {2003, true}};
  for (const auto& row : rows) {
    {
      HBPosition pos(file.get());
      const uint8_t bytes[2] = {uint8_t(row.version >> 8), uint8_t(row.version)};
      pos.Put(versionKey, bytes, 2);
    }
    ASSERT_EQ(file->Flush().code, 0);
    ASSERT_EQ(file->Close().code, 0);
    EXPECT_EQ(FileIsCurrentDeskVersion(PathOf(mFolder.File("v.qnr12"))), row.current) << row.version;
    ASSERT_EQ(file->Open(File::Permission(2)).code, 0);
  }
  EXPECT_TRUE(FileIsCurrentDeskVersion(UniversalPath(UniversalPath::kType_QNNet, u"", u"x.qnr12")));
  testing::WriteAll(mFolder.File("note.txt"), {'x'});
  EXPECT_FALSE(FileIsCurrentDeskVersion(PathOf(mFolder.File("note.txt"))));
  EXPECT_FALSE(FileIsCurrentDeskVersion(PathOf(mFolder.File("V.QNR12x"))));
  testing::WriteAll(mFolder.File("noext"), {'n', 'o', 't', ' ', 'a', ' ', 'd', 'b'});
  EXPECT_FALSE(FileIsCurrentDeskVersion(PathOf(mFolder.File("noext")))) << "opened and refused";

  uint32_t pages = 77;
  EXPECT_EQ(file->GetPagedEOF(pages, 0).code, 0);
  EXPECT_EQ(pages, 0u);
  DBFile missing(PathOf(mFolder.File("missing.qnr12")), nullptr);
  pages = 77;
  EXPECT_NE(missing.GetPagedEOF(pages, 4096).code, 0);
  EXPECT_EQ(pages, 77u) << "left as it was on failure";
}

}  // namespace
}  // namespace DBFile_test
}  // namespace Velmar
