// Which display server the program's session runs on, chosen once at start
// from the session's environment. Every area that talks to a display server
// (platform/desktop builds them) has one implementation per kind.
#pragma once

#include <string>

namespace velmiro::platform::session {

enum class DisplayServer {
  // No display server the program can use: it answers as a desktop without a
  // display does.
  none,
  // An X server, Xwayland included.
  x11,
};

// What the session tells about its display server.
struct SessionEnvironment {
  std::string sessionType;     // XDG_SESSION_TYPE: "x11", "wayland", "tty", ...
  std::string waylandDisplay;  // WAYLAND_DISPLAY
  std::string display;         // DISPLAY
  // The variables of this process ("" for an unset one).
  static SessionEnvironment fromProcess();
};

// X11 whenever DISPLAY names a display (on a Wayland session that is
// Xwayland, which every other area then uses too); none otherwise.
DisplayServer chooseDisplayServer(const SessionEnvironment& environment);

}  // namespace velmiro::platform::session
