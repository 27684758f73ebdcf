// Points, sizes and rectangles in global screen points (origin at the top-left
// corner of the primary screen, y growing downwards).
#pragma once

#include <algorithm>
#include <cmath>

namespace velmiro::platform {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;

  // The same rectangle with its origin at the smallest corner and sizes that
  // are never negative.
  Rect standardized() const {
    Rect r = *this;
    if (r.width < 0) {
      r.x += r.width;
      r.width = -r.width;
    }
    if (r.height < 0) {
      r.y += r.height;
      r.height = -r.height;
    }
    return r;
  }
  double minX() const { return standardized().x; }
  double minY() const { return standardized().y; }
  double standardWidth() const { return std::abs(width); }
  double standardHeight() const { return std::abs(height); }
};

}  // namespace velmiro::platform
