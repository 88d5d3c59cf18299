// Record access: the two-byte stored form, the everything rule of unknown
// and temporary tables, and the per-record tests with their escapes
// (global access, an access calculation running, own created records).
#include "Velmar/DBEngine/Catalog/DBAccess.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Velmar/DBEngine/Calc/DBCalcFormula.h"
#include "Velmar/DBEngine/Controller/DBEngineController.h"
#include "Velmar/DBEngine/Controller/DBFileUser.h"
#include "Velmar/DBEngine/Controller/DBKeys.h"
#include "Velmar/DBEngine/Records/DBCursor.h"
#include "Velmar/DBEngine/Session/DBSession.h"
#include "Velmar/Support/Core/FakeClockTestUtil.h"
#include "Velmar/Support/Utilities/CRC.h"
#include "storage/Keyed/HBFile.h"
#include "storage/Keyed/HBPosition.h"

namespace Velmar {
namespace DBAccess_test {
namespace {

class RestrictedUser : public DBFileUser {
 public:
  RestrictedUser(DBSession* session, HBFile* temp) : DBFileUser(session, nullptr, temp) {}
  bool HasGlobalAccess() const override { return mGlobal; }
  bool mGlobal = false;
};

class RowCursor : public DBCursor {
 public:
  RowCursor(DBFileUser* fu, uint64_t rid) : mFileUser(fu), mRid(rid) {}
  const HBAbstractKey& GetTableKey() const override { return mTable; }
  Error GetData(DBData&, const DBFieldSpec&, const DBField*, uint16_t, uint16_t) override {
    return Error(0);
  }
  DBFileUser* GetFileUser() const override { return mFileUser; }
  void GetKeyPath(HBAbstractKey& out) const override {
    out.Concat(mTable, KItems, HBSerialKey<9>(mRid));
  }
  HBSerialKey<5> mTable{129};

 private:
  DBFileUser* mFileUser;
  uint64_t mRid;
};

class AccessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mController.Start(false, 4096, nullptr, false, false, false);
    mTemp = new HBFile();
    ASSERT_EQ(mTemp->CreateOpen(nullptr, nullptr).code, 0);
    mUser = std::make_unique<RestrictedUser>(&mSession, mTemp);
  }
  void TearDown() override {
    mNode.Disassociate();
    mRoot.Disassociate();
    mUser.reset();
  }

