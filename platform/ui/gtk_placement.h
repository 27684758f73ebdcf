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

}  // namespace velmiro::platform::ui
