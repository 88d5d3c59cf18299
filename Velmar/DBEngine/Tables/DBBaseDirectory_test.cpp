// Base directories over a real database file: ids, resolution of relative
// and absolute entries (and refusal of drive, UNC and climbing paths),
// the default entry, staged thumbnail bits, and the header block byte for
// byte, written into the file and read back.
#include "Velmar/DBEngine/Tables/DBBaseDirectory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DocumentPrefs.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/DBEngine/Tables/DBBaseDirectoryFileHeaderUtility.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Files/File.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {
namespace DBBaseDirectory_test {
namespace {

using Utility = DBBaseDirectoryFileHeaderUtility;

class DBBaseDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("Sales.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    auto* temp = new HBFile();
    ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    mUser = DBFileUser::Create(&mSession, mFile, temp);
    mCatalog = mUser->GetBaseDirectoryCatalog();
  }
  void TearDown() override { mUser.reset(); }

  // A committed entry; its id.
  uint32_t Add(const unistring& path, bool relative, uint32_t id = 0xFFFFFFFF) {
    DBBaseDirectoryEntry entry(mCatalog, KUnknown);
    EXPECT_EQ(entry.CreateNewEntry(path, relative, id).code, 0);
    const uint32_t made = entry.GetKeyValue();
    EXPECT_EQ(mCatalog->Commit(true, nullptr).code, 0);
    return made;
  }

  unistring Resolve(uint32_t id, Error* error = nullptr) {
    std::unique_ptr<DBBaseDirectoryEntry> entry(mCatalog->Find(id));
    EXPECT_TRUE(entry != nullptr);
    unistring out;
    const Error err = entry ? entry->GetAbsoluteDirectory(out) : Error(-1);
    if (error) *error = err;
    return out;
  }

  unistring FolderOfFile() const {
    unistring folder;
    folder.ConvertFromStdString(mFolder.File(""), Unicode::kEncoding_UTF8);
    return folder;
  }

  testing::FakeCoreClock mClock;
  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSession;
  DBFile* mFile = nullptr;
  std::shared_ptr<DBFileUser> mUser;
  DBBaseDirectoryCatalog* mCatalog = nullptr;
};

TEST_F(DBBaseDirectoryTest, IdsRiseFromZeroAndAfterExplicitOnes) {
  EXPECT_EQ(Add(u"A/", true), 0u);
  EXPECT_EQ(Add(u"B/", true), 1u);
  EXPECT_EQ(Add(u"C/", true, 7), 7u);
  EXPECT_EQ(Add(u"D/", true), 8u);
  DBBaseDirectoryEntry again(mCatalog, KUnknown);
  EXPECT_NE(again.CreateNewEntry(u"E/", true, 7).code, 0) << "id 7 is taken";
  (void)mCatalog->Abort();
  HBKey<8> key;
  ASSERT_TRUE(mCatalog->GetKeyByName(u"c/", key));
  EXPECT_TRUE(key == HBInt32Key(7));
  EXPECT_EQ(mCatalog->Find(99), nullptr);
  HBKey<8> generated;
  EXPECT_EQ(mCatalog->GenerateMemberKey(generated).code, Error(65535).code) << "the catalog is not open";
}

TEST_F(DBBaseDirectoryTest, ResolutionOfEntries) {
  const uint32_t images = Add(u"Images\\2024", true);
  const uint32_t absolute = Add(u"/var/containers", false);
  const uint32_t drive = Add(u"C:\\data", false);
  const uint32_t unc = Add(u"\\\\server\\share", false);
  const uint32_t climb = Add(u"Images/../../etc", true);
  const uint32_t dots = Add(u"..", true);

  unistring folder = FolderOfFile();
  if (folder.empty() || folder.back() != u'/') folder += u'/';
  EXPECT_EQ(Resolve(images), folder + u"Images/2024/");
  EXPECT_EQ(Resolve(absolute), u"/var/containers/");
  for (uint32_t refused : {drive, unc, climb, dots}) {
    Error err;
    EXPECT_EQ(Resolve(refused, &err), u"") << refused;
    EXPECT_EQ(err.code, 826) << refused;
  }

  mCatalog->InitPathPrefix(u"/Shared");
  EXPECT_EQ(Resolve(images), u"/Shared/Images/2024/");
  mCatalog->InitPathPrefix(u"");
  mCatalog->SetCopyMode(1);
  mCatalog->SetPathToOriginal(testing::PathOf("/Orig/Old.qnr12"));
  EXPECT_EQ(Resolve(images), u"/Orig/Images/2024/");
  mCatalog->SetCopyMode(2);
  mCatalog->SetHostTransfer(true);
  EXPECT_EQ(Resolve(images), folder + u"Images/2024/") << "during a host transfer";
}

TEST_F(DBBaseDirectoryTest, DefaultEntryAndThumbnailBits) {
  // Someone else's bits of the flags word must survive the commit.
  mUser->GetPrefs().mThumbnailFlags = 0x0100;
  ASSERT_EQ(mCatalog->Open(false).code, 0);
  ASSERT_TRUE(mCatalog->CreateDefaultEntry(0xFFFFFFFF));
  EXPECT_TRUE(mCatalog->GetGenerateThumbnails()) << "staged";
  mUser->GetPrefs().mThumbnailFlags |= 0x0200;
  ASSERT_EQ(mCatalog->Commit(true, nullptr).code, 0);
  EXPECT_EQ(mUser->GetPrefs().mThumbnailFlags, 0x0301) << "generate on, temporary thumbnails";
  EXPECT_FALSE(mCatalog->CreateDefaultEntry(0xFFFFFFFF)) << "the catalog has an entry";

  std::unique_ptr<DBBaseDirectoryEntry> entry(mCatalog->Find(0));
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->GetName(), u"Sales/");
  EXPECT_TRUE(entry->GetRelative());

