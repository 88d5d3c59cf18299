// Damaged-file work on real files: verification, recovery, copies, the
// refusal of an open file, the log thread's lines for engine events, and
// the names DumpKey gives the areas of a file.
#include "Velmar/DBEngine/Controller/DBDamagedFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Controller/DBLogger.h"
#include "Velmar/DBEngine/Controller/DBResourceHook.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Support/Core/Unicode.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBPosition.h"
#include "storage/Keyed/HPosInfo.h"
#include "storage/Keyed/HRecoverStats.h"

namespace Velmar {
namespace DBDamagedFile_test {
namespace {

// "g<group>/<id>" followed by the parameters.
unistring DBDamagedFileTestString(int32_t group, int32_t id, int32_t /*variant*/) {
  std::string head = "g" + std::to_string(group) + "/" + std::to_string(id);
  unistring text(head.begin(), head.end());
  if (group == 151 && id >= 14 && id <= 44) {
    for (char16_t n = u'0'; n <= u'2'; ++n) {
      text += u' ';
      text += Unicode::kParamTextLead;
      text += n;
    }
  }
  return text;
}

std::string DBDamagedFileTestReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

std::string DBDamagedFileTestText(const unistring& text) { return std::string(text.begin(), text.end()); }

class DBDamagedFileTest : public ::testing::Test {
 protected:
  void SetUp() override { mController.Start(false, 4096, nullptr, false, false, false); }

  // A closed database file holding `count` values under (0x40, i).
  std::string MakeFile(const std::string& name, int count) {
    const std::string path = mFolder.File(name);
    DBFile file(testing::PathOf(path), &mSession);
    EXPECT_EQ(file.CreateOpen(nullptr, nullptr).code, 0);
    {
      HBPosition pos(&file);
      for (int i = 1; i <= count; ++i) {
        HBKey<255> key;
        key.Clear();
        key.Append(HBKey<2>(0x40));
        key.Append(HBSerialKey<9>(uint64_t(i)));
        const std::string value(100, char('a' + i % 26));
        pos.Put(key, value.data(), uint32_t(value.size()));
      }
    }
    EXPECT_EQ(file.Close().code, 0);
    return path;
  }

