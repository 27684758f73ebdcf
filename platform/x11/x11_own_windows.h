// A display frame without this program's own windows: every window of a
// process that runs this program's executable is painted over with what lies
// beneath it, read from the other windows' composite pixmaps. Those windows are
// never unmapped, moved or restacked. Private to this folder.
#pragma once

#include <X11/Xlib.h>

#include "platform/x11/x11_grab.h"
#include "platform/x11/x11_window_reader.h"

namespace velmiro::platform::capture {

// Paints over `grab` (whose origin is `origin` in root coordinates) every part
// that shows one of our own windows, with what the other windows and the
// background show there. Throws CaptureError when the window tree cannot be
// read or time runs out.
void leaveOutOwnWindows(Display* display, Grab& grab, const IntRect& origin, Deadline& deadline);

}  // namespace velmiro::platform::capture
