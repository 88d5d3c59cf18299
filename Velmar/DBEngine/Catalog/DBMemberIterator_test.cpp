// Orderings, iterators, filters and unique names over a catalog with a name
// list, a custom list and a digest index, and a user who may not see some
// members.
#include "Velmar/DBEngine/Catalog/DBMemberIterator.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "Velmar/DBEngine/Catalog/DBBundleLock.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Controller/DBResourceHook.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Utilities/CRC.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {
namespace DBMemberIterator_test {
namespace {

class OrderedTestMember : public DBCatalogMember {
 public:
  using DBCatalogMember::DBCatalogMember;
};

class OrderedTestCatalog : public DBCatalog,
                           public M_DBNameList,
                           public M_DBCustomList,
                           public M_DBCrcIndex {
 public:
  OrderedTestCatalog(DBFileUser* fu, uint32_t flags)
      : DBCatalog(fu, Path(), flags), M_DBNameList(this), M_DBCustomList(this),
        M_DBCrcIndex(this) {}
  static const HBAbstractKey& Path() {
    static const HBKey<2> path(0x61);
    return path;
  }
  void GetCatalogKeyPath(HBAbstractKey& out) const override { out = Path(); }
  DBCatalogMember* MakeMember(const HBAbstractKey& key) override {
    return new OrderedTestMember(this, key);
  }
  DBMemberIterator* MakeIterator(uint32_t ordering) override {
    switch (ordering) {
      case kKeyOrder:
        return new DBKeyIterator<OrderedTestCatalog, OrderedTestMember>(this);
      case kNameOrder:
        return new DBNameIterator<OrderedTestCatalog, OrderedTestMember>(this);
      case kCustomOrder:
        return new DBCustomOrderIterator<OrderedTestCatalog, OrderedTestMember>(this);
    }
    return nullptr;
  }
  // Folders are known by the members' own flags here (the layout and script
  // catalogs keep copies in their key lists).
  uint64_t GetFolderState(const HBAbstractKey& key) const override {
    OrderedTestMember m(const_cast<OrderedTestCatalog*>(this), key);
    return m.GetFolderState();
  }
  bool HasAccessControl() const override { return true; }
  bool HasAccessToMember(const HBAbstractKey& key) const override {
    return mHidden.count(key.GetSerialKeyValue()) == 0;
  }
  std::set<uint64_t> mHidden;
};

class OrderedTestUniqueName : public DBUniqueName {
 public:
  explicit OrderedTestUniqueName(std::set<unistring> taken) : DBUniqueName(100), mTaken(taken) {}
  bool IsUniqueName(const unistring& name) override { return mTaken.count(name) == 0; }
  std::set<unistring> mTaken;
};

unistring OrderedTestResource(int32_t group, int32_t id, int32_t) {
  const std::string text = "R" + std::to_string(group) + "/" + std::to_string(id);
  return unistring(text.begin(), text.end());
}

class MemberIteratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("ordered.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    auto* temp = new HBFile();
    ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    mUser = DBFileUser::Create(&mSession, mFile, temp);
    mCatalog = new OrderedTestCatalog(mUser.get(), 0);
    mCatalog->AddReference();
  }
  void TearDown() override {
    mCatalog->RemoveReference();
    mUser.reset();
  }
  // Creates and commits members with these names (folder state per name:
  // "[" a folder, "]" a folder end).
  std::vector<uint64_t> Make(const std::vector<unistring>& names) {
    std::vector<uint64_t> keys;
    for (const unistring& name : names) {
      OrderedTestMember m(mCatalog, KNull);
      EXPECT_EQ(m.Create(nullptr).code, 0);
      m.SetName(name);
      if (name == u"[") m.SetFolderState(1);
      if (name == u"]") m.SetFolderState(2);
      EXPECT_EQ(m.Commit(true, nullptr).code, 0);
      keys.push_back(m.GetKey().GetSerialKeyValue());
    }
    return keys;
  }
  std::vector<unistring> Walk(uint32_t ordering) {
    std::vector<unistring> out;
    std::unique_ptr<DBMemberIterator> it(mCatalog->MakeIterator(ordering));
    while (it->Next(1)) out.push_back(it->GetCurrentMember()->GetName());
    return out;
  }
  void Shift(uint32_t position, int32_t delta) {
    ASSERT_EQ(mCatalog->Open(false).code, 0);
    static_cast<M_DBCustomList*>(mCatalog)->ShiftItemPosition(position, delta);
    ASSERT_EQ(mCatalog->Commit(true, nullptr).code, 0);
  }

