#include "app/LayoutViews/MobileImageConstraint.h"

#include <gtest/gtest.h>

#include "platform/Interface/Interface.h"

namespace Velmar {
namespace MobileImageConstraint_test {
namespace {

class MobileImageConstraintTest : public ::testing::Test {
 protected:
  void SetUp() override { Platform::DeviceInterface::SetCurrent(&mDevice); }
  void TearDown() override {
    Platform::DeviceInterface::SetCurrent(nullptr);
    MobileImageConstraint::SetPhysicalMemoryForTesting(0);
    MobileImageConstraint::SetPrinting(false);
  }
  static void SetMemoryMB(uint64_t mb) {
    MobileImageConstraint::SetPhysicalMemoryForTesting(mb * 1024 * 1024);
  }

  Platform::FakeDeviceInterface mDevice;  // 390 × 844 points at scale 3
  MobileImageConstraint mConstraint;
};

TEST_F(MobileImageConstraintTest, ThumbnailsStayWithinTheScreen) {
  struct Case {
    uint64_t memoryMB;
    bool printing;
    CoordSize requested;
    CoordSize expected;
    bool constrained;
  } cases[] = {
      // 844 × 3 × 3 = 7596 points on the longer side.
      {4096, false, {10000, 5000}, {7596, 3798}, true},
      {4096, false, {7596, 100}, {7596, 100}, false},
      // 256 MB or less: 844 × 2 × 3 = 5064.
      {256, false, {5064 * 2, 5064}, {5064, 2532}, true},
      // Printing passes every size through.
      {4096, true, {100000, 100000}, {100000, 100000}, false},
  };
  for (const Case& c : cases) {
    SetMemoryMB(c.memoryMB);
    MobileImageConstraint::SetPrinting(c.printing);
    bool constrained = !c.constrained;
    CoordSize size = mConstraint.ConstrainThumbnailDimensions(c.requested, QuadChar::kType_PNG,
                                                              constrained);
    EXPECT_EQ(size, c.expected) << c.requested.width;
    EXPECT_EQ(constrained, c.constrained) << c.requested.width;
  }
  SetMemoryMB(4096);
  MobileImageConstraint::SetPrinting(false);
  EXPECT_EQ(mConstraint.MaximumThumbnailDimensions(QuadChar::kType_JPEG), CoordSize(7596, 7596));
}

TEST_F(MobileImageConstraintTest, RenderingFollowsTheMemoryBudget) {
  constexpr uint32_t kMB = 1024 * 1024;
  // 256 MB: the budget is 272 MB.
  SetMemoryMB(256);
  EXPECT_TRUE(mConstraint.ImageSizeCanBeRendered(68 * kMB, QuadChar::kType_PNG));
  EXPECT_FALSE(mConstraint.ImageSizeCanBeRendered(68 * kMB + 1, QuadChar::kType_PNG));
  EXPECT_TRUE(mConstraint.ImageSizeCanBeRendered(272 * kMB, QuadChar::kType_JPEG));
  EXPECT_FALSE(mConstraint.ImageSizeCanBeRendered(272 * kMB + 1, QuadChar::kType_JPEG));
  // More memory: JPEG is never refused, other types still by 4 × n.
  SetMemoryMB(512);
  EXPECT_TRUE(mConstraint.ImageSizeCanBeRendered(4000u * kMB, QuadChar::kType_JPEG));
  EXPECT_FALSE(mConstraint.ImageSizeCanBeRendered(137 * kMB, QuadChar::kType_PNG));
}

TEST_F(MobileImageConstraintTest, InstalledConstraintAnswersForImages) {
  SetMemoryMB(4096);
  Image2D::SetConstraint(new MobileImageConstraint);
  bool constrained = false;
  EXPECT_EQ(Image2D::ConstrainThumbnailDimensions({20000, 10000}, QuadChar::kType_PNG, constrained),
            CoordSize(7596, 3798));
  EXPECT_TRUE(constrained);
  Image2D::SetConstraint(nullptr);
  EXPECT_EQ(Image2D::MaximumThumbnailDimensions(QuadChar::kType_PNG), CoordSize(32768, 32768));
}

}  // namespace
}  // namespace MobileImageConstraint_test
}  // namespace Velmar
