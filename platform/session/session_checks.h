// What the sessions of every display server check the same way: the login
// session (systemd-logind) a display server's process belongs to, and whether
// the session's accessibility bus answers. Private to this folder.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>

#include "platform/session/session.h"

namespace velmiro::platform::session {

struct LogindSession {
  bool active = false;
  bool remote = false;
  std::optional<std::uint32_t> user;
};

// The logind session that process `pid` belongs to, when logind knows one.
std::optional<LogindSession> logindSessionOf(pid_t pid);

// The session of the compositor that owns `name` on this process's session
// bus: its user, and on the console while logind says its session is active
// and not remote (by default, with no logind, it is); none without a session
// bus or an owner.
std::optional<SessionInfo> compositorSession(const char* name);

// Whether a system bus may be there to ask: its address is set, or its socket
// is at one of the standard places. Asks nothing.
bool systemBusMayExist();

// Whether the session's accessibility bus gives its address.
bool accessibilityBusAnswers();

}  // namespace velmiro::platform::session
