#include "platform/gnome/gnome_atspi_windows.h"

#include <gio/gio.h>

#include <mutex>

#include "base/glib_ptr.h"
#include "platform/gnome/gnome_bus.h"
#include "platform/gnome/gnome_companion.h"

namespace velmiro::platform::wayland::gnome {
namespace {

constexpr int kCallTimeoutMs = 500;
// The accessibility bus's state numbers (at-spi2's AtspiStateType).
constexpr unsigned kStateActive = 1;
constexpr unsigned kStateIconified = 15;
constexpr unsigned kStateShowing = 25;

GDBusConnection* accessibilityBus() {
  static std::once_flag once;
  static GDBusConnection* bus = nullptr;
  std::call_once(once, [] {
    GDBusConnection* session = sessionBus();
    if (!session) return;
    auto reply = GVariantRef::adopt(g_dbus_connection_call_sync(
        session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr, G_VARIANT_TYPE("(s)"),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr));
    if (!reply) return;
    const char* address = nullptr;
    g_variant_get(reply.get(), "(&s)", &address);
    bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
  });
  return bus;
}

GVariantRef call(GDBusConnection* bus, const std::string& name, const std::string& path, const char* interface,
                 const char* method, GVariant* parameters, const char* reply) {
  return GVariantRef::adopt(g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), interface, method, parameters,
                                                        G_VARIANT_TYPE(reply), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                        kCallTimeoutMs, nullptr, nullptr));
}

std::vector<std::pair<std::string, std::string>> childrenOf(GDBusConnection* bus, const std::string& name,
                                                            const std::string& path) {
  std::vector<std::pair<std::string, std::string>> children;
  auto reply = call(bus, name, path, "org.a11y.atspi.Accessible", "GetChildren", nullptr, "(a(so))");
  if (!reply) return children;
  GVariantIter* iter = nullptr;
  g_variant_get(reply.get(), "(a(so))", &iter);
  const char* childName = nullptr;
  const char* childPath = nullptr;
  while (g_variant_iter_next(iter, "(&s&o)", &childName, &childPath)) children.emplace_back(childName, childPath);
  g_variant_iter_free(iter);
  return children;
}

std::optional<pid_t> pidOf(GDBusConnection* bus, const std::string& name) {
  auto reply = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                    "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()), "(u)");
  if (!reply) return std::nullopt;
  guint32 pid = 0;
  g_variant_get(reply.get(), "(u)", &pid);
  if (pid == 0 || pid > 0x7fffffffu) return std::nullopt;
  return static_cast<pid_t>(pid);
}

std::optional<pid_t> shellPid() {
  GDBusConnection* session = sessionBus();
  if (!session) return std::nullopt;
  auto reply = GVariantRef::adopt(g_dbus_connection_call_sync(
      session, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
      g_variant_new("(s)", "org.gnome.Shell"), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
      kCallTimeoutMs, nullptr, nullptr));
  if (!reply) return std::nullopt;
  guint32 pid = 0;
  g_variant_get(reply.get(), "(u)", &pid);
  return static_cast<pid_t>(pid);
}

AccessibleTopLevel readTopLevel(GDBusConnection* bus, pid_t pid, const std::string& name, const std::string& path) {
  AccessibleTopLevel object;
  object.pid = pid;
  object.busName = name;
  object.path = path;
  if (auto reply = call(bus, name, path, "org.a11y.atspi.Accessible", "GetState", nullptr, "(au)")) {
    GVariantIter* iter = nullptr;
    g_variant_get(reply.get(), "(au)", &iter);
    std::uint64_t states = 0;
    guint32 word = 0;
    for (int index = 0; index < 2 && g_variant_iter_next(iter, "u", &word); ++index) {
      states |= static_cast<std::uint64_t>(word) << (32 * index);
    }
    g_variant_iter_free(iter);
    auto has = [&](unsigned state) { return (states >> state) & 1u; };
    object.active = has(kStateActive);
    object.showing = has(kStateShowing);
    object.iconified = has(kStateIconified);
  }
  if (auto reply = call(bus, name, path, "org.freedesktop.DBus.Properties", "Get",
                        g_variant_new("(ss)", "org.a11y.atspi.Accessible", "Name"), "(v)")) {
    GVariantRef value = GVariantRef::adopt(g_variant_get_child_value(reply.get(), 0));
    GVariantRef inner = GVariantRef::adopt(g_variant_get_variant(value.get()));
    if (g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_STRING)) {
      std::string text = g_variant_get_string(inner.get(), nullptr);
      if (!text.empty()) object.name = text;
    }
  }
  // Window coordinates: what every toolkit gives on Wayland anyway.
  if (auto reply = call(bus, name, path, "org.a11y.atspi.Component", "GetExtents", g_variant_new("(u)", 1u),
                        "((iiii))")) {
    gint32 x = 0, y = 0, width = 0, height = 0;
    g_variant_get(reply.get(), "((iiii))", &x, &y, &width, &height);
    if (width > 0 && height > 0) object.extents = Rect{0, 0, static_cast<double>(width), static_cast<double>(height)};
  }
  return object;
}

}  // namespace

std::uint32_t accessibleWindowId(const std::string& busName, const std::string& path) {
  std::uint32_t hash = 2166136261u;
  auto add = [&](const std::string& text) {
    for (unsigned char c : text) {
      hash ^= c;
      hash *= 16777619u;
    }
  };
  add(busName);
  add(std::string(1, '\0'));
  add(path);
  return hash == 0 ? 1 : hash;
}

WindowTree accessibleWindowTree(const std::vector<AccessibleTopLevel>& objects) {
  WindowTree tree;
  tree.placesKnown = false;
  for (const auto& object : objects) {
    if (!object.extents || object.pid <= 0) continue;
    TreeWindow w;
    w.id = accessibleWindowId(object.busName, object.path);
    w.pid = object.pid;
    w.title = object.name;
    w.frame = *object.extents;
    // It covers nothing: where it is on screen is not known.
    w.outer = Rect{};
    w.focused = object.active;
    w.visible = object.showing && !object.iconified;
    w.floating = true;
    w.scratchpad = object.iconified;
    tree.windows.push_back(std::move(w));
  }
  return tree;
}

std::optional<WindowTree> readAccessibleWindows() {
  GDBusConnection* bus = accessibilityBus();
  if (!bus) return std::nullopt;
  auto shell = shellPid();
  std::vector<AccessibleTopLevel> objects;
  for (const auto& [name, path] : childrenOf(bus, "org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root")) {
    auto pid = pidOf(bus, name);
    if (!pid || pid == shell) continue;
    for (const auto& [childName, childPath] : childrenOf(bus, name, path)) {
      objects.push_back(readTopLevel(bus, *pid, childName, childPath));
    }
  }
  return accessibleWindowTree(objects);
}

std::optional<WindowTree> readGnomeWindows() {
  if (auto tree = readCompanionWindows()) return tree;
  return readAccessibleWindows();
}

}  // namespace velmiro::platform::wayland::gnome
