// The login session of a display server's process and the accessibility bus,
// checked alike for every display server.
#include "platform/session/session_checks.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>

#include "base/glib_ptr.h"

namespace velmiro::platform::session {
namespace {

GVariantRef property(GDBusConnection* bus, const char* path, const char* name) {
  auto reply = GVariantRef::adopt(g_dbus_connection_call_sync(
      bus, "org.freedesktop.login1", path, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.freedesktop.login1.Session", name), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr));
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply.get(), "(v)", &value);
  return GVariantRef::adopt(value);
}

}  // namespace

std::optional<LogindSession> logindSessionOf(pid_t pid) {
  // Without a system bus there is no logind to ask; finding that out through
  // GDBus would first set up its whole machinery, on every request.
  if (!systemBusMayExist()) return std::nullopt;
  auto bus = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, nullptr));
  if (!bus) return std::nullopt;
  auto reply = GVariantRef::adopt(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
      "GetSessionByPID", g_variant_new("(u)", static_cast<guint32>(pid)), G_VARIANT_TYPE("(o)"),
      G_DBUS_CALL_FLAGS_NO_AUTO_START, 1000, nullptr, nullptr));
  if (!reply) return std::nullopt;
  const char* path = nullptr;
  g_variant_get(reply.get(), "(&o)", &path);
  auto flag = [&](const char* name, bool& out) {
    GVariantRef v = property(bus.get(), path, name);
    if (v && g_variant_is_of_type(v.get(), G_VARIANT_TYPE_BOOLEAN)) out = g_variant_get_boolean(v.get());
  };
  LogindSession session;
  flag("Active", session.active);
  flag("Remote", session.remote);
  if (GVariantRef v = property(bus.get(), path, "User"); v && g_variant_is_of_type(v.get(), G_VARIANT_TYPE("(uo)"))) {
    guint32 uid = 0;
    g_variant_get(v.get(), "(u&o)", &uid, nullptr);
    session.user = uid;
  }
  return session;
}

bool accessibilityBusAnswers() {
  auto bus = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return false;
  // The process's shared session connection stays open: the accessibility
  // backend asks it for the same address next, and would otherwise connect
  // (and authenticate) anew.
  // Held to the end of the process, never released at its exit.
  static GDBusConnection* kept = nullptr;
  if (kept != bus.get()) {
    if (kept) g_object_unref(kept);
    kept = static_cast<GDBusConnection*>(g_object_ref(bus.get()));
  }
  auto reply = GVariantRef::adopt(g_dbus_connection_call_sync(
      bus.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
  if (!reply) return false;
  const char* address = nullptr;
  g_variant_get(reply.get(), "(&s)", &address);
  return address && *address;
}

}  // namespace velmiro::platform::session
