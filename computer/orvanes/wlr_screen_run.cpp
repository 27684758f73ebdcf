// The display screenshot of a sway session: sway's IPC, its compositor's
// screen copies and the JPEG encoder, over one connection to each (no
// accessibility, no launcher, no input).
#include <cstdlib>

#include "computer/orvanes/apps_run.h"
#include "platform/capture/capture.h"
#include "platform/session/display_server.h"
#include "platform/session/session.h"
#include "platform/workspace/workspace.h"

namespace velmiro::computer {

bool serveWlrScreenshot(std::string input, std::chrono::steady_clock::time_point started) {
  using namespace platform::session;
  // Where the whole platform would take the wlroots backend: a Wayland
  // session whose sway answers on SWAYSOCK.
  const char* socket = std::getenv("SWAYSOCK");
  if (!socket || !*socket) return false;
  if (chooseDisplayServer(SessionEnvironment::fromProcess()) != DisplayServer::wlroots) return false;
  auto session = makeWlrSession();
  auto workspace = platform::workspace::makeWlrWorkspace();
  auto capture = platform::capture::makeWlrScreenCapture();
  return serveDisplayObservation(*session, *workspace, *capture, std::move(input), started);
}

}  // namespace velmiro::computer
