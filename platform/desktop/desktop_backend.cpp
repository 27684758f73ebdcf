#include "platform/desktop/desktop_backend.h"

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

}  // namespace

DesktopBackend openDesktopBackend(session::DisplayServer server) {
  switch (server) {
    case session::DisplayServer::x11:
      return x11Backend();
    case session::DisplayServer::none:
      break;
  }
  // The X11 implementations answer every question as a desktop without a
  // display does when they reach none, which they cannot here: DISPLAY is unset.
  DesktopBackend backend = x11Backend();
  backend.server = session::DisplayServer::none;
  return backend;
}

void onDisplayLost(session::DisplayServer server, std::function<void()> handler) {
  if (server == session::DisplayServer::x11) x11::setConnectionLostHandler(std::move(handler));
}

}  // namespace velmiro::platform::desktop
