#include "platform/session/display_server.h"

#include <cstdlib>

namespace velmiro::platform::session {
namespace {

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

SessionEnvironment SessionEnvironment::fromProcess() {
  return SessionEnvironment{variable("XDG_SESSION_TYPE"), variable("WAYLAND_DISPLAY"), variable("DISPLAY")};
}

DisplayServer chooseDisplayServer(const SessionEnvironment& environment) {
  if (!environment.display.empty()) return DisplayServer::x11;
  return DisplayServer::none;
}

}  // namespace velmiro::platform::session
