// The window manager's side of a launch: which window is active, making one
// active again and mapping an app's minimised windows back. One implementation
// per display server; the desktop entries (GIO) are the same on every one.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmiro::platform::launch {

class LaunchWindows {
 public:
  virtual ~LaunchWindows() = default;
  virtual std::optional<std::uint32_t> activeWindow() = 0;
  virtual void activateWindow(std::uint32_t window) = 0;
  virtual void unhide(pid_t pid) = 0;
  // Variables a launched app needs in its environment on this display server.
  virtual std::vector<std::pair<std::string, std::string>> launchEnvironment() { return {}; }
};

// The EWMH window manager of the X display; with no display every answer is
// none and every request does nothing.
std::unique_ptr<LaunchWindows> makeX11LaunchWindows();
// The session's sway; without it every answer is none and every request does
// nothing.
std::unique_ptr<LaunchWindows> makeWlrLaunchWindows();
// GNOME Shell's side, through Velmiro's companion extension.
std::unique_ptr<LaunchWindows> makeGnomeLaunchWindows();

}  // namespace velmiro::platform::launch
