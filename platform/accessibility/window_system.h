// What the AT-SPI backend asks of the display server: which of its windows an
// accessibility window is, the active window, the stacking order, restacking,
// and the menu model a GTK window exports. AT-SPI knows none of these. The X11
// answers are in x11_window_system.cpp, sway's in tree_window_system.cpp; a
// session without a usable display server answers none of them (no window,
// nothing active, nothing restacked).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/accessibility/atspi_windows.h"
#include "platform/geometry/rect.h"

namespace velmiro::platform::accessibility::atspi {

// The display server's window that is one accessibility window.
struct WindowMatch {
  std::uint32_t number = 0;
  // Where the window's extents start, in screen coordinates, for extents in
  // window coordinates (GTK 4; every toolkit on Wayland).
  std::optional<Point> origin;
  // How much larger the extents are than the display server's frame of the
  // window (client-side shadows that start before `origin`); Wayland only.
  Size overhang;
};

// Where a GTK application exports the menu bar of one of its windows on the
// session bus; each part as the window states it, unchecked.
struct GtkMenuExport {
  std::optional<std::string> busName;
  std::optional<std::string> menubarPath;
  std::optional<std::string> applicationPath;
  std::optional<std::string> windowPath;
};

class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // The top-level client windows of process `pid`, in the window manager's
  // client order, the active one marked; empty without a manager.
  virtual std::vector<ClientWindow> clientWindows(pid_t pid) = 0;
  // The window manager's active window; none without one.
  virtual std::optional<std::uint32_t> activeWindow() = 0;
  // The managed windows, bottom to top; empty without a manager.
  virtual std::vector<std::uint32_t> stackingOrder() = 0;
  // The process that owns the window.
  virtual std::optional<pid_t> windowOwner(std::uint32_t window) = 0;
  // Whether the window manager takes restack requests.
  virtual bool restackSupported() = 0;
  // Asks the window manager to raise the window: to the top without a
  // sibling, else just above the sibling; false when it does not take the
  // request.
  virtual bool restackWindow(std::uint32_t window, std::uint32_t sibling = 0) = 0;
  virtual GtkMenuExport gtkMenuExport(std::uint32_t window) = 0;
  // Whether every toolkit measures its extents from its window here.
  virtual bool windowRelativeExtents() { return false; }
  // The match of an object paired with the client window: its number, and
  // for GTK 4 the origin of its extents (gtk4Origin).
  virtual WindowMatch matchOf(const ClientWindow& client, const TopLevelObject& object, bool gtk4);
};

// The X11 window system: the shared display, EWMH and the window manager's
// properties. Without a display every answer is empty.
std::unique_ptr<WindowSystem> makeX11WindowSystem();
// The window system of the session's sway (its window tree over IPC). Without
// sway every answer is empty.
std::unique_ptr<WindowSystem> makeWlrWindowSystem();
// GNOME Shell's windows, from Velmiro's companion extension.
std::unique_ptr<WindowSystem> makeGnomeWindowSystem();

}  // namespace velmiro::platform::accessibility::atspi
