// The rules that pair an app's top-level accessibility objects with the X
// client windows of its process (x11_window_system.cpp reads the windows):
// which client window each is, and the origin that GTK 4's window-relative
// extents are measured from. Free of X headers.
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
  bool active = false;                // the window manager's active window
  // An X client of Xwayland on a Wayland desktop: toolkits other than GTK 4
  // know its global place there.
  bool xwayland = false;
  // A Wayland compositor's frame: an object's extents may exceed it by the
  // client-side shadows drawn around it (GTK 3), rather than the other way.
  bool shadowsOutside = false;
};

// A top-level child of an app on the accessibility bus, whatever its role (GTK 4
// gives its file dialogs the role "filler").
struct TopLevelObject {
  std::string name;
  std::optional<Rect> extents;  // GTK 4: from its window's origin, so only the size counts
  bool active = false;          // the active state
  bool shown = false;           // the showing or the visible state
};

// Pairs an app's top-level objects with its client windows, one to one; for
// each object the index of its client, or none. An object pairs with a client
// whose geometry agrees with its extents (GTK 4 reports only its window's size:
// the client may exceed it by its client-side-decoration margin; other
// toolkits report the client rectangle or the manager's frame around it,
// within 2 points). Where several agree, an equal title and then an equal
// active state decide; what stays ambiguous pairs with nothing. An app with a
// single shown object and a single client pairs the two.
std::vector<std::optional<std::size_t>> pairWindows(const std::vector<TopLevelObject>& objects,
                                                    const std::vector<ClientWindow>& clients, bool gtk4);

// Where a GTK 4 window's extents start, in root coordinates: the client origin
// plus the left and top of _GTK_FRAME_EXTENTS, else plus half the difference
// between the client size and the window's size.
Point gtk4Origin(const ClientWindow& client, const Size& windowSize);

}  // namespace velmiro::platform::accessibility::atspi
