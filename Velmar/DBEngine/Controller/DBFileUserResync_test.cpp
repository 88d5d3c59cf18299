// Resync after a resume: the key classes of the modification-count tree,
// the comparison of a tree with a real database file, the notifications
// the compared tree sends, and the background reload of the preferences.
#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Records/DBNotifications.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {
namespace DBFileUserResync_test {
namespace {

HBKey<255> DBFileUserResyncTestKey(std::vector<const HBAbstractKey*> parts) {
  HBKey<255> k;
  k.Clear();
  for (const HBAbstractKey* p : parts) k.Append(*p);
  return k;
}

std::string DBFileUserResyncTestHex(const HBAbstractKey& key) {
  unistring text;
  key.InternalKeyToText(text);
  return std::string(text.begin(), text.end());
}

const HBSerialKey<9> kTable(uint64_t(200));
const HBSerialKey<9> kOne(uint64_t(1)), kTwo(uint64_t(2)), kThree(uint64_t(3));
const HBSerialKey<9> kFive(uint64_t(5)), kSix(uint64_t(6));

TEST(DBFileUserResyncKeys, ClassesOfTreeKeys) {
  ASSERT_GE(kTable.GetBytes()[2], 0x80);
  struct Case {
    HBKey<255> key;
    bool lockAll, schema, record;
  } cases[] = {
      {DBFileUserResyncTestKey({&KTableAliasCatalog}), true, true, false},
      {DBFileUserResyncTestKey({&KAuthFiles}), true, false, false},
      {DBFileUserResyncTestKey({&kTable, &KCatalog}), true, false, false},
      {DBFileUserResyncTestKey({&kTable, &KCatalog, &kOne}), false, true, false},
      {DBFileUserResyncTestKey({&kTable, &KItems, &kFive}), false, false, true},
      {DBFileUserResyncTestKey({&kOne, &KItems, &kFive}), false, false, false},
      {DBFileUserResyncTestKey({&kTable, &KItems}), false, false, false},
      {DBFileUserResyncTestKey({&KCatalog}), false, false, false},
      {DBFileUserResyncTestKey({&KValueLists, &KItems, &kOne}), false, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsLockAllMembersCatalogKey(c.key), c.lockAll) << DBFileUserResyncTestHex(c.key);
    EXPECT_EQ(IsSchemaKeyPrefix(c.key), c.schema) << DBFileUserResyncTestHex(c.key);
    EXPECT_EQ(IsRecordKey(c.key), c.record) << DBFileUserResyncTestHex(c.key);
  }
}

std::string DBFileUserResyncTestCount(char c) { return std::string(16, c); }

class DBFileUserResyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("resync.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    {
      std::lock_guard<std::mutex> hold(DBSession::sDBFileListChangeMutex);
      DBSession::AddToFileList(mFile);
    }
    mTemp = new HBFile();
    ASSERT_EQ(mTemp->CreateOpen(nullptr, nullptr).code, 0);
    mUser = DBFileUser::Create(&mSession, mFile, mTemp);
    mSession.AddFileUser(mUser);
    mSession.GetNotifications()->SetFilter([this](DBNotifications*, DBMesg* msg) {
      HBKey<255> key;
      key.Clear();
      msg->Reset();
      msg->Pop(key);
      std::lock_guard<std::mutex> hold(mSeenLock);
      mSeen.insert({msg->GetCode(), DBFileUserResyncTestHex(key)});
      return true;
    });
  }
  void TearDown() override {
    mSession.GetNotifications()->SetFilter(nullptr);
    mUser.reset();
  }

  void PutReal(const HBAbstractKey& key, const std::string& count) {
    HBPosition root(mFile);
    HBKey<255> k(key);
    k.Append(KModCount);
    root.Put(k, count.data(), uint32_t(count.size()));
  }
  static void PutLeaf(HBPosition& tree, const HBAbstractKey& key, const std::string& count) {
    tree.Put(key, count.data(), uint32_t(count.size()));
  }
  std::set<std::pair<uint32_t, std::string>> Seen() {
    EXPECT_EQ(mController.WaitForNotificationFowarding().code, 0);
    std::lock_guard<std::mutex> hold(mSeenLock);
    return mSeen;
  }

  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSession;
  DBFile* mFile = nullptr;
  HBFile* mTemp = nullptr;
  std::shared_ptr<DBFileUser> mUser;
  std::mutex mSeenLock;
  std::set<std::pair<uint32_t, std::string>> mSeen;
};

