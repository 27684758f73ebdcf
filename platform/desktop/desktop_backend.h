// The one place that builds the platform of a desktop program for the display
// server its session runs on (platform/session/display_server.h). A second
// display server gets its implementations beside the X11 ones in each area and
// one more case here; the programs above (computer/) do not change.
//
// The pointer panel (overlay) is built apart, in platform/desktop/overlay/:
// only the pointer run loads the drawing libraries it needs.
#pragma once

#include <functional>
#include <memory>

#include "platform/accessibility/accessibility.h"
#include "platform/activity/activity.h"
#include "platform/capture/capture.h"
#include "platform/input/activation.h"
#include "platform/input/event_poster.h"
#include "platform/input/input.h"
#include "platform/launch/launcher.h"
#include "platform/session/display_server.h"
#include "platform/session/session.h"
#include "platform/workspace/workspace.h"

namespace velmiro::platform::desktop {

// What a program runs over: every area of the desktop, and by pointer the
// parts a run may go without (a test's fakes leave them out): none is no
// keyboard of the person's (no secure input), no events to other apps'
// windows, no brief activation, no idle time. A DesktopBackend gives its own
// (parts()); it stays the owner.
struct Desktop {
  session::Session& session;
  workspace::Workspace& workspace;
  accessibility::Accessibility& accessibility;
  launch::Launcher& launcher;
  capture::ScreenCapture& capture;
  input::Input* input = nullptr;
  input::EventPoster* poster = nullptr;
  input::Activation* activation = nullptr;
  Activity* activity = nullptr;
};

// Every area's implementation for one display server; none is ever null.
struct DesktopBackend {
  session::DisplayServer server = session::DisplayServer::none;
  std::unique_ptr<session::Session> session;
  std::unique_ptr<workspace::Workspace> workspace;
  std::unique_ptr<accessibility::Accessibility> accessibility;
  std::unique_ptr<launch::Launcher> launcher;
  std::unique_ptr<capture::ScreenCapture> capture;
  std::unique_ptr<input::Input> input;
  std::unique_ptr<input::Activation> activation;
  std::unique_ptr<input::EventPoster> poster;
  std::unique_ptr<Activity> activity;

  // Every area, each part given.
  Desktop parts() const;
};

// With no display server the implementations are those that reach no display
// (the X11 ones find none): no session, no windows, no pixels, no events, while
// what needs no display (desktop entries, the accessibility bus) works as ever.
//
// On a Wayland session without a backend here, the session answers every
// request that the desktop is not supported, naming it from `environment`.
DesktopBackend openDesktopBackend(session::DisplayServer server, const session::SessionEnvironment& environment);
// The same with the environment of this process.
DesktopBackend openDesktopBackend(session::DisplayServer server);

// Runs `handler` when the connection to the display server breaks mid-run; the
// process then ends with status 0. Set it before the first request.
void onDisplayLost(session::DisplayServer server, std::function<void()> handler);

}  // namespace velmiro::platform::desktop