  testing::FakeCoreClock mClock;
  DBEngineController mController;
  DBSession mSession;
  HBFile* mTemp = nullptr;
  std::unique_ptr<RestrictedUser> mUser;
  HBPosition mRoot;
  HBPosition mNode;
};

TEST_F(AccessTest, StoredFormRoundTripsAndKeepsUnusedBits) {
  mRoot.SetAnchorToRoot(mTemp);
  mNode.SetAnchor(mRoot, HBSerialKey<9>(77));
  DBAccess empty;
  empty.Load(mNode, nullptr);
  EXPECT_EQ(empty.GetFieldLevel(), kDBAccessNone) << "missing KType";
  EXPECT_FALSE(empty.HasAnyAccess());

  DBAccess rule;
  rule.SetRowLevel(DBAccess::kCreate, 1);
  rule.SetRowLevel(DBAccess::kView, 0);
  rule.SetRowLevel(DBAccess::kEdit, 1);
  rule.SetRowLevel(DBAccess::kDelete, 3);
  rule.SetFieldLevel(kDBAccessViewOnly);
  rule.Save(mNode);
  uint8_t b[2];
  ASSERT_TRUE(DBAccess::GetDiskFormat(mNode, b));
  EXPECT_EQ(b[0], 0x47);
  EXPECT_EQ(b[1], 0x02) << "a new value has bits 7-2 clear";
  const uint8_t foreign[2] = {0x00, 0xFD};
  mNode.Put(KType, foreign, 2);
  rule.Save(mNode);
  ASSERT_TRUE(DBAccess::GetDiskFormat(mNode, b));
  EXPECT_EQ(b[1], 0xFE) << "bits 7-2 are kept";

  DBAccess back;
  back.Load(mNode, nullptr);
  EXPECT_TRUE(back == rule);
  EXPECT_EQ(back.GetStoredLevel(DBAccess::kDelete), 3) << "3 loads as 3";
  EXPECT_FALSE(back.HasRowAccess(DBAccess::kDelete, nullptr)) << "and grants nothing";

  // Limited without a calculation loads as not allowed; with one, Limited.
  const uint8_t limited[2] = {0x20, 0x01};  // view Limited
  mNode.Put(KType, limited, 2);
  back.Load(mNode, nullptr);
  EXPECT_EQ(back.GetStoredLevel(DBAccess::kView), 0);
  ASSERT_EQ(DBCalcFormula::Set(mNode, HBKey<3>(uint8_t(7)), u"\"open\" = \"open\"", KUnknown,
                               nullptr, Locale(), 0)
                .code,
            0);
  back.Load(mNode, nullptr);
  EXPECT_EQ(back.GetStoredLevel(DBAccess::kView), 2);
  DBAccess copy;
  copy = back;
  EXPECT_TRUE(copy == back);
  CRCContext a, c;
  back.UpdateCRC(a);
  empty.UpdateCRC(c);
  CRC da, dc;
  a.Finalize(da);
  c.Finalize(dc);
  EXPECT_FALSE(da == dc);
}

TEST_F(AccessTest, UnknownAndTemporaryTablesAllowEverything) {
  for (uint64_t key : {uint64_t(0), uint64_t(2113664), uint64_t(2200000)}) {
    DBAccess rule(mUser.get(), key == 0 ? HBSerialKey<5>(KUnknown) : HBSerialKey<5>(key));
    for (int s = 0; s < 4; ++s)
      EXPECT_EQ(rule.GetStoredLevel(DBAccess::Selector(s)), 1) << key;
    EXPECT_EQ(rule.GetFieldLevel(), kDBAccessModifiable);
  }
  DBAccess table(mUser.get(), HBSerialKey<5>(129));
  EXPECT_EQ(table.GetStoredLevel(DBAccess::kView), 0);
  EXPECT_EQ(table.GetRowAccessLevel(DBAccess::kView), DBAccess::kNotAllowed);
  mUser->mGlobal = true;
  EXPECT_EQ(table.GetRowAccessLevel(DBAccess::kView), DBAccess::kAllowed)
      << "global access reports every level as allowed";
  EXPECT_TRUE(table.HasAnyAccess());
}

TEST_F(AccessTest, OwnRecordsAndTheEvaluationEscape) {
  DBAccess rule(mUser.get(), HBSerialKey<5>(129));
  rule.SetRowLevel(DBAccess::kCreate, 1);
  RowCursor mine(mUser.get(), 5), theirs(mUser.get(), 6);
  HBPosition root(mTemp);
  HBPosition t, a;
  t.SetAnchor(root, HBSerialKey<5>(129));
  a.SetAnchor(t, KAccess);
  a.Put(HBSerialKey<9>(5), nullptr, 0);

  EXPECT_TRUE(rule.HasRowAccess(DBAccess::kView, &mine));
  EXPECT_TRUE(rule.HasRowAccess(DBAccess::kEdit, &mine));
  EXPECT_FALSE(rule.HasRowAccess(DBAccess::kDelete, &mine)) << "delete never takes that path";
  EXPECT_FALSE(rule.HasRowAccess(DBAccess::kView, &theirs));
  EXPECT_TRUE(rule.HasRowAccess(DBAccess::kCreate, nullptr));
  {
    DBAccess::EvaluationScope evaluating;
    EXPECT_TRUE(rule.HasRowAccess(DBAccess::kDelete, &theirs));
    EXPECT_TRUE(DBAccess::HasGlobalAccess(nullptr));
  }
  EXPECT_FALSE(DBAccess::HasGlobalAccess(mUser.get())) << "the scope cleared the flag";
  EXPECT_FALSE(rule.HasRowAccess(DBAccess::kView, &theirs));
  rule.SetRowLevel(DBAccess::kCreate, 0);
  EXPECT_FALSE(rule.HasRowAccess(DBAccess::kView, &mine)) << "only creators see their records";
}

}  // namespace
}  // namespace DBAccess_test
}  // namespace Velmar
