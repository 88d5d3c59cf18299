// Recovery of damaged catalogs built in the test with raw writes: invalid
// member keys, wrong counts and serial numbers, stale key lists, checked-out
// flags, broken folder bits and modification counts, custom lists with
// gaps, unbalanced folders, and a repair whose commit fails.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBCatalog.h"
#include "Velmar/DBEngine/Catalog/DBMemberIterator.h"
#include "Velmar/DBEngine/Catalog/RecoverInfo.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Controller/DBLogger.h"
#include "Velmar/DBEngine/Controller/DBResourceHook.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Core/Task.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {
namespace DBCatalogRecover_test {
namespace {

class RecoverTestMember : public DBCatalogMember {
 public:
  using DBCatalogMember::DBCatalogMember;
  Error Validate(InteractiveErrorHandler*) override {
    return sRefused.count(GetKey().GetSerialKeyValue()) ? Error(1221) : Error(0);
  }
  static std::set<uint64_t> sRefused;
};
std::set<uint64_t> RecoverTestMember::sRefused;

class RecoverTestCatalog : public DBCatalog, public M_DBNameList, public M_DBCustomList {
 public:
  RecoverTestCatalog(DBFileUser* fu, bool balance)
      : DBCatalog(fu, Path(), 0x10), M_DBNameList(this), M_DBCustomList(this),
        mBalance(balance) {}
  static const HBAbstractKey& Path() {
    static const HBKey<2> path(0x64);
    return path;
  }
  void GetCatalogKeyPath(HBAbstractKey& out) const override { out = Path(); }
  DBCatalogMember* MakeMember(const HBAbstractKey& key) override {
    return new RecoverTestMember(this, key);
  }
  DBMemberIterator* MakeIterator(uint32_t ordering) override {
    if (ordering == kKeyOrder) return new DBKeyIterator<RecoverTestCatalog, RecoverTestMember>(this);
    if (ordering == kCustomOrder)
      return new DBCustomOrderIterator<RecoverTestCatalog, RecoverTestMember>(this);
    return nullptr;
  }
  bool DoPostMemberRecover(Task& task, RecoverInfo& info) override {
    return mBalance && RecoverBalancedFolders(task, info);
  }
  bool mBalance;
};

// Keeps the log lines instead of writing them.
class RecoverTestLogger : public DBLogger {
 public:
  explicit RecoverTestLogger(const UniversalPath& path) : DBLogger(path, true) {}
  void LogString(const unistring& text, int32_t code) override {
    mLines.push_back({std::string(text.begin(), text.end()), code});
  }
  bool Has(const std::string& text, int32_t code) const {
    for (const auto& [t, c] : mLines)
      if (t == text && c == code) return true;
    return false;
  }
  bool HasPrefix(const std::string& prefix, int32_t code) const {
    for (const auto& [t, c] : mLines)
      if (t.rfind(prefix, 0) == 0 && c == code) return true;
    return false;
  }
  std::vector<std::pair<std::string, int32_t>> mLines;
};

// "R<group>/<id>" followed by the parameters, separated by "|".
unistring RecoverTestResource(int32_t group, int32_t id, int32_t) {
  const std::string text = "R" + std::to_string(group) + "/" + std::to_string(id);
  unistring out(text.begin(), text.end());
  if (group == 151)
    for (char16_t p = u'0'; p <= u'2'; ++p) {
      out += u"|";
      out += char16_t(0xE005);
      out += p;
    }
  return out;
}

class CatalogRecoverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("damaged.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    auto* temp = new HBFile();
    ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    mUser = DBFileUser::Create(&mSession, mFile, temp);
    mLookups.getString = &RecoverTestResource;
    mLogger = std::make_unique<RecoverTestLogger>(testing::PathOf(mFolder.File("recover.log")));
    mInfo = std::make_unique<RecoverInfo>(mLogger.get());
  }
  void TearDown() override {
    RecoverTestMember::sRefused.clear();
    mUser.reset();
  }
  HBKey<255> At(std::initializer_list<const HBAbstractKey*> parts) {
    HBKey<255> k(RecoverTestCatalog::Path());
    for (const HBAbstractKey* p : parts) k.Append(*p);
    return k;
  }
  void PutMember(uint64_t key, const unistring& name, uint64_t flags) {
    HBPosition root(mFile);
    const HBSerialKey<9> k(key);
    root.PutNode(At({&KItems, &k}));
    if (!name.empty()) root.Put(At({&KItems, &k, &KName}), name);
    if (flags) {
      uint8_t b[8];
      for (int i = 0; i < 8; ++i) b[i] = uint8_t(flags >> (56 - 8 * i));
      root.Put(At({&KItems, &k, &KMemberFlags}), b, 8);
    }
  }
  HBKey<255> CustomAt(uint32_t position) {
    HBKey<255> k = At({&KIndex, &KCustomList});
    k.Append(HBInt32Key(position));
    return k;
  }
  std::vector<uint8_t> Read(const HBAbstractKey& key) {
    HBPosition root(mFile);
    uint8_t buf[64];
    uint32_t size = 0;
    if (root.Get(key, buf, size, sizeof buf) != HBPosition::kDataEntry) return {0xEE};
    return std::vector<uint8_t>(buf, buf + size);
  }
  uint64_t Flags(uint64_t key) {
    const HBSerialKey<9> k(key);
    auto b = Read(At({&KItems, &k, &KMemberFlags}));
    if (b.size() != 8) return 0;
    uint64_t v = 0;
    for (uint8_t x : b) v = (v << 8) | x;
    return v;
  }

