// GNOME's windows from the companion extension, in the shape of sway's tree;
// every toolkit reports its extents from its window there too. Without it,
// from the accessibility bus, each window at (0, 0): its elements are given in
// its own coordinates.
#include "platform/gnome/gnome_atspi_windows.h"
#include "platform/wayland/tree_window_system.h"

namespace velmiro::platform::accessibility::atspi {

std::unique_ptr<WindowSystem> makeGnomeWindowSystem() { return makeTreeWindowSystem(wayland::gnome::readGnomeWindows); }

}  // namespace velmiro::platform::accessibility::atspi
