// The Linux meaning of the session and its permissions (docs/computer.md):
//
// - A session exists when the program reaches the X display named by DISPLAY.
// - Its user is the owner of the X server process at the other end of the local
//   connection (SO_PEERCRED); a server run by root belongs to the user of the
//   login session (systemd-logind) that the server process is part of.
// - It is on the console when the connection is a local socket (not a display
//   forwarded over the network) and, where logind tracks the server's session,
//   that session is active on its seat (not switched out) and not remote.
// - Screen capture is granted when the X server lets the program read the root
//   window's pixels (a server with access control, such as an untrusted client
//   of the SECURITY extension, refuses it).
// - Accessibility is granted when the session's accessibility bus is reachable.
#include <gio/gio.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>

#include "base/glib_ptr.h"
#include "platform/session/session.h"
#include "platform/x11/x11.h"
#include "platform/x11/x11_resources.h"

namespace velmiro::platform::session {
namespace {

struct LogindSession {
  bool active = false;
  bool remote = false;
  std::optional<std::uint32_t> user;
};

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

// The logind session that process `pid` belongs to, when logind knows one.
std::optional<LogindSession> logindSessionOf(pid_t pid) {
  // Without a system bus there is no logind to ask; finding that out through
  // GDBus would first set up its whole machinery, on every request.
  const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
  if ((!address || !*address) && access("/run/dbus/system_bus_socket", F_OK) != 0 &&
      access("/var/run/dbus/system_bus_socket", F_OK) != 0) {
    return std::nullopt;
  }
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

class X11Session final : public Session {
 public:
  std::optional<SessionInfo> currentSession() override {
    Display* display = x11::sharedDisplay();
    if (!display) return std::nullopt;
    SessionInfo info;
    int fd = ConnectionNumber(display);
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    bool local = getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
                 address.ss_family == AF_UNIX;
    if (!local) {
      info.onConsole = false;
      return info;
    }
    ucred peer{};
    socklen_t peerLength = sizeof peer;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &peerLength) != 0) {
      info.onConsole = false;
      return info;
    }
    info.onConsole = true;
    info.userId = static_cast<std::uint32_t>(peer.uid);
    if (auto logind = logindSessionOf(peer.pid)) {
      info.onConsole = logind->active && !logind->remote;
      if (peer.uid == 0 && logind->user) info.userId = logind->user;
    }
    return info;
  }

  bool screenCaptureAccess() override {
    Display* display = x11::sharedDisplay();
    if (!display) return false;
    x11::ErrorTrap trap(display);
    x11::XImagePtr image(XGetImage(display, DefaultRootWindow(display), 0, 0, 1, 1, AllPlanes, ZPixmap));
    bool failed = trap.failed();
    return image && !failed;
  }

  bool accessibilityTrusted() override {
    auto bus = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    if (!bus) return false;
    auto reply = GVariantRef::adopt(g_dbus_connection_call_sync(
        bus.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
        G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
    if (!reply) return false;
    const char* address = nullptr;
    g_variant_get(reply.get(), "(&s)", &address);
    return address && *address;
  }

  // The Linux build carries its X11 and AT-SPI2 layers on every system it runs on.
  bool controlSupported() override { return true; }
};

}  // namespace

std::unique_ptr<Session> makeX11Session() { return std::make_unique<X11Session>(); }

}  // namespace velmiro::platform::session
