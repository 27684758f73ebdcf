// The rules that pair an AT-SPI window with the X client window of its process
// (x11_window_system.cpp reads the windows): which client window it is, and the
// origin that GTK 4's window-relative extents are measured from. Free of X
// headers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry/rect.h"

namespace velmiro::platform::accessibility::atspi {

struct Insets {
  double left = 0;
  double right = 0;
  double top = 0;
  double bottom = 0;
};

// A top-level client window as the X server and the window manager report it.
struct ClientWindow {
  std::uint32_t id = 0;
  std::optional<std::string> title;
  Rect client;                        // the client area in root coordinates
  std::optional<Insets> frameExtents;  // _NET_FRAME_EXTENTS: the manager's frame
  std::optional<Insets> gtkFrameExtents;  // _GTK_FRAME_EXTENTS: client-side shadows
};

// The one client window that is this accessibility window: the title equals the
// window's name and the geometry agrees. GTK 4 reports only the window's size:
// the client may exceed it by its client-side-decoration margin. Other toolkits
// report the client rectangle or the manager's frame around it, within 2 points.
// None when no window or more than one agrees.
std::optional<std::size_t> matchClientWindow(const std::vector<ClientWindow>& clients,
                                             const std::string& name, const Rect& extents,
                                             bool gtk4);

// Where a GTK 4 window's extents start, in root coordinates: the client origin
// plus the left and top of _GTK_FRAME_EXTENTS, else plus half the difference
// between the client size and the window's size.
Point gtk4Origin(const ClientWindow& client, const Size& windowSize);

}  // namespace velmiro::platform::accessibility::atspi
