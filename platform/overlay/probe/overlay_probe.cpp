#include "platform/overlay/probe/overlay_probe.h"

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/x11/x11.h"

namespace velmiro::platform::overlay {
namespace {

Display* d(void* p) { return static_cast<Display*>(p); }

}  // namespace

std::unique_ptr<OverlayProbe> OverlayProbe::connect(const std::string& displayName) {
  const char* name = displayName.empty() ? std::getenv("DISPLAY") : displayName.c_str();
  if (!name || !*name) return nullptr;
  x11::sharedDisplay();  // installs the error handlers
  Display* display = XOpenDisplay(name);
  if (!display) return nullptr;
  return std::unique_ptr<OverlayProbe>(new OverlayProbe(display));
}

OverlayProbe::~OverlayProbe() { XCloseDisplay(d(display_)); }

std::optional<std::uint32_t> OverlayProbe::findByTitle(const std::string& title) {
  for (std::uint32_t window : stacking()) {
    auto f = facts(window);
    if (!f || !f->viewable) continue;
    if (x11::utf8Property(d(display_), window, "_NET_WM_NAME") == title) return window;
  }
  return std::nullopt;
}

std::optional<std::uint32_t> OverlayProbe::findClient(const std::string& title) {
  for (std::uint32_t window : clientList()) {
    if (x11::windowTitle(d(display_), window) == title) return window;
  }
  return std::nullopt;
}

std::optional<WindowFacts> OverlayProbe::facts(std::uint32_t window) {
  Display* display = d(display_);
  x11::ErrorTrap trap(display);
  XWindowAttributes attributes{};
  if (!XGetWindowAttributes(display, window, &attributes) || trap.failed()) return std::nullopt;
  WindowFacts f;
  Window child = None;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &f.x, &f.y, &child);
  f.width = attributes.width;
  f.height = attributes.height;
  f.depth = attributes.depth;
  f.overrideRedirect = attributes.override_redirect;
  f.viewable = attributes.map_state == IsViewable;
  Bool bounding = False, clip = False;
  int bx, by, cx, cy;
  unsigned bw, bh, cw, ch;
  if (XShapeQueryExtents(display, window, &bounding, &bx, &by, &bw, &bh, &clip, &cx, &cy, &cw,
                         &ch)) {
    f.boundingShaped = bounding;
  }
  if (auto pid = x11::longProperty(display, window, "_NET_WM_PID", XA_CARDINAL); pid && !pid->empty()) {
    f.pid = static_cast<std::uint32_t>((*pid)[0]);
  }
  if (auto klass = x11::windowClass(display, window)) f.wmClass = klass->first + "/" + klass->second;
  if (XWMHints* hints = XGetWMHints(display, window)) {
    if (hints->flags & InputHint) f.takesInput = hints->input;
    XFree(hints);
  }
  if (trap.failed()) return std::nullopt;
  return f;
}

std::vector<std::uint32_t> OverlayProbe::clientList() {
  Display* display = d(display_);
  auto list = x11::longProperty(display, DefaultRootWindow(display), "_NET_CLIENT_LIST", XA_WINDOW);
  std::vector<std::uint32_t> out;
  if (list) for (auto w : *list) out.push_back(static_cast<std::uint32_t>(w));
  return out;
}

std::vector<std::uint32_t> OverlayProbe::stacking() {
  Display* display = d(display_);
  Window root = None, parent = None;
  Window* children = nullptr;
  unsigned count = 0;
  std::vector<std::uint32_t> out;
  if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
    for (unsigned i = 0; i < count; ++i) out.push_back(static_cast<std::uint32_t>(children[i]));
    if (children) XFree(children);
  }
  return out;
}

