// Capture on X11.
//
// Displays are the active XRandR 1.5 monitors of the default screen; one is
// identified by its name atom. A display frame is a grab of the root window
// (MIT-SHM where the server offers it) in which every window of a process that
// runs this program's own executable is painted over with what lies beneath it,
// read from the other windows' composite pixmaps: those windows are never
// unmapped, moved or restacked. A window frame is the window's own pixmap
// through XComposite, complete once the damage reported since the redirection
// covers it (after a redirection the server sends the app exposures for the
// covered parts, and the app repaints them into the pixmap).
//
// Each stream does its X work on a thread of its own with a connection of its
// own, and hands its one frame to the output from there.
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <stdlib.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <thread>

#include "platform/capture/capture.h"
#include "platform/x11/x11.h"

namespace velmiro::platform::capture {
namespace {

using std::chrono::steady_clock;

// ---------------------------------------------------------------- displays

using x11::Monitor;
using x11::readMonitors;

std::optional<Rect> boundsOf(Display* display, std::uint32_t id) {
  for (const auto& m : readMonitors(display)) {
    if (m.id == id) return m.bounds;
  }
  return std::nullopt;
}

// ------------------------------------------------------------------ pixels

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

IntRect toInt(const Rect& r) {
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
  ~Grab() {
    if (image_) {
      if (attached_) XShmDetach(display_, &segment_);
      XSync(display_, False);
      shmdt(segment_.shmaddr);
      image_->data = nullptr;
      XDestroyImage(image_);
    }
  }

  std::uint8_t* data = nullptr;
  int width = 0;
  int height = 0;
  std::size_t stride = 0;

  PixelView view() const { return {data, width, height, stride}; }

  // Black pixels of the given size, owned by the grab.
  static std::unique_ptr<Grab> black(int width, int height) {
    auto grab = std::make_unique<Grab>();
    grab->copy_.assign(static_cast<std::size_t>(width) * height * 4, 0);
    grab->width = width;
    grab->height = height;
    grab->stride = static_cast<std::size_t>(width) * 4;
    grab->data = grab->copy_.data();
    return grab;
  }

  // Reads `area` of a drawable of depth 24 or 32; none when it cannot be read.
  static std::unique_ptr<Grab> read(Display* display, Drawable drawable, Visual* visual, int depth,
                                    const IntRect& area) {
    if (depth != 24 && depth != 32) throw CaptureError("unsupported pixel depth");
    if (area.empty()) throw CaptureError("nothing to read");
    if (XShmQueryExtension(display)) {
      if (auto grab = readShared(display, drawable, visual, depth, area)) return grab;
      // The server could not use the segment (another machine's server): read
      // through the protocol instead.
    }
    x11::ErrorTrap trap(display);
    XImage* image = XGetImage(display, drawable, area.x, area.y, static_cast<unsigned>(area.width),
                              static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
    if (trap.failed() || !image) {
      if (image) XDestroyImage(image);
      throw CaptureError("the pixels could not be read");
    }
    auto grab = std::make_unique<Grab>();
    grab->copy_.resize(static_cast<std::size_t>(image->width) * image->height * 4);
    grab->width = image->width;
    grab->height = image->height;
    grab->stride = static_cast<std::size_t>(image->width) * 4;
    grab->data = grab->copy_.data();
    copyPixels(image, grab->data, grab->stride);
    XDestroyImage(image);
    return grab;
  }

 private:
  static bool directLayout(XImage* x) {
    return x->bits_per_pixel == 32 && x->byte_order == LSBFirst && x->red_mask == 0xff0000 &&
           x->green_mask == 0xff00 && x->blue_mask == 0xff;
  }

  // BGRX (or BGRA for 32-bit windows) bytes out of any 24/32-bit layout.
  static void copyPixels(XImage* x, std::uint8_t* out, std::size_t stride) {
    for (int y = 0; y < x->height; ++y) {
      std::uint8_t* row = out + static_cast<std::size_t>(y) * stride;
      if (directLayout(x)) {
        std::memcpy(row, x->data + static_cast<std::size_t>(y) * x->bytes_per_line,
                    static_cast<std::size_t>(x->width) * 4);
        continue;
      }
      for (int i = 0; i < x->width; ++i) {
        unsigned long p = XGetPixel(x, i, y);
        row[i * 4] = static_cast<std::uint8_t>(p & 0xff);
        row[i * 4 + 1] = static_cast<std::uint8_t>((p >> 8) & 0xff);
        row[i * 4 + 2] = static_cast<std::uint8_t>((p >> 16) & 0xff);
        row[i * 4 + 3] = static_cast<std::uint8_t>((p >> 24) & 0xff);
      }
    }
  }

  static std::unique_ptr<Grab> readShared(Display* display, Drawable drawable, Visual* visual,
                                          int depth, const IntRect& area) {
    auto grab = std::make_unique<Grab>();
    grab->display_ = display;
    XShmSegmentInfo& segment = grab->segment_;
    XImage* image = XShmCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, nullptr,
                                    &segment, static_cast<unsigned>(area.width),
                                    static_cast<unsigned>(area.height));
    if (!image) return nullptr;
    if (!directLayout(image)) {
      XDestroyImage(image);
      return nullptr;
    }
    segment.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * image->height,
                           IPC_CREAT | 0600);
    if (segment.shmid < 0) {
      XDestroyImage(image);
      return nullptr;
    }
    segment.shmaddr = image->data = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
    if (segment.shmaddr == reinterpret_cast<char*>(-1)) {
      shmctl(segment.shmid, IPC_RMID, nullptr);
      image->data = nullptr;
      XDestroyImage(image);
      return nullptr;
    }
    segment.readOnly = False;
    grab->image_ = image;  // from here the destructor releases it
    x11::ErrorTrap trap(display);
    grab->attached_ = XShmAttach(display, &segment);
    XSync(display, False);
    // Removed once both sides detach, even if this process dies first.
    shmctl(segment.shmid, IPC_RMID, nullptr);
    if (!grab->attached_ || trap.failed()) return nullptr;
    bool got = XShmGetImage(display, drawable, image, area.x, area.y, AllPlanes);
    if (!got || trap.failed()) return nullptr;
    grab->data = reinterpret_cast<std::uint8_t*>(image->data);
    grab->width = image->width;
    grab->height = image->height;
    grab->stride = static_cast<std::size_t>(image->bytes_per_line);
    return grab;
  }

