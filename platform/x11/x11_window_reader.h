// A stream's stop and frame budget, and a window's own pixels through
// XComposite and XDamage. Private to this folder.
#pragma once

#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "platform/capture/capture.h"
#include "platform/capture/one_frame_stream.h"
#include "platform/x11/x11_grab.h"

namespace velmiro::platform::capture {

// A wait that ends with the frame budget or a stop.
class Deadline {
 public:
  Deadline(std::chrono::steady_clock::time_point at, StreamState& state) : at_(at), state_(state) {}
  // Waits for the connection to become readable; false when time or the
  // stream is up.
  bool waitReadable(Display* display);
  bool over() const;
  // A deadline no later than this one and `within` from now, for a part of
  // the work; a stop ends it too.
  Deadline sooner(std::chrono::steady_clock::duration within) const;

 private:
  std::chrono::steady_clock::time_point at_;
  StreamState& state_;
};

class WindowReader {
 public:
  WindowReader(Display* display, Deadline& deadline);

  // The pixels of `area` (window coordinates, inside the border) of a viewable
  // window, covered parts included. Throws CaptureError when the window has no
  // pixmap (it is not viewable) or time runs out.
  std::unique_ptr<Grab> read(Window window, const XWindowAttributes& attributes, const IntRect& area);

  // Reads parts of several viewable windows as they are now, waiting on no app
  // for longer than `soon` allows: a window that keeps its pixmap already (a
  // compositor redirects it) gives it at once; the others are redirected all
  // together, and their pixmaps are read once the damage since covers every
  // part or `soon` is over, whichever comes first. A part its app has not
  // painted again by then holds what the screen showed there. None for a
  // window that is gone.
  struct Part {
    Window window = 0;
    XWindowAttributes attributes{};
    IntRect area;  // window coordinates, inside the border
  };
  std::vector<std::unique_ptr<Grab>> readAsTheyAre(const std::vector<Part>& parts, Deadline& soon);

 private:
  std::unique_ptr<Grab> readPixmap(Window window, const XWindowAttributes& attributes, const IntRect& area);
  void release(Window window, Damage damage);

  Display* display_;
  Deadline& deadline_;
  bool composite_ = false;
  bool damage_ = false;
  int compositeEvent_ = 0;
  int damageEvent_ = 0;
};

}  // namespace velmiro::platform::capture
