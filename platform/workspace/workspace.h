// Running apps, their windows and the frontmost app.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/geometry/rect.h"

namespace velmiro::platform::workspace {

// How an app takes part in the desktop. Regular apps are the ones a person sees
// and switches between; accessory and background apps are left out of app lists.
enum class ActivationPolicy { regular, accessory, prohibited };

struct RunningApp {
  pid_t pid = 0;
  std::optional<std::string> localizedName;
  std::optional<std::string> bundleIdentifier;
  bool terminated = false;
  ActivationPolicy activationPolicy = ActivationPolicy::regular;
  bool hidden = false;
};

// One window as the window list reports it.
struct WindowInfo {
  std::uint32_t windowId = 0;
  // The process of the owning app; none for a window without one.
  std::optional<pid_t> ownerPid;
  // 0 for ordinary app windows; other levels for panels, docks and overlays.
  int layer = 0;
  Rect frame;
  bool onScreen = false;
  std::optional<std::string> title;
  // A dialog of its app, which it holds its other windows for while it is
  // open (a Save dialog over its document window): transient for another
  // window, or modal.
  bool dialog = false;
};

// A failure of the platform's window list (not one of the program's coded errors).
class WorkspaceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// What an app list reads: the windows (as shareableWindows gives them), the
// frontmost app's process and the running apps, read together.
struct AppListing {
  std::vector<WindowInfo> windows;
  std::optional<pid_t> frontmost;
  std::vector<RunningApp> apps;
};

class Workspace {
 public:
  virtual ~Workspace() = default;

  // The three reads of an app list; a platform that can reads them in one go.
  // Throws WorkspaceError when the window list cannot be read.
  virtual AppListing appListing(bool excludeDesktopWindows, bool onScreenOnly) {
    AppListing listing;
    listing.windows = shareableWindows(excludeDesktopWindows, onScreenOnly);
    listing.frontmost = frontmostApplication();
    listing.apps = runningApplications();
    return listing;
  }

  // The running apps, in the platform's own order.
  virtual std::vector<RunningApp> runningApplications() = 0;
  // The app of one live process (not gone, not a zombie), named and identified
  // from its desktop entry even before it owns a window; none otherwise.
  virtual std::optional<RunningApp> runningApplication(pid_t pid) = 0;
  // The process of the frontmost app, if any app is frontmost.
  virtual std::optional<pid_t> frontmostApplication() = 0;
  // The frontmost app's process with runningApplication's answer for it; a
  // platform that can reads both from one look at its windows.
  struct Frontmost {
    pid_t pid = 0;
    std::optional<RunningApp> app;
  };
  virtual std::optional<Frontmost> frontmost() {
    std::optional<pid_t> pid = frontmostApplication();
    if (!pid) return std::nullopt;
    return Frontmost{*pid, runningApplication(*pid)};
  }
  // Every window, desktop windows left out when asked, off-screen ones included
  // unless `onScreenOnly`. Throws WorkspaceError when the list cannot be read.
  virtual std::vector<WindowInfo> shareableWindows(bool excludeDesktopWindows,
                                                   bool onScreenOnly) = 0;
  // The on-screen ordinary windows (layer 0) in front of the window, each as
  // the area it covers (its frame included); none when the window list cannot
  // be read.
  virtual std::optional<std::vector<Rect>> windowsInFront(std::uint32_t windowId) = 0;
  // The screens' rectangles in global points, in the platform's order.
  virtual std::vector<Rect> screens() = 0;
};

// Whether no point of the window's 12 × 12 sample grid is visible: each is on
// no screen or inside a window in front.
bool fullyCovered(Workspace& workspace, std::uint32_t windowId, const Rect& frame);
// The same test on given rectangles; none for an unreadable window list.
bool fullyCovered(const std::optional<std::vector<Rect>>& inFront, const std::vector<Rect>& screens,
                  const Rect& frame);

// Whether the app draws its windows only while they are visible: the folder of
// its executable holds an entry named after a browser engine.
bool drawsOnlyWhenVisible(pid_t pid);
// The same test on one folder (names only, not recursive, case-sensitive).
bool folderNamesBrowserEngine(const std::string& folder);

// The workspace of the X display named by DISPLAY, read through the window
// manager's EWMH properties and the desktop entries of the apps. Without a
// reachable display every list is empty.
std::unique_ptr<Workspace> makeX11Workspace();

// The workspace of the session's sway, read from its window tree (sway's IPC)
// and the desktop entries of the apps. Without sway every list is empty.
std::unique_ptr<Workspace> makeWlrWorkspace();
// GNOME Shell's apps and windows, from Velmiro's companion extension.
std::unique_ptr<Workspace> makeGnomeWorkspace();

}  // namespace velmiro::platform::workspace
