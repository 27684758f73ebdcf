// KDE Plasma's KWin on Wayland: the areas' implementations for it (the
// session, apps and windows, the accessibility bus's windows, launches,
// captures, keys). Built by the backend choice (platform/desktop); each
// answers as a desktop without KWin does where KWin does not answer.
#pragma once

#include <memory>

#include "platform/accessibility/window_system.h"
#include "platform/capture/capture.h"
#include "platform/input/activation.h"
#include "platform/input/event_poster.h"
#include "platform/launch/launch_windows.h"
#include "platform/session/session.h"
#include "platform/workspace/workspace.h"

namespace velmiro::platform::kde {

// The session (see docs/computer.md): KWin's name on the session bus,
// "Screen Recording" while KWin lets this program take screenshots.
std::unique_ptr<session::Session> makeKdeSession();
// Apps and windows from KWin's window list (a KWin script).
std::unique_ptr<workspace::Workspace> makeKdeWorkspace();
std::unique_ptr<accessibility::atspi::WindowSystem> makeKdeWindowSystem();
std::unique_ptr<launch::LaunchWindows> makeKdeLaunchWindows();
// Displays and windows through KWin's screenshots (org.kde.KWin.ScreenShot2).
std::unique_ptr<capture::ScreenCapture> makeKdeScreenCapture();
// Brief activation through KWin's active window, keys through KWin's fake
// input.
std::unique_ptr<input::Activation> makeKdeActivation();
std::unique_ptr<input::EventPoster> makeKdeEventPoster();

}  // namespace velmiro::platform::kde
