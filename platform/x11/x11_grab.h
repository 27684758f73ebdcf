// Pixels read from the X server, and painting one picture over another.
// Private to this folder.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/capture/capture.h"

namespace velmiro::platform::capture {

struct IntRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool empty() const { return width <= 0 || height <= 0; }
  IntRect intersect(const IntRect& o) const {
    int x0 = std::max(x, o.x);
    int y0 = std::max(y, o.y);
    int x1 = std::min(x + width, o.x + o.width);
    int y1 = std::min(y + height, o.y + o.height);
    return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
  }
  IntRect moved(int dx, int dy) const { return {x + dx, y + dy, width, height}; }
};

inline IntRect toInt(const Rect& r) {
  Rect s = r.standardized();
  return {static_cast<int>(std::lround(s.x)), static_cast<int>(std::lround(s.y)),
          static_cast<int>(std::lround(s.width)), static_cast<int>(std::lround(s.height))};
}

// Pixels read from the server: a shared-memory segment the server wrote into
// (read and painted in place, never copied), or a copy of a protocol reply.
class Grab {
 public:
  Grab() = default;
  Grab(const Grab&) = delete;
  Grab& operator=(const Grab&) = delete;
  ~Grab();

  std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  std::size_t stride = 0;

  PixelView view() const { return {data, width, height, stride}; }

  // Black pixels of the given size, owned by the grab.
  static std::unique_ptr<Grab> black(int width, int height);
  // Reads `area` of a drawable of depth 24 or 32. Throws CaptureError when it
  // cannot be read.
  static std::unique_ptr<Grab> read(Display* display, Drawable drawable, Visual* visual, int depth,
                                    const IntRect& area);

 private:
  static std::unique_ptr<Grab> readShared(Display* display, Drawable drawable, Visual* visual, int depth,
                                          const IntRect& area);

  Display* display_ = nullptr;
  XImage* image_ = nullptr;  // a shared-memory image, released by the destructor
  XShmSegmentInfo segment_{};
  bool attached_ = false;
  std::vector<std::uint8_t> copy_;
};

// Paints `part` at (x, y) of `target`; with `blend`, its premultiplied alpha
// (byte 3) is blended over what is there.
void paint(Grab& target, const PixelView& part, int x, int y, bool blend);

}  // namespace velmiro::platform::capture
