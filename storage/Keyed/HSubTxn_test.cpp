// Frames and sub-transactions: checkpoints move only with commits that
// hold pages, frames are listed once in the order of their last addition,
// change numbers of frames without a file skip 0, and pins never go below
// zero.
#include "storage/Keyed/HFrame.h"
#include "storage/Keyed/HSubTxn.h"

#include <gtest/gtest.h>

#include "storage/Cache/StorageTestUtil.h"

namespace Velmar {
namespace HSubTxn_test {
namespace {

using testing::PathOf;
using testing::TempFolder;

std::vector<HFrame*> Listed(const HSubTxn& txn) {
  std::vector<HFrame*> out;
  for (HFrame* f = txn.GetHead(); f; f = f->mTxnNext) out.push_back(f);
  return out;
}

class HSubTxnTest : public ::testing::Test {
 protected:
  HSubTxnTest() : mEngine(false), mFile(PathOf(mFolder.File("t.qnr12"))) {}
  TempFolder mFolder;
  testing::EngineScope mEngine;
  HBFile mFile;
  HFrame mA{0, false}, mB{1, false}, mC{2, false};
};

TEST_F(HSubTxnTest, CheckpointsMoveOnlyWithPages) {
  HSubTxn txn;
  txn.Begin(1, &mFile);
  uint64_t first = txn.GetCheckpoint();
  EXPECT_EQ(mFile.SubTxnCount().load(), 1u);
  txn.Commit(false, nullptr);
  EXPECT_EQ(mFile.GetCommittedCheckpoint(), 0u) << "an empty commit moves nothing";
  EXPECT_EQ(mFile.SubTxnCount().load(), 0u);
  EXPECT_EQ(txn.GetKind(), 0u);

  txn.Begin(1, &mFile);
  uint64_t second = txn.GetCheckpoint();
  EXPECT_GT(second, first);
  txn.AddFrame(&mA);
  txn.AddFrame(&mB);
  txn.Commit(true, "test");
  EXPECT_EQ(mFile.GetCommittedCheckpoint(), second);
  EXPECT_EQ(txn.GetFrameCount(), 0u);
  EXPECT_EQ(mA.mSubTxn, nullptr);
  EXPECT_EQ(mFile.GetLargestSubTxn(), 2u);
}

TEST_F(HSubTxnTest, FramesAreListedOnceInOrderOfLastAddition) {
  HSubTxn txn;
  txn.Begin(1, &mFile);
  txn.AddFrame(&mA);
  txn.AddFrame(&mB);
  txn.AddFrame(&mC);
  txn.AddFrame(&mA);
  EXPECT_EQ(Listed(txn), (std::vector<HFrame*>{&mB, &mC, &mA}));
  EXPECT_EQ(txn.GetFrameCount(), 3u);
  txn.RemoveFrame(&mC);
  EXPECT_EQ(Listed(txn), (std::vector<HFrame*>{&mB, &mA}));

  // A frame taken over by another sub-transaction leaves the first.
  HSubTxn other;
  other.Begin(2, &mFile);
  other.AddFrame(&mB);
  EXPECT_EQ(Listed(txn), (std::vector<HFrame*>{&mA}));
  EXPECT_EQ(txn.GetFrameCount(), 1u);
  EXPECT_EQ(Listed(other), (std::vector<HFrame*>{&mB}));
  other.Commit(false, nullptr);
  txn.Commit(false, nullptr);
}

TEST_F(HSubTxnTest, BeginOnABegunSubTransactionStartsAfresh) {
  HSubTxn txn;
  txn.Begin(1, &mFile);
  txn.AddFrame(&mA);
  txn.Begin(1, &mFile);
  EXPECT_TRUE(Listed(txn).empty());
  EXPECT_EQ(mA.mSubTxn, nullptr);
  txn.Commit(false, nullptr);
  txn.Commit(false, nullptr);
}

TEST_F(HSubTxnTest, ChangeNumbers) {
  // Without a file the image's own count goes up, the low half never 0.
  uint8_t* p = mA.GetImageBytes();
  PageImage::SetModCount(p, 0x00000004FFFFFFFFull);
  mA.SetDirty();
  EXPECT_EQ(PageImage::GetModCount(p), 0x0000000500000001ull);
  EXPECT_TRUE(mA.IsDirty());
  // With a file, the file's change counter gives the number.
  mB.mFile = &mFile;
  uint64_t before = mFile.GetSCN();
  mB.SetDirty();
  mB.SetDirty();
  EXPECT_EQ(mFile.GetSCN(), before + 2);
  EXPECT_EQ(mB.GetSCN(), before + 2);
  EXPECT_EQ(mEngine.Cache().GetDirtyPages(), 2u) << "each frame counts once";
  mA.ClearDirty();
  mB.ClearDirty();
  mB.ClearDirty();
  EXPECT_EQ(mEngine.Cache().GetDirtyPages(), 0u);
  mB.mFile = nullptr;
}

TEST_F(HSubTxnTest, UnpinningBelowZeroStaysAtZero) {
  mA.Pin(1);
  mA.Unpin(1);
  mA.Unpin(1);
  EXPECT_EQ(mA.GetPinCount(), 0u);
  mA.Pin(1);
  EXPECT_EQ(mA.GetPinCount(), 1u);
}

}  // namespace
}  // namespace HSubTxn_test
}  // namespace Velmar
