// Whether a session is a Wayland one, told by its variables alone (a program
// without D-Bus, the app list of orvanes, asks this too).
#include "platform/session/display_server.h"

namespace velmiro::platform::session {

bool isWaylandSession(const SessionEnvironment& environment) {
  if (environment.sessionType == "wayland") return true;
  return environment.sessionType != "x11" && !environment.waylandDisplay.empty();
}

}  // namespace velmiro::platform::session
