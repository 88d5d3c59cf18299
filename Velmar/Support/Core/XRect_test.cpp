#include "Velmar/Support/Core/XRect.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Velmar {
namespace XRect_test {
namespace {

XRect R(int16_t t, int16_t l, int16_t b, int16_t r) { return XRect{t, l, b, r}; }

TEST(XRectTest, ContainmentAreaAndInset) {
  XRect r = R(0, 0, 10, 10);
  EXPECT_TRUE(r.PtInRect(XPoint{9, 9}));
  EXPECT_FALSE(r.PtInRect(XPoint{10, 10}));
  EXPECT_FALSE(r.PtInRect(XPoint{-1, 0}));
  EXPECT_EQ(r.GetArea(), 100);
  r.InsetRect(2, 3);
  EXPECT_EQ(r, R(3, 2, 7, 8));
  r.InsetRect(-2, -3);
  EXPECT_EQ(r, R(0, 0, 10, 10));
  EXPECT_TRUE(R(5, 5, 5, 5).IsValid());
  EXPECT_TRUE(R(5, 5, 5, 5).IsEmpty());
  EXPECT_FALSE(R(5, 5, 4, 6).IsValid());
  // 16-bit arithmetic: a 40000-wide rectangle has a wrapped width.
  EXPECT_EQ(R(0, -20000, 1, 20000).GetArea(), -25536);
}

TEST(XRectTest, Intersection) {
  XRect a = R(0, 0, 10, 10);
  XRect touching = R(10, 10, 20, 20);
  XRect c = a;
  c &= touching;
  EXPECT_EQ(c, R(10, 10, 10, 10));  // degenerate, kept
  XRect out = R(1, 1, 1, 1);
  EXPECT_FALSE(a.SectRect(touching, out));
  EXPECT_EQ(out, XRect());
  EXPECT_TRUE(a.SectRect(R(5, -5, 15, 5), out));
  EXPECT_EQ(out, R(5, 0, 10, 5));
  XRect far = a;
  far &= R(20, 20, 30, 30);
  EXPECT_EQ(far, XRect());
}

TEST(XRectTest, MovesAndScaling) {
  XRect r = R(0, 0, 10, 20);
  r += static_cast<int16_t>(5);
  EXPECT_EQ(r, R(5, 5, 15, 25));
  r -= XPoint{5, 5};
  EXPECT_EQ(r, R(0, 0, 10, 20));
  r += XPoint{1, 2};  // v, h
  EXPECT_EQ(r, R(1, 2, 11, 22));
  r.OffsetRect(-2, -1);
  EXPECT_EQ(r, R(0, 0, 10, 20));
  EXPECT_EQ(r.CenterOf(), CoordPoint(10, 5));
  r.CenterAt(XPoint{0, 0});
  EXPECT_EQ(r, R(-5, -10, 5, 10));
  r *= CoordPoint(1.5, 0.25);
  EXPECT_EQ(r, R(-1, -15, 1, 15));  // -1.25 -> -1, 1.25 -> 1
  r /= CoordPoint(0.5, 0.5);
  EXPECT_EQ(r, R(-2, -30, 2, 30));

  XPoint p{3, 5};
  p *= 0.5f;  // 1.5 and 2.5 round away from zero
  EXPECT_EQ(p, (XPoint{2, 3}));
  XPoint n{-3, -5};
  n /= 2.0f;
  EXPECT_EQ(n, (XPoint{-2, -3}));
}

TEST(XRectTest, AngleConversions) {
  const float pi = static_cast<float>(M_PI);
  EXPECT_EQ(DegreesToRadians(180.0f), pi);
  EXPECT_EQ(RadiansToDegrees(pi), 180.0f);
  EXPECT_EQ(RadiansToDegrees(DegreesToRadians(90.0f)), 90.0f);
}

}  // namespace
}  // namespace XRect_test
}  // namespace Velmar
