// Apps and windows over a window tree: sway's, or GNOME's window list in its
// shape, with the apps' desktop entries.
#pragma once

#include <memory>

#include "platform/wayland/window_tree.h"
#include "platform/workspace/workspace.h"

namespace velmiro::platform::workspace {

std::unique_ptr<Workspace> makeTreeWorkspace(wayland::WindowTreeReader read);

}  // namespace velmiro::platform::workspace
