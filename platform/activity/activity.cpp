#include "platform/activity/activity.h"

#include "platform/session/display_server.h"

namespace velmiro::platform {

double secondsSinceLastInput() {
  using session::DisplayServer;
  switch (session::chooseDisplayServer(session::SessionEnvironment::fromProcess())) {
    case DisplayServer::x11: {
      static const std::unique_ptr<Activity> x11 = makeX11Activity();
      return x11->secondsSinceLastInput();
    }
    case DisplayServer::none:
      break;
  }
  return 0;
}

}  // namespace velmiro::platform
