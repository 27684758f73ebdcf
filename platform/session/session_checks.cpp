// The login session of a display server's process and the accessibility bus,
// checked alike for every display server.
#include "platform/session/session_checks.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdlib>

#include "base/glib_ptr.h"
#include "platform/accessibility/accessibility_bus.h"
#include "platform/dbus/dbus_call.h"

namespace velmiro::platform::session {
namespace {

GVariantRef property(GDBusConnection* bus, const char* path, const char* name) {
  auto reply = dbus::call(bus, "org.freedesktop.login1", path, "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", "org.freedesktop.login1.Session", name), G_VARIANT_TYPE("(v)"),
                          dbus::kServiceCallTimeout);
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
  auto reply = dbus::call(bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                          "org.freedesktop.login1.Manager", "GetSessionByPID",
                          g_variant_new("(u)", static_cast<guint32>(pid)), G_VARIANT_TYPE("(o)"),
                          dbus::kServiceCallTimeout);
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

bool accessibilityBusAnswers() { return accessibility::accessibilityBusAddress().has_value(); }

std::optional<SessionInfo> compositorSession(const char* name) {
  GDBusConnection* bus = dbus::sessionBus();
  if (!bus) return std::nullopt;
  auto pid = dbus::ownerPid(bus, name);
  auto reply = dbus::call(bus, dbus::kBusName, dbus::kBusPath, dbus::kBusInterface, "GetConnectionUnixUser",
                          g_variant_new("(s)", name), G_VARIANT_TYPE("(u)"), dbus::kBusCallTimeout);
  if (!pid || !reply) return std::nullopt;
  guint32 user = 0;
  g_variant_get(reply.get(), "(u)", &user);
  SessionInfo info;
  info.onConsole = true;
  info.userId = user;
  if (auto logind = logindSessionOf(*pid)) {
    info.onConsole = logind->active && !logind->remote;
    if (user == 0 && logind->user) info.userId = logind->user;
  }
  return info;
}

}  // namespace velmiro::platform::session