std::optional<std::uint32_t> OverlayProbe::activeWindow() {
  Display* display = d(display_);
  auto active = x11::longProperty(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
  if (!active || active->empty() || (*active)[0] == 0) return std::nullopt;
  return static_cast<std::uint32_t>((*active)[0]);
}

std::uint32_t OverlayProbe::focusWindow() {
  Window focus = None;
  int revert = 0;
  XGetInputFocus(d(display_), &focus, &revert);
  return static_cast<std::uint32_t>(focus);
}

bool OverlayProbe::compositorRuns() {
  Display* display = d(display_);
  std::string name = "_NET_WM_CM_S" + std::to_string(DefaultScreen(display));
  return XGetSelectionOwner(display, x11::atom(display, name.c_str())) != None;
}

std::vector<std::uint32_t> OverlayProbe::grabRoot(int x, int y, int width, int height) {
  Display* display = d(display_);
  std::vector<std::uint32_t> pixels;
  x11::ErrorTrap trap(display);
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (trap.failed() || !image) return pixels;
  Visual* visual = DefaultVisual(display, DefaultScreen(display));
  auto channel = [](unsigned long pixel, unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) {
      mask >>= 1;
      ++shift;
    }
    return static_cast<std::uint32_t>(((pixel >> shift) & mask) * 255 / (mask ? mask : 1));
  };
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      unsigned long pixel = XGetPixel(image, column, row);
      pixels.push_back((channel(pixel, visual->red_mask) << 16) |
                       (channel(pixel, visual->green_mask) << 8) | channel(pixel, visual->blue_mask));
    }
  }
  XDestroyImage(image);
  return pixels;
}

void OverlayProbe::click(int x, int y) {
  Display* display = d(display_);
  XTestFakeMotionEvent(display, DefaultScreen(display), x, y, CurrentTime);
  XTestFakeButtonEvent(display, 1, True, CurrentTime);
  XTestFakeButtonEvent(display, 1, False, CurrentTime);
  XSync(display, False);
}

std::uint32_t OverlayProbe::createClickTarget(const std::string& title, int x, int y, int width,
                                              int height) {
  Display* display = d(display_);
  Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), x, y,
                                      static_cast<unsigned>(width), static_cast<unsigned>(height),
                                      0, 0, 0xffffff);
  XSizeHints hints{};
  hints.flags = USPosition | USSize;
  hints.x = x;
  hints.y = y;
  hints.width = width;
  hints.height = height;
  XSetWMNormalHints(display, window, &hints);
  XStoreName(display, window, title.c_str());
  XChangeProperty(display, window, x11::atom(display, "_NET_WM_NAME"),
                  x11::atom(display, "UTF8_STRING"), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(title.data()),
                  static_cast<int>(title.size()));
  XSelectInput(display, window, ButtonPressMask | StructureNotifyMask);
  XMapWindow(display, window);
  XSync(display, False);
  presses_.emplace_back(static_cast<std::uint32_t>(window), 0);
  return static_cast<std::uint32_t>(window);
}

int OverlayProbe::pressesReceived(std::uint32_t window) {
  Display* display = d(display_);
  XSync(display, False);
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    if (event.type != ButtonPress) continue;
    for (auto& [w, count] : presses_) {
      if (w == event.xbutton.window) ++count;
    }
  }
  for (auto& [w, count] : presses_) {
    if (w == window) return count;
  }
  return 0;
}

void OverlayProbe::activate(std::uint32_t window) {
  Display* display = d(display_);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = x11::atom(display, "_NET_ACTIVE_WINDOW");
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // a pager: the request is always honoured
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  XFlush(display);
}

bool OverlayProbe::waitFor(const std::function<bool()>& condition, int limitMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (true) {
    XSync(d(display_), False);
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void OverlayProbe::watchConfigure(std::uint32_t window) {
  XSelectInput(d(display_), window, StructureNotifyMask);
  XSync(d(display_), False);
}

bool OverlayProbe::waitPlaced(std::uint32_t window, int x, int y, int limitMs) {
  return waitEvent([&](const void* e) {
    auto* event = static_cast<const XEvent*>(e);
    return event->type == ConfigureNotify && event->xconfigure.window == window &&
           event->xconfigure.x == x && event->xconfigure.y == y;
  }, limitMs);
}

bool OverlayProbe::waitUnmapped(std::uint32_t window, int limitMs) {
  return waitEvent([&](const void* e) {
    auto* event = static_cast<const XEvent*>(e);
    return event->type == UnmapNotify && event->xunmap.window == window;
  }, limitMs);
}

bool OverlayProbe::waitEvent(const std::function<bool(const void*)>& wanted, int limitMs) {
  Display* display = d(display_);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  XFlush(display);
  while (true) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (wanted(&event)) return true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left.count()) + 1);
  }
}

}  // namespace velmiro::platform::overlay
