#include "Velmar/Support/Utilities/Coord.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Velmar {

namespace {

// Rounded half away from zero, saturated into 32 bits; NaN gives 0.
int32_t RoundSaturate32(double v) {
  if (std::isnan(v)) return 0;
  double r = std::round(v);
  if (r >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (r <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(r);
}

constexpr float kPiF = 3.14159265358979323846f;

}  // namespace

// ---------------------------------------------------------------------------
// Coord

int16_t Coord::AsShort() const { return static_cast<int16_t>(RoundSaturate32(value)); }
int32_t Coord::AsInt() const { return RoundSaturate32(value); }
int32_t Coord::AsLong() const { return RoundSaturate32(value); }

int64_t Coord::AsLongLong() const {
  if (std::isnan(value)) return 0;
  double r = std::round(value);
  if (r >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(r);
}

uint64_t Coord::AsSize_T() const {
  if (std::isnan(value) || value <= 0) return 0;
  double r = std::round(value);
  if (r >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(r);
}

double Coord::RoundToInt() {
  value = std::round(value);
  return value;
}

double Coord::RoundToNaturalNumber() {
  value = value < 1 ? 1 : std::round(value);
  return value;
}

double Coord::RoundToValue(double value, double step) { return std::round(value / step) * step; }

// ---------------------------------------------------------------------------
// CoordPoint

void CoordPoint::OffsetPoints(CoordPoint* points, size_t count, CoordPoint offset) {
  for (size_t i = 0; i < count; ++i) points[i] = points[i] + offset;
}

void CoordPoint::OffsetPoints(std::vector<CoordPoint>& points, CoordPoint offset) {
  OffsetPoints(points.data(), points.size(), offset);
}

void CoordPoint::ScalePoints(std::vector<CoordPoint>& points, Coord factor) {
  for (auto& p : points) {
    p.x *= factor;
    p.y *= factor;
  }
}

CoordRect CoordPoint::GetBounds(const std::vector<CoordPoint>& points) {
  return CoordRect::BoundingBox(points.data(), static_cast<int>(points.size()));
}

CoordPoint CoordPoint::RoundToIntegers(CoordPoint p) { return {std::round(p.x), std::round(p.y)}; }

CoordPoint CoordPoint::RoundToValue(CoordPoint p, double step) {
  return {Coord::RoundToValue(p.x, step), Coord::RoundToValue(p.y, step)};
}

double CoordPoint::DistanceBetweenTwoPoints(CoordPoint a, CoordPoint b) {
  return std::hypot(a.x - b.x, a.y - b.y);
}

double CoordPoint::CalculateSlope(CoordPoint a, CoordPoint b) { return (a.y - b.y) / (a.x - b.x); }

double CoordPoint::Magnitude() const { return std::sqrt(x * x + y * y); }

void CoordPoint::Map(const CoordRect& from, const CoordRect& to) {
  if (from.Width() > 0) {
    float ratio = static_cast<float>(to.Width() / from.Width());
    float diff = static_cast<float>(x - from.Left());
    x = to.Left() + ratio * diff;
  } else {
    x = to.Left();
  }
  if (from.Height() > 0) {
    float ratio = static_cast<float>(to.Height() / from.Height());
    float diff = static_cast<float>(y - from.Top());
    y = to.Top() + ratio * diff;
  } else {
    y = to.Top();
  }
}

void CoordPoint::Rotate(float degrees, CoordPoint centre) {
  const float dx = static_cast<float>(x - centre.x);
  const float dy = static_cast<float>(y - centre.y);
  float angle;
  if (dx == 0) {
    angle = dy > 0 ? -kPiF / 2 : kPiF / 2;
  } else {
    angle = std::atan(-dy / dx);
    if (dx < 0) angle += kPiF;
  }
  angle += degrees * 0.017453292f;
  const float r = std::sqrt(dx * dx + dy * dy);
  x = centre.x + r * std::cos(angle);
  y = centre.y - r * std::sin(angle);
}

bool CoordPoint::NearLine(CoordPoint a, CoordPoint b, int16_t tolerance) const {
  const double ex = std::fabs(b.x - a.x), ey = std::fabs(b.y - a.y);
  const double px = std::fabs(x - a.x), py = std::fabs(y - a.y);
  double deviation;
  if (ex > ey && ex != 0) {
    deviation = py - std::round(px * ey / ex);
  } else if (ey == 0) {
    deviation = 0;
  } else {
    deviation = px - std::round(py * ex / ey);
  }
  return std::fabs(deviation) <= tolerance / 2;
}

// ---------------------------------------------------------------------------
// Coord3x3Matrix

Coord3x3Matrix Coord3x3Matrix::CreateAffineTranslation(CoordPoint p) {
  return {1, 0, p.x, 0, 1, p.y};
}

Coord3x3Matrix Coord3x3Matrix::CreateAffineScale(Coord s) { return {s, 0, 0, 0, s, 0}; }

Coord3x3Matrix Coord3x3Matrix::CreateAffineScale(CoordPoint s) { return {s.x, 0, 0, 0, s.y, 0}; }

Coord3x3Matrix Coord3x3Matrix::CreateAffineRotation(double t) {
  return {std::cos(t), -std::sin(t), 0, std::sin(t), std::cos(t), 0};
}

Coord3x3Matrix Coord3x3Matrix::CreateAffineScaleAboutPoint(Coord s, CoordPoint p) {
  return CreateAffineTranslation(p) * CreateAffineScale(s) * CreateAffineTranslation({-p.x, -p.y});
}

Coord3x3Matrix Coord3x3Matrix::CreateAffineScaleAboutPoint(CoordPoint s, CoordPoint p) {
  return CreateAffineTranslation(p) * CreateAffineScale(s) * CreateAffineTranslation({-p.x, -p.y});
}

Coord3x3Matrix Coord3x3Matrix::CreateAffineRotationAboutPoint(double t, CoordPoint p) {
  return CreateAffineTranslation(p) * CreateAffineRotation(t) *
         CreateAffineTranslation({-p.x, -p.y});
}

Coord3x3Matrix Coord3x3Matrix::operator*(const Coord3x3Matrix& m) const {
  return {a * m.a + b * m.c, a * m.b + b * m.d, a * m.tx + b * m.ty + tx,
          c * m.a + d * m.c, c * m.b + d * m.d, c * m.tx + d * m.ty + ty};
}

Coord3DVector Coord3x3Matrix::operator*(const Coord3DVector& v) const {
  return {a * v.x + b * v.y + tx * v.z, c * v.x + d * v.y + ty * v.z, 1};
}

bool Coord3x3Matrix::IsRegular2DAffineTransformation() const {
  return std::fabs(a * d - c * b) > 0.000001;
}

Coord3x3Matrix Coord3x3Matrix::InverseAssumingRegular2DAffineTransformation() const {
  const double det = a * d - c * b;
  return {d / det, -b / det, (b * ty - d * tx) / det,
          -c / det, a / det, (c * tx - a * ty) / det};
}

double Coord3x3Matrix::GetRotationInRadians() const {
  double r = std::atan2(c, a);
  return std::isnan(r) ? 0 : r;
}

CoordPoint Coord3x3Matrix::GetScale() const {
  return {std::sqrt(a * a + c * c), std::sqrt(b * b + d * d)};
}

// ---------------------------------------------------------------------------
// CoordRect

CoordRect MakeCoordRect(double x, double y, double width, double height) {
  const double right = x + width, bottom = y + height;
  return {x, y, right - x, bottom - y};
}

Platform::CGPoint MakeCGPoint(CoordPoint p) { return {p.x, p.y}; }
Platform::CGRect MakeCGRect(const CoordRect& r) {
  return {{r.origin.x, r.origin.y}, {r.size.width, r.size.height}};
}
CoordRect MakeCoordRect(const Platform::CGRect& r) {
  return {r.origin.x, r.origin.y, r.size.width, r.size.height};
}
CoordPoint MakeCoordPoint(const Platform::CGPoint& p) { return {p.x, p.y}; }
CoordInsets MakeCoordInsets(const Platform::UIEdgeInsets& i) {
  return {i.left, i.top, i.right, i.bottom};
}
Platform::UIEdgeInsets MakeUIEdgeInsets(const CoordInsets& i) {
  return {i.top, i.left, i.bottom, i.right};
}
Platform::NativePoint MakeNativePoint(CoordPoint p) { return MakeCGPoint(p); }
Platform::NativePoint MakeNativePoint(double x, double y) { return {x, y}; }
Platform::NativeRect MakeNativeRect(const CoordRect& r) { return MakeCGRect(r); }
Platform::NativeSize MakeNativeSize(CoordSize s) { return {s.width, s.height}; }
Platform::NativeSize MakeNativeSize(double width, double height) { return {width, height}; }
Platform::NativeInsets MakeNativeInsets(const CoordInsets& i) { return MakeUIEdgeInsets(i); }

CoordRect CoordRect::BoundingBox(const CoordPoint* points, int count) {
  if (count <= 0 || points == nullptr) return {};
  double l = points[0].x, r = l, t = points[0].y, b = t;
  for (int i = 1; i < count; ++i) {
    l = std::min(l, points[i].x);
    r = std::max(r, points[i].x);
    t = std::min(t, points[i].y);
    b = std::max(b, points[i].y);
  }
  return {l, t, r - l, b - t};
}

CoordRect CoordRect::BoundingBox(const CoordRect& r1, const CoordRect& r2) {
  CoordPoint pts[8];
  r1.GetCoordinates(pts);
  r2.GetCoordinates(pts + 4);
  return BoundingBox(pts, 8);
}

void CoordRect::Inset(Coord left, Coord top, Coord right, Coord bottom) {
  origin.x += left;
  origin.y += top;
  size.width -= left + right;
  size.height -= top + bottom;
}

CoordInsets CoordRect::GetInsetsToRect(const CoordRect& inner) const {
  return {inner.Left() - Left(), inner.Top() - Top(), Right() - inner.Right(),
          Bottom() - inner.Bottom()};
}

void CoordRect::SetBottomRight(CoordPoint p) {
  size.width = p.x - origin.x;
  size.height = p.y - origin.y;
}

void CoordRect::Union(const CoordRect& other) {
  if (size.width == 0 && size.height == 0) {
    *this = other;
    return;
  }
  const double l = std::min(Left(), other.Left()), t = std::min(Top(), other.Top());
  const double r = std::max(Right(), other.Right()), b = std::max(Bottom(), other.Bottom());
  *this = {l, t, r - l, b - t};
}

bool CoordRect::CalcIntersection(const CoordRect& other, CoordRect& result, bool keepEmpty) const {
  if (Left() < other.Right() && other.Left() < Right() && Top() < other.Bottom() &&
      other.Top() < Bottom()) {
    const double l = std::max(Left(), other.Left()), t = std::max(Top(), other.Top());
    const double r = std::min(Right(), other.Right()), b = std::min(Bottom(), other.Bottom());
    result = {l, t, r - l, b - t};
    return (result.size.width > 0 && result.size.height > 0) || keepEmpty;
  }
  result.size = {0, 0};
  return false;
}

CoordRect CoordRect::CalcIntersection(const CoordRect& other, bool keepEmpty) const {
  CoordRect r;
  CalcIntersection(other, r, keepEmpty);
  return r;
}

void CoordRect::Map(const CoordRect& from, const CoordRect& to) {
  CoordPoint tl = origin, br(Right(), Bottom());
  tl.Map(from, to);
  br.Map(from, to);
  *this = {std::min(tl.x, br.x), std::min(tl.y, br.y), std::fabs(br.x - tl.x),
           std::fabs(br.y - tl.y)};
}

CoordRect CoordRect::GetRotatedBounds(float degrees, CoordPoint centre) const {
  if (std::fabs(degrees) >= 360) degrees = std::fmod(degrees, 360.0f);
  if (degrees < 0) degrees += 360;
  const CoordPoint g = centre - CoordPoint(MidX(), MidY());
  if (degrees == 180) {
    return {origin.x + 2 * g.x, origin.y + 2 * g.y, size.width, size.height};
  }
  if (degrees != 90 && degrees != 270) return *this;
  const double w = static_cast<float>(size.height);
  const double h = static_cast<float>(size.width);
  const CoordPoint turned = degrees == 90 ? CoordPoint(-g.y, g.x) : CoordPoint(g.y, -g.x);
  const CoordPoint newCentre = centre + turned;
  return {newCentre.x - w / 2, newCentre.y - h / 2, w, h};
}

CoordRect CoordRect::GetRotatedBounds(float degrees) const {
  return GetRotatedBounds(degrees, {MidX(), MidY()});
}

bool CoordRect::OvalContains(CoordPoint p) const {
  const int32_t W = Coord(size.width).AsInt(), H = Coord(size.height).AsInt();
  const int32_t A = static_cast<int16_t>(W / 2), B = static_cast<int16_t>(H / 2);
  const int64_t cx = static_cast<int64_t>(Coord(origin.x).AsInt()) +
                     static_cast<int64_t>(std::floor(W / 2.0));
  const int64_t cy = static_cast<int64_t>(Coord(origin.y).AsInt()) +
                     static_cast<int64_t>(std::floor(H / 2.0));
  const int64_t dx = std::llabs(Coord(p.x).AsInt() - cx);
  const int64_t dy = std::llabs(Coord(p.y).AsInt() - cy);
  if (A > B) {
    if (dx > A) return false;
    double limit = static_cast<double>(B) / A * std::sqrt(static_cast<double>((A + dx) * (A - dx)));
    return dy <= static_cast<int64_t>(limit);
  }
  if (dy > B) return false;
  double root = std::sqrt(static_cast<double>((B + dy) * (B - dy)));
  double limit = A == B ? root : static_cast<double>(A) / B * root;
  return dx <= static_cast<int64_t>(limit);
}

CoordRect CoordRect::operator*(Coord f) const {
  return {origin.x * f, origin.y * f, size.width * f, size.height * f};
}

CoordRect CoordRect::operator/(Coord f) const {
  return {origin.x / f, origin.y / f, size.width / f, size.height / f};
}

void CoordRect::Difference(const CoordRect& o, CoordRectQuickList& out) const {
  const double L = Left(), T = Top(), R = Right(), B = Bottom();
  const double oL = o.Left(), oT = o.Top(), oR = o.Right(), oB = o.Bottom();
  if (!(L < oR && oL < R && T < oB && oT < B)) {
    out.ResetWithSize(1);
    out[0] = *this;
    return;
  }
  if (oL <= L && oT <= T && oR >= R && oB >= B) {
    out.ResetWithSize(0);
    return;
  }
  CoordRect pieces[4];
  int n = 0;
  auto add = [&](double x, double y, double w, double h) {
    if (w > 0 && h > 0) pieces[n++] = CoordRect(x, y, w, h);
  };
  const double coverTop = std::max(T, oT), coverBottom = std::min(B, oB);
  if (oL > L && oR <= R) {
    add(L, T, oL - L, B - T);
    add(oL, T, oR - oL, oT - T);
    add(oL, oB, oR - oL, B - oB);
    add(oR, T, R - oR, B - T);
  } else if (oL > L) {
    add(L, T, R - L, oT - T);
    add(L, coverTop, oL - L, coverBottom - coverTop);
    add(L, oB, R - L, B - oB);
  } else {
    add(L, T, R - L, oT - T);
    add(oR, coverTop, R - oR, coverBottom - coverTop);
    add(L, oB, R - L, B - oB);
  }
  out.ResetWithSize(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) out[static_cast<size_t>(i)] = pieces[i];
}

void CoordRect::GetCoordinates(CoordPoint corners[4]) const {
  corners[0] = {Left(), Top()};
  corners[1] = {Left(), Bottom()};
  corners[2] = {Right(), Bottom()};
  corners[3] = {Right(), Top()};
}

void CoordRect::GetCoordinatesUnderTransformation(CoordPoint corners[4],
                                                  const Coord3x3Matrix& m) const {
  GetCoordinates(corners);
  for (int i = 0; i < 4; ++i) corners[i] = m.Apply(corners[i]);
}

CoordRect CoordRect::BoundingRectUnderTransformation(const Coord3x3Matrix& m) const {
  CoordPoint corners[4];
  GetCoordinatesUnderTransformation(corners, m);
  return BoundingBox(corners, 4);
}

Coord3x3Matrix CoordRect::GetTransformationToRect(const CoordRect& target) const {
  const double a = size.width == 0 ? 1 : target.Width() / size.width;
  const double d = size.height == 0 ? 1 : target.Height() / size.height;
  return {a, 0, target.Left() - a * Left(), 0, d, target.Top() - d * Top()};
}

CoordRegion operator-(const CoordRect& a, const CoordRect& b) {
  CoordRegion r(a);
  r -= b;
  return r;
}

// ---------------------------------------------------------------------------
// CoordRectQuickList

CoordRectQuickList::CoordRectQuickList(const CoordRectQuickList& other) { *this = other; }

CoordRectQuickList& CoordRectQuickList::operator=(const CoordRectQuickList& other) {
  if (this == &other) return *this;
  ResetWithSize(other.mCount);
  std::copy(other.mRects, other.mRects + other.mCount, mRects);
  return *this;
}

CoordRectQuickList::~CoordRectQuickList() {
  if (mOwned) delete[] mRects;
}

void CoordRectQuickList::ResetWithSize(size_t n) {
  if (n == mCount) {
    if (mOwned) {
      std::fill(mRects, mRects + n, CoordRect());
    } else {
      mRects = n ? new CoordRect[n]() : nullptr;
      mOwned = n != 0;
    }
    return;
  }
  if (mOwned) delete[] mRects;
  mRects = nullptr;
  mCount = 0;
  mOwned = false;
  if (n) {
    mRects = new CoordRect[n]();
    mCount = n;
    mOwned = true;
  }
}

CoordRect CoordRectQuickList::GetCombinedRect() const {
  if (mCount == 0) return {};
  CoordRect r = mRects[0];
  for (size_t i = 1; i < mCount; ++i) r.Union(mRects[i]);
  return r;
}

CoordRect CoordRectQuickList::BoundingBox() const {
  if (mCount == 0) return {};
  CoordRect r = mRects[0];
  for (size_t i = 1; i < mCount; ++i) r = CoordRect::BoundingBox(r, mRects[i]);
  return r;
}

// ---------------------------------------------------------------------------
// CoordRegion

CoordRegion& CoordRegion::operator+=(const CoordRect& r) {
  if (r.Width() <= 0 || r.Height() <= 0) return *this;
  Subtract(r);
  mRects.push_back(r);
  mBounds.Union(r);
  return *this;
}

void CoordRegion::Subtract(const CoordRect& rect) {
  if (rect.Width() <= 0 || rect.Height() <= 0) return;
  for (size_t i = mRects.size(); i-- > 0;) {
    const CoordRect r = mRects[i];
    if (!(r.Left() < rect.Right() && rect.Left() < r.Right() && r.Top() < rect.Bottom() &&
          rect.Top() < r.Bottom())) {
      continue;
    }
    mRects.erase(mRects.begin() + static_cast<std::ptrdiff_t>(i));
    if (r.Left() < rect.Left())
      mRects.emplace_back(r.Left(), r.Top(), rect.Left() - r.Left(), r.Height());
    if (r.Top() < rect.Top())
      mRects.emplace_back(r.Left(), r.Top(), r.Width(), rect.Top() - r.Top());
    if (r.Right() > rect.Right())
      mRects.emplace_back(rect.Right(), r.Top(), r.Right() - rect.Right(), r.Height());
    if (r.Bottom() > rect.Bottom())
      mRects.emplace_back(r.Left(), rect.Bottom(), r.Width(), r.Bottom() - rect.Bottom());
  }
}

CoordRegion& CoordRegion::operator-=(const CoordRect& r) {
  if (r.Width() <= 0 || r.Height() <= 0) return *this;
  Subtract(r);
  RecalcBounds();
  return *this;
}

CoordRegion& CoordRegion::operator-=(const CoordRegion& other) {
  if (other.mBounds.Width() <= 0 || other.mBounds.Height() <= 0) return *this;
  if (&other == this) {
    SetEmpty();
    return *this;
  }
  for (const auto& r : other.mRects) Subtract(r);
  RecalcBounds();
  return *this;
}

void CoordRegion::RecalcBounds() {
  mBounds.size = {0, 0};
  for (size_t i = mRects.size(); i-- > 0;) mBounds.Union(mRects[i]);
}

void CoordRegion::SetEmpty() {
  mBounds.size = {0, 0};
  mRects.clear();
}

void CoordRegion::Offset(double dx, double dy) {
  for (auto& r : mRects) {
    r.origin.x += dx;
    r.origin.y += dy;
  }
  mBounds.origin.x += dx;
  mBounds.origin.y += dy;
}

void CoordRegion::SetupForInversion(float scale) {
  const double s = scale;
  for (auto& r : mRects) {
    const double l = std::ceil(r.Left() * s) / s;
    const double t = std::floor(r.Top() * s) / s;
    const double right = std::floor(r.Left() * s + r.Width() * s) / s;
    const double bottom = std::floor(r.Top() * s + r.Height() * s) / s;
    r = {l, t, right - l, bottom - t};
  }
}

}  // namespace Velmar
