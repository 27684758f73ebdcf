// The facts of an X11 session that its display connection tells (see
// x11_session.cpp), with the login session of the server's process asked
// through the given lookup. Private to this folder.
#pragma once

#include <X11/Xlib.h>

#include "platform/session/session.h"
#include "platform/session/session_checks.h"

namespace velmiro::platform::session {

using LogindLookup = std::optional<LogindSession> (*)(pid_t pid);

SessionInfo x11ConsoleSession(Display* display, LogindLookup logind);
// Whether the server lets this client read the root window's pixels.
bool x11PixelsReadable(Display* display);

}  // namespace velmiro::platform::session
