// Compact integer geometry: XPoint and XRect, a point and a rectangle with
// 16-bit coordinates, for the small integer boxes of layouts, images and
// views.  The floating-point geometry is Coord.h.
//
// All edge arithmetic is 16-bit: sums that leave the range wrap around, so
// callers keep coordinates within it.  A rectangle covers the half-open
// ranges left <= x < right and top <= y < bottom.
#pragma once

#include <cstdint>

#include "Velmar/Support/Utilities/Coord.h"

namespace Velmar {

struct XPoint {
  int16_t v = 0;  // vertical
  int16_t h = 0;  // horizontal

  bool operator==(const XPoint&) const = default;
  // Each coordinate multiplied (divided) in single precision, rounded half
  // away from zero, stored as 16 bits.
  XPoint& operator*=(float f);
  XPoint& operator/=(float f);
};

struct XRect {
  int16_t top = 0;
  int16_t left = 0;
  int16_t bottom = 0;
  int16_t right = 0;

  bool operator==(const XRect&) const = default;
  // Moves the rectangle d down and d right.
  XRect& operator+=(int16_t d);
  XRect& operator+=(XPoint p);
  XRect& operator-=(XPoint p);
  void OffsetRect(int16_t dh, int16_t dv);
  // Negative values grow the rectangle.
  void InsetRect(int16_t dh, int16_t dv);
  // Intersection; a result with right < left or bottom < top becomes the
  // zero rectangle (equal edges stay).
  XRect& operator&=(const XRect& other);
  // True, with `out` the intersection, when the two overlap with positive
  // area; otherwise `out` is the zero rectangle.
  bool SectRect(const XRect& other, XRect& out) const;

  bool IsValid() const { return right >= left && bottom >= top; }
  bool IsEmpty() const { return left >= right || top >= bottom; }
  bool PtInRect(XPoint p) const { return left <= p.h && p.h < right && top <= p.v && p.v < bottom; }
  int32_t GetArea() const;

  // Horizontal edges scaled by scale.x, vertical ones by scale.y, each
  // converted back with Coord::AsShort.
  XRect& operator*=(CoordPoint scale);
  XRect& operator/=(CoordPoint scale);
  CoordPoint CenterOf() const;
  // Moves the rectangle so that its centre (converted with Coord::AsShort)
  // lands on `p`.
  void CenterAt(XPoint p);
};

float DegreesToRadians(float degrees);
float RadiansToDegrees(float radians);

}  // namespace Velmar