  Display* display_ = nullptr;
  XImage* image_ = nullptr;
  XShmSegmentInfo segment_{};
  bool attached_ = false;
  std::vector<std::uint8_t> copy_;
};

// Paints `part` at (x, y) of `target`; with `blend`, its premultiplied alpha
// (byte 3) is blended over what is there.
void paint(Grab& target, const PixelView& part, int x, int y, bool blend) {
  for (int row = 0; row < part.height; ++row) {
    int ty = y + row;
    if (ty < 0 || ty >= target.height) continue;
    const std::uint8_t* in = part.data + row * part.stride;
    std::uint8_t* out = target.data + ty * target.stride;
    for (int col = 0; col < part.width; ++col) {
      int tx = x + col;
      if (tx < 0 || tx >= target.width) continue;
      const std::uint8_t* s = in + col * 4;
      std::uint8_t* d = out + tx * 4;
      if (!blend || s[3] == 0xff) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
      } else if (s[3] != 0) {
        unsigned keep = 255u - s[3];
        for (int c = 0; c < 3; ++c) {
          d[c] = static_cast<std::uint8_t>(std::min(255u, s[c] + (d[c] * keep + 127) / 255));
        }
      }
    }
  }
}

// ---------------------------------------------------------- a stream's state

struct StreamState {
  StreamOutput output;
  std::atomic<bool> stopRequested{false};
  int wake[2] = {-1, -1};

  ~StreamState() {
    for (int fd : wake) {
      if (fd >= 0) close(fd);
    }
  }
  void requestStop() {
    if (stopRequested.exchange(true)) return;
    if (wake[1] >= 0) {
      char byte = 1;
      [[maybe_unused]] ssize_t n = write(wake[1], &byte, 1);
    }
  }
};