TEST_F(DBFileUserResyncTest, ComparisonLeavesWhatChangedAndNotifiesIt) {
  const HBKey<255> member1 = DBFileUserResyncTestKey({&KValueLists, &KItems, &kOne});
  const HBKey<255> member2 = DBFileUserResyncTestKey({&KValueLists, &KItems, &kTwo});
  const HBKey<255> member3 = DBFileUserResyncTestKey({&KValueLists, &KItems, &kThree});
  const HBKey<255> record5 = DBFileUserResyncTestKey({&kTable, &KItems, &kFive});
  const HBKey<255> record6 = DBFileUserResyncTestKey({&kTable, &KItems, &kSix});
  const HBKey<255> occurrence = DBFileUserResyncTestKey({&KTableAliasCatalog, &KItems, &kOne});
  PutReal(member1, DBFileUserResyncTestCount('a'));
  PutReal(member2, DBFileUserResyncTestCount('b'));
  PutReal(record5, DBFileUserResyncTestCount('c'));
  PutReal(occurrence, DBFileUserResyncTestCount('d'));

  HBTempPosition tree(mTemp);
  PutLeaf(tree, member1, DBFileUserResyncTestCount('a'));  // the same
  PutLeaf(tree, member2, DBFileUserResyncTestCount('X'));  // changed
  PutLeaf(tree, member3, DBFileUserResyncTestCount('a'));  // gone
  PutLeaf(tree, record5, DBFileUserResyncTestCount('c'));  // the same
  PutLeaf(tree, record6, DBFileUserResyncTestCount('c'));  // a deleted record
  PutLeaf(tree, occurrence, DBFileUserResyncTestCount('Y'));  // changed, locked together

  HBPosition root(mFile);
  EXPECT_FALSE(RecursiveCompareModCounts(root, tree, KNull));
  HBKey<32> value;
  EXPECT_EQ(tree.Get(member1), HBPosition::kNoEntry);
  ASSERT_EQ(tree.Get(member2, value, 32), HBPosition::kDataEntry);
  EXPECT_EQ(value, KOne);
  ASSERT_EQ(tree.Get(member3, value, 32), HBPosition::kDataEntry);
  EXPECT_EQ(value, KUnknown);
  EXPECT_EQ(tree.Get(DBFileUserResyncTestKey({&kTable})), HBPosition::kNoEntry)
      << "matching and deleted records leave nothing";
  ASSERT_EQ(tree.Get(KTableAliasCatalog, value, 32), HBPosition::kDataEntry)
      << "the occurrence catalog collapses into one leaf";
  EXPECT_EQ(value, KOne);

  EXPECT_TRUE(DBFileUser::RecursiveNotifyChange(mUser.get(), tree, KNull)) << "a schema change";
  const std::set<std::pair<uint32_t, std::string>> expected = {
      {514u, DBFileUserResyncTestHex(member2)},
      {1026u, DBFileUserResyncTestHex(member3)},
      {514u, DBFileUserResyncTestHex(KTableAliasCatalog)}};
  EXPECT_EQ(Seen(), expected);
  tree.Disassociate();
}

TEST_F(DBFileUserResyncTest, AMatchingTreeIsEmptiedAndTheReloadReadsThePreferences) {
  const HBKey<255> member = DBFileUserResyncTestKey({&KFontList, &KItems, &kOne});
  PutReal(member, DBFileUserResyncTestCount('f'));
  {
    HBTempPosition tree(mTemp);
    PutLeaf(tree, member, DBFileUserResyncTestCount('f'));
    HBPosition root(mFile);
    EXPECT_TRUE(RecursiveCompareModCounts(root, tree, KNull));
    EXPECT_EQ(tree.Get(DBFileUserResyncTestKey({&KFontList})), HBPosition::kNoEntry);
    EXPECT_FALSE(DBFileUser::RecursiveNotifyChange(mUser.get(), tree, KNull));
    tree.Disassociate();
  }

  // Preferences another user saved into the file reach this one.
  DocumentPrefs stored;
  stored.mFlags |= DocumentPrefs::kNoCatalogMods;
  {
    HBPosition root(mFile);
    HBKey<255> prefsKey;
    prefsKey.Concat(KStatus, KDefaults);
    stored.Write(root, prefsKey);
  }
  EXPECT_FALSE(mUser->GetPrefs() == stored);
  mUser->ResyncTempFile();
  EXPECT_TRUE(mUser->GetPrefs() == stored) << "read after the background reload";
  EXPECT_TRUE(Seen().empty()) << "nothing stale, nothing told";
}

}  // namespace
}  // namespace DBFileUserResync_test
}  // namespace Velmar
