#include "Velmar/Support/Core/XRect.h"

#include <algorithm>
#include <cmath>

namespace Velmar {

namespace {

inline int16_t W16(int32_t v) { return static_cast<int16_t>(v); }  // wraps

inline int16_t RoundFloatTo16(float v) { return Coord(static_cast<double>(std::round(v))).AsShort(); }

}  // namespace

XPoint& XPoint::operator*=(float f) {
  v = RoundFloatTo16(static_cast<float>(v) * f);
  h = RoundFloatTo16(static_cast<float>(h) * f);
  return *this;
}

XPoint& XPoint::operator/=(float f) {
  v = RoundFloatTo16(static_cast<float>(v) / f);
  h = RoundFloatTo16(static_cast<float>(h) / f);
  return *this;
}

XRect& XRect::operator+=(int16_t d) {
  top = W16(top + d);
  left = W16(left + d);
  bottom = W16(bottom + d);
  right = W16(right + d);
  return *this;
}

XRect& XRect::operator+=(XPoint p) {
  OffsetRect(p.h, p.v);
  return *this;
}

XRect& XRect::operator-=(XPoint p) {
  OffsetRect(W16(-p.h), W16(-p.v));
  return *this;
}

void XRect::OffsetRect(int16_t dh, int16_t dv) {
  left = W16(left + dh);
  right = W16(right + dh);
  top = W16(top + dv);
  bottom = W16(bottom + dv);
}

void XRect::InsetRect(int16_t dh, int16_t dv) {
  left = W16(left + dh);
  right = W16(right - dh);
  top = W16(top + dv);
  bottom = W16(bottom - dv);
}

XRect& XRect::operator&=(const XRect& o) {
  top = std::max(top, o.top);
  left = std::max(left, o.left);
  bottom = std::min(bottom, o.bottom);
  right = std::min(right, o.right);
  if (right < left || bottom < top) *this = XRect();
  return *this;
}

bool XRect::SectRect(const XRect& o, XRect& out) const {
  if (left < o.right && top < o.bottom && o.left < right && o.top < bottom) {
    out = *this;
    out &= o;
    return true;
  }
  out = XRect();
  return false;
}

int32_t XRect::GetArea() const {
  return static_cast<int32_t>(W16(right - left)) * static_cast<int32_t>(W16(bottom - top));
}

XRect& XRect::operator*=(CoordPoint s) {
  left = Coord(left * s.x).AsShort();
  right = Coord(right * s.x).AsShort();
  top = Coord(top * s.y).AsShort();
  bottom = Coord(bottom * s.y).AsShort();
  return *this;
}

XRect& XRect::operator/=(CoordPoint s) {
  left = Coord(left / s.x).AsShort();
  right = Coord(right / s.x).AsShort();
  top = Coord(top / s.y).AsShort();
  bottom = Coord(bottom / s.y).AsShort();
  return *this;
}

CoordPoint XRect::CenterOf() const {
  return {left + Coord(right - left) / 2.0, top + Coord(bottom - top) / 2.0};
}

void XRect::CenterAt(XPoint p) {
  const CoordPoint c = CenterOf();
  OffsetRect(W16(p.h - Coord(c.x).AsShort()), W16(p.v - Coord(c.y).AsShort()));
}

float DegreesToRadians(float degrees) {
  constexpr float kDegree = static_cast<float>(3.14159265358979323846 / 180.0);
  return degrees * kDegree;
}

// The float nearest to 180/pi.  (57.29577f, one unit in the last place
// below it, turns the float nearest to pi into 179.99997 instead of 180.)
float RadiansToDegrees(float radians) {
  constexpr float kRadian = static_cast<float>(180.0 / 3.14159265358979323846);
  return radians * kRadian;
}

}  // namespace Velmar
