// The window system of an X11 session: client windows and their properties
// from the window manager (EWMH), read on the program's shared display.
#include <memory>

#include "platform/accessibility/atspi_windows.h"
#include "platform/accessibility/window_system.h"
#include "platform/x11/x11.h"

namespace velmiro::platform::accessibility::atspi {
namespace {

std::optional<Insets> insets(Display* display, Window window, const char* name) {
  auto values = x11::longProperty(display, window, name, XA_CARDINAL);
  if (!values || values->size() < 4) return std::nullopt;
  auto v = [&](std::size_t i) { return static_cast<double>(static_cast<long>((*values)[i])); };
  return Insets{v(0), v(1), v(2), v(3)};
}

// The top-level client windows whose _NET_WM_PID is `pid`, in the window
// manager's client order (_NET_CLIENT_LIST).
std::vector<ClientWindow> clientWindowsOf(Display* display, pid_t pid) {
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

class X11WindowSystem final : public WindowSystem {
 public:
  std::vector<ClientWindow> clientWindows(pid_t pid) override {
    Display* display = x11::sharedDisplay();
    if (!display) return {};
    auto clients = clientWindowsOf(display, pid);
    auto active = activeWindow();
    for (auto& c : clients) c.active = active == c.id;
    return clients;
  }

  std::optional<std::uint32_t> activeWindow() override {
    Display* display = x11::sharedDisplay();
    if (!display) return std::nullopt;
    auto active = x11::longProperty(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (!active || active->empty() || (*active)[0] == 0) return std::nullopt;
    return static_cast<std::uint32_t>((*active)[0]);
  }

  std::vector<std::uint32_t> stackingOrder() override {
    Display* display = x11::sharedDisplay();
    if (!display) return {};
    auto list = x11::longProperty(display, DefaultRootWindow(display), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    if (!list) return {};
    return std::vector<std::uint32_t>(list->begin(), list->end());
  }

  std::optional<pid_t> windowOwner(std::uint32_t window) override {
    Display* display = x11::sharedDisplay();
    if (!display || window == 0) return std::nullopt;
    x11::ErrorTrap trap(display);
    auto owner = x11::longProperty(display, static_cast<Window>(window), "_NET_WM_PID", XA_CARDINAL);
    if (trap.failed() || !owner || owner->empty()) return std::nullopt;
    return static_cast<pid_t>((*owner)[0]);
  }

  // _NET_RESTACK_WINDOW listed in _NET_SUPPORTED.
  bool restackSupported() override {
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

  // _NET_RESTACK_WINDOW, from a pager, Above.
  bool restackWindow(std::uint32_t window, std::uint32_t sibling) override {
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

  // GTK states them in UTF8_STRING properties of the window; the object paths
  // are read only when it names a bus and a menu bar.
  GtkMenuExport gtkMenuExport(std::uint32_t window) override {
    Display* display = x11::sharedDisplay();
    if (!display || window == 0) return {};
    GtkMenuExport where;
    where.busName = x11::utf8Property(display, window, "_GTK_UNIQUE_BUS_NAME");
    where.menubarPath = x11::utf8Property(display, window, "_GTK_MENUBAR_OBJECT_PATH");
    if (!where.busName || !where.menubarPath) return where;
    where.applicationPath = x11::utf8Property(display, window, "_GTK_APPLICATION_OBJECT_PATH");
    where.windowPath = x11::utf8Property(display, window, "_GTK_WINDOW_OBJECT_PATH");
    return where;
  }
};

}  // namespace

std::unique_ptr<WindowSystem> makeX11WindowSystem() { return std::make_unique<X11WindowSystem>(); }

}  // namespace velmiro::platform::accessibility::atspi
