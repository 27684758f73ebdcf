// KWin on the session bus: whether it answers, and the calls the KDE backend
// makes to it. A desktop without a session bus, or without KWin on it, answers
// every question here with "no".
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <optional>
#include <string>

#include "base/glib_ptr.h"
#include "platform/dbus/dbus_call.h"

namespace velmiro::platform::kde {

inline constexpr char kKWinName[] = "org.kde.KWin";

// The session bus, shared or of its own (platform/dbus/dbus_call.h).
using dbus::openSessionBus;
using dbus::sessionBus;
// Whether KWin owns its name on the session bus (asked without starting anything).
bool kwinAnswers();

// The milliseconds left before `deadline` (at least 1, so that a call made at
// the deadline fails by its own time-out instead of waiting forever).
// The time until `deadline`, at least a millisecond.
std::chrono::milliseconds timeLeft(std::chrono::steady_clock::time_point deadline);
// The time-out of a call that must end by `deadline`, cut to the request's
// time left (platform/dbus/dbus_call.h); a millisecond when none is left.
int millisecondsLeft(std::chrono::steady_clock::time_point deadline);

// The remote D-Bus error name of a failed call ("" for a local failure).
std::string remoteErrorName(const GError* error);

}  // namespace velmiro::platform::kde
