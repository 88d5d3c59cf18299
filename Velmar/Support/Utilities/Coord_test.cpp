#include "Velmar/Support/Utilities/Coord.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace Velmar {
namespace Coord_test {
namespace {

std::vector<CoordRect> Rects(const CoordRectQuickList& l) {
  std::vector<CoordRect> v;
  for (size_t i = 0; i < l.Count(); ++i) v.push_back(l[i]);
  return v;
}

// Whether a point is covered by one of the rectangles.
bool Covered(const std::vector<CoordRect>& rects, double x, double y) {
  for (const auto& r : rects) {
    if (x >= r.Left() && x < r.Right() && y >= r.Top() && y < r.Bottom()) return true;
  }
  return false;
}

bool Inside(const CoordRect& r, double x, double y) {
  return x >= r.Left() && x < r.Right() && y >= r.Top() && y < r.Bottom();
}

TEST(CoordTest, Rounding) {
  const std::pair<double, int32_t> cases[] = {
      {2.5, 3}, {-2.5, -3}, {2.49, 2}, {-0.5, -1}, {1e12, INT32_MAX}, {-1e12, INT32_MIN}, {NAN, 0}};
  for (auto [v, want] : cases) EXPECT_EQ(Coord(v).AsInt(), want) << v;
  EXPECT_EQ(Coord(70000.0).AsShort(), static_cast<int16_t>(70000 & 0xFFFF));
  EXPECT_EQ(Coord(-3.7).AsSize_T(), 0u);
  EXPECT_EQ(Coord(3.5).AsSize_T(), 4u);
  EXPECT_EQ(Coord(-1e15 - 0.5).AsLongLong(), -1000000000000001LL);
  Coord c(0.2);
  EXPECT_EQ(c.RoundToNaturalNumber(), 1);
  Coord d(7.5);
  EXPECT_EQ(d.RoundToInt(), 8);
  EXPECT_EQ(d.value, 8);
  EXPECT_EQ(Coord::RoundToValue(7.3, 0.5), 7.5);
  EXPECT_EQ(CoordPoint::RoundToIntegers({-1.5, 1.5}), CoordPoint(-2, 2));
}

TEST(CoordTest, PointOperations) {
  EXPECT_EQ(CoordPoint::DistanceBetweenTwoPoints({0, 0}, {3, 4}), 5);
  EXPECT_EQ(CoordPoint::CalculateSlope({2, 4}, {0, 0}), 2);
  EXPECT_TRUE(std::isinf(CoordPoint::CalculateSlope({1, 4}, {1, 0})));
  EXPECT_EQ(CoordPoint(1, 2).Dot({3, 4}), 11);
  EXPECT_EQ(CoordPoint::GetBounds({{1, 5}, {-2, 3}, {4, -1}}), CoordRect(-2, -1, 6, 6));
  EXPECT_EQ(CoordPoint::GetBounds({}), CoordRect());

  CoordPoint p(15, 30);
  p.Map(CoordRect(10, 20, 10, 20), CoordRect(0, 0, 100, 10));
  EXPECT_EQ(p, CoordPoint(50, 5));
  CoordPoint q(15, 30);
  q.Map(CoordRect(10, 20, 0, 20), CoordRect(7, 0, 100, 10));
  EXPECT_EQ(q.x, 7);

  // Positive angles turn counter-clockwise on screen (y grows downward).
  CoordPoint r(2, 1);
  r.Rotate(90, {1, 1});
  EXPECT_NEAR(r.x, 1, 1e-6);
  EXPECT_NEAR(r.y, 0, 1e-6);
  CoordPoint s(1, 3);
  s.Rotate(180, {1, 1});
  EXPECT_NEAR(s.x, 1, 1e-5);
  EXPECT_NEAR(s.y, -1, 1e-5);

  EXPECT_TRUE(CoordPoint(5, 6).NearLine({0, 0}, {10, 10}, 2));
  EXPECT_FALSE(CoordPoint(5, 8).NearLine({0, 0}, {10, 10}, 2));
  EXPECT_TRUE(CoordPoint(50, 3).NearLine({0, 2}, {10, 2}, 2));  // beyond the segment
}

TEST(CoordTest, RectUnionAndIntersection) {
  CoordRect empty;
  empty.Union(CoordRect(10, 10, 5, 5));
  EXPECT_EQ(empty, CoordRect(10, 10, 5, 5));
  CoordRect a(0, 0, 10, 10);
  a.Union(CoordRect(20, 20, 0, 0));  // used even when empty
  EXPECT_EQ(a, CoordRect(0, 0, 20, 20));

  CoordRect out(1, 1, 1, 1);
  EXPECT_FALSE(CoordRect(0, 0, 10, 10).CalcIntersection(CoordRect(10, 0, 5, 5), out, true));
  EXPECT_EQ(out.size, CoordSize(0, 0));
  EXPECT_TRUE(CoordRect(0, 0, 10, 10).CalcIntersection(CoordRect(5, -5, 10, 10), out, false));
  EXPECT_EQ(out, CoordRect(5, 0, 5, 5));

  CoordRect in(0, 0, 10, 10);
  in.Inset(1, 2, 3, 4);
  EXPECT_EQ(in, CoordRect(1, 2, 6, 4));
  EXPECT_EQ(CoordRect(0, 0, 10, 10).GetInsetsToRect(in), CoordInsets(1, 2, 3, 4));
  EXPECT_EQ(CoordRect::BoundingBox(CoordRect(0, 0, 1, 1), CoordRect(5, -5, 1, 1)),
            CoordRect(0, -5, 6, 6));
  EXPECT_EQ(MakeCoordRect(0.1, 0, 0.2, 1).Width(), (0.1 + 0.2) - 0.1);

  CoordRect mapped(15, 25, 5, 10);
  mapped.Map(CoordRect(10, 20, 10, 20), CoordRect(0, 0, 100, 10));
  EXPECT_EQ(mapped, CoordRect(50, 2.5, 50, 5));
}

TEST(CoordTest, DifferenceTable) {
  struct Case {
    CoordRect other;
    std::vector<CoordRect> want;
  } cases[] = {
      {{2, 2, 4, 4}, {{0, 0, 2, 10}, {2, 0, 4, 2}, {2, 6, 4, 4}, {6, 0, 4, 10}}},
      {{-5, -5, 30, 30}, {}},
      {{20, 20, 5, 5}, {{0, 0, 10, 10}}},
      {{10, 0, 5, 5}, {{0, 0, 10, 10}}},  // touching
      {{5, 2, 10, 3}, {{0, 0, 10, 2}, {0, 2, 5, 3}, {0, 5, 10, 5}}},
      {{-5, 2, 10, 3}, {{0, 0, 10, 2}, {5, 2, 5, 3}, {0, 5, 10, 5}}},
  };
  const CoordRect base(0, 0, 10, 10);
  for (const auto& c : cases) {
    CoordRectQuickList out;
    base.Difference(c.other, out);
    EXPECT_EQ(Rects(out), c.want);
  }
  // Randomised: the pieces cover exactly base minus other, without overlap.
  std::mt19937 rng(1);
  std::uniform_int_distribution<int> coord(-4, 14), ext(0, 12);
  for (int i = 0; i < 500; ++i) {
    CoordRect other(coord(rng), coord(rng), ext(rng), ext(rng));
    CoordRectQuickList out;
    base.Difference(other, out);
    auto pieces = Rects(out);
    for (double y = -4.5; y < 15; y += 1) {
      for (double x = -4.5; x < 15; x += 1) {
        int hits = 0;
        for (const auto& p : pieces) hits += Inside(p, x, y);
        bool want = Inside(base, x, y) && !Inside(other, x, y);
        ASSERT_EQ(hits, want ? 1 : 0) << i << " at " << x << "," << y;
      }
    }
  }
}

TEST(CoordTest, RotatedBoundsAndOval) {
  const CoordRect r(0, 0, 20, 10);
  EXPECT_EQ(r.GetRotatedBounds(90), CoordRect(5, -5, 10, 20));
  EXPECT_EQ(r.GetRotatedBounds(45), r);
  EXPECT_EQ(r.GetRotatedBounds(-270), CoordRect(5, -5, 10, 20));
  EXPECT_EQ(r.GetRotatedBounds(540), r);
  // About another centre: the rectangle's centre (10, 5) turns about (0, 0).
  EXPECT_EQ(r.GetRotatedBounds(180, {0, 0}), CoordRect(-20, -10, 20, 10));
  CoordRect t = r.GetRotatedBounds(90, {0, 0});
  EXPECT_EQ(CoordPoint(t.MidX(), t.MidY()), CoordPoint(5, -10));

  EXPECT_TRUE(r.OvalContains({10, 5}));
  EXPECT_FALSE(r.OvalContains({0, 0}));
  EXPECT_FALSE(r.OvalContains({19, 9}));
  EXPECT_TRUE(r.OvalContains({19, 5}));
  EXPECT_TRUE(CoordRect(0, 0, 10, 10).OvalContains({5, 1}));
  EXPECT_FALSE(CoordRect(0, 0, 0, 0).OvalContains({1, 0}));
}

TEST(CoordTest, Matrices) {
  auto m = Coord3x3Matrix::CreateAffineRotationAboutPoint(M_PI, {1, 1});
  CoordPoint p = m.Apply({2, 1});
  EXPECT_NEAR(p.x, 0, 1e-12);
  EXPECT_NEAR(p.y, 1, 1e-12);
  Coord3DVector v = m * Coord3DVector(2, 1, 1);
  EXPECT_NEAR(v.x, 0, 1e-12);
  EXPECT_EQ(v.z, 1);

  auto s = Coord3x3Matrix::CreateAffineScaleAboutPoint(CoordPoint(2, 3), {1, 1});
  EXPECT_EQ(s.Apply({2, 2}), CoordPoint(3, 4));
  auto composed = Coord3x3Matrix::CreateAffineTranslation({5, 0}) * Coord3x3Matrix::CreateAffineScale(2.0);
  EXPECT_EQ(composed.Apply({1, 1}), CoordPoint(7, 2));  // scale first
  ASSERT_TRUE(composed.IsRegular2DAffineTransformation());
  EXPECT_EQ(composed * composed.Inverse(), Coord3x3Matrix());
  EXPECT_FALSE(Coord3x3Matrix::CreateAffineScale(0.0).IsRegular2DAffineTransformation());
  EXPECT_NEAR(Coord3x3Matrix::CreateAffineRotation(0.5).GetRotationInRadians(), 0.5, 1e-12);
  EXPECT_EQ(Coord3x3Matrix(3, 0, 0, 4, 0, 0).GetScale(), CoordPoint(5, 0));

  auto toRect = CoordRect(0, 0, 0, 10).GetTransformationToRect(CoordRect(5, 5, 20, 20));
  EXPECT_EQ(toRect.a, 1);
  EXPECT_EQ(toRect.d, 2);
  EXPECT_EQ(CoordRect(1, 1, 2, 2).BoundingRectUnderTransformation(
                Coord3x3Matrix::CreateAffineRotation(M_PI / 2)).Width(), 2);
}

TEST(CoordTest, RegionKeepsExactArea) {
  CoordRegion region(CoordRect(0, 0, 10, 10));
  region += CoordRect(5, 5, 10, 10);
  EXPECT_EQ(region.GetRects().size(), 3u);
  EXPECT_EQ(region.GetBounds(), CoordRect(0, 0, 15, 15));
  for (double y = 0.5; y < 16; y += 1) {
    for (double x = 0.5; x < 16; x += 1) {
      bool want = Inside({0, 0, 10, 10}, x, y) || Inside({5, 5, 10, 10}, x, y);
      EXPECT_EQ(Covered(region.GetRects(), x, y), want) << x << "," << y;
    }
  }
  region -= CoordRect(0, 0, 15, 7);
  EXPECT_EQ(region.GetBounds(), CoordRect(0, 7, 15, 8));
  CoordRegion other(CoordRect(-100, -100, 300, 300));
  region -= other;
  EXPECT_TRUE(region.GetRects().empty());

  CoordRegion diff = CoordRect(0, 0, 10, 10) - CoordRect(2, 2, 4, 4);
  EXPECT_FALSE(Covered(diff.GetRects(), 3, 3));
  EXPECT_TRUE(Covered(diff.GetRects(), 1, 1));
  diff.Offset(100, 0);
  EXPECT_TRUE(Covered(diff.GetRects(), 101, 1));
  EXPECT_EQ(diff.GetBounds().Left(), 100);

  CoordRegion snap(CoordRect(0.3, 0.3, 1.0, 1.0));
  snap.SetupForInversion(2);
  EXPECT_EQ(snap.GetRects()[0], CoordRect(0.5, 0.0, 0.5, 1.0));
}

TEST(CoordTest, QuickListOwnership) {
  CoordRect external[2] = {{0, 0, 1, 1}, {5, 5, 1, 1}};
  CoordRectQuickList view(external, 2);
  EXPECT_EQ(view.GetCombinedRect(), CoordRect(0, 0, 6, 6));
  EXPECT_EQ(view.BoundingBox(), CoordRect(0, 0, 6, 6));
  CoordRectQuickList copy(view);
  view.ResetWithSize(2);  // not owned: replaced, caller's array untouched
  EXPECT_EQ(external[1], CoordRect(5, 5, 1, 1));
  EXPECT_EQ(view[1], CoordRect());
  EXPECT_EQ(copy[1], CoordRect(5, 5, 1, 1));
  copy.ResetWithSize(0);
  EXPECT_EQ(copy.Count(), 0u);
  EXPECT_EQ(copy.GetCombinedRect(), CoordRect());
}

// Insets change field order between the two vocabularies; a swap of top and
// left (or of bottom and right) is the fault this catches.
TEST(CoordTest, PlatformConversionsKeepEveryField) {
  const CoordRect r(1.5, -2.25, 3.125, 4.0625);
  const Platform::CGRect cg = MakeCGRect(r);
  EXPECT_EQ(cg.origin.x, 1.5);
  EXPECT_EQ(cg.origin.y, -2.25);
  EXPECT_EQ(cg.size.width, 3.125);
  EXPECT_EQ(cg.size.height, 4.0625);
  EXPECT_EQ(MakeCoordRect(cg), r);
  EXPECT_EQ(MakeCoordRect(MakeNativeRect(r)), r);

  const CoordPoint p(0.1, 0.7);
  EXPECT_EQ(MakeCoordPoint(MakeCGPoint(p)), p);
  EXPECT_EQ(MakeCoordPoint(MakeNativePoint(0.1, 0.7)), p);
  const Platform::NativeSize s = MakeNativeSize(CoordSize(8, 9));
  EXPECT_EQ(s.width, 8);
  EXPECT_EQ(s.height, 9);
  EXPECT_EQ(MakeNativeSize(8, 9).height, 9);

  const CoordInsets in(1, 2, 3, 4);  // left, top, right, bottom
  const Platform::UIEdgeInsets ui = MakeUIEdgeInsets(in);
  EXPECT_EQ(ui.top, 2);
  EXPECT_EQ(ui.left, 1);
  EXPECT_EQ(ui.bottom, 4);
  EXPECT_EQ(ui.right, 3);
  EXPECT_EQ(MakeCoordInsets(ui), in);
  EXPECT_EQ(MakeCoordInsets(MakeNativeInsets(in)), in);
}

}  // namespace
}  // namespace Coord_test
}  // namespace Velmar
