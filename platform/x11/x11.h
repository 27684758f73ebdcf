// The program's one connection to the X display, and small property readers.
// Only platform code includes this header.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/geometry/rect.h"
#include "platform/x11/x11_lifecycle.h"

namespace velmiro::platform::x11 {

// The display named by DISPLAY, opened on first use and kept for the life of the
// process; null when DISPLAY is unset or the server cannot be reached. X protocol
// errors (a window that vanished between two reads) never end the process: they
// are counted by ErrorTrap and otherwise ignored.
Display* sharedDisplay();

// A connection of its own, for a thread that must not share the main one (the
// capture thread). Errors on it are trapped like those of the shared one.
Display* openPrivateDisplay();
void closePrivateDisplay(Display* display);

// Counts the X errors of its connection raised between its construction and
// failed().
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  // Flushes the requests made so far and tells whether any of them failed.
  bool failed();

 private:
  Display* display_;
  unsigned long start_;
};

Atom atom(Display* display, const char* name);

// A 32-bit-format property (CARDINAL, WINDOW, ATOM) as its list of values.
std::optional<std::vector<unsigned long>> longProperty(Display* display, Window window,
                                                       const char* name, Atom type);
// A text property of type UTF8_STRING.
std::optional<std::string> utf8Property(Display* display, Window window, const char* name);
// The window's title: _NET_WM_NAME, else WM_NAME converted to UTF-8.
std::optional<std::string> windowTitle(Display* display, Window window);
// WM_CLASS as (instance, class).
std::optional<std::pair<std::string, std::string>> windowClass(Display* display, Window window);
// WM_CLIENT_MACHINE, the host the client says it runs on.
std::optional<std::string> clientMachine(Display* display, Window window);

// An active XRandR 1.5 monitor of the default screen: its name atom, its
// rectangle in root coordinates, whether it is the primary one. Without RandR
// 1.5 the whole screen is one monitor, 1, primary.
struct Monitor {
  std::uint32_t id = 0;
  Rect bounds;
  bool primary = false;
};
// In the order the server lists them.
std::vector<Monitor> readMonitors(Display* display);

// Seconds since the last input event of the display's session, from any device
// and in any app (the MIT-SCREEN-SAVER extension's idle time); none when the
// server lacks the extension.
std::optional<double> idleSeconds(Display* display);

}  // namespace velmiro::platform::x11
