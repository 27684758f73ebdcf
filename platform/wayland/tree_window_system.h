// The window system of the Wayland backends over a window tree: sway's, or
// GNOME's window list in its shape. Wayland gives clients no global
// coordinates, so every toolkit reports its extents from its window; the
// window's place comes from the tree.
#pragma once

#include <memory>

#include "platform/accessibility/window_system.h"
#include "platform/wayland/window_tree.h"

namespace velmiro::platform::accessibility::atspi {

std::unique_ptr<WindowSystem> makeTreeWindowSystem(wayland::WindowTreeReader read);

}  // namespace velmiro::platform::accessibility::atspi
