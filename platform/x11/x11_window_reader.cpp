// A window frame is the window's own pixmap through XComposite, complete once
// the damage reported since the redirection covers it (after a redirection the
// server sends the app exposures for the covered parts, and the app repaints
// them into the pixmap).
#include "platform/x11/x11_window_reader.h"

#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <map>

#include "platform/x11/x11.h"
#include "platform/x11/x11_resources.h"

namespace velmiro::platform::capture {

using std::chrono::steady_clock;

bool Deadline::waitReadable(Display* display) {
  while (true) {
    if (state_.stopRequested) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(at_ - steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {state_.wake[0], POLLIN, 0}};
    int n = poll(fds, 2, static_cast<int>(std::min<long long>(left.count() + 1, INT_MAX)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (fds[1].revents) return false;
    if (fds[0].revents) return true;
  }
}

bool Deadline::over() const { return state_.stopRequested || steady_clock::now() >= at_; }

Deadline Deadline::sooner(steady_clock::duration within) const {
  return Deadline(std::min(at_, steady_clock::now() + within), state_);
}

WindowReader::WindowReader(Display* display, Deadline& deadline) : display_(display), deadline_(deadline) {
  int error = 0;
  int major = 0;
  int minor = 0;
  composite_ = XCompositeQueryExtension(display, &compositeEvent_, &error) &&
               XCompositeQueryVersion(display, &major, &minor) && (major > 0 || minor >= 2);
  damage_ = XDamageQueryExtension(display, &damageEvent_, &error);
}

std::unique_ptr<Grab> WindowReader::read(Window window, const XWindowAttributes& attributes, const IntRect& area) {
  if (!composite_) throw CaptureError("the X server has no Composite extension");
  if (attributes.map_state != IsViewable) throw CaptureError("the window is not viewable");
  // A window the server or a compositor redirects already (a 32-bit window
  // inside a 24-bit parent) has kept its pixmap complete all along.
  if (auto grab = readPixmap(window, attributes, area)) return grab;
  if (!damage_) throw CaptureError("the X server has no Damage extension");

  x11::ErrorTrap trap(display_);
  Damage damage = XDamageCreate(display_, window, XDamageReportRawRectangles);
  XCompositeRedirectWindow(display_, window, CompositeRedirectAutomatic);
  if (trap.failed()) {
    release(window, damage);
    throw CaptureError("the window could not be redirected");
  }
  // Waiting for quiet would never end for an animated window: wait until the
  // damage since the redirection covers the area, however often it repaints.
  bool complete = false;
  {
    x11::XRegionPtr got(XCreateRegion());
    while (!complete) {
      while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != damageEvent_ + XDamageNotify) continue;
        auto* notify = reinterpret_cast<XDamageNotifyEvent*>(&event);
        if (notify->damage != damage) continue;
        XUnionRectWithRegion(&notify->area, got.get(), got.get());
      }
      complete = XRectInRegion(got.get(), area.x, area.y, static_cast<unsigned>(area.width),
                               static_cast<unsigned>(area.height)) == RectangleIn;
      if (!complete && !deadline_.waitReadable(display_)) break;
    }
  }
  std::unique_ptr<Grab> grab;
  if (complete) grab = readPixmap(window, attributes, area);
  release(window, damage);
  if (!grab) throw CaptureError(deadline_.over() ? "no complete frame in time" : "the window has no pixels");
  return grab;
}

std::vector<std::unique_ptr<Grab>> WindowReader::readAsTheyAre(const std::vector<Part>& parts, Deadline& soon) {
  std::vector<std::unique_ptr<Grab>> grabs(parts.size());
  if (!composite_) return grabs;
  // One redirection per window, however many of its parts are asked for.
  struct Redirected {
    Damage damage = 0;
    x11::XRegionPtr got{XCreateRegion()};
  };
  std::map<Window, Redirected> redirected;
  std::vector<std::size_t> waiting;  // parts read once painted
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Part& p = parts[i];
    if (p.attributes.map_state != IsViewable) continue;
    if (!redirected.count(p.window) && (grabs[i] = readPixmap(p.window, p.attributes, p.area))) continue;
    if (!damage_) continue;
    if (!redirected.count(p.window)) {
      x11::ErrorTrap trap(display_);
      Damage damage = XDamageCreate(display_, p.window, XDamageReportRawRectangles);
      XCompositeRedirectWindow(display_, p.window, CompositeRedirectAutomatic);
      if (trap.failed()) {
        release(p.window, damage);
        continue;
      }
      redirected[p.window].damage = damage;
    }
    waiting.push_back(i);
  }
  auto painted = [&](std::size_t i) {
    const IntRect& a = parts[i].area;
    return XRectInRegion(redirected[parts[i].window].got.get(), a.x, a.y, static_cast<unsigned>(a.width),
                         static_cast<unsigned>(a.height)) == RectangleIn;
  };
  auto allPainted = [&] {
    for (auto i : waiting) {
      if (!painted(i)) return false;
    }
    return true;
  };
  while (!allPainted()) {
    while (XPending(display_)) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type != damageEvent_ + XDamageNotify) continue;
      auto* notify = reinterpret_cast<XDamageNotifyEvent*>(&event);
      for (auto& [window, r] : redirected) {
        if (notify->damage == r.damage) XUnionRectWithRegion(&notify->area, r.got.get(), r.got.get());
      }
    }
    if (allPainted() || !soon.waitReadable(display_)) break;
  }
  for (auto i : waiting) grabs[i] = readPixmap(parts[i].window, parts[i].attributes, parts[i].area);
  for (auto& [window, r] : redirected) release(window, r.damage);
  return grabs;
}

std::unique_ptr<Grab> WindowReader::readPixmap(Window window, const XWindowAttributes& attributes,
                                               const IntRect& area) {
  x11::ErrorTrap trap(display_);
  Pixmap named = XCompositeNameWindowPixmap(display_, window);
  if (trap.failed()) return nullptr;  // not redirected, or not viewable: no pixmap to free
  x11::PixmapResource pixmap(display_, named);
  std::unique_ptr<Grab> grab;
  try {
    // The pixmap starts at the outer corner of the border.
    grab = Grab::read(display_, pixmap.get(), attributes.visual, attributes.depth,
                      area.moved(attributes.border_width, attributes.border_width));
  } catch (const CaptureError&) {
  }
  return grab;
}

void WindowReader::release(Window window, Damage damage) {
  x11::ErrorTrap trap(display_);
  XCompositeUnredirectWindow(display_, window, CompositeRedirectAutomatic);
  if (damage) XDamageDestroy(display_, damage);
  trap.failed();
}

}  // namespace velmiro::platform::capture
