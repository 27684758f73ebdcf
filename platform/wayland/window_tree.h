// sway's window tree (GET_TREE) read into what the areas ask of it: the
// windows with their processes, frames, focus and stacking, and the outputs.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/geometry/rect.h"

namespace velmiro::platform::wayland {

struct TreeWindow {
  // sway's container id: the window's number everywhere in this backend.
  std::uint32_t id = 0;
  std::optional<pid_t> pid;
  // The Wayland app id; for an Xwayland window its WM_CLASS class.
  std::optional<std::string> appId;
  // An Xwayland window's WM_CLASS instance.
  std::optional<std::string> instance;
  std::optional<std::string> title;
  bool xwayland = false;
  // The window's own area (what the app draws, without sway's borders and
  // title bar) and the area it covers with them, in global points.
  Rect frame;
  Rect outer;
  bool focused = false;
  // On a workspace that an output shows (not another workspace, not the
  // scratchpad).
  bool visible = false;
  bool floating = false;
  bool fullscreen = false;
  // In sway's scratchpad: hidden until the person shows it.
  bool scratchpad = false;
  // A dialog of its app, transient for another of its windows (known on
  // GNOME through the companion; sway does not tell).
  bool dialog = false;
  std::string output;
  std::string workspace;
};

struct SwayOutput {
  std::string name;
  Rect bounds;  // global points
};

struct WindowTree {
  // Bottom to top: windows on workspaces no output shows first, then per shown
  // workspace its tiled windows, its floating ones in their order (the last
  // is on top) and a fullscreen one above all.
  std::vector<TreeWindow> windows;
  std::vector<SwayOutput> outputs;
  // False where the windows' places and stacking are not known (GNOME's
  // windows read from the accessibility bus, each at its own origin).
  bool placesKnown = true;

  const TreeWindow* find(std::uint32_t id) const;
  // The window with the keyboard focus; none when an empty workspace has it.
  const TreeWindow* focused() const;
  // The shown windows above `id` on its output, each as the area it covers;
  // none when the window is not in the tree.
  std::optional<std::vector<Rect>> inFront(std::uint32_t id) const;
};

// Where an area reads the compositor's windows from: sway's tree, or GNOME's
// window list in the same shape (gnome_companion.h).
using WindowTreeReader = std::function<std::optional<WindowTree>()>;

}  // namespace velmiro::platform::wayland
