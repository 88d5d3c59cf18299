// Layout geometry: the coordinate vocabulary of layouts, views, drawing,
// printing and the CSS renderer.
//
// Coordinates are doubles in layout points (one unit is one platform
// point); the y axis grows downward.  Points, sizes, insets, rectangles,
// vectors and matrices are plain values passed by value; CoordRectQuickList
// and CoordRegion own storage.
//
// Rounding is always to the nearest integer with halves away from zero.
// Thread-safety: values; no shared state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Graphics/Geometry.h"

namespace Velmar {

class CoordRect;
class CoordRegion;
class CoordRectQuickList;
class Coord3x3Matrix;

// A scalar in layout points.
class Coord {
 public:
  constexpr Coord(double v = 0) : value(v) {}  // NOLINT: converts freely
  constexpr operator double() const { return value; }

  // Rounded into a 32-bit integer (saturating); AsShort keeps its low 16 bits.
  int16_t AsShort() const;
  int32_t AsInt() const;
  int32_t AsLong() const;
  int64_t AsLongLong() const;
  // Rounded into an unsigned 64-bit value; negative (and NaN) give 0.
  uint64_t AsSize_T() const;

  // Replace by the rounded value and return it.
  double RoundToInt();
  // Values below 1 become 1, others are rounded.
  double RoundToNaturalNumber();
  // round(value / step) * step.
  static double RoundToValue(double value, double step);

  double value;
};

struct CoordSize {
  constexpr CoordSize() : width(0), height(0) {}
  constexpr CoordSize(double w, double h) : width(w), height(h) {}
  bool operator==(const CoordSize&) const = default;
  double width;
  double height;
};

struct CoordInsets {
  constexpr CoordInsets(double l = 0, double t = 0, double r = 0, double b = 0)
      : left(l), top(t), right(r), bottom(b) {}
  bool operator==(const CoordInsets&) const = default;
  double left;
  double top;
  double right;
  double bottom;
};

class CoordPoint {
 public:
  constexpr CoordPoint() : x(0), y(0) {}
  constexpr CoordPoint(double px, double py) : x(px), y(py) {}
  bool operator==(const CoordPoint&) const = default;
  CoordPoint operator+(const CoordPoint& o) const { return {x + o.x, y + o.y}; }
  CoordPoint operator-(const CoordPoint& o) const { return {x - o.x, y - o.y}; }
  CoordPoint operator/(Coord c) const { return {x / c, y / c}; }

  static void OffsetPoints(CoordPoint* points, size_t count, CoordPoint offset);
  static void OffsetPoints(std::vector<CoordPoint>& points, CoordPoint offset);
  static void ScalePoints(std::vector<CoordPoint>& points, Coord factor);
  // The smallest rectangle holding all points; the zero rectangle for none.
  static CoordRect GetBounds(const std::vector<CoordPoint>& points);
  static CoordPoint RoundToIntegers(CoordPoint p);
  static CoordPoint RoundToValue(CoordPoint p, double step);
  static double DistanceBetweenTwoPoints(CoordPoint a, CoordPoint b);
  // (a.y - b.y) / (a.x - b.x): infinite or NaN for equal x.
  static double CalculateSlope(CoordPoint a, CoordPoint b);

  double Dot(CoordPoint o) const { return x * o.x + y * o.y; }
  double Magnitude() const;
  CoordSize AsSize() const { return {x, y}; }

  // Maps the point from rectangle `from` to rectangle `to` (an axis whose
  // from-extent is not positive maps to the to-rectangle's edge).
  void Map(const CoordRect& from, const CoordRect& to);
  // Turns the point by `degrees` about `centre`; a positive angle turns
  // counter-clockwise on screen.  Computed in single precision.
  void Rotate(float degrees, CoordPoint centre);
  // Whether the point lies within tolerance/2 of the line through a and b,
  // measured in one quadrant (the segment's ends do not bound it).
  bool NearLine(CoordPoint a, CoordPoint b, int16_t tolerance) const;