  testing::FakeCoreClock mClock;
  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSession;
  DBFile* mFile = nullptr;
  std::shared_ptr<DBFileUser> mUser;
  DBResourceHook::Lookups mLookups;
  std::unique_ptr<RecoverTestLogger> mLogger;
  std::unique_ptr<RecoverInfo> mInfo;
};

TEST_F(CatalogRecoverTest, NothingStoredMeansNothingDone) {
  DBResourceHook::Scoped scoped(mLookups);
  RecoverTestCatalog catalog(mUser.get(), false);
  Task task(0, 0, 0, 0, nullptr);
  EXPECT_FALSE(catalog.Recover(task, 0, *mInfo));
  EXPECT_TRUE(mLogger->mLines.empty());
}

TEST_F(CatalogRecoverTest, RepairsWhatEveryCatalogAndMemberShare) {
  DBResourceHook::Scoped scoped(mLookups);
  for (uint64_t k = 1; k <= 10; ++k) PutMember(k, u"m" + unistring(1, char16_t(u'a' + k)), 0);
  PutMember(2, u"--", 0x3);   // both folder bits, folder-end name
  PutMember(3, u"X", 0x3);    // both folder bits, another name
  PutMember(4, u"", 0x2);     // folder end without name
  PutMember(5, u"out", 0x20); // checked out
  HBPosition root(mFile);
  const HBSerialKey<9> six(6);
  root.Put(At({&KItems, &six, &KModCount}), "\x05zzzzz", 6);  // not a serial key
  const uint8_t invalid[4] = {3, 2, 5, 1};  // one sub-key, not a serial key
  root.PutNode(At({&KItems, &HBAbstractKey::FromBytes(invalid)}));
  const uint8_t count[4] = {0, 0, 0, 12};
  root.Put(At({&KIndex, &KCount}), count, 4);
  root.Put(At({&KIndex, &KSerNum}), HBSerialKey<9>(3));
  const uint8_t flags[8] = {0, 0, 0, 0, 0, 0, 0, 0x9};
  root.Put(At({&KIndex, &KCatalogFlags}), flags, 8);
  const HBSerialKey<9> stale(77);
  root.PutNode(At({&KIndex, &KList, &stale}));
  // A custom list with gaps that misses members.
  root.Put(CustomAt(1), HBSerialKey<9>(1));
  root.Put(CustomAt(3), HBSerialKey<9>(2));
  root.Put(CustomAt(7), HBSerialKey<9>(3));
  root.Put(CustomAt(8), HBSerialKey<9>(99));  // no member

  RecoverTestCatalog catalog(mUser.get(), false);
  Task task(0, 0, 0, 0, nullptr);
  EXPECT_TRUE(catalog.Recover(task, 21, *mInfo));

  EXPECT_TRUE(mLogger->HasPrefix("R151/7|", 0));
  EXPECT_TRUE(mLogger->HasPrefix("R151/82", 8468));
  EXPECT_TRUE(mLogger->HasPrefix("R151/86|12|10|", 0));
  EXPECT_TRUE(mLogger->HasPrefix("R151/96|", 0));
  EXPECT_TRUE(mLogger->HasPrefix("R151/101", 8478));
  EXPECT_TRUE(mLogger->HasPrefix("R151/98", 8476));
  EXPECT_TRUE(mLogger->HasPrefix("R151/53|", 0));
  EXPECT_EQ(mInfo->GetFailedCount(), 0u);
  EXPECT_GE(mInfo->GetRepairedCount(), 5u);

  EXPECT_FALSE(root.Get(At({&KItems, &HBAbstractKey::FromBytes(invalid)})));
  EXPECT_EQ(Read(At({&KIndex, &KCount})), (std::vector<uint8_t>{0, 0, 0, 10}));
  EXPECT_EQ(Read(At({&KIndex, &KSerNum})), (std::vector<uint8_t>{1, 10}));
  EXPECT_EQ(Read(At({&KIndex, &KCatalogFlags})),
            (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0x8}));
  EXPECT_EQ(root.Get(At({&KIndex, &KList, &stale})), HBPosition::kNoEntry);
  const HBSerialKey<9> ten(10);
  EXPECT_NE(root.Get(At({&KIndex, &KList, &ten})), HBPosition::kNoEntry);
  EXPECT_EQ(Flags(2), 0x2u) << "named \"--\": a folder end";
  EXPECT_EQ(Flags(3), 0x1u) << "another name: a folder";
  EXPECT_EQ(Flags(5), 0u) << "checked in";
  const HBSerialKey<9> four(4);
  HBPosition names(mFile);
  unistring name;
  names.Get(At({&KItems, &four, &KName}), name);
  EXPECT_EQ(name, u"--");
  EXPECT_EQ(Read(At({&KItems, &six, &KModCount})), (std::vector<uint8_t>{1, 1}));