// A wait that ends with the frame budget or a stop.
class Deadline {
 public:
  Deadline(steady_clock::time_point at, StreamState& state) : at_(at), state_(state) {}
  // Waits for the connection to become readable; false when time or the
  // stream is up.
  bool waitReadable(Display* display) {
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
  bool over() const { return state_.stopRequested || steady_clock::now() >= at_; }

 private:
  steady_clock::time_point at_;
  StreamState& state_;
};

// --------------------------------------------------------- window pixmaps

class WindowReader {
 public:
  WindowReader(Display* display, Deadline& deadline) : display_(display), deadline_(deadline) {
    int error = 0;
    int major = 0;
    int minor = 0;
    composite_ = XCompositeQueryExtension(display, &compositeEvent_, &error) &&
                 XCompositeQueryVersion(display, &major, &minor) && (major > 0 || minor >= 2);
    damage_ = XDamageQueryExtension(display, &damageEvent_, &error);
  }

  // The pixels of `area` (window coordinates, inside the border) of a viewable
  // window, covered parts included. Throws CaptureError when the window has no
  // pixmap (it is not viewable) or time runs out.
  std::unique_ptr<Grab> read(Window window, const XWindowAttributes& attributes, const IntRect& area) {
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
    Region got = XCreateRegion();
    bool complete = false;
    while (!complete) {
      while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != damageEvent_ + XDamageNotify) continue;
        auto* notify = reinterpret_cast<XDamageNotifyEvent*>(&event);
        if (notify->damage != damage) continue;
        XUnionRectWithRegion(&notify->area, got, got);
      }
      complete = XRectInRegion(got, area.x, area.y, static_cast<unsigned>(area.width),
                               static_cast<unsigned>(area.height)) == RectangleIn;
      if (!complete && !deadline_.waitReadable(display_)) break;
    }
    XDestroyRegion(got);
    std::unique_ptr<Grab> grab;
    if (complete) grab = readPixmap(window, attributes, area);
    release(window, damage);
    if (!grab) throw CaptureError(deadline_.over() ? "no complete frame in time" : "the window has no pixels");
    return grab;
  }

 private:
  std::unique_ptr<Grab> readPixmap(Window window, const XWindowAttributes& attributes,
                                   const IntRect& area) {
    x11::ErrorTrap trap(display_);
    Pixmap pixmap = XCompositeNameWindowPixmap(display_, window);
    if (trap.failed()) return nullptr;  // not redirected, or not viewable
    std::unique_ptr<Grab> grab;
    try {
      // The pixmap starts at the outer corner of the border.
      grab = Grab::read(display_, pixmap, attributes.visual, attributes.depth,
                        area.moved(attributes.border_width, attributes.border_width));
    } catch (const CaptureError&) {
    }
    XFreePixmap(display_, pixmap);
    return grab;
  }

  void release(Window window, Damage damage) {
    x11::ErrorTrap trap(display_);
    XCompositeUnredirectWindow(display_, window, CompositeRedirectAutomatic);
    if (damage) XDamageDestroy(display_, damage);
    trap.failed();
  }

  Display* display_;
  Deadline& deadline_;
  bool composite_ = false;
  bool damage_ = false;
  int compositeEvent_ = 0;
  int damageEvent_ = 0;
};

// ---------------------------------------------- leaving out our own windows

std::string realPath(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  if (!resolved) return {};
  std::string result = resolved;
  free(resolved);
  return result;
}

std::string hostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

struct TopWindow {
  Window window = 0;
  XWindowAttributes attributes{};
  IntRect rect;  // inside the border, root coordinates
  bool excluded = false;
  IntRect excludedRect;  // the part left out: the client area of a managed client
};

// Pipelined reads over the connection's XCB side: every request of one step
// goes out before the first reply is awaited.
class TreeReader {
 public:
  explicit TreeReader(Display* display)
      : c_(XGetXCBConnection(display)), root_(static_cast<xcb_window_t>(DefaultRootWindow(display))) {
    auto intern = [&](const char* name) {
      return xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    };
    auto pidCookie = intern("_NET_WM_PID");
    auto listCookie = intern("_NET_CLIENT_LIST");
    netWmPid_ = internReply(pidCookie);
    clientList_ = internReply(listCookie);
  }

