#include "platform/desktop/desktop_permissions.h"

#include "platform/kde/kde_permissions.h"
#include "platform/session/display_server.h"

namespace velmiro::platform::desktop {

std::shared_ptr<session::DesktopPermissions> makeDesktopPermissions() {
  auto server = session::chooseDisplayServer(session::SessionEnvironment::fromProcess());
  if (server == session::DisplayServer::kde) return kde::makeKdePermissions();
  return session::makeDesktopPermissions();
}

}  // namespace velmiro::platform::desktop