  double x;
  double y;
};

struct Coord3DVector {
  constexpr Coord3DVector(double px = 0, double py = 0, double pz = 0) : x(px), y(py), z(pz) {}
  bool operator==(const Coord3DVector&) const = default;
  double dot(const Coord3DVector& o) const { return x * o.x + y * o.y + z * o.z; }
  // Sums x and y; the z of the result is 0.
  Coord3DVector operator+(const Coord3DVector& o) const { return {x + o.x, y + o.y, 0}; }
  double x;
  double y;
  double z;
};

// The affine matrix (a b tx; c d ty; 0 0 1): maps (x, y) to
// (a x + b y + tx, c x + d y + ty).  The default is the identity.
class Coord3x3Matrix {
 public:
  constexpr Coord3x3Matrix() : a(1), b(0), tx(0), c(0), d(1), ty(0) {}
  constexpr Coord3x3Matrix(double pa, double pb, double ptx, double pc, double pd, double pty)
      : a(pa), b(pb), tx(ptx), c(pc), d(pd), ty(pty) {}

  static Coord3x3Matrix CreateAffineTranslation(CoordPoint p);
  static Coord3x3Matrix CreateAffineScale(Coord s);
  static Coord3x3Matrix CreateAffineScale(CoordPoint s);
  static Coord3x3Matrix CreateAffineRotation(double radians);
  static Coord3x3Matrix CreateAffineScaleAboutPoint(Coord s, CoordPoint p);
  static Coord3x3Matrix CreateAffineScaleAboutPoint(CoordPoint s, CoordPoint p);
  static Coord3x3Matrix CreateAffineRotationAboutPoint(double radians, CoordPoint p);

  // this x m: m is applied first.
  Coord3x3Matrix operator*(const Coord3x3Matrix& m) const;
  // (a x + b y + tx z, c x + d y + ty z, 1).
  Coord3DVector operator*(const Coord3DVector& v) const;
  // Exact comparison of the six numbers.
  bool operator==(const Coord3x3Matrix&) const = default;

  // The point mapped by the matrix.
  CoordPoint Apply(CoordPoint p) const { return {a * p.x + b * p.y + tx, c * p.x + d * p.y + ty}; }

  bool IsRegular2DAffineTransformation() const;
  // No check of the determinant: call only for a regular matrix.
  Coord3x3Matrix InverseAssumingRegular2DAffineTransformation() const;
  Coord3x3Matrix Inverse() const { return InverseAssumingRegular2DAffineTransformation(); }

  CoordPoint affineTranslation() const { return {tx, ty}; }
  void setAffineTranslation(CoordPoint p) {
    tx = p.x;
    ty = p.y;
  }
  // atan2(c, a); 0 when that is not a number.
  double GetRotationInRadians() const;
  // (sqrt(a^2 + c^2), sqrt(b^2 + d^2)).
  CoordPoint GetScale() const;

  double a, b, tx;
  double c, d, ty;
};

// A rectangle: origin (left, top) and size; right = left + width and
// bottom = top + height.
class CoordRect {
 public:
  constexpr CoordRect() = default;
  constexpr CoordRect(double x, double y, double w, double h) : origin(x, y), size(w, h) {}
  constexpr CoordRect(CoordPoint o, CoordSize s) : origin(o), size(s) {}
  bool operator==(const CoordRect&) const = default;

  double Left() const { return origin.x; }
  double Top() const { return origin.y; }
  double Width() const { return size.width; }
  double Height() const { return size.height; }
  double Right() const { return origin.x + size.width; }
  double Bottom() const { return origin.y + size.height; }

  // The smallest rectangle holding the points; the zero rectangle for a
  // count <= 0.
  static CoordRect BoundingBox(const CoordPoint* points, int count);
  // The smallest rectangle holding the four corners of each.
  static CoordRect BoundingBox(const CoordRect& r1, const CoordRect& r2);

  double MidX() const { return origin.x + size.width / 2; }
  double MidY() const { return origin.y + size.height / 2; }
  void Inset(Coord left, Coord top, Coord right, Coord bottom);
  CoordInsets GetInsetsToRect(const CoordRect& inner) const;
  void SetBottomRight(CoordPoint p);

  // A rectangle of width and height 0 becomes a copy of `other`; otherwise
  // grows to hold both (even when `other` is empty).
  void Union(const CoordRect& other);
  // The overlap of two rectangles that overlap (touching edges do not); true
  // when it has positive area or `keepEmpty`.  Without an overlap the
  // result's size is 0 and the answer false.
  bool CalcIntersection(const CoordRect& other, CoordRect& result, bool keepEmpty) const;
  CoordRect CalcIntersection(const CoordRect& other, bool keepEmpty) const;