  ASSERT_EQ(mCatalog->SetThumbnailsAreTemporary(false).code, 0);
  ASSERT_EQ(mCatalog->Open(false).code, 0);
  ASSERT_EQ(mCatalog->Commit(true, nullptr).code, 0);
  EXPECT_EQ(mUser->GetPrefs().mThumbnailFlags, 0x0303);
  EXPECT_TRUE(mCatalog->GetThumbnailsAreTemporary()) << "always answered true";
}

std::string BlockText(const std::vector<uint8_t>& block) {
  return std::string(block.begin(), block.end());
}

TEST(DBBaseDirectoryHeader, BlockLayoutAndAccount) {
  uint32_t position = 0;
  std::vector<uint8_t> block = Utility::GetInitializedEAFIBlock(1024, position);
  ASSERT_EQ(block.size(), 1024u);
  EXPECT_EQ(position, 8u);
  EXPECT_EQ(BlockText(block), "EAFI:RC\r" + std::string(1008, ' ') + "\rCR:IFAE");
  ASSERT_TRUE(Utility::StuffIntoEAFIBlock(block, position, u"R,Images/\r"));
  EXPECT_EQ(position, 18u);
  EXPECT_EQ(BlockText(block).substr(0, 19), "EAFI:RC\rR,Images/\r ");

  // 1007 bytes of lines fit, 1008 do not (one space must follow).
  std::vector<uint8_t> fresh = Utility::GetInitializedEAFIBlock(1024, position);
  const unistring fits = u"A," + unistring(1004, u'x') + u"\r";
  const unistring over = u"A," + unistring(1005, u'x') + u"\r";
  EXPECT_FALSE(Utility::StuffIntoEAFIBlock(fresh, position, over));
  EXPECT_EQ(position, 8u) << "a line that does not fit writes nothing";
  EXPECT_TRUE(Utility::StuffIntoEAFIBlock(fresh, position, fits));
  EXPECT_EQ(fresh[1015], ' ');

  Utility account(nullptr);
  EXPECT_EQ(Utility::GetSizeOfThisWhenSerialized(unistring(100, u'\x4E2D')), 300u);
  EXPECT_TRUE(account.ShouldAllowThisNewValue(unistring(100, u'\x4E2D'), true));
  EXPECT_EQ(account.GetUsedSize(), 303u);
  EXPECT_TRUE(account.ShouldAllowThisNewValue(unistring(701, u'x'), false)) << "1007 in all";
  EXPECT_FALSE(account.ShouldAllowThisNewValue(unistring(702, u'x'), false)) << "1008";
  EXPECT_TRUE(account.WillFitInCurrentLimit(704));
  EXPECT_FALSE(account.WillFitInCurrentLimit(705));
  account.DidDeleteValue(unistring(100, u'\x4E2D'));
  EXPECT_EQ(account.GetUsedSize(), 0u);
}

