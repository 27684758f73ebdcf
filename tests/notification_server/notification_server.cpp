#include "tests/notification_server/notification_server.h"

#include <gio/gio.h>

#include <chrono>

namespace velmiro::testing {
namespace {

constexpr const char* kIntrospection = R"XML(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="ActivationToken"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)XML";

GDBusConnection* newSessionConnection() {
  GError* error = nullptr;
  char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!address) {
    g_clear_error(&error);
    return nullptr;
  }
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      address,
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  g_clear_error(&error);
  return c;
}

}  // namespace

StandInNotificationServer::StandInNotificationServer() : StandInNotificationServer(Options{}) {}

StandInNotificationServer::StandInNotificationServer(Options options) : options_(std::move(options)) {
  connection_ = newSessionConnection();
  if (!connection_) return;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  static const GDBusInterfaceVTable vtable = {
      &StandInNotificationServer::onMethodCall, nullptr, nullptr, {}};
  registration_ = g_dbus_connection_register_object(connection_, "/org/freedesktop/Notifications",
                                                    info->interfaces[0], &vtable, this, nullptr, nullptr);
  g_dbus_node_info_unref(info);
  ownership_ = g_bus_own_name_on_connection(
      connection_, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const char*, gpointer data) { static_cast<StandInNotificationServer*>(data)->owned_ = true; },
      [](GDBusConnection*, const char*, gpointer data) { static_cast<StandInNotificationServer*>(data)->owned_ = false; },
      this, nullptr);
}

StandInNotificationServer::~StandInNotificationServer() {
  for (auto* invocation : held_) {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "server stopped");
  }
  if (!connection_) return;
  if (ownership_) g_bus_unown_name(ownership_);
  if (registration_) g_dbus_connection_unregister_object(connection_, registration_);
  g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
  // Let the bus's NameOwnerChanged reach clients in this process.
  for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
  }
}

bool StandInNotificationServer::waitUntilOwned(int limitMs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
  while (!owned_ && std::chrono::steady_clock::now() < end) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return owned_;
}

std::string StandInNotificationServer::uniqueName() const {
  return connection_ ? g_dbus_connection_get_unique_name(connection_) : "";
}

void StandInNotificationServer::onMethodCall(GDBusConnection*, const char*, const char*, const char*,
                                             const char* method, GVariant* parameters,
                                             GDBusMethodInvocation* invocation, void* data) {
  auto* self = static_cast<StandInNotificationServer*>(data);
  std::string name = method;
  if (name == "GetCapabilities") {
    ++self->capabilityQueries;
    GVariantBuilder caps;
    g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
    for (const auto& c : self->options_.capabilities) g_variant_builder_add(&caps, "s", c.c_str());
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &caps));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "stand-in", "velmiro", "1", "1.2"));
  } else if (name == "Notify") {
    Notify n;
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    GVariantIter* actions = nullptr;
    GVariantIter* hints = nullptr;
    int timeout = 0;
    g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, &n.replacesId, &icon, &summary, &body, &actions, &hints,
                  &timeout);
    n.appName = app;
    n.appIcon = icon;
    n.summary = summary;
    n.body = body;
    const char* action = nullptr;
    while (g_variant_iter_loop(actions, "&s", &action)) n.actions.push_back(action);
    g_variant_iter_free(actions);
    const char* key = nullptr;
    GVariant* value = nullptr;
    while (g_variant_iter_loop(hints, "{&sv}", &key, &value)) {
      n.hintNames.push_back(key);
      if (g_strcmp0(key, "desktop-entry") == 0 && g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
        n.desktopEntry = g_variant_get_string(value, nullptr);
      }
      if (g_strcmp0(key, "suppress-sound") == 0 && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) {
        n.suppressSound = g_variant_get_boolean(value);
      }
    }
    g_variant_iter_free(hints);
    if (!self->options_.answerNotify) {
      self->notifies.push_back(n);
      self->held_.push_back(static_cast<GDBusMethodInvocation*>(g_object_ref(invocation)));
      return;
    }
    n.id = n.replacesId != 0 ? n.replacesId : self->nextId_++;
    self->notifies.push_back(n);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", n.id));
  } else if (name == "CloseNotification") {
    std::uint32_t id = 0;
    g_variant_get(parameters, "(u)", &id);
    self->closes.push_back(id);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    self->emitSignal("NotificationClosed", g_variant_new("(uu)", id, 3u));
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
  }
}

void StandInNotificationServer::emitSignal(const char* name, GVariant* parameters) {
  g_dbus_connection_emit_signal(connection_, nullptr, "/org/freedesktop/Notifications",
                                "org.freedesktop.Notifications", name, parameters, nullptr);
  g_dbus_connection_flush_sync(connection_, nullptr, nullptr);
}

void StandInNotificationServer::click(std::uint32_t id, const std::string& action, const std::string& token) {
  if (!token.empty()) emitSignal("ActivationToken", g_variant_new("(us)", id, token.c_str()));
  emitSignal("ActionInvoked", g_variant_new("(us)", id, action.c_str()));
  emitSignal("NotificationClosed", g_variant_new("(uu)", id, 2u));
}

void StandInNotificationServer::forgeClick(std::uint32_t id) {
  GDBusConnection* other = newSessionConnection();
  if (!other) return;
  g_dbus_connection_emit_signal(other, nullptr, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                "ActionInvoked", g_variant_new("(us)", id, "default"), nullptr);
  // Once the bus has answered a later call, it has passed the signal on.
  GVariant* reply = g_dbus_connection_call_sync(other, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "GetId", nullptr, nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
  g_dbus_connection_close_sync(other, nullptr, nullptr);
  g_object_unref(other);
}

}  // namespace velmiro::testing
