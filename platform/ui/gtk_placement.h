// Where the small windows of platform/ui appear: centred on their monitor when
// they are shown, not wherever the window manager puts new windows (a corner,
// for a window shown again). platform/ui's windows and platform/app's
// include this header.
#pragma once

#include <gtk/gtk.h>

namespace velmiro::platform::ui {

// The next time `window` is mapped (now, if it is), it is moved to the centre
// of its monitor. X11 only; other display servers place windows themselves.
void centreWhenMapped(GtkWindow* window);

// Moves a mapped window to the centre of its monitor now (X11 only).
void moveToCentre(GtkWindow* window);

// The app's main window, over which the windows it opens later are placed.
// The window is not held: once it is destroyed there is none.
void setMainWindow(GtkWindow* window);

// The parent the desktop places `window` over when it is shown next: the main
// window while that is shown, on display servers where a client cannot place
// its own windows (Wayland). Null on X11, where the window is moved instead,
// while the main window is hidden (the desktop places the window then), and
// for the main window itself. `window` may be null (a window not made yet).
GtkWindow* placementParent(GtkWindow* window);

// Makes `window` transient for its placementParent (or for none) before it is
// shown: sway and GNOME place a transient window centred over its parent.
void placeOverMainWindow(GtkWindow* window);

}  // namespace velmiro::platform::ui
