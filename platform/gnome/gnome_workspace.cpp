// GNOME's windows come from the companion extension, in the shape of sway's
// tree: minimised windows are the hidden ones; a window's number is mutter's
// window id. Without it, from the accessibility bus: sizes without places,
// nothing in front of anything.
#include "platform/gnome/gnome_atspi_windows.h"
#include "platform/wayland/tree_workspace.h"

namespace velmiro::platform::workspace {

std::unique_ptr<Workspace> makeGnomeWorkspace() { return makeTreeWorkspace(wayland::gnome::readGnomeWindows); }

}  // namespace velmiro::platform::workspace
