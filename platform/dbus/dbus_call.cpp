#include "platform/dbus/dbus_call.h"

#include <cstdlib>
#include <mutex>

namespace velmiro::platform::dbus {
GDBusConnection* sessionBus() {
  static std::once_flag once;
  static GDBusConnection* bus = nullptr;
  std::call_once(once, [] {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  });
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

bool nameHasOwner(GDBusConnection* bus, const char* name) {
  auto reply = call(bus, kBusName, kBusPath, kBusInterface, "NameHasOwner", g_variant_new("(s)", name),
                    G_VARIANT_TYPE("(b)"), kBusCallTimeout);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply.get(), "(b)", &owned);
  return owned;
}

std::optional<int> timeoutMs(std::chrono::milliseconds own) {
  return callTimeoutMs(std::chrono::duration<float>(own).count(), requestDeadline());
}

GVariantRef call(GDBusConnection* bus, const char* name, const char* path, const char* interface,
                 const char* method, GVariant* parameters, const GVariantType* reply,
                 std::chrono::milliseconds timeout, GDBusCallFlags flags, GError** error) {
  // Parameters not sent are still owned here: a floating variant is sunk and
  // released.
  GVariantRef owned = GVariantRef::adopt(parameters);
  auto ms = timeoutMs(timeout);
  if (!bus || !ms) {
    if (error && !bus) g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_CONNECTED, "no bus");
    if (error && bus) g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "out of time");
    return {};
  }
  return GVariantRef::adopt(g_dbus_connection_call_sync(bus, name, path, interface, method, owned.get(), reply,
                                                        flags, *ms, nullptr, error));
}

GVariant* ownerPidParameters(const std::string& name) { return g_variant_new("(s)", name.c_str()); }

std::optional<pid_t> ownerPidOf(GVariant* reply) {
  if (!reply || !g_variant_is_of_type(reply, G_VARIANT_TYPE("(u)"))) return std::nullopt;
  guint32 pid = 0;
  g_variant_get(reply, "(u)", &pid);
  if (pid == 0 || pid > 0x7fffffffu) return std::nullopt;
  return static_cast<pid_t>(pid);
}

std::optional<pid_t> ownerPid(GDBusConnection* bus, const std::string& name, std::chrono::milliseconds timeout) {
  auto reply = call(bus, kBusName, kBusPath, kBusInterface, kOwnerPidMethod, ownerPidParameters(name),
                    G_VARIANT_TYPE("(u)"), timeout);
  return ownerPidOf(reply.get());
}

}  // namespace velmiro::platform::dbus
