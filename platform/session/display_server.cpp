#include "platform/session/display_server.h"

#include <gio/gio.h>

#include <cstdlib>

#include "base/glib_ptr.h"
#include "platform/dbus/dbus_call.h"
#include "platform/wlroots/sway_ipc.h"

namespace velmiro::platform::session {
namespace {

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Whether a name has an owner on the session bus; asked without starting
// anything.
bool ownedOnBus(const char* name) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!address || !*address) return false;
  auto bus = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (!bus) return false;
  auto reply = dbus::call(bus.get(), dbus::kBusName, dbus::kBusPath, dbus::kBusInterface, "NameHasOwner",
                          g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), dbus::kBusCallTimeout);
  if (!reply) return false;
  gboolean owned = FALSE;
  g_variant_get(reply.get(), "(b)", &owned);
  return owned;
}

}  // namespace

SessionEnvironment SessionEnvironment::fromProcess() {
  SessionEnvironment environment{variable("XDG_SESSION_TYPE"), variable("WAYLAND_DISPLAY"), variable("DISPLAY"),
                                 variable("SWAYSOCK"), variable("XDG_CURRENT_DESKTOP")};
  if (isWaylandSession(environment)) {
    environment.swayAnswers = !environment.swaySocket.empty() && wayland::swayAnswers(environment.swaySocket);
    if (!environment.swayAnswers) environment.gnomeShellAnswers = ownedOnBus("org.gnome.Shell");
    if (!environment.swayAnswers && !environment.gnomeShellAnswers) environment.kwinAnswers = ownedOnBus("org.kde.KWin");
  }
  return environment;
}

DisplayServer chooseDisplayServer(const SessionEnvironment& environment) {
  if (isWaylandSession(environment)) {
    if (environment.swayAnswers) return DisplayServer::wlroots;
    if (environment.gnomeShellAnswers) return DisplayServer::gnome;
    if (environment.kwinAnswers) return DisplayServer::kde;
    return DisplayServer::unsupportedWayland;
  }
  if (!environment.display.empty()) return DisplayServer::x11;
  return DisplayServer::none;
}

std::string unsupportedDesktopMessage(const SessionEnvironment& environment) {
  std::string name;
  if (environment.gnomeShellAnswers) {
    name = "GNOME";
  } else {
    // XDG_CURRENT_DESKTOP lists names, the most specific first.
    name = environment.currentDesktop.substr(0, environment.currentDesktop.find(':'));
  }
  std::string desktop = name.empty() ? "This Wayland desktop" : "This Wayland desktop (" + name + ")";
  return desktop +
         " is not supported yet: computer control works in an X11 session, on GNOME, on KDE Plasma or on a "
         "wlroots desktop such as sway. Sign in to one of those to use it.";
}

}  // namespace velmiro::platform::session