  std::vector<xcb_window_t> children(xcb_window_t window) {
    xcb_generic_error_t* error = nullptr;
    auto* reply = xcb_query_tree_reply(c_, xcb_query_tree(c_, window), &error);
    free(error);
    std::vector<xcb_window_t> result;
    if (reply) {
      auto* list = xcb_query_tree_children(reply);
      result.assign(list, list + xcb_query_tree_children_length(reply));
      free(reply);
    }
    return result;
  }

  std::vector<xcb_window_t> clients() {
    std::vector<xcb_window_t> result;
    if (auto p = property(ask(root_, clientList_)); p && p->type == XCB_ATOM_WINDOW) result = p->values;
    return result;
  }

  // _NET_WM_PID of each window, when it runs on this machine.
  std::vector<std::optional<pid_t>> pids(const std::vector<xcb_window_t>& windows, const std::string& host) {
    std::vector<std::pair<xcb_get_property_cookie_t, xcb_get_property_cookie_t>> cookies;
    for (auto w : windows) cookies.emplace_back(ask(w, netWmPid_), ask(w, XCB_ATOM_WM_CLIENT_MACHINE));
    std::vector<std::optional<pid_t>> result;
    for (auto& [pidCookie, machineCookie] : cookies) {
      auto pid = property(pidCookie);
      auto machine = property(machineCookie);
      std::optional<pid_t> value;
      if (pid && pid->type == XCB_ATOM_CARDINAL && !pid->values.empty() && pid->values[0] > 0 &&
          pid->values[0] <= INT_MAX && (!machine || machine->bytes == host)) {
        value = static_cast<pid_t>(pid->values[0]);
      }
      result.push_back(value);
    }
    return result;
  }

  // The ancestor of `window` that is a child of the root.
  std::optional<xcb_window_t> topAncestor(xcb_window_t window) {
    for (int depth = 0; depth < 8; ++depth) {
      xcb_generic_error_t* error = nullptr;
      auto* reply = xcb_query_tree_reply(c_, xcb_query_tree(c_, window), &error);
      free(error);
      if (!reply) return std::nullopt;
      xcb_window_t parent = reply->parent;
      free(reply);
      if (parent == root_) return window;
      if (parent == XCB_NONE) return std::nullopt;
      window = parent;
    }
    return std::nullopt;
  }

 private:
  struct Property {
    xcb_atom_t type = XCB_NONE;
    std::string bytes;
    std::vector<std::uint32_t> values;
  };

  xcb_atom_t internReply(xcb_intern_atom_cookie_t cookie) {
    xcb_generic_error_t* error = nullptr;
    auto* reply = xcb_intern_atom_reply(c_, cookie, &error);
    free(error);
    xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    free(reply);
    return atom;
  }
  xcb_get_property_cookie_t ask(xcb_window_t w, xcb_atom_t name) {
    return xcb_get_property(c_, 0, w, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 16);
  }
  std::optional<Property> property(xcb_get_property_cookie_t cookie) {
    xcb_generic_error_t* error = nullptr;
    auto* reply = xcb_get_property_reply(c_, cookie, &error);
    free(error);
    if (!reply) return std::nullopt;
    std::optional<Property> result;
    if (reply->type != XCB_NONE) {
      Property p;
      p.type = reply->type;
      int length = std::max(0, xcb_get_property_value_length(reply));
      p.bytes.assign(static_cast<const char*>(xcb_get_property_value(reply)), static_cast<std::size_t>(length));
      if (reply->format == 32) {
        p.values.resize(p.bytes.size() / 4);
        std::memcpy(p.values.data(), p.bytes.data(), p.values.size() * 4);
      }
      result = std::move(p);
    }
    free(reply);
    return result;
  }

  xcb_connection_t* c_;
  xcb_window_t root_;
  xcb_atom_t netWmPid_ = XCB_NONE;
  xcb_atom_t clientList_ = XCB_NONE;
};

