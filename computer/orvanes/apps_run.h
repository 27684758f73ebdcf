// The runs of the lean modules: "apps" (orvanes-apps.so, module/apps_entry.cpp)
// and the display screenshot (orvanes-screen.so, module/screen_entry.cpp),
// which serve X11 sessions without D-Bus, and sway's display screenshot
// (orvanes-wlr-screen.so, module/wlr_screen_entry.cpp); each hands anything
// else to the whole platform.
#pragma once

#include <chrono>
#include <string>

namespace velmiro::platform::session {
class Session;
}
namespace velmiro::platform::workspace {
class Workspace;
}
namespace velmiro::platform::capture {
class ScreenCapture;
}

namespace velmiro::computer {

// Serves the app list and writes its answer, the request's time running from
// `started`; false, with nothing written, when this run cannot serve it as the
// whole platform would (then the whole platform serves it).
bool serveAppList(std::chrono::steady_clock::time_point started);

// {"operation":"observe"} outside app mode, as serveAppList serves "apps".
bool serveScreenshot(std::string input, std::chrono::steady_clock::time_point started);
// The same on sway: false, with nothing written, outside a sway session.
bool serveWlrScreenshot(std::string input, std::chrono::steady_clock::time_point started);

// Serves a display observation over these parts of a backend and writes its
// answer; false, with nothing written, when the session turned out to need
// the whole platform.
bool serveDisplayObservation(platform::session::Session& session, platform::workspace::Workspace& workspace,
                             platform::capture::ScreenCapture& capture, std::string input,
                             std::chrono::steady_clock::time_point started);

// Whether the session is an X11 one where no system bus is there to ask: where
// the lean runs answer as the whole platform does.
bool x11WithoutSystemBus();

}  // namespace velmiro::computer
