#include "platform/x11/x11_own_windows.h"

#include <stdlib.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/x11/ewmh.h"
#include "platform/x11/x11.h"
#include "platform/x11/x11_resources.h"
#include "platform/x11/xcb.h"

namespace velmiro::platform::capture {
namespace {

namespace ewmh = x11::ewmh;

// How long the apps beneath this program's windows get to paint what those
// windows cover.
constexpr auto kRepairBudget = std::chrono::milliseconds(50);

std::string realPath(const std::string& path) {
  std::unique_ptr<char, x11::MallocDeleter> resolved(realpath(path.c_str(), nullptr));
  return resolved ? std::string(resolved.get()) : std::string();
}

struct TopWindow {
  Window window = 0;
  XWindowAttributes attributes{};
  IntRect rect;  // inside the border, root coordinates
  bool excluded = false;
  IntRect excludedRect;  // the part left out: the client area of a managed client
};

// Reads over the connection's XCB side, each step in one batch.
class TreeReader {
 public:
  explicit TreeReader(Display* display)
      : c_(XGetXCBConnection(display)),
        root_(static_cast<xcb_window_t>(DefaultRootWindow(display))),
        atoms_(ewmh::atoms(c_)) {}

  std::vector<xcb_window_t> clients() { return ewmh::windowsIn(x11::readProperty(c_, root_, atoms_.clientList)); }

  // _NET_WM_PID of each window, when it runs on this machine.
  std::vector<std::optional<pid_t>> pids(const std::vector<xcb_window_t>& windows, const std::string& host) {
    std::vector<std::pair<xcb_get_property_cookie_t, xcb_get_property_cookie_t>> cookies;
    for (auto w : windows) {
      cookies.emplace_back(x11::askProperty(c_, w, atoms_.wmPid), x11::askProperty(c_, w, XCB_ATOM_WM_CLIENT_MACHINE));
    }
    std::vector<std::optional<pid_t>> result;
    for (auto& [pidCookie, machineCookie] : cookies) {
      auto pid = x11::takeProperty(c_, pidCookie);
      auto machine = x11::takeProperty(c_, machineCookie);
      result.push_back(ewmh::localPid(pid, machine, host));
    }
    return result;
  }

  // The ancestor of `window` that is a child of the root.
  std::optional<xcb_window_t> topAncestor(xcb_window_t window) {
    for (int depth = 0; depth < 8; ++depth) {
      auto reply = x11::xcbReply<xcb_query_tree_reply>(c_, xcb_query_tree(c_, window));
      if (!reply) return std::nullopt;
      xcb_window_t parent = reply->parent;
      if (parent == root_) return window;
      if (parent == XCB_NONE) return std::nullopt;
      window = parent;
    }
    return std::nullopt;
  }

 private:
  xcb_connection_t* c_;
  xcb_window_t root_;
  const ewmh::Atoms& atoms_;
};

// The root's mapped InputOutput children, bottom to top, with those of this
// program's processes marked: a child that names such a process itself (an
// override-redirect window, as the pointer is), or the frame of a managed
// client that does (then only the client's area is left out). None at all when
// no child is of this program.
std::vector<TopWindow> topWindows(Display* display) {
  Window root = DefaultRootWindow(display);
  Window rootReturn = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  x11::ErrorTrap trap(display);
  Status ok = XQueryTree(display, root, &rootReturn, &parent, &children, &count);
  x11::XFreed<Window> ownedChildren(children);
  if (trap.failed() || !ok) throw CaptureError("the window tree could not be read");
  std::vector<Window> list(children, children + count);

  std::string self = realPath("/proc/self/exe");
  std::string host = ewmh::localHostName();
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

  // No window of ours: nothing is left out, and no window needs reading.
  bool anyOurs = !ownClientOfFrame.empty();
  for (std::size_t i = 0; i < list.size() && !anyOurs; ++i) anyOurs = isOurs(topPids[i]);
  if (!anyOurs) return {};

  std::vector<TopWindow> tops;
  for (std::size_t i = 0; i < list.size(); ++i) {  // bottom to top
    TopWindow top;
    top.window = list[i];
    x11::ErrorTrap windowTrap(display);
    Status got = XGetWindowAttributes(display, list[i], &top.attributes);
    if (windowTrap.failed() || !got) continue;  // gone meanwhile
    if (top.attributes.map_state != IsViewable || top.attributes.c_class != InputOutput) continue;
    top.rect = {top.attributes.x + top.attributes.border_width, top.attributes.y + top.attributes.border_width,
                top.attributes.width, top.attributes.height};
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
    auto part = Grab::read(display, pixmap, DefaultVisual(display, DefaultScreen(display)), static_cast<int>(depth),
                           inside);
    paint(*image, part->view(), inside.x - area.x, inside.y - area.y, false);
  } catch (const CaptureError&) {
  }
  return image;
}

}  // namespace

void leaveOutOwnWindows(Display* display, Grab& grab, const IntRect& origin, Deadline& deadline) {
  std::vector<TopWindow> tops = topWindows(display);
  struct Repair {
    IntRect area;  // root coordinates
    std::unique_ptr<Grab> pixels;
  };
  std::vector<Repair> repairs;
  // Each part of another window over one of ours, bottom to top.
  struct Beneath {
    std::size_t repair;
    const TopWindow* window;
    IntRect part;  // root coordinates
  };
  std::vector<Beneath> beneath;
  std::vector<WindowReader::Part> parts;
  for (const auto& own : tops) {
    if (!own.excluded) continue;
    IntRect area = own.excludedRect.intersect(origin);
    if (area.empty()) continue;
    repairs.push_back({area, background(display, area)});
    for (const auto& other : tops) {
      if (other.excluded) continue;
      IntRect part = other.rect.intersect(area);
      if (part.empty()) continue;
      beneath.push_back({repairs.size() - 1, &other, part});
      parts.push_back({other.window, other.attributes, part.moved(-other.rect.x, -other.rect.y)});
    }
  }
  if (repairs.empty()) return;
  if (deadline.over()) throw CaptureError("no complete frame in time");
  // What lies beneath is read as it is now: an app that does not paint (it is
  // stopped, or busy) holds up the picture for this long at most, and its part
  // then shows what the screen showed there.
  Deadline soon = deadline.sooner(kRepairBudget);
  WindowReader reader(display, soon);
  auto pixels = reader.readAsTheyAre(parts, soon);
  for (std::size_t i = 0; i < beneath.size(); ++i) {
    if (!pixels[i]) continue;  // closed or unmapped meanwhile: it shows nothing
    Repair& repair = repairs[beneath[i].repair];
    const IntRect& part = beneath[i].part;
    paint(*repair.pixels, pixels[i]->view(), part.x - repair.area.x, part.y - repair.area.y,
          beneath[i].window->attributes.depth == 32);
  }
  for (const auto& repair : repairs) {
    paint(grab, repair.pixels->view(), repair.area.x - origin.x, repair.area.y - origin.y, false);
  }
}

}  // namespace velmiro::platform::capture
