#include "platform/desktop/desktop_backend.h"

#include "platform/accessibility/window_system.h"
#include "platform/kde/kde.h"
#include "platform/launch/launch_windows.h"
#include "platform/x11/x11_lifecycle.h"

namespace velmiro::platform::desktop {
namespace {

DesktopBackend x11Backend() {
  DesktopBackend backend;
  backend.server = session::DisplayServer::x11;
  backend.session = session::makeX11Session();
  backend.workspace = workspace::makeX11Workspace();
  backend.accessibility = accessibility::makeSystemAccessibility();
  backend.launcher = launch::makeDesktopLauncher(launch::makeX11LaunchWindows());
  backend.capture = capture::makeX11ScreenCapture();
  backend.input = input::makeX11Input();
  backend.activation = input::makeX11Activation();
  backend.poster = input::makeX11EventPoster();
  backend.activity = makeX11Activity();
  return backend;
}

DesktopBackend wlrBackend() {
  DesktopBackend backend;
  backend.server = session::DisplayServer::wlroots;
  backend.session = session::makeWlrSession();
  backend.workspace = workspace::makeWlrWorkspace();
  backend.accessibility = accessibility::makeSystemAccessibility(accessibility::atspi::makeWlrWindowSystem());
  backend.launcher = launch::makeDesktopLauncher(launch::makeWlrLaunchWindows());
  backend.capture = capture::makeWlrScreenCapture();
  // A popup that holds the seat is seen by the app that reads itself active
  // while sway's focused window is another app's.
  backend.input = input::makeWaylandInput([workspace = backend.workspace.get()] { return workspace->frontmostApplication(); });
  backend.activation = input::makeWlrActivation();
  backend.poster = input::makeWlrEventPoster();
  backend.activity = makeWlrActivity();
  return backend;
}

// GNOME Shell on Wayland: windows, focus and the pointer through Velmiro's
// companion extension, frames through the desktop portal and mutter, keys
// through mutter's remote desktop.
DesktopBackend gnomeBackend() {
  DesktopBackend backend;
  backend.server = session::DisplayServer::gnome;
  backend.session = session::makeGnomeSession();
  backend.workspace = workspace::makeGnomeWorkspace();
  backend.accessibility = accessibility::makeSystemAccessibility(accessibility::atspi::makeGnomeWindowSystem());
  backend.launcher = launch::makeDesktopLauncher(launch::makeGnomeLaunchWindows());
  backend.capture = capture::makeGnomeScreenCapture();
  backend.input = input::makeWaylandInput();
  backend.activation = input::makeGnomeActivation();
  backend.poster = input::makeGnomeEventPoster();
  backend.activity = makeGnomeActivity();
  return backend;
}

// KDE Plasma's KWin on Wayland: windows and focus through KWin scripts,
// frames through KWin's screenshots, keys through its fake input; what the
// Wayland desktops share (the idle protocols, the desktop entries) as on sway.
DesktopBackend kdeBackend() {
  DesktopBackend backend;
  backend.server = session::DisplayServer::kde;
  backend.session = kde::makeKdeSession();
  backend.workspace = kde::makeKdeWorkspace();
  backend.accessibility = accessibility::makeSystemAccessibility(kde::makeKdeWindowSystem());
  backend.launcher = launch::makeDesktopLauncher(kde::makeKdeLaunchWindows());
  backend.capture = kde::makeKdeScreenCapture();
  backend.input = input::makeWaylandInput();
  backend.activation = kde::makeKdeActivation();
  backend.poster = kde::makeKdeEventPoster();
  backend.activity = makeWlrActivity();
  return backend;
}

}  // namespace

Desktop DesktopBackend::parts() const {
  return Desktop{*session, *workspace, *accessibility, *launcher, *capture,
                 input.get(), poster.get(), activation.get(), activity.get()};
}

DesktopBackend openDesktopBackend(session::DisplayServer server, const session::SessionEnvironment& environment) {
  switch (server) {
    case session::DisplayServer::x11:
      return x11Backend();
    case session::DisplayServer::wlroots:
      return wlrBackend();
    case session::DisplayServer::gnome:
      return gnomeBackend();
    case session::DisplayServer::kde:
      return kdeBackend();
    case session::DisplayServer::unsupportedWayland: {
      // Nothing reaches the compositor: the session refuses every request
      // before any other area is asked anything.
      DesktopBackend backend = x11Backend();
      backend.server = server;
      backend.session = session::makeUnsupportedSession(session::unsupportedDesktopMessage(environment));
      return backend;
    }
    case session::DisplayServer::none:
      break;
  }
  // The X11 implementations answer every question as a desktop without a
  // display does when they reach none, which they cannot here: DISPLAY is unset.
  DesktopBackend backend = x11Backend();
  backend.server = session::DisplayServer::none;
  return backend;
}

DesktopBackend openDesktopBackend(session::DisplayServer server) {
  return openDesktopBackend(server, session::SessionEnvironment::fromProcess());
}

void onDisplayLost(session::DisplayServer server, std::function<void()> handler) {
  if (server == session::DisplayServer::x11) x11::setConnectionLostHandler(std::move(handler));
}

}  // namespace velmiro::platform::desktop