  testing::FakeCoreClock mClock;
  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSession;
  DBFile* mFile = nullptr;
  std::shared_ptr<DBFileUser> mUser;
  OrderedTestCatalog* mCatalog = nullptr;
};

TEST_F(MemberIteratorTest, OrderingsFollowCreatesRenamesAndDeletes) {
  std::unique_ptr<DBMemberIterator> empty(mCatalog->MakeIterator(DBCatalog::kNameOrder));
  EXPECT_FALSE(empty->Next(1)) << "closed catalog without a list";
  EXPECT_EQ(empty->GetNumberAccessible(), 0u);

  Make({u"delta", u"Alpha", u"charlie", u"bravo", u"echo"});
  EXPECT_EQ(Walk(DBCatalog::kNameOrder),
            (std::vector<unistring>{u"Alpha", u"bravo", u"charlie", u"delta", u"echo"}));
  EXPECT_EQ(Walk(DBCatalog::kCustomOrder),
            (std::vector<unistring>{u"delta", u"Alpha", u"charlie", u"bravo", u"echo"}));
  HBKey<16> key;
  ASSERT_TRUE(static_cast<M_DBNameList*>(mCatalog)->GetKeyByName(u"ALPHA", key, false, false));
  EXPECT_EQ(key.GetSerialKeyValue(), 2u) << "collation ignores case";
  EXPECT_TRUE(static_cast<M_DBNameList*>(mCatalog)->IsNameUnique(u"alpha", key));
  EXPECT_FALSE(static_cast<M_DBNameList*>(mCatalog)->IsNameUnique(u"alpha", HBSerialKey<9>(1)));

  // Delete position 3 of 5: positions 1 to 4 without gap, order kept.
  OrderedTestMember charlie(mCatalog, HBSerialKey<9>(3));
  ASSERT_EQ(charlie.Delete(nullptr).code, 0);
  EXPECT_EQ(Walk(DBCatalog::kCustomOrder),
            (std::vector<unistring>{u"delta", u"Alpha", u"bravo", u"echo"}));
  HBPosition list(mFile);
  const HBKey<255> pos4 = [&] {
    HBKey<255> k(OrderedTestCatalog::Path());
    k.Append(KIndex, KCustomList);
    k.Append(HBInt32Key(4));
    return k;
  }();
  EXPECT_EQ(list.Get(pos4), HBPosition::kDataEntry);
  EXPECT_FALSE(static_cast<M_DBNameList*>(mCatalog)->GetKeyByName(u"charlie", key, true, false));

  // A rename to a name that collates alike changes nothing; another moves.
  OrderedTestMember alpha(mCatalog, HBSerialKey<9>(2));
  ASSERT_EQ(alpha.Open(false).code, 0);
  alpha.SetName(u"ALPHA");
  EXPECT_FALSE(static_cast<M_DBNameList*>(mCatalog)->Update(alpha, false, nullptr));
  alpha.SetName(u"zulu");
  ASSERT_EQ(alpha.Commit(true, nullptr).code, 0);
  EXPECT_EQ(Walk(DBCatalog::kNameOrder),
            (std::vector<unistring>{u"bravo", u"delta", u"echo", u"zulu"}));
}

TEST_F(MemberIteratorTest, DuplicateCollationKeysAndAccess) {
  Make({u"same", u"SAME", u"Same"});
  HBKey<16> key;
  auto* names = static_cast<M_DBNameList*>(mCatalog);
  ASSERT_TRUE(names->GetKeyByName(u"same", key, false, false));
  EXPECT_EQ(key.GetSerialKeyValue(), 1u) << "the first keeps the plain name key";
  mCatalog->mHidden = {1};
  ASSERT_TRUE(names->GetKeyByName(u"same", key, false, false));
  EXPECT_EQ(key.GetSerialKeyValue(), 2u) << "the first the user may access";
  mCatalog->mHidden = {1, 2};
  ASSERT_TRUE(names->GetKeyByName(u"same", key, false, false));
  EXPECT_EQ(key.GetSerialKeyValue(), 3u);
  ASSERT_TRUE(names->GetKeyByName(u"same", key, true, false));
  EXPECT_EQ(key.GetSerialKeyValue(), 1u) << "without the access check";
  EXPECT_EQ(Walk(DBCatalog::kNameOrder).size(), 1u);
}

TEST_F(MemberIteratorTest, VisibleAndTrueIndexes) {
  Make({u"one", u"two", u"three"});
  mCatalog->mHidden = {2};
  std::unique_ptr<DBMemberIterator> it(mCatalog->MakeIterator(DBCatalog::kKeyOrder));
  ASSERT_TRUE(it->Get(2));
  EXPECT_EQ(it->GetCurrentKey().GetSerialKeyValue(), 3u);
  EXPECT_EQ(it->GetTrueIndexFromIndex(2), 3u);
  EXPECT_EQ(it->GetNumberAccessible(), 2u);
  uint32_t index = 9;
  EXPECT_TRUE(it->GetIndexByKey(HBSerialKey<9>(2), index));
  EXPECT_EQ(index, 0u) << "a hidden member has no visible index";
  it->Reset(1);
  EXPECT_EQ(it->GetIndex(), 3);
  ASSERT_TRUE(it->Prev(1));
  EXPECT_EQ(it->GetCurrentMember()->GetName(), u"three");
  ASSERT_TRUE(it->GetFromCurrent(1));
  EXPECT_EQ(it->GetCurrentKey().GetSerialKeyValue(), 1u);
  EXPECT_EQ(it->GetIndexedMember(2)->GetName(), u"three");
  EXPECT_FALSE(it->Get(3));
  EXPECT_EQ(it->GetIndexedMember(0)->GetKey(), KNull);

  // Counts: the stored count for users who see everything, the cached
  // accessible count otherwise.
  EXPECT_EQ(mCatalog->GetMemberCount(false), 3u);
  DBCatalog::GlobalAccessTest before =
      DBCatalog::SetGlobalAccessTest([](const DBFileUser*) { return false; });
  EXPECT_EQ(mCatalog->GetMemberCount(false), 2u);
  Make({u"["});
  EXPECT_EQ(mCatalog->GetMemberCount(false), 3u) << "the cached count follows creates";
  EXPECT_EQ(mCatalog->GetMemberCount(true), 2u) << "folders do not count";
  DBCatalog::SetGlobalAccessTest(before);
}

TEST_F(MemberIteratorTest, ShiftingItemsOfTheCustomList) {
  Make({u"A", u"B", u"C", u"D"});
  struct Case {
    uint32_t position;
    int32_t delta;
    std::vector<unistring> want;
  } cases[] = {
      {1, 3, {u"B", u"C", u"D", u"A"}},
      {4, -2, {u"B", u"A", u"C", u"D"}},
      {2, 10, {u"B", u"C", u"D", u"A"}},  // stops at the last item
      {2, 0, {u"B", u"C", u"D", u"A"}},
  };
  for (const Case& c : cases) {
    Shift(c.position, c.delta);
    EXPECT_EQ(Walk(DBCatalog::kCustomOrder), c.want) << c.position << " " << c.delta;
  }

  // A new member with insertion offset -1 lands before the last item.
  static_cast<M_DBCustomList*>(mCatalog)->mInsertionOffset = -1;
  Make({u"E"});
  EXPECT_EQ(Walk(DBCatalog::kCustomOrder),
            (std::vector<unistring>{u"B", u"C", u"D", u"E", u"A"}));

  // Rebuilt in reverse key order.
  ASSERT_EQ(mCatalog->Open(false).code, 0);
  mCatalog->mHidden = {1};
  std::unique_ptr<DBMemberIterator> keys(mCatalog->MakeIterator(DBCatalog::kKeyOrder));
  static_cast<M_DBCustomList*>(mCatalog)->RebuildOrdering(*keys, true);
  EXPECT_TRUE(keys->ChecksAccess()) << "the access check is restored";
  ASSERT_EQ(mCatalog->Commit(true, nullptr).code, 0);
  mCatalog->mHidden.clear();
  EXPECT_EQ(Walk(DBCatalog::kCustomOrder),
            (std::vector<unistring>{u"E", u"D", u"C", u"B", u"A"}));
}

TEST_F(MemberIteratorTest, DigestIndex) {
  OrderedTestMember m(mCatalog, KNull);
  ASSERT_EQ(m.Create(nullptr).code, 0);
  m.SetMemberData(KCount, "short", 5);
  ASSERT_EQ(m.Commit(true, nullptr).code, 0);
  CRC digest;
  for (int i = 0; i < 16; ++i) digest.mBytes[i] = uint8_t(i * 7);
  HBKey<16> key;
  auto* crc = static_cast<M_DBCrcIndex*>(mCatalog);
  EXPECT_FALSE(crc->GetFirstKeyByCRC(digest, key)) << "a digest that is not 16 bytes";
  ASSERT_EQ(m.Open(false).code, 0);
  m.SetMemberData(KCount, digest.mBytes, 16);
  ASSERT_EQ(m.Commit(true, nullptr).code, 0);
  ASSERT_TRUE(crc->GetFirstKeyByCRC(digest, key));
  EXPECT_EQ(key, m.GetKey());
  ASSERT_EQ(m.Delete(nullptr).code, 0);
  EXPECT_FALSE(crc->GetFirstKeyByCRC(digest, key));
}

TEST_F(MemberIteratorTest, Filters) {
  Make({u"Table", u"ABACUS", u"Bar", u"[", u"]"});
  std::unique_ptr<DBMemberIterator> it(mCatalog->MakeIterator(DBCatalog::kKeyOrder));
  it->AddFilter(new DBNameFilter(mCatalog, u"aB"));
  EXPECT_EQ(it->GetNumberAccessible(), 4u) << "Table, ABACUS and both folder marks";
  it->RemoveFilters();
  struct Case {
    uint32_t type;
    uint32_t want;
  } cases[] = {{0, 3}, {1, 1}, {2, 4}, {3, 0}};
  for (const Case& c : cases) {
    it->RemoveFilters();
    it->AddFilter(new DBTypeFilter(mCatalog, c.type));
    EXPECT_EQ(it->GetNumberAccessible(), c.want) << c.type;
  }
}

TEST(MemberUniqueNameTest, MakeName) {
  DBResourceHook::Lookups lookups;
  lookups.getString = &OrderedTestResource;
  DBResourceHook::Scoped scoped(lookups);
  struct Case {
    std::set<unistring> taken;
    unistring name;
    unistring want;
  } cases[] = {
      {{u"Layout"}, u"Layout", u"Layout 2"},
      {{u"Layout", u"Layout 2"}, u"Layout", u"Layout 3"},
      {{u"Layout 7"}, u"Layout 7", u"Layout 8"},
      {{u"Free"}, u"Other", u"Other"},
      {{u"A "}, u"A ", u"A 2"},
  };
  for (const Case& c : cases) {
    OrderedTestUniqueName unique(c.taken);
    unistring name = c.name;
    unique.MakeName(name, false, false);
    EXPECT_EQ(name, c.want);
  }
  // The resource separator, and a name that must be cut.
  OrderedTestUniqueName resource({u"X"});
  unistring name = u"X";
  resource.MakeName(name, true, false);
  EXPECT_EQ(name, u"XR129/103");
  OrderedTestUniqueName longNames({unistring(100, u'n')});
  name = unistring(100, u'n');
  longNames.MakeName(name, false, true);
  EXPECT_LE(name.size(), 100u);
  EXPECT_NE(name, unistring(100, u'n'));

  unistring appended = u"Name";
  DBCatalogUniqueName::AppendNameWithIndex(appended, 1);
  EXPECT_EQ(appended, u"Name");
  DBCatalogUniqueName::AppendNameWithIndex(appended, 12);
  EXPECT_EQ(appended, u"Name 12");
  unistring full(97, u'x');
  DBCatalogUniqueName::AppendNameWithIndex(full, 12);
  EXPECT_EQ(full.size(), 97u);
  EXPECT_EQ(full.substr(94), u" 12");
}

}  // namespace
}  // namespace DBMemberIterator_test
}  // namespace Velmar