  // The custom list: positions 1..10, the listed members first in order.
  std::vector<uint64_t> order;
  for (uint32_t p = 1; p <= 11; ++p) {
    auto b = Read(CustomAt(p));
    if (b.size() == 1 && b[0] == 0xEE) break;
    HBKey<16> k;
    uint8_t raw[16] = {uint8_t(b.size())};
    std::memcpy(raw + 1, b.data(), b.size());
    k = HBAbstractKey::FromBytes(raw);
    order.push_back(k.GetSerialKeyValue());
  }
  EXPECT_EQ(order, (std::vector<uint64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST_F(CatalogRecoverTest, LowSerialAndEmptyCatalog) {
  DBResourceHook::Scoped scoped(mLookups);
  HBPosition root(mFile);
  // A serial counter that is no serial key goes when there are no members;
  // a valid one stays, so keys are not handed out twice.
  root.Put(At({&KIndex, &KSerNum}), "\x05zz", 3);
  RecoverTestCatalog catalog(mUser.get(), false);
  Task task(0, 0, 0, 0, nullptr);
  catalog.Recover(task, 0, *mInfo);
  EXPECT_EQ(root.Get(At({&KIndex, &KSerNum})), HBPosition::kNoEntry);
  root.Put(At({&KIndex, &KSerNum}), HBSerialKey<9>(7));
  catalog.Recover(task, 0, *mInfo);
  EXPECT_EQ(Read(At({&KIndex, &KSerNum})), (std::vector<uint8_t>{1, 7}));
}

TEST_F(CatalogRecoverTest, AFailedCommitIsCountedAsAFailureNotARepair) {
  DBResourceHook::Scoped scoped(mLookups);
  PutMember(1, u"ok", 0x20);
  PutMember(2, u"refused", 0x20);
  RecoverTestMember::sRefused = {2};
  RecoverTestCatalog catalog(mUser.get(), false);
  Task task(0, 0, 0, 0, nullptr);
  catalog.Recover(task, 0, *mInfo);
  EXPECT_EQ(mInfo->GetFailedCount(), 1u);
  EXPECT_TRUE(mLogger->HasPrefix("R151/98", 1221)) << "logged with the commit's error";
  EXPECT_TRUE(mLogger->HasPrefix("R151/98", 8476)) << "the other member was repaired";
  EXPECT_EQ(Flags(1), 0u);
  EXPECT_EQ(Flags(2), 0x20u) << "the refused repair did not reach the file";
}

TEST_F(CatalogRecoverTest, UnbalancedFolders) {
  DBResourceHook::Scoped scoped(mLookups);
  struct Case {
    std::vector<uint64_t> flags;
    std::vector<uint64_t> want;  // folder states in custom order afterwards
  } cases[] = {
      {{1, 2, 2}, {1, 2}},
      {{1, 1, 2}, {1, 1, 2, 2}},
  };
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    DBResourceHook::Scoped inner(mLookups);
    HBPosition root(mFile);
    for (uint32_t i = 0; i < c.flags.size(); ++i) {
      PutMember(i + 1, c.flags[i] == 2 ? DBCatalogMember::FolderEndName : u"f", c.flags[i]);
      root.Put(CustomAt(i + 1), HBSerialKey<9>(i + 1));
    }
    RecoverTestCatalog catalog(mUser.get(), true);
    Task task(0, 0, 0, 0, nullptr);
    catalog.Recover(task, 0, *mInfo);
    EXPECT_TRUE(mLogger->HasPrefix("R151/149", 8496));
    RecoverTestCatalog reader(mUser.get(), false);
    std::unique_ptr<DBMemberIterator> it(reader.MakeIterator(DBCatalog::kCustomOrder));
    std::vector<uint64_t> states;
    while (it->Next(1)) states.push_back(it->GetCurrentMember()->GetFolderState());
    EXPECT_EQ(states, c.want);
  }
}

}  // namespace
}  // namespace DBCatalogRecover_test
}  // namespace Velmar
