#include "platform/activity/activity.h"

#include "platform/session/display_server.h"

namespace velmiro::platform {

double secondsSinceLastInput() {
  using session::DisplayServer;
  // The session's display server does not change while the process runs.
  static const DisplayServer server = session::chooseDisplayServer(session::SessionEnvironment::fromProcess());
  switch (server) {
    case DisplayServer::x11: {
      static const std::unique_ptr<Activity> x11 = makeX11Activity();
      return x11->secondsSinceLastInput();
    }
    // KWin tells idleness through the same Wayland protocols as sway.
    case DisplayServer::kde:
    case DisplayServer::wlroots: {
      static const std::unique_ptr<Activity> wlr = makeWlrActivity();
      return wlr->secondsSinceLastInput();
    }
    case DisplayServer::gnome: {
      static const std::unique_ptr<Activity> gnome = makeGnomeActivity();
      return gnome->secondsSinceLastInput();
    }
    case DisplayServer::unsupportedWayland:
    case DisplayServer::none:
      break;
  }
  return 0;
}

}  // namespace velmiro::platform