TEST(DBBaseDirectoryHeader, ParsingTakesOnlyCompleteSafeEntries) {
  struct Case {
    std::string lines;
    std::vector<unistring> expected;
  } cases[] = {
      {"", {}},
      {"R,Images/\r", {u"Images/"}},
      {"R,Images/\rA,/var/x\r", {u"Images/", u"/var/x"}},
      {"R,Images/\rA,/var/x", {u"Images/"}},  // the last line lacks its CR
      {"X,skip\r\rR,b/\r", {u"b/"}},          // other letters and empty lines
      {"R,../up\rR,a/../../b\rA,/abs/../ok\r", {u"/abs/../ok"}},
      {"R,\xC3\xA9t\xC3\xA9/\r", {u"\u00E9t\u00E9/"}},
  };
  for (const Case& c : cases) {
    uint32_t position = 0;
    std::vector<uint8_t> block = Utility::GetInitializedEAFIBlock(1024, position);
    std::copy(c.lines.begin(), c.lines.end(), block.begin() + 8);
    std::vector<unistring> out;
    EXPECT_EQ(Utility::ParseEAFIBlock(block.data(), 1024, UniversalPath(), out),
              !c.expected.empty())
        << c.lines;
    EXPECT_EQ(out, c.expected) << c.lines;
  }
  // Short reads find nothing and read nothing out of bounds.
  const std::string tiny = "EAFI:RC\rR,a/\r";
  for (uint32_t n = 0; n <= tiny.size(); ++n) {
    std::vector<uint8_t> bytes(tiny.begin(), tiny.begin() + n);
    std::vector<unistring> out;
    EXPECT_FALSE(Utility::ParseEAFIBlock(bytes.data(), n, UniversalPath(), out)) << n;
  }
}

TEST_F(DBBaseDirectoryTest, HeaderBlockInTheFile) {
  Add(u"Images/", true);
  Add(u"/var/containers", false);
  mCatalog->SerializeIntoHeader();
  ASSERT_EQ(mFile->Flush().code, 0);

  std::vector<unistring> texts;
  ASSERT_EQ(Utility::ReadFile(mFile->GetPath(), texts).code, 0);
  EXPECT_EQ(texts, (std::vector<unistring>{u"Images/", u"/var/containers"}));
  std::vector<UniversalPath> paths;
  ASSERT_EQ(Utility::ReadFile(mFile->GetPath(), paths).code, 0);
  ASSERT_EQ(paths.size(), 2u);
  unistring folder = FolderOfFile();
  if (folder.empty() || folder.back() != u'/') folder += u'/';
  EXPECT_EQ(paths[0].GetCommandLineFormat(), folder + u"Images/");
  // An absolute entry is the platform path as it stands.
  EXPECT_EQ(paths[1].GetCommandLineFormat(), u"/var/containers");

  // The bytes on disk.
  File raw(mFile->GetPath(), File::Fork(0));
  ASSERT_EQ(raw.Open(File::Permission(4), 0).code, 0);
  std::vector<uint8_t> block(1024);
  uint64_t count = 0;
  ASSERT_EQ(raw.Read(block.data(), 1024, 3072, count).code, 0);
  EXPECT_EQ(BlockText(block), "EAFI:RC\rR,Images/\rA,/var/containers\r" +
                                  std::string(1008 - 28, ' ') + "\rCR:IFAE");
  (void)raw.Close();
}

TEST(DBBaseDirectoryHeaderFile, ShortAndMissingFiles) {
  testing::TempFolder folder;
  const std::string path = folder.File("short.qnr12");
  FILE* f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  const std::string content(3072 + 12, 'z');
  fwrite(content.data(), 1, content.size(), f);
  fclose(f);
  std::vector<unistring> out{u"stale"};
  EXPECT_EQ(Utility::ReadFile(testing::PathOf(path), out).code, 0);
  EXPECT_TRUE(out.empty());
  EXPECT_NE(Utility::ReadFile(testing::PathOf(folder.File("none.qnr12")), out).code, 0);
}

}  // namespace
}  // namespace DBBaseDirectory_test
}  // namespace Velmar
