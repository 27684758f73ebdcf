// Looking at another process's windows from outside, and acting on them as the
// person would, for tests of windowed programs: on X11 the X server's client
// list (EWMH) and xdotool, on a sway desktop (scripts/with-wayland-desktop.sh)
// sway's window tree and a virtual keyboard (wtype), on the GNOME desktop
// (scripts/with-gnome-desktop.sh) the companion extension's window list, the
// tests' own extension and mutter's remote desktop for the pointer; the
// accessibility tree (AT-SPI) on all. Every call opens its own connections;
// all of them block, each wait bounded.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/geometry/rect.h"

namespace velmiro::platform::ui::probe {

// Whether this process's session is a sway desktop (its windows are read from
// sway's tree, not from an X server).
bool onSway();
// Whether it is GNOME Shell on Wayland (its windows are read through the
// companion extension, which must answer this program), and whether it is
// either of the two.
bool onGnome();
bool onWayland();

struct ProbedWindow {
  unsigned long id = 0;  // X window id; sway's container id on sway, mutter's window id on GNOME
  std::string title;     // _NET_WM_NAME; the toplevel's title on Wayland
  // The X window's size; on sway the window's own area, which holds GTK's
  // client-side title bar (a sway-decorated window's content alone).
  int width = 0;
  int height = 0;
  pid_t pid = 0;                   // _NET_WM_PID, 0 when unset
  unsigned long transientFor = 0;  // WM_TRANSIENT_FOR, 0 when unset (sway's tree never tells it)
  bool viewable = false;           // mapped, and so are its ancestors; on sway: on a shown workspace
};

// The first managed top-level window of process `pid`, if it has one.
std::optional<ProbedWindow> findWindow(pid_t pid);
// Every managed top-level window of process `pid`, in the window manager's
// client-list order (on Wayland in the order they came), viewable or not.
std::vector<ProbedWindow> windowsOf(pid_t pid);

// The window the window manager names active (_NET_ACTIVE_WINDOW), if any.
std::optional<ProbedWindow> activeWindow();

// How far the middle of the window lies from the middle of the screen (x, y),
// as the X server places it; none when the window is gone, and on sway.
std::optional<std::pair<int, int>> offCentre(unsigned long id);

// Where sway shows window `id`: its own area in global points and whether it
// floats; none when it is gone, and off sway.
struct SwayPlace {
  Rect frame;
  bool floating = false;
};
std::optional<SwayPlace> swayPlace(unsigned long id);
// Where a Wayland desktop (sway, GNOME) shows window `id`: its own area in
// global points; none when it is gone, and on X11.
std::optional<Rect> shownFrame(unsigned long id);
// Makes window `id` float or tile on sway; false off sway or when sway refuses.
bool setFloating(unsigned long id, bool floating);

// Asks the window to close as its close button would (WM_DELETE_WINDOW; sway's
// "kill", the toplevel's close request).
bool closeWindow(unsigned long id);

// Makes the window the active one and waits (bounded) until it is; false when
// it did not become active.
bool activateWindow(unsigned long id);

// On GNOME, the seat's one pointer moved to (x, y) and, with `click`, its left
// button clicked there, as the person's hand does: through a remote-desktop
// session of mutter's of its own. False elsewhere, or when it did not get
// there.
bool personPointer(int x, int y, bool click);

// Presses keys in the active window as the person would, in xdotool's key
// syntax: combinations separated by spaces, each keysym names joined by "+"
// with the modifiers (ctrl, shift, alt, super) first: "F10", "ctrl+plus".
bool pressKeys(const std::string& keys);

// An input event that goes to no window's content (the pointer moved on X11, a
// lone Shift on sway, where a client cannot move the pointer): the session's
// idle time starts again from it.
bool nudgeInput();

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