// The root's mapped InputOutput children, bottom to top, with those of this
// program's processes marked: a child that names such a process itself (an
// override-redirect window, as the pointer is), or the frame of a managed
// client that does (then only the client's area is left out).
std::vector<TopWindow> topWindows(Display* display) {
  Window root = DefaultRootWindow(display);
  Window rootReturn = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  x11::ErrorTrap trap(display);
  Status ok = XQueryTree(display, root, &rootReturn, &parent, &children, &count);
  if (trap.failed() || !ok) throw CaptureError("the window tree could not be read");
  std::vector<Window> list(children, children + count);
  if (children) XFree(children);

  std::string self = realPath("/proc/self/exe");
  std::string host = hostName();
  std::map<pid_t, bool> ours;
  auto isOurs = [&](std::optional<pid_t> pid) {
    if (!pid || self.empty()) return false;
    auto [it, added] = ours.try_emplace(*pid, false);
    if (added) it->second = realPath("/proc/" + std::to_string(*pid) + "/exe") == self;
    return it->second;
  };

  TreeReader reader(display);
  std::vector<xcb_window_t> asked(list.begin(), list.end());
  std::vector<std::optional<pid_t>> topPids = reader.pids(asked, host);
  // Managed clients of ours, by the root child (frame) that holds them.
  std::map<Window, xcb_window_t> ownClientOfFrame;
  std::vector<xcb_window_t> clients = reader.clients();
  std::vector<std::optional<pid_t>> clientPids = reader.pids(clients, host);
  for (std::size_t i = 0; i < clients.size(); ++i) {
    if (!isOurs(clientPids[i])) continue;
    if (auto top = reader.topAncestor(clients[i]); top && *top != clients[i]) {
      ownClientOfFrame[*top] = clients[i];
    }
  }

  std::vector<TopWindow> tops;
  for (std::size_t i = 0; i < list.size(); ++i) {  // bottom to top
    TopWindow top;
    top.window = list[i];
    x11::ErrorTrap windowTrap(display);
    Status got = XGetWindowAttributes(display, list[i], &top.attributes);
    if (windowTrap.failed() || !got) continue;  // gone meanwhile
    if (top.attributes.map_state != IsViewable || top.attributes.c_class != InputOutput) continue;
    top.rect = {top.attributes.x + top.attributes.border_width,
                top.attributes.y + top.attributes.border_width, top.attributes.width,
                top.attributes.height};
    top.excludedRect = top.rect;
    if (isOurs(topPids[i])) {
      top.excluded = true;
    } else if (auto it = ownClientOfFrame.find(list[i]); it != ownClientOfFrame.end()) {
      XWindowAttributes clientAttributes{};
      int x = 0;
      int y = 0;
      Window child = 0;
      x11::ErrorTrap clientTrap(display);
      Status a = XGetWindowAttributes(display, it->second, &clientAttributes);
      Bool t = a && XTranslateCoordinates(display, it->second, root, 0, 0, &x, &y, &child);
      if (!clientTrap.failed() && a && t && clientAttributes.map_state == IsViewable) {
        top.excluded = true;
        top.excludedRect = {x, y, clientAttributes.width, clientAttributes.height};
      }
    }
    tops.push_back(top);
  }
  return tops;
}

// The desktop background under `area` (root coordinates): the pixmap a desktop
// sets in _XROOTPMAP_ID, else black.
std::unique_ptr<Grab> background(Display* display, const IntRect& area) {
  auto image = Grab::black(area.width, area.height);
  auto property = x11::longProperty(display, DefaultRootWindow(display), "_XROOTPMAP_ID", XA_PIXMAP);
  if (!property || property->empty() || (*property)[0] == 0) return image;
  Pixmap pixmap = static_cast<Pixmap>((*property)[0]);
  Window root = 0;
  int x = 0;
  int y = 0;
  unsigned width = 0;
  unsigned height = 0;
  unsigned border = 0;
  unsigned depth = 0;
  x11::ErrorTrap trap(display);
  Status ok = XGetGeometry(display, pixmap, &root, &x, &y, &width, &height, &border, &depth);
  if (trap.failed() || !ok) return image;
  IntRect inside = area.intersect({0, 0, static_cast<int>(width), static_cast<int>(height)});
  if (inside.empty()) return image;
  try {
    auto part = Grab::read(display, pixmap, DefaultVisual(display, DefaultScreen(display)),
                           static_cast<int>(depth), inside);
    paint(*image, part->view(), inside.x - area.x, inside.y - area.y, false);
  } catch (const CaptureError&) {
  }
  return image;
}

