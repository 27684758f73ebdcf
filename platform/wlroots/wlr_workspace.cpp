// Apps and windows on a wlroots desktop: sway's window tree, read over its IPC.
// A window's number is sway's container id.
#include "platform/wayland/tree_workspace.h"
#include "platform/wlroots/sway_tree.h"

namespace velmiro::platform::workspace {

std::unique_ptr<Workspace> makeWlrWorkspace() { return makeTreeWorkspace(wayland::readSessionSwayTree); }

}  // namespace velmiro::platform::workspace
