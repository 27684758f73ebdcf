// Looking at another process's windows from outside, for tests of windowed
// programs: the X server's client list (EWMH) and the accessibility tree
// (AT-SPI). Every call opens its own connections; all of them block.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace velmiro::platform::ui::probe {

struct ProbedWindow {
  unsigned long id = 0;  // X window id
  std::string title;     // _NET_WM_NAME
  int width = 0;
  int height = 0;
  pid_t pid = 0;                   // _NET_WM_PID, 0 when unset
  unsigned long transientFor = 0;  // WM_TRANSIENT_FOR, 0 when unset
  bool viewable = false;           // mapped, and so are its ancestors
};

// The first managed top-level window of process `pid`, if it has one.
std::optional<ProbedWindow> findWindow(pid_t pid);

// Every managed top-level window of process `pid`, in the window manager's
// client-list order, viewable or not.
std::vector<ProbedWindow> windowsOf(pid_t pid);

// The window the window manager names active (_NET_ACTIVE_WINDOW), if any.
std::optional<ProbedWindow> activeWindow();

// Asks the window to close as its close button would (WM_DELETE_WINDOW).
bool closeWindow(unsigned long id);

struct AccessibleItem {
  std::string role;  // AT-SPI role name, e.g. "label", "push button"
  std::string name;
  bool enabled = false;
  bool showing = false;
};

// The accessible items of process `pid` (depth first), empty when it has none
// on the accessibility bus.
std::vector<AccessibleItem> accessibleItems(pid_t pid);

// Performs the first action ("click") of the first item of process `pid` with
// this role and name; false when there is none.
bool pressItem(pid_t pid, const std::string& role, const std::string& name);

}  // namespace velmiro::platform::ui::probe