// Paints over `grab` (whose origin is `origin` in root coordinates) every part
// that shows one of our own windows, with what the other windows and the
// background show there. Reads only: no window is unmapped, moved or restacked.
void leaveOutOwnWindows(Display* display, Grab& grab, const IntRect& origin, Deadline& deadline) {
  std::vector<TopWindow> tops = topWindows(display);
  WindowReader reader(display, deadline);
  for (const auto& own : tops) {
    if (!own.excluded) continue;
    IntRect area = own.excludedRect.intersect(origin);
    if (area.empty()) continue;
    auto repaired = background(display, area);
    // Every other window over that area, bottom to top, as the screen would
    // show it without ours.
    for (const auto& other : tops) {
      if (other.excluded) continue;
      IntRect part = other.rect.intersect(area);
      if (part.empty()) continue;
      if (deadline.over()) throw CaptureError("no complete frame in time");
      std::unique_ptr<Grab> pixels;
      try {
        pixels = reader.read(other.window, other.attributes, part.moved(-other.rect.x, -other.rect.y));
      } catch (const CaptureError&) {
        if (deadline.over()) throw;
        continue;  // closed or unmapped meanwhile: it shows nothing
      }
      paint(*repaired, pixels->view(), part.x - area.x, part.y - area.y, other.attributes.depth == 32);
    }
    paint(grab, repaired->view(), area.x - origin.x, area.y - origin.y, false);
  }
}

void drawPointer(Display* display, Grab& grab, const IntRect& origin) {
  int event = 0;
  int error = 0;
  if (!XFixesQueryExtension(display, &event, &error)) return;
  x11::ErrorTrap trap(display);
  XFixesCursorImage* cursor = XFixesGetCursorImage(display);
  if (trap.failed() || !cursor) return;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(cursor->width) * cursor->height * 4);
  for (std::size_t i = 0; i < static_cast<std::size_t>(cursor->width) * cursor->height; ++i) {
    unsigned long p = cursor->pixels[i];  // premultiplied ARGB in a long
    pixels[i * 4] = static_cast<std::uint8_t>(p & 0xff);
    pixels[i * 4 + 1] = static_cast<std::uint8_t>((p >> 8) & 0xff);
    pixels[i * 4 + 2] = static_cast<std::uint8_t>((p >> 16) & 0xff);
    pixels[i * 4 + 3] = static_cast<std::uint8_t>((p >> 24) & 0xff);
  }
  PixelView view{pixels.data(), cursor->width, cursor->height, static_cast<std::size_t>(cursor->width) * 4};
  paint(grab, view, cursor->x - cursor->xhot - origin.x, cursor->y - cursor->yhot - origin.y, true);
  XFree(cursor);
}

std::unique_ptr<Grab> captureDisplay(Display* display, std::uint32_t id,
                                     const StreamConfiguration& configuration, Deadline& deadline) {
  std::optional<Rect> bounds = boundsOf(display, id);
  if (!bounds) throw CaptureError("the display is gone");
  IntRect area = toInt(*bounds);
  int screen = DefaultScreen(display);
  area = area.intersect({0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)});
  if (area.empty()) throw CaptureError("the display has no pixels");
  auto grab = Grab::read(display, DefaultRootWindow(display), DefaultVisual(display, screen),
                         DefaultDepth(display, screen), area);
  leaveOutOwnWindows(display, *grab, area, deadline);
  if (configuration.showsCursor) drawPointer(display, *grab, area);
  return grab;
}

