// The accessibility bus's address: asked by the session check and by the
// element client as it connects.
#include "platform/accessibility/accessibility_bus.h"

#include <gio/gio.h>

#include "base/glib_ptr.h"
#include "platform/dbus/dbus_call.h"

namespace velmiro::platform::accessibility {

std::optional<std::string> accessibilityBusAddress() {
  auto session = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!session) return std::nullopt;
  // The process's shared session connection stays open: the next asker (the
  // session check, then the element client) uses it again rather than
  // connecting and authenticating anew. Held to the end of the process.
  static GDBusConnection* kept = nullptr;
  if (kept != session.get()) {
    if (kept) g_object_unref(kept);
    kept = static_cast<GDBusConnection*>(g_object_ref(session.get()));
  }
  auto reply = dbus::call(session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
                          G_VARIANT_TYPE("(s)"), dbus::kBusLaunchTimeout, G_DBUS_CALL_FLAGS_NONE);
  if (!reply) return std::nullopt;
  const char* address = nullptr;
  g_variant_get(reply.get(), "(&s)", &address);
  if (!address || !*address) return std::nullopt;
  return std::string(address);
}

std::optional<bool> appTreesRequested() {
  auto session = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!session) return std::nullopt;
  auto reply = dbus::call(session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties",
                          "GetAll", g_variant_new("(s)", "org.a11y.Status"), G_VARIANT_TYPE("(a{sv})"),
                          dbus::kBusLaunchTimeout, G_DBUS_CALL_FLAGS_NONE);
  if (!reply) return std::nullopt;
  auto properties = GVariantRef::adopt(g_variant_get_child_value(reply.get(), 0));
  std::optional<bool> requested;
  for (const char* name : {"IsEnabled", "ScreenReaderEnabled"}) {
    gboolean on = FALSE;
    if (!g_variant_lookup(properties.get(), name, "b", &on)) continue;
    requested = requested.value_or(false) || on;
  }
  return requested;
}

}  // namespace velmiro::platform::accessibility
