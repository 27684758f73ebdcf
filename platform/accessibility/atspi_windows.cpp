#include "platform/accessibility/atspi_windows.h"

#include <climits>
#include <cmath>

#include "platform/x11/x11.h"

namespace velmiro::platform::accessibility::atspi {
namespace {

constexpr double kTolerance = 2.0;
// The largest client-side shadow GTK 4 draws around a window, on one side.
constexpr double kLargestMargin = 100.0;

bool near(double a, double b) { return std::abs(a - b) < kTolerance; }

bool sameRect(const Rect& a, const Rect& b) {
  return near(a.minX(), b.minX()) && near(a.minY(), b.minY()) &&
         near(a.standardWidth(), b.standardWidth()) && near(a.standardHeight(), b.standardHeight());
}

Rect grown(const Rect& r, const Insets& by) {
  return Rect{r.x - by.left, r.y - by.top, r.width + by.left + by.right, r.height + by.top + by.bottom};
}

bool gtk4Agrees(const ClientWindow& c, const Rect& extents) {
  double w = extents.standardWidth();
  double h = extents.standardHeight();
  if (c.gtkFrameExtents) {
    const Insets& m = *c.gtkFrameExtents;
    return near(c.client.width - m.left - m.right, w) && near(c.client.height - m.top - m.bottom, h);
  }
  double dw = c.client.width - w;
  double dh = c.client.height - h;
  return dw > -kTolerance && dh > -kTolerance && dw <= 2 * kLargestMargin && dh <= 2 * kLargestMargin;
}

bool agrees(const ClientWindow& c, const Rect& extents) {
  if (sameRect(extents, c.client)) return true;
  return c.frameExtents && sameRect(extents, grown(c.client, *c.frameExtents));
}

std::optional<Insets> insets(Display* display, Window window, const char* name) {
  auto values = x11::longProperty(display, window, name, XA_CARDINAL);
  if (!values || values->size() < 4) return std::nullopt;
  auto v = [&](std::size_t i) { return static_cast<double>(static_cast<long>((*values)[i])); };
  return Insets{v(0), v(1), v(2), v(3)};
}

}  // namespace

std::optional<std::size_t> matchClientWindow(const std::vector<ClientWindow>& clients,
                                             const std::string& name, const Rect& extents,
                                             bool gtk4) {
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < clients.size(); ++i) {
    const auto& c = clients[i];
    if (c.title.value_or("") != name) continue;
    if (!(gtk4 ? gtk4Agrees(c, extents) : agrees(c, extents))) continue;
    if (found) return std::nullopt;  // two windows agree: neither is known to be it
    found = i;
  }
  return found;
}

Point gtk4Origin(const ClientWindow& client, const Size& windowSize) {
  if (client.gtkFrameExtents) {
    return {client.client.x + client.gtkFrameExtents->left, client.client.y + client.gtkFrameExtents->top};
  }
  return {client.client.x + (client.client.width - windowSize.width) / 2,
          client.client.y + (client.client.height - windowSize.height) / 2};
}

std::vector<ClientWindow> clientWindowsOf(pid_t pid) {
  Display* display = x11::sharedDisplay();
  if (!display) return {};
  Window root = DefaultRootWindow(display);
  std::vector<ClientWindow> result;
  auto list = x11::longProperty(display, root, "_NET_CLIENT_LIST", XA_WINDOW);
  if (!list) return {};
  for (unsigned long id : *list) {
    auto window = static_cast<Window>(id);
    auto owner = x11::longProperty(display, window, "_NET_WM_PID", XA_CARDINAL);
    if (!owner || owner->empty() || (*owner)[0] != static_cast<unsigned long>(pid)) continue;
    XWindowAttributes attributes{};
    int x = 0;
    int y = 0;
    Window child = 0;
    x11::ErrorTrap trap(display);
    Status ok = XGetWindowAttributes(display, window, &attributes);
    Bool translated = ok && XTranslateCoordinates(display, window, root, 0, 0, &x, &y, &child);
    if (trap.failed() || !ok || !translated) continue;
    ClientWindow c;
    c.id = static_cast<std::uint32_t>(window);
    c.title = x11::windowTitle(display, window);
    c.client = Rect{static_cast<double>(x), static_cast<double>(y),
                    static_cast<double>(attributes.width), static_cast<double>(attributes.height)};
    c.frameExtents = insets(display, window, "_NET_FRAME_EXTENTS");
    c.gtkFrameExtents = insets(display, window, "_GTK_FRAME_EXTENTS");
    result.push_back(std::move(c));
  }
  return result;
}

bool restackSupported() {
  Display* display = x11::sharedDisplay();
  if (!display) return false;
  auto supported = x11::longProperty(display, DefaultRootWindow(display), "_NET_SUPPORTED", XA_ATOM);
  if (!supported) return false;
  Atom restack = x11::atom(display, "_NET_RESTACK_WINDOW");
  for (unsigned long a : *supported) {
    if (a == restack) return true;
  }
  return false;
}

bool restackWindow(std::uint32_t window, std::uint32_t sibling) {
  Display* display = x11::sharedDisplay();
  if (!display || !restackSupported()) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = x11::atom(display, "_NET_RESTACK_WINDOW");
  event.xclient.format = 32;
  event.xclient.data.l[0] = 2;  // from a pager: the window manager honours it
  event.xclient.data.l[1] = static_cast<long>(sibling);
  event.xclient.data.l[2] = Above;
  x11::ErrorTrap trap(display);
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &event);
  return !trap.failed();
}

}  // namespace velmiro::platform::accessibility::atspi
