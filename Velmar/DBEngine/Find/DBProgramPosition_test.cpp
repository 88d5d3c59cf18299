// Query programs as written: step and data numbering, the step node, and
// the projection list of a relation.
#include "Velmar/DBEngine/Find/DBProgramPosition.h"

#include <gtest/gtest.h>

#include "Velmar/DBEngine/Find/FindTestUtil.h"
#include "Velmar/DBEngine/Query/DBJoinPred.h"
#include "Velmar/DBEngine/Query/DBRelationCatalog.h"

namespace Velmar {
namespace DBProgramPosition_test {
namespace {

class ProgramPositionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mFile.Start();
    mName = mFile.AddField(u"Name", DBField::kText);
    mAmount = mFile.AddField(u"Amount", DBField::kNumber);
    mRoot.SetAnchorToRoot(mFile.mUser->GetTempFile());
    mProgram.SetRootPosition(mRoot, KIndex);
  }
  void TearDown() override { mFile.Stop(); }

  testing::FindTestFile mFile;
  HBSerialKey<9> mName;
  HBSerialKey<9> mAmount;
  HBPosition mRoot;
  DBProgramPosition mProgram;
};

TEST_F(ProgramPositionTest, StepsAndDataAreNumberedFromOne) {
  HBPosition step;
  HBKey<32> stepKey;
  mProgram.CreateNextInstruction(DBProgramPosition::kLookupValue, step, stepKey);
  EXPECT_EQ(HBKey<32>(stepKey), HBKey<32>(HBSerialKey<9>(uint64_t(1))));
  uint8_t code = 0;
  uint32_t size = 0;
  ASSERT_EQ(step.Get(KOpcode, &code, size, 1), HBPosition::kDataEntry);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(code, DBProgramPosition::kLookupValue);
  mProgram.CreateNextInstruction(DBProgramPosition::kExistsInIndex, step, stepKey);
  EXPECT_EQ(HBKey<32>(stepKey), HBKey<32>(HBSerialKey<9>(uint64_t(2))));
  // The step nodes sit under [KIndex][KInstructions].
  HBKey<64> path(KIndex);
  path.Append(KInstructions);
  path.Append(HBSerialKey<9>(uint64_t(2)));
  HBPosition check;
  ASSERT_TRUE(check.GetAnchor(mRoot, path));

  // Upload and download keys share one counter.
  HBKey<32> up;
  mProgram.GetNextUploadDataKey(up);
  HBKey<32> down;
  mProgram.GetNextDownloadDataKey(down);
  HBKey<32> wantUp(KUpload);
  wantUp.Append(HBSerialKey<9>(uint64_t(1)));
  HBKey<32> wantDown(KDownload);
  wantDown.Append(HBSerialKey<9>(uint64_t(2)));
  EXPECT_EQ(up, wantUp);
  EXPECT_EQ(down, wantDown);

  // A local file user writes no global access key.
  HBPosition first;
  HBKey<64> firstPath(KIndex);
  firstPath.Append(KInstructions);
  firstPath.Append(HBSerialKey<9>(uint64_t(1)));
  ASSERT_TRUE(first.GetAnchor(mRoot, firstPath));
  DBProgramPosition::PutGlobalAccessKey(*mFile.mUser, first, HBSerialKey<9>(uint64_t(1)));
  EXPECT_EQ(first.Get(KFileIsGlobalAccess), HBPosition::kNoEntry);
}

TEST_F(ProgramPositionTest, ProjectionListsTheOtherSidesTypes) {
  DBSchema schema(mFile.mUser.get());
  ASSERT_EQ(schema.GetRelationCatalog().Open(false).code, 0);
  DBRelation relation(&schema.GetRelationCatalog(), KNull);
  ASSERT_EQ(relation.Create(nullptr).code, 0);
  ASSERT_EQ(relation.SetTables(mFile.mTable, KUnknown).code, 0);

  // No predicates: 103, the step stays written.
  HBKey<32> source(KUpload);
  source.Append(HBSerialKey<9>(uint64_t(50)));
  HBKey<32> dest(KDownload);
  dest.Append(HBSerialKey<9>(uint64_t(51)));
  EXPECT_EQ(mProgram.CreateProjection(*mFile.mUser, mFile.mTable, source, dest, relation, true)
                .code,
            103);

  // Right side "Name" = left side "Amount": projecting the right side
  // lists, under Name, the type of the left field (a number) and no
  // language.
  DBJoinPred pred(DBJoinPred::kEqual);
  pred.mLeftField = mAmount;
  pred.mRightField = mName;
  HBKey<32> predKey;
  ASSERT_TRUE(relation.AddJoinPredicate(predKey, pred));
  ASSERT_EQ(mProgram.CreateProjection(*mFile.mUser, mFile.mTable, source, dest, relation, true)
                .code,
            0);
  HBKey<64> stepPath(KIndex);
  stepPath.Append(KInstructions);
  stepPath.Append(HBSerialKey<9>(uint64_t(2)));
  HBPosition step;
  ASSERT_TRUE(step.GetAnchor(mRoot, stepPath));
  uint8_t code = 0;
  uint32_t size = 0;
  ASSERT_EQ(step.Get(KOpcode, &code, size, 1), HBPosition::kDataEntry);
  EXPECT_EQ(code, DBProgramPosition::kProjection);
  HBKey<255> table;
  ASSERT_NE(step.Get(KTableKey, table, 0), HBPosition::kNoEntry);
  EXPECT_EQ(table, HBKey<255>(mFile.mTable));
  HBKey<255> list;
  ASSERT_NE(step.Get(KProjList, list, 0), HBPosition::kNoEntry);
  HBKey<64> listPath(KIndex);
  listPath.Append(list);
  HBPosition listNode;
  ASSERT_TRUE(listNode.GetAnchor(mRoot, listPath));
  uint8_t bytes[2] = {9, 9};
  ASSERT_EQ(listNode.Get(mName, bytes, size, 2), HBPosition::kDataEntry);
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(bytes[0], DBField::kNumber);
  EXPECT_EQ(bytes[1], 0);
}

}  // namespace
}  // namespace DBProgramPosition_test
}  // namespace Velmar
