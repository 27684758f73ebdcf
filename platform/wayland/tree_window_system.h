// The window system of the Wayland backends over a window tree: sway's, or
// GNOME's window list in its shape. Wayland gives clients no global
// coordinates, so every toolkit reports its extents from its window; the
// window's place comes from the tree.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/accessibility/window_system.h"
#include "platform/wayland/window_tree.h"

namespace velmiro::platform::accessibility::atspi {

// What every Wayland compositor's window system answers alike from its list
// of windows: the active one, the stacking, each window's process. A
// compositor raises a window only by activating it, which would take the
// person's keyboard, so nothing is restacked; GTK states where it exports a
// window's menus in X11 properties only; every toolkit's extents are measured
// from its window.
class ListedWindowSystem : public WindowSystem {
 public:
  struct Listed {
    // Its number, title, frame, whether it is the active one, and how its
    // toolkit's extents lie around it.
    ClientWindow window;
    std::optional<pid_t> pid;
  };

  // The process's windows as the compositor lists them.
  std::vector<ClientWindow> clientWindows(pid_t pid) override;
  std::optional<std::uint32_t> activeWindow() override;
  std::vector<std::uint32_t> stackingOrder() override;
  std::optional<pid_t> windowOwner(std::uint32_t window) override;
  bool restackSupported() override { return false; }
  bool restackWindow(std::uint32_t, std::uint32_t) override { return false; }
  GtkMenuExport gtkMenuExport(std::uint32_t) override { return {}; }
  bool windowRelativeExtents() override { return true; }

 protected:
  // The compositor's windows now, bottom to top; none when it does not answer.
  virtual std::optional<std::vector<Listed>> listed() = 0;
};

std::unique_ptr<WindowSystem> makeTreeWindowSystem(wayland::WindowTreeReader read);

}  // namespace velmiro::platform::accessibility::atspi
