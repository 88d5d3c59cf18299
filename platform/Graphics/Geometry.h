// The platform's geometry structures: the point, size, rectangle and
// edge-insets values that drawing and view calls take.  Plain doubles laid
// out as the platform lays them out (a rectangle is an origin and a size;
// edge insets run top, left, bottom, right).  The engine's own vocabulary is
// Velmar::Coord*; Coord.h converts field by field.
#pragma once

namespace Platform {

struct CGPoint {
  double x = 0;
  double y = 0;
};

struct CGSize {
  double width = 0;
  double height = 0;
};

struct CGRect {
  CGPoint origin;
  CGSize size;
};

struct UIEdgeInsets {
  double top = 0;
  double left = 0;
  double bottom = 0;
  double right = 0;
};

// The affine matrix (a b; c d) with translation (tx, ty) that maps (x, y)
// to (a·x + c·y + tx, b·x + d·y + ty).
struct CGAffineTransform {
  double a = 1;
  double b = 0;
  double c = 0;
  double d = 1;
  double tx = 0;
  double ty = 0;
};

// The structures the native drawing and view calls take.
using NativePoint = CGPoint;
using NativeSize = CGSize;
using NativeRect = CGRect;
using NativeInsets = UIEdgeInsets;

}  // namespace Platform