  // Maps both corners with CoordPoint::Map.
  void Map(const CoordRect& from, const CoordRect& to);
  // The rectangle turned by 90, 180 or 270 degrees (counter-clockwise on
  // screen) about `centre`; any other angle leaves it unchanged.
  CoordRect GetRotatedBounds(float degrees, CoordPoint centre) const;
  CoordRect GetRotatedBounds(float degrees) const;
  // Whether the point lies in the oval inscribed in the rectangle, in whole
  // units.
  bool OvalContains(CoordPoint p) const;

  CoordRect operator*(Coord f) const;
  CoordRect operator/(Coord f) const;

  // This rectangle minus `other` as at most four non-overlapping pieces of
  // positive size.
  void Difference(const CoordRect& other, CoordRectQuickList& out) const;

  // The corners: top-left, bottom-left, bottom-right, top-right.
  void GetCoordinates(CoordPoint corners[4]) const;
  void GetCoordinatesUnderTransformation(CoordPoint corners[4], const Coord3x3Matrix& m) const;
  CoordRect BoundingRectUnderTransformation(const Coord3x3Matrix& m) const;
  // The scale-and-translate matrix that maps this rectangle onto `target`.
  Coord3x3Matrix GetTransformationToRect(const CoordRect& target) const;

  CoordPoint origin;
  CoordSize size;
};

// The rectangle between the corners (x, y) and (x + width, y + height).
CoordRect MakeCoordRect(double x, double y, double width, double height);

// Conversions to and from the platform's geometry structures, field by field
// and without rounding.
Platform::CGPoint MakeCGPoint(CoordPoint p);
Platform::CGRect MakeCGRect(const CoordRect& r);
CoordRect MakeCoordRect(const Platform::CGRect& r);
CoordPoint MakeCoordPoint(const Platform::CGPoint& p);
// Edge insets run top, left, bottom, right; CoordInsets left, top, right, bottom.
CoordInsets MakeCoordInsets(const Platform::UIEdgeInsets& i);
Platform::UIEdgeInsets MakeUIEdgeInsets(const CoordInsets& i);
Platform::NativePoint MakeNativePoint(CoordPoint p);
Platform::NativePoint MakeNativePoint(double x, double y);
Platform::NativeRect MakeNativeRect(const CoordRect& r);
Platform::NativeSize MakeNativeSize(CoordSize s);
Platform::NativeSize MakeNativeSize(double width, double height);
Platform::NativeInsets MakeNativeInsets(const CoordInsets& i);

// The first rectangle minus the second, as a region.
CoordRegion operator-(const CoordRect& a, const CoordRect& b);

// A short list of rectangles that reuses its array while the count stays.
class CoordRectQuickList {
 public:
  CoordRectQuickList() = default;
  // Views `count` rectangles of the caller's array, which must outlive the
  // list or its next reset.
  CoordRectQuickList(CoordRect* rects, size_t count) : mRects(rects), mCount(count) {}
  CoordRectQuickList(const CoordRectQuickList& other);
  CoordRectQuickList& operator=(const CoordRectQuickList& other);
  ~CoordRectQuickList();

  // Leaves `n` zeroed rectangles.
  void ResetWithSize(size_t n);
  size_t Count() const { return mCount; }
  CoordRect& operator[](size_t i) { return mRects[i]; }
  const CoordRect& operator[](size_t i) const { return mRects[i]; }

  // The first rectangle united with each further one; zero for none.
  CoordRect GetCombinedRect() const;
  // The smallest rectangle holding all; zero for none.
  CoordRect BoundingBox() const;

 private:
  CoordRect* mRects = nullptr;
  size_t mCount = 0;
  bool mOwned = false;
};

// An area made of rectangles, with their union rectangle as bounds.  The
// newest added rectangle never overlaps the stored ones.
class CoordRegion {
 public:
  CoordRegion() = default;
  explicit CoordRegion(const CoordRect& r) { *this += r; }

  CoordRegion& operator+=(const CoordRect& r);
  CoordRegion& operator-=(const CoordRect& r);
  CoordRegion& operator-=(const CoordRegion& other);
  // Removes the rectangle's area from the stored rectangles; the bounds are
  // left as they are.
  void Subtract(const CoordRect& r);
  void RecalcBounds();
  void SetEmpty();
  void Offset(double dx, double dy);
  // Snaps every rectangle to the device-pixel grid of `scale`.
  void SetupForInversion(float scale);

  const CoordRect& GetBounds() const { return mBounds; }
  const std::vector<CoordRect>& GetRects() const { return mRects; }

 private:
  CoordRect mBounds;
  std::vector<CoordRect> mRects;
};

}  // namespace Velmar
