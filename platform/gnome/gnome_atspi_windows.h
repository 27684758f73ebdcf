// GNOME's windows as far as GNOME tells an ordinary program: without the
// companion extension only the accessibility bus knows the apps' top-level
// windows, each with its size but not its place (every toolkit measures from
// its own window on Wayland), with no stacking and no compositor id.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

#include "platform/accessibility/accessibility_bus.h"
#include "platform/wayland/window_tree.h"

namespace velmiro::platform::wayland::gnome {

// One top-level object of an app on the accessibility bus, as
// platform/accessibility reads it.
using AccessibleTopLevel = accessibility::AccessibleTopLevel;

// The number a top-level object goes by: the same in every process for the
// object's life (a 32-bit FNV-1a hash of its bus name and path), never 0.
std::uint32_t accessibleWindowId(const std::string& busName, const std::string& path);

// The tree these objects make: each a window at (0, 0) of its size, in the
// order given, "visible" while showing and not iconified, focused while
// active; objects without a size are left out. Its places are unknown
// (WindowTree::placesKnown false): nothing is in front of anything.
WindowTree accessibleWindowTree(const std::vector<AccessibleTopLevel>& objects);

// The apps' top-level objects on this session's accessibility bus, GNOME
// Shell's own left out; none when the bus does not answer.
std::optional<WindowTree> readAccessibleWindows();

// The windows of this GNOME session: the companion's list while it answers
// this program, else the accessibility bus's.
std::optional<WindowTree> readGnomeWindows();

}  // namespace velmiro::platform::wayland::gnome
