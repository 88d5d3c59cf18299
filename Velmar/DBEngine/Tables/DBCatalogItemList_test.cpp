// Item lists inside a catalog member: the index-list value form, tags,
// UUIDs and owner IDs of items, and the owner hold that notifications
// switch.
#include "Velmar/DBEngine/Tables/DBCatalogItemList.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Velmar/DBEngine/Calc/DBCalc.h"
#include "Velmar/DBEngine/Calc/DBCalcFormula.h"
#include "Velmar/Support/Text/Text.h"

#include "Velmar/DBEngine/Catalog/DBCatalog.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFile.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Utilities/UUniqueID.h"
#include "storage/Cache/StorageTestUtil.h"
#include "storage/Keyed/HBFile.h"

namespace Velmar {
namespace DBCatalogItemList_test {
namespace {

class ItemListTestCatalog : public DBCatalog {
 public:
  explicit ItemListTestCatalog(DBFileUser* fu) : DBCatalog(fu, Path(), 0) {}
  static const HBAbstractKey& Path() {
    static const HBKey<2> path(0x62);
    return path;
  }
  void GetCatalogKeyPath(HBAbstractKey& out) const override { out = Path(); }
  DBCatalogMember* MakeMember(const HBAbstractKey& key) override {
    return new DBCatalogMember(this, key);
  }
};

class ItemListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    mFile = new DBFile(testing::PathOf(mFolder.File("items.qnr12")), &mSession);
    ASSERT_EQ(mFile->CreateOpen(nullptr, nullptr).code, 0);
    auto* temp = new HBFile();
    ASSERT_EQ(temp->CreateOpen(nullptr, nullptr).code, 0);
    mUser = DBFileUser::Create(&mSession, mFile, temp);
    mCatalog = std::make_unique<ItemListTestCatalog>(mUser.get());
    mOwner = std::make_unique<DBCatalogMember>(mCatalog.get(), KNull);
    ASSERT_EQ(mOwner->Create(nullptr).code, 0);
  }
  void TearDown() override {
    mOwner.reset();
    mCatalog.reset();
    mUser.reset();
  }
  bool OwnerHeld() {
    HBKey<255> path;
    mOwner->GetKeyPath(path);
    return mUser->SafeDeleteKeyExists(path);
  }

  testing::FakeCoreClock mClock;
  DBEngineController mController;
  testing::TempFolder mFolder;
  DBSession mSession;
  DBFile* mFile = nullptr;
  std::shared_ptr<DBFileUser> mUser;
  std::unique_ptr<ItemListTestCatalog> mCatalog;
  std::unique_ptr<DBCatalogMember> mOwner;
};

TEST(ItemIndexListTest, StoredFormAndReorder) {
  struct Case {
    std::vector<int16_t> entries;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {{3, 1, 2}, {0, 3, 0, 1, 0, 2}},
      {{-1, 0x1234}, {0xFF, 0xFF, 0x12, 0x34}},
  };
  testing::FakeCoreClock clock;
  DBEngineController controller;
  controller.Start(false, 4096, nullptr, false, false, false);
  HBFile file;
  ASSERT_EQ(file.CreateOpen(nullptr, nullptr).code, 0);
  HBPosition pos(&file);
  const HBKey<2> key(0x40);
  for (const Case& c : cases) {
    IndexList list;
    list.mEntries = c.entries;
    list.Save(pos, key);
    uint8_t buf[16];
    uint32_t size = 0;
    ASSERT_EQ(pos.Get(key, buf, size, sizeof buf), HBPosition::kDataEntry);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + size), c.bytes);
    IndexList back;
    ASSERT_TRUE(back.Load(pos, key));
    EXPECT_EQ(back.mEntries, c.entries);
  }
  // An odd stored length keeps its last byte as a high byte; no value
  // empties the list.
  const uint8_t odd[3] = {0, 5, 7};
  pos.Put(key, odd, 3);
  IndexList list;
  ASSERT_TRUE(list.Load(pos, key));
  EXPECT_EQ(list.mEntries, (std::vector<int16_t>{5, 0x0700}));
  EXPECT_FALSE(list.Load(pos, HBKey<2>(0x41)));
  EXPECT_TRUE(list.mEntries.empty());
  // A long list is stored as a blob and read back whole.
  IndexList longList;
  for (int i = 0; i < 2000; ++i) longList.mEntries.push_back(int16_t(i));
  longList.Save(pos, key);
  ASSERT_TRUE(list.Load(pos, key));
  EXPECT_EQ(list.mEntries, longList.mEntries);

  struct Move {
    std::vector<int16_t> before;
    int32_t from, to;
    std::vector<int16_t> after;
  } moves[] = {
      {{3, 1, 2}, 0, 2, {1, 2, 3}},
      {{1, 2, 3}, 2, 0, {3, 1, 2}},
      {{1, 2, 3}, 1, 1, {1, 2, 3}},
      {{1, 2, 3}, 0, 3, {1, 2, 3}},  // outside the list
  };
  for (const Move& m : moves) {
    IndexList l;
    l.mEntries = m.before;
    l.Reorder(m.from, m.to);
    EXPECT_EQ(l.mEntries, m.after) << m.from << "->" << m.to;
  }
}

