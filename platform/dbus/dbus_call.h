// Blocking D-Bus calls under the request's deadline, with time-outs named for
// what they wait on, and the one question every backend asks the bus: which
// process owns a name.
#pragma once

#include <gio/gio.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>

#include "base/glib_ptr.h"
#include "platform/dbus/call_deadline.h"

namespace velmiro::platform::dbus {

// This process's session bus (one shared connection), or null when there is
// none.
GDBusConnection* sessionBus();
// A connection of its own to the session bus (for a session the other side
// ends when its connection closes); null when there is none.
GRef<GDBusConnection> openSessionBus();

// How long a call may wait, by what answers it.
// The bus itself, or an app's accessibility objects read in a list.
inline constexpr std::chrono::milliseconds kBusCallTimeout{500};
// A session service that answers at once (logind, the notification server,
// the companion extension, a launched app's bus name).
inline constexpr std::chrono::milliseconds kServiceCallTimeout{1000};
// The compositor, which may first have to look at its windows.
inline constexpr std::chrono::milliseconds kCompositorCallTimeout{2000};
// A service the bus starts first when it does not run yet (the accessibility
// bus's launcher).
inline constexpr std::chrono::milliseconds kBusLaunchTimeout{2000};
// The desktop portal, which may start a backend of its own first.
inline constexpr std::chrono::milliseconds kPortalCallTimeout{5000};

// From now on every call made here waits at most until `deadline`, and a
// call made after it fails at once. The request process sets it as the
// request starts; none (the default) puts no end to the calls.
void setRequestDeadline(Deadline deadline);
Deadline requestDeadline();

// The time-out of a call that may wait `own`: cut to the request's time
// left; none when no time is left.
std::optional<int> timeoutMs(std::chrono::milliseconds own);

// g_dbus_connection_call_sync under timeoutMs(timeout): the reply, or null on
// a failure (in `error` when given), a time-out or a request out of time.
GVariantRef call(GDBusConnection* bus, const char* name, const char* path, const char* interface,
                 const char* method, GVariant* parameters, const GVariantType* reply,
                 std::chrono::milliseconds timeout, GDBusCallFlags flags = G_DBUS_CALL_FLAGS_NO_AUTO_START,
                 GError** error = nullptr);

// The bus's own name, path and interface, and its owner-process question
// (GetConnectionUnixProcessID), for callers that send it themselves.
inline constexpr const char* kBusName = "org.freedesktop.DBus";
inline constexpr const char* kBusPath = "/org/freedesktop/DBus";
inline constexpr const char* kBusInterface = "org.freedesktop.DBus";
inline constexpr const char* kOwnerPidMethod = "GetConnectionUnixProcessID";
// The question's parameters for `name` (a floating variant).
GVariant* ownerPidParameters(const std::string& name);
// The process in its "(u)" reply; none for no reply, 0, or a number no pid has.
std::optional<pid_t> ownerPidOf(GVariant* reply);

// Whether a name has an owner on the bus (asked without starting anything).
bool nameHasOwner(GDBusConnection* bus, const char* name);

// The process that owns `name` on `bus`, asked within `timeout`.
std::optional<pid_t> ownerPid(GDBusConnection* bus, const std::string& name,
                              std::chrono::milliseconds timeout = kBusCallTimeout);

}  // namespace velmiro::platform::dbus
