#include "platform/kde/kwin_bus.h"

#include <algorithm>
#include <cstdlib>

#include "platform/dbus/dbus_call.h"

namespace velmiro::platform::kde {

bool kwinAnswers() {
  GDBusConnection* bus = sessionBus();
  return bus && dbus::nameHasOwner(bus, kKWinName);
}
std::chrono::milliseconds timeLeft(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return std::max(left, std::chrono::milliseconds(1));
}

int millisecondsLeft(std::chrono::steady_clock::time_point deadline) {
  return dbus::timeoutMs(timeLeft(deadline)).value_or(1);
}

std::string remoteErrorName(const GError* error) {
  if (!error || !g_dbus_error_is_remote_error(error)) return "";
  GCharPtr name(g_dbus_error_get_remote_error(error));
  return name ? name.get() : "";
}

}  // namespace velmiro::platform::kde