  DBResourceHook::Scoped mResources{{DBDamagedFileTestString, nullptr, nullptr}};
  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSession;
};

TEST(DBDamagedFileDumpKey, NamesTheAreaOfAKey) {
  DBResourceHook::Scoped resources({DBDamagedFileTestString, nullptr, nullptr});
  auto key = [](std::vector<const HBAbstractKey*> parts) {
    HBKey<255> k;
    k.Clear();
    for (const HBAbstractKey* p : parts) k.Append(*p);
    return k;
  };
  const HBSerialKey<9> seven(uint64_t(7));
  const HBSerialKey<9> table(uint64_t(200));
  ASSERT_GE(table.GetBytes()[2], 0x80) << "a table id";
  const HBKey<2> other(0x7E);
  struct Case {
    HBKey<255> key;
    bool named;
    std::string text;
  } cases[] = {
      {key({&KCatalog, &KRelations, &KItems, &seven}), true, "g149/8(7)"},
      {key({&KCatalog, &KAliases}), true, "g149/7"},
      {key({&KCatalog, &KIndex}), true, "g149/6"},
      {key({&KLayoutDefs, &KItems, &seven, &KName}), true, "g149/1(7)"},
      {key({&KLayoutDefs, &KIndex}), true, "g149/1"},
      {key({&KFileReferences, &KItems, &seven}), true, "g149/10(7)"},
      {key({&KStatus, &KVersion}), true, "g151/46"},
      {key({&KAccess, &KItems, &seven}), true, "g151/45"},
      {key({&table, &KIndex, &seven}), true, "g149/6(200) g151/49"},
      {key({&table, &KMasterList}), true, "g149/6(200) g151/52"},
      {key({&table, &other}), true, "g149/6(200)"},
      {key({&seven, &KIndex}), false, "kept"},
      {key({&other}), false, "kept"},
  };
  for (const Case& c : cases) {
    unistring text = u"kept";
    EXPECT_EQ(DumpKey(c.key, text), c.named);
    EXPECT_EQ(DBDamagedFileTestText(text), c.text);
  }
  // A first sub-key longer than every area key is compared without reading
  // past the shorter key.
  const uint8_t longFirst[] = {6, 2, 2, 2, 2, 2, 2};
  unistring text = u"kept";
  EXPECT_FALSE(DumpKey(HBAbstractKey::FromBytes(longFirst), text));
  EXPECT_EQ(DBDamagedFileTestText(text), "kept");
}

TEST_F(DBDamagedFileTest, VerifyRecoverAndCopyASoundFile) {
  const std::string path = MakeFile("sound.qnr12", 200);
  DBDamagedFile damaged(testing::PathOf(path), true);
  HVerifyStats stats;
  bool insecure = true;
  ASSERT_EQ(damaged.Verify(&stats, nullptr, &insecure).code, 0);
  EXPECT_GT(stats.mBlocksProcessed, 0u);
  EXPECT_FALSE(insecure);
  EXPECT_FALSE(damaged.GetFile().IsOpen()) << "every operation closes the file";

  const std::string copyPath = mFolder.File("copy.qnr12");
  ASSERT_EQ(damaged.Copy(testing::PathOf(copyPath)).code, 0);
  EXPECT_EQ(DBDamagedFileTestReadAll(copyPath), DBDamagedFileTestReadAll(path));

  UniversalPath recovered = testing::PathOf(mFolder.File("recovered.qnr12"));
  HRecoverStats recoverStats;
  ASSERT_EQ(damaged.Recover(recovered, recoverStats, nullptr).code, 0);
  HBFile result(recovered);
  ASSERT_EQ(result.Open(File::Permission(0)).code, 0);
  HBPosition root(&result);
  HBKey<255> versionKey;
  versionKey.Concat(KStatus, KVersion);
  uint8_t version[2] = {};
  uint32_t size = 0;
  ASSERT_EQ(root.Get(versionKey, version, size, 2), HBPosition::kDataEntry);
  EXPECT_EQ((version[0] << 8) | version[1], 1208) << "a recovered file without a version";
  HBKey<255> dataKey;
  dataKey.Clear();
  dataKey.Append(HBKey<2>(0x40));
  dataKey.Append(HBSerialKey<9>(uint64_t(150)));
  char value[100];
  ASSERT_EQ(root.Get(dataKey, value, size, sizeof value), HBPosition::kDataEntry);
  EXPECT_EQ(std::string(value, size), std::string(100, char('a' + 150 % 26)));
  root.Disassociate();
  EXPECT_EQ(result.Close().code, 0);

  const std::string compressed = mFolder.File("compressed.qnr12");
  EXPECT_EQ(damaged.CopyCompressed(testing::PathOf(compressed), false).code, 0);
  EXPECT_FALSE(damaged.GetFile().IsOpen());
}

TEST_F(DBDamagedFileTest, AFileOpenElsewhereIsRefusedAndLogged) {
  const std::string path = MakeFile("busy.qnr12", 5);
  DBFile open(testing::PathOf(path), &mSession);
  ASSERT_EQ(open.Open(File::Permission(0)).code, 0);

  DBDamagedFile damaged(testing::PathOf(path), true);
  EXPECT_EQ(damaged.Open().code, 20407);
  const std::string logPath = mFolder.File("verify.log");
  DBError result;
  {
    DBLogger logger(testing::PathOf(logPath), true);
    result = damaged.Verify(nullptr, &logger, nullptr);
  }
  EXPECT_NE(result.code, 0);
  EXPECT_NE(DBDamagedFileTestReadAll(logPath).find("g151/34 " + std::to_string(result.code)),
            std::string::npos);
  UniversalPath target = testing::PathOf(mFolder.File("never.qnr12"));
  HRecoverStats stats;
  EXPECT_EQ(damaged.Recover(target, stats, nullptr).code, 20407);
  EXPECT_EQ(damaged.Copy(testing::PathOf(mFolder.File("never2.qnr12"))).code, 20407);
  EXPECT_FALSE(File::Exists(target)) << "refused before any I/O";
  ASSERT_EQ(open.Close().code, 0);
}

TEST_F(DBDamagedFileTest, ADamagedFileIsReportedAndRecovered) {
  const std::string path = MakeFile("damaged.qnr12", 400);
  {
    // Overwrite a stretch of pages behind the header with garbage.
    std::fstream io(path, std::ios::in | std::ios::out | std::ios::binary);
    io.seekp(3 * 4096);
    const std::string junk(3 * 4096, '\xA5');
    io.write(junk.data(), std::streamsize(junk.size()));
  }
  const std::string logPath = mFolder.File("recover.log");
  DBDamagedFile damaged(testing::PathOf(path), true);
  DBLogger logger(testing::PathOf(logPath), true);
  EXPECT_NE(damaged.Verify(nullptr, &logger, nullptr).code, 0);

  UniversalPath recovered = testing::PathOf(mFolder.File("rebuilt.qnr12"));
  HRecoverStats stats;
  ASSERT_EQ(damaged.Recover(recovered, stats, &logger).code, 0);
  HBFile result(recovered);
  ASSERT_EQ(result.Open(File::Permission(0)).code, 0);
  EXPECT_EQ(result.Verify(false).code, 0) << "the rebuilt file is sound";
  EXPECT_EQ(result.Close().code, 0);
  logger.GetOStream().flush();
  EXPECT_NE(DBDamagedFileTestReadAll(logPath).find("g151/"), std::string::npos)
      << "the engine's findings reach the log";
}

TEST_F(DBDamagedFileTest, TheLogThreadWritesOneLinePerKnownEvent) {
  const std::string logPath = mFolder.File("events.log");
  {
    DBLogger logger(testing::PathOf(logPath), true);
    logger.SetOptions(0x800);  // the code column only, no separators
    auto* thread = new DamagedFileLogThread(logger);
    ASSERT_TRUE(thread->IsInstalled());
    DamagedFileLogThread second(logger);
    EXPECT_FALSE(second.IsInstalled()) << "only the first thread installs itself";
    ASSERT_EQ(thread->Start().code, 0);
    EngineEventSender::Send(60, 5u, 6u, 7u);
    EngineEventSender::Send(75, 1u, 2u, 3u);
    EngineEventSender::Send(76, 1u, 2u, 3u);  // nothing
    EngineEventSender::Send(92, 2200u, 8u, 9u);
    EngineEventSender::Send(97, 1u, 2u, 0u);
    HBKey<255> key;
    key.Concat(KStatus, KVersion);
    EngineEventSender::Send(62, nullptr, key.GetBytes(), 4u, 0u, 0u);
    thread->GetMsgQ()->PostNewMsg(100);
    thread->Wait();
    delete thread;
  }
  EXPECT_EQ(EngineEventSender::GetEngineEventQ(), nullptr) << "removed by its installer";
  const std::string log = DBDamagedFileTestReadAll(logPath);
  const std::vector<std::string> expected = {
      "8430g151/14 5 6", "8445g151/29", "2200g151/32 8 9",
      "0g151/37 " + std::to_string((uint64_t(1) << 32) | 2), "8432g151/16 4",
      "0g151/44 g151/46"};
  size_t at = 0;
  for (const std::string& line : expected) {
    const size_t found = log.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << "\n" << log;
    at = found;
  }
  EXPECT_EQ(log.find("g151/30"), std::string::npos);
}

}  // namespace
}  // namespace DBDamagedFile_test
}  // namespace Velmar
