// The window system of a wlroots desktop: sway's window tree, read over its IPC.
#include "platform/wayland/tree_window_system.h"
#include "platform/wlroots/sway_tree.h"

namespace velmiro::platform::accessibility::atspi {

std::unique_ptr<WindowSystem> makeWlrWindowSystem() { return makeTreeWindowSystem(wayland::readSessionSwayTree); }

}  // namespace velmiro::platform::accessibility::atspi
