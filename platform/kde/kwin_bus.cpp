#include "platform/kde/kwin_bus.h"

#include <algorithm>
#include <cstdlib>

#include "platform/dbus/dbus_call.h"

namespace velmiro::platform::kde {

GDBusConnection* sessionBus() {
  static GDBusConnection* bus = [] () -> GDBusConnection* {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!address || !*address) return nullptr;
    return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  }();
  return bus;
}

GRef<GDBusConnection> openSessionBus() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) return {};
  return GRef<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr));
}

bool kwinAnswers() {
  GDBusConnection* bus = sessionBus();
  if (!bus) return false;
  auto reply = dbus::call(bus, dbus::kBusName, dbus::kBusPath, dbus::kBusInterface, "NameHasOwner",
                          g_variant_new("(s)", kKWinName), G_VARIANT_TYPE("(b)"), dbus::kBusCallTimeout);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply.get(), "(b)", &owned);
  return owned;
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
