// The query-program interpreter run in process: a table of malformed
// programs that run nothing after the failure, the version check, node
// deletion and copy, the list-combining instructions and the inversion
// within a table's master list.
#include "Velmar/DBEngine/Query/DBQueryProgram.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Query/DBRidList.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Support/Files/UniversalPath.h"
#include "storage/Cache/HBEngine.h"
#include "storage/Cache/HCacheMgr.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {
namespace DBQueryProgram_test {
namespace {

using Ids = std::set<uint64_t>;

HBSerialKey<9> R(uint64_t id) { return HBSerialKey<9>(id); }

HBKey<255> Path(const HBAbstractKey& a, uint64_t serial) {
  HBKey<255> k(a);
  k.Append(HBSerialKey<9>(serial));
  return k;
}

// A session whose one file user is the test's.
class ProgramSession : public DBSession {
 public:
  DBFileUser* GetFileUserRefFromID(uint32_t id) override { return id == 7 ? mFileUser : nullptr; }
  DBFileUser* mFileUser = nullptr;
};

// The engine controller takes a second or more to start and stop, so one
// engine and one database file serve the whole suite; each case starts from
// an empty program root.
class QueryProgramFixture : public ::testing::Test {
 protected:
  struct Shared {
    DBEngineController controller;
    std::string dir;
    ProgramSession session;
    DBFile* file = nullptr;
    std::shared_ptr<DBFileUser> user;
  };
  static Shared* sShared;

  static UniversalPath PathOf(const std::string& name) {
    UniversalPath up;
    up.SetOSCommandLineFormat(sShared->dir + "/" + name);
    return up;
  }
  static void SetUpTestSuite() {
    sShared = new Shared;
    sShared->controller.Start(false, 4096, nullptr, false, false, false);
    char tmpl[] = "/tmp/corvane_program_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    sShared->dir = tmpl;
    // The file goes with its last file user.
    sShared->file = new DBFile(PathOf("data.db"), &sShared->session);
    ASSERT_EQ(sShared->file->CreateOpen(nullptr, nullptr).code, 0);
    sShared->user = DBFileUser::Create(&sShared->session, sShared->file, nullptr);
    sShared->session.mFileUser = sShared->user.get();
  }
  static void TearDownTestSuite() {
    sShared->session.mFileUser = nullptr;
    sShared->user.reset();
    sShared->controller.Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(sShared->dir, ec);
    delete sShared;
    sShared = nullptr;
  }
  void SetUp() override {
    mFile = sShared->file;
    HBPosition fileRoot(mFile);
    fileRoot.Delete(KIndex);
    fileRoot.Delete(HBSerialKey<5>(130));
    mRoot = std::make_unique<HBPosition>(mFile, HBKey<2>(KIndex));
  }
  void TearDown() override { mRoot.reset(); }

  // Writes instruction `serial` with its opcode bytes and key operands.
  HBPosition Instruction(uint64_t serial, std::vector<uint8_t> opcode) {
    HBPosition p;
    p.SetAnchor(*mRoot, Path(KInstructions, serial));
    if (!opcode.empty()) p.Put(KOpcode, opcode.data(), uint32_t(opcode.size()));
    return p;
  }
  static void PutKey(HBPosition& p, const HBAbstractKey& operand, const HBAbstractKey& value) {
    p.Put(operand, value);
  }
  static void PutFileId(HBPosition& p, int32_t id) { p.InternalPutSwapped(KFileId, id); }

  void MakeList(const HBAbstractKey& key, const Ids& ids) {
    DBRidList list(*mRoot, key, false);
    list.Clear();
    for (uint64_t id : ids) list.Add(R(id));
  }
  Ids ListAt(const HBAbstractKey& key) {
    DBRidList list(*mRoot, key, false);
    Ids out;
    DBRidListIter it(&list);
    HBSerialKey<9> k;
    while (it.NextRid(k)) out.insert(k.GetSerialKeyValue());
    return out;
  }
  int32_t Run() { return DBQueryProgram(*mRoot).Execute(&sShared->session, nullptr).code; }

