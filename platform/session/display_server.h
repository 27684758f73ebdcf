// Which display server the program's session runs on, chosen once at start
// from the session's environment and from what answers there. Every area that
// talks to a display server (platform/desktop builds them) has one
// implementation per kind.
#pragma once

#include <string>

namespace velmiro::platform::session {

enum class DisplayServer {
  // No display server the program can use: it answers as a desktop without a
  // display does.
  none,
  // An X server of an X11 session (or of no session at all: a private server).
  x11,
  // A wlroots compositor that answers sway's IPC (sway itself).
  wlroots,
  // GNOME Shell on Wayland (it owns its name on the session bus).
  gnome,
  // KDE Plasma's KWin on Wayland (it owns its name on the session bus).
  kde,
  // A Wayland session whose compositor has no backend here.
  // Its Xwayland shows only the X clients, so X11 is no answer there: every
  // request says the desktop is not supported.
  unsupportedWayland,
};

// What the session tells about its display server.
struct SessionEnvironment {
  std::string sessionType;     // XDG_SESSION_TYPE: "x11", "wayland", "tty", ...
  std::string waylandDisplay;  // WAYLAND_DISPLAY
  std::string display;         // DISPLAY
  std::string swaySocket;      // SWAYSOCK
  std::string currentDesktop;  // XDG_CURRENT_DESKTOP, e.g. "GNOME" or "sway"
  // What answers in a Wayland session (asked only there): sway's IPC on
  // `swaySocket`, and GNOME Shell or KWin on the session bus.
  bool swayAnswers = false;
  bool gnomeShellAnswers = false;
  bool kwinAnswers = false;

  // The variables of this process ("" for an unset one), and for a Wayland
  // session what answers.
  static SessionEnvironment fromProcess();
};

// A Wayland session: its type says so, or a Wayland display is named in a
// session that is not an X11 one (sway started from a text console keeps the
// console's "tty").
bool isWaylandSession(const SessionEnvironment& environment);

// In a Wayland session, wlroots when sway answers, gnome when GNOME Shell
// does, kde when KWin does, and unsupportedWayland otherwise, Xwayland or not; elsewhere X11 whenever DISPLAY names a display;
// none otherwise.
DisplayServer chooseDisplayServer(const SessionEnvironment& environment);

// The sentence every request of an unsupported Wayland session answers with,
// naming the desktop when it is known.
std::string unsupportedDesktopMessage(const SessionEnvironment& environment);

}  // namespace velmiro::platform::session