TEST_F(ItemListTest, TagsUUIDsAndOwnerIDsOfItems) {
  auto* list = new DBCatalogItemList(mOwner.get());
  list->AddReference();
  HBKey<16> item;
  list->MakeDataKey(item);
  EXPECT_EQ(item.GetSerialKeyValue(), 1u);
  HBKey<16> second;
  list->MakeDataKey(second);
  EXPECT_EQ(second.GetSerialKeyValue(), 2u);
  list->GetDataPos().PutNode(item);

  list->AddTag(item, u"alpha");
  EXPECT_EQ(list->GetTagListString(item), u"") << "no stored list, no tag";
  list->SetTagListString(item, u"beta");
  list->AddTag(item, u"alpha");
  EXPECT_TRUE(list->HasTag(item, u"alpha"));
  list->RemoveTag(item, u"alpha");
  EXPECT_FALSE(list->HasTag(item, u"alpha"));
  // A tag list too long for one entry is still read, and still changes.
  unistring many;
  for (int i = 0; i < 3000; ++i) {
    const std::string number = std::to_string(i);
    many += u"tag" + unistring(number.begin(), number.end()) + u" ";
  }
  list->SetTagListString(second, many);
  EXPECT_EQ(list->GetTagListString(second), many);
  list->AddTag(second, u"omega");
  EXPECT_TRUE(list->HasTag(second, u"omega"));
  EXPECT_EQ(list->GetTagListString(second).substr(0, many.size()), many) << "the old tags stay";

  EXPECT_TRUE(list->GenerateUUID(item, false));
  const unistring first = list->GetUUID(item, true);
  EXPECT_EQ(first.size(), 36u);
  EXPECT_FALSE(list->GenerateUUID(item, false)) << "kept";
  EXPECT_TRUE(list->GenerateUUID(item, true));
  EXPECT_NE(list->GetUUID(item, true), first);
  EXPECT_FALSE(list->GenerateUUID(KSerNum, true));
  EXPECT_TRUE(list->SetUUID(item, u"00112233-4455-6677-8899-aabbccddeeff", false));
  UUniqueID id;
  ASSERT_TRUE(id.SetFromHex(u"00112233445566778899aabbccddeeff"));
  EXPECT_TRUE(list->IsSameUUID(item, id, false));
  list->SetUUID(item, unistring(), false);
  EXPECT_FALSE(list->HasUUID(item, false));
  EXPECT_EQ(list->GetUUID(item, false), u"");
  EXPECT_FALSE(list->SetOwnerID(item, u"not a uuid"));
  EXPECT_TRUE(list->SetOwnerID(item, u"00112233-4455-6677-8899-aabbccddeeff"));
  EXPECT_EQ(list->GetOwnerID(item).size(), 36u);
  EXPECT_FALSE(list->SetOwnerID(KNull, u""));

  // A stored UUID of the wrong length reads as none.
  HBKey<255> bad(item);
  bad.Append(KUniqueID);
  list->GetDataPos().Put(bad, "12345", 5);
  EXPECT_EQ(list->GetUUID(item, true), u"");
  EXPECT_FALSE(list->IsSameUUID(item, id, true));
  list->RemoveReference();
  EXPECT_FALSE(OwnerHeld()) << "the list let go of its owner";
}

TEST_F(ItemListTest, CalculationsOfItemsByIndex) {
  auto* list = new DBCatalogItemList(mOwner.get());
  list->AddReference();
  HBKey<16> item;
  list->MakeDataKey(item);
  list->GetDataPos().PutNode(item);

  HBKey<16> table;
  Text text;
  EXPECT_EQ(list->GetCalculationText(item, table, text, 1).code, 0) << "nothing stored";
  EXPECT_EQ(text.GetLength(), 0u);
  EXPECT_EQ(list->GetCalculation(item, 1).Get(), nullptr);
  EXPECT_EQ(list->GetCalculationTree(item, 1), nullptr);

  ASSERT_EQ(list->SetCalculation(item, KUnknown, Text(u"1 + 2"), 2, 1, 0).code, 0);
  ASSERT_EQ(list->SetCalculation(item, KUnknown, Text(u"hello"), 1, 2, 0).code, 0)
      << "a bare text of a text result is quoted";
  EXPECT_EQ(list->GetCalculationText(item, table, text, 1).code, 0);
  EXPECT_EQ(unistring(text.GetBuffer().Chars()), u"1 + 2");
  EXPECT_EQ(list->GetCalculationText(item, table, text, 2).code, 0);
  EXPECT_EQ(unistring(text.GetBuffer().Chars()), u"\"hello\"");
  RefCountedObjPtr<DBCalcFormula> formula = list->GetCalculation(item, 1);
  ASSERT_NE(formula.Get(), nullptr);
  EXPECT_TRUE(formula->HasCalculation());
  std::unique_ptr<DBCalc> tree(list->GetCalculationTree(item, 1));
  EXPECT_NE(tree, nullptr);
  EXPECT_EQ(list->GetCalculation(KNull, 1).Get(), nullptr) << "no item, no calculation";
  list->RemoveReference();
}

TEST_F(ItemListTest, NotificationsDecideWhetherTheOwnerStaysHeld) {
  auto* list = new DBCatalogItemList(mOwner.get());
  list->AddReference();
  list->SetAllowNotifications(true);
  list->GetDataPos();
  EXPECT_FALSE(OwnerHeld());
  list->SetAllowNotifications(false);
  EXPECT_TRUE(OwnerHeld());
  list->SetAllowNotifications(true);
  EXPECT_FALSE(OwnerHeld()) << "the hold count is back where it was";
  EXPECT_NE(list->GetDataPos().GetFilePtr(), nullptr) << "still anchored";
  list->SetAllowNotifications(false);
  list->ReleaseDataPos();
  EXPECT_FALSE(OwnerHeld());
  list->RemoveReference();
}

}  // namespace
}  // namespace DBCatalogItemList_test
}  // namespace Velmar