  DBFile* mFile = nullptr;
  std::unique_ptr<HBPosition> mRoot;
};

QueryProgramFixture::Shared* QueryProgramFixture::sShared = nullptr;

TEST_F(QueryProgramFixture, WithoutInstructionsAndWithAnEmptyList) {
  EXPECT_EQ(Run(), -1);
  mRoot->PutNode(KInstructions);
  EXPECT_EQ(Run(), 0);
}

// Each program: a failing instruction 1, then a copy that must not run.
TEST_F(QueryProgramFixture, MalformedProgramsRunNothingAfterTheFailure) {
  const HBKey<255> from = Path(KUpload, 1);
  const HBKey<255> to = Path(KDownload, 2);
  const struct {
    const char* name;
    std::vector<uint8_t> opcode;
    int32_t version;  // -1: no KSrc
    int32_t result;
  } kCases[] = {
      {"no opcode", {}, -1, -1},
      {"two-byte opcode", {1, 0}, 70, -1},
      {"code 0", {0}, -1, -1},
      {"code 2", {2}, -1, -1},
      {"join rid list", {13}, -1, -1},
      {"code 255", {255}, -1, -1},
      {"wrong version", {1}, 71, 5},
      {"no version", {1}, -1, 5},
      {"copy without a source", {4}, -1, -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    mRoot->DeleteBelow();
    mRoot->Put(from, "x", 1);
    HBPosition first = Instruction(1, c.opcode);
    if (c.version >= 0) first.InternalPutSwapped(KSrc, uint16_t(c.version));
    if (c.opcode == std::vector<uint8_t>{4}) PutKey(first, KDest, to);
    HBPosition second = Instruction(2, {4});
    PutKey(second, KSrc, from);
    PutKey(second, KDest, to);
    EXPECT_EQ(Run(), c.result);
    EXPECT_EQ(mRoot->Get(to), HBPosition::kNoEntry) << "the copy ran";
  }
}

TEST_F(QueryProgramFixture, VersionDeleteAndCopy) {
  mRoot->Put(Path(KUpload, 1), "abc", 3);
  HBPosition version = Instruction(1, {1});
  version.InternalPutSwapped(KSrc, uint16_t(70));
  HBPosition copy = Instruction(2, {4});
  PutKey(copy, KSrc, Path(KUpload, 1));
  PutKey(copy, KDest, Path(KDownload, 2));
  HBPosition gone = Instruction(3, {3});
  PutKey(gone, KDest, Path(KUpload, 9));  // nothing there: still 0
  HBPosition drop = Instruction(4, {3});
  PutKey(drop, KDest, Path(KUpload, 1));
  EXPECT_EQ(Run(), 0);
  char buf[8];
  uint32_t size = 0;
  EXPECT_EQ(mRoot->Get(Path(KDownload, 2), buf, size, sizeof buf), HBPosition::kDataEntry);
  EXPECT_EQ(std::string(buf, size), "abc");
  EXPECT_EQ(mRoot->Get(Path(KUpload, 1)), HBPosition::kNoEntry);
}

TEST_F(QueryProgramFixture, CombineRidLists) {
  const Ids a{1, 2, 3, 5000, 9000}, b{2, 3, 4, 9000, 12000};
  const struct {
    uint8_t code;
    Ids want;
  } kCases[] = {{5, {2, 3, 9000}}, {6, {1, 2, 3, 4, 5000, 9000, 12000}}, {7, {1, 5000}}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(int(c.code));
    mRoot->DeleteBelow();
    MakeList(Path(KUpload, 1), b);
    MakeList(Path(KDownload, 2), a);
    HBPosition op = Instruction(1, {c.code});
    PutKey(op, KSrc, Path(KUpload, 1));
    PutKey(op, KDest, Path(KDownload, 2));
    EXPECT_EQ(Run(), 0);
    EXPECT_EQ(ListAt(Path(KDownload, 2)), c.want);
    EXPECT_EQ(ListAt(Path(KUpload, 1)), b) << "the source is left alone";
  }
  // A difference of a list with itself empties it; a missing operand fails.
  mRoot->DeleteBelow();
  MakeList(Path(KDownload, 2), a);
  HBPosition self = Instruction(1, {7});
  PutKey(self, KSrc, Path(KDownload, 2));
  PutKey(self, KDest, Path(KDownload, 2));
  HBPosition half = Instruction(2, {5});
  PutKey(half, KDest, Path(KDownload, 2));
  EXPECT_EQ(Run(), -1);
  EXPECT_EQ(ListAt(Path(KDownload, 2)), Ids{});
}

TEST_F(QueryProgramFixture, InvertWithinTheMasterList) {
  const HBSerialKey<5> table(130);  // a base table (its first key byte is 0x80)
  HBKey<255> masterKey(table);
  masterKey.Append(KMasterList);
  {
    DBRidList master(mFile, masterKey, false);
    master.AddRange(R(1), 10);
  }
  const struct {
    const char* name;
    Ids before;
    bool fileId;
    uint64_t tableSerial;
    int32_t fileIdValue;
    int32_t result;
    Ids after;
  } kCases[] = {
      {"empty list", {}, true, 130, 7, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"some records", {2, 3, 10}, true, 130, 7, 0, {1, 4, 5, 6, 7, 8, 9}},
      {"an occurrence is no base table", {2}, true, 1065090, 7, -1, {2}},
      {"no file id", {2}, false, 130, 7, -1, {2}},
      {"unknown file user", {2}, true, 130, 8, 100, {2}},
      {"a table without records", {2}, true, 131, 7, 0, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    mRoot->DeleteBelow();
    MakeList(Path(KDownload, 1), c.before);
    HBPosition op = Instruction(1, {8});
    PutKey(op, KDest, Path(KDownload, 1));
    PutKey(op, KTableKey, HBSerialKey<5>(c.tableSerial));
    if (c.fileId) PutFileId(op, c.fileIdValue);
    EXPECT_EQ(Run(), c.result);
    EXPECT_EQ(ListAt(Path(KDownload, 1)), c.after);
  }
  // Without a session there is no file user to ask: the host path needs a
  // host session.
  mRoot->DeleteBelow();
  HBPosition op = Instruction(1, {8});
  PutFileId(op, 7);
  EXPECT_EQ(DBQueryProgram(*mRoot).Execute(nullptr, nullptr).code, -1);
}

}  // namespace
}  // namespace DBQueryProgram_test
}  // namespace Velmar
