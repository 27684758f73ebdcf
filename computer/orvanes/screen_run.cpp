// The display screenshot of an X11 session without a system bus: the X server,
// the capture and the JPEG encoder (no D-Bus, no accessibility, no launcher).
#include "computer/orvanes/apps_run.h"
#include "computer/orvanes/computer_main.h"
#include "computer/orvanes/request_entry.h"
#include "platform/capture/capture.h"
#include "platform/session/session.h"
#include "platform/workspace/workspace.h"
#include "platform/x11/x11_lifecycle.h"

namespace velmiro::computer {

bool serveScreenshot(std::string input, std::chrono::steady_clock::time_point started) {
  if (!x11WithoutSystemBus()) return false;
  auto session = platform::session::makeBuslessX11Session();
  auto workspace = platform::workspace::makeX11Workspace();
  auto capture = platform::capture::makeX11ScreenCapture();
  platform::x11::setConnectionLostHandler([] { ComputerMain::writeAnswer(*exactForm(nativeFailure())); });
  return serveDisplayObservation(*session, *workspace, *capture, std::move(input), started);
}

}  // namespace velmiro::computer