std::unique_ptr<Grab> captureWindow(Display* display, Window window, Deadline& deadline) {
  XWindowAttributes attributes{};
  x11::ErrorTrap trap(display);
  Status ok = XGetWindowAttributes(display, window, &attributes);
  if (trap.failed() || !ok) throw CaptureError("the window is gone");
  WindowReader reader(display, deadline);
  return reader.read(window, attributes, {0, 0, attributes.width, attributes.height});
}

void runStream(std::shared_ptr<StreamState> state, ContentFilter filter,
               StreamConfiguration configuration) {
  std::string name = configuration.queueLabel.substr(0, 15);
  pthread_setname_np(pthread_self(), name.c_str());
  Deadline deadline(steady_clock::now() + configuration.frameBudget, *state);
  Display* display = x11::openPrivateDisplay();
  try {
    if (!display) throw CaptureError("no X display");
    std::unique_ptr<Grab> grab =
        std::holds_alternative<DisplayContent>(filter)
            ? captureDisplay(display, std::get<DisplayContent>(filter).displayId, configuration, deadline)
            : captureWindow(display, std::get<WindowContent>(filter).windowId, deadline);
    auto frame = std::make_shared<Image>(scaleBox(grab->view(), configuration.width, configuration.height));
    if (!state->stopRequested && state->output.frame) {
      state->output.frame(Frame{FrameStatus::complete, std::move(frame)});
    }
    // Released after the frame is out: the main thread goes on meanwhile.
    grab.reset();
  } catch (...) {
    if (!state->stopRequested && state->output.ended) state->output.ended(std::current_exception());
  }
  x11::closePrivateDisplay(display);
}

class X11Stream final : public Stream {
 public:
  X11Stream(ContentFilter filter, StreamConfiguration configuration)
      : filter_(filter), configuration_(std::move(configuration)),
        state_(std::make_shared<StreamState>()) {}
  ~X11Stream() override { state_->requestStop(); }

  void addOutput(StreamOutput output) override {
    if (added_) throw CaptureError("the stream has an output already");
    state_->output = std::move(output);
    added_ = true;
  }

  Task<void> start() override {
    if (started_) throw CaptureError("the stream has started already");
    if (pipe2(state_->wake, O_CLOEXEC | O_NONBLOCK) != 0) throw CaptureError("no wake pipe");
    started_ = true;
    // Detached: a thread stuck in the X server is left behind when the frame
    // time-out wins, and the process still answers.
    std::thread(runStream, state_, filter_, configuration_).detach();
    co_return;
  }

  Task<void> stop() override {
    state_->requestStop();
    co_return;
  }

 private:
  ContentFilter filter_;
  StreamConfiguration configuration_;
  std::shared_ptr<StreamState> state_;
  bool added_ = false;
  bool started_ = false;
};

class X11ScreenCapture final : public ScreenCapture {
 public:
  std::vector<DisplayInfo> displays() override {
    Display* display = x11::sharedDisplay();
    if (!display) throw CaptureError("no X display");
    std::vector<DisplayInfo> result;
    for (const auto& m : readMonitors(display)) result.push_back(DisplayInfo{m.id, m.bounds});
    return result;
  }

  std::optional<std::uint32_t> mainDisplayId() override {
    Display* display = x11::sharedDisplay();
    if (!display) return std::nullopt;
    auto monitors = readMonitors(display);
    for (const auto& m : monitors) {
      if (m.primary) return m.id;
    }
    for (const auto& m : monitors) {
      if (m.bounds.x == 0 && m.bounds.y == 0) return m.id;
    }
    return monitors.front().id;
  }

  std::optional<Rect> displayBounds(std::uint32_t id) override {
    Display* display = x11::sharedDisplay();
    if (!display) return std::nullopt;
    return boundsOf(display, id);
  }

  std::unique_ptr<Stream> makeStream(ContentFilter filter, StreamConfiguration configuration) override {
    return std::make_unique<X11Stream>(filter, std::move(configuration));
  }

  std::optional<std::string> encodeJpeg(const Image& image, int quality) override {
    return turboJpeg(image, quality);
  }
};

}  // namespace

std::unique_ptr<ScreenCapture> makeX11ScreenCapture() { return std::make_unique<X11ScreenCapture>(); }

}  // namespace velmiro::platform::capture
