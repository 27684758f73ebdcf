#include "platform/app/gtk_activation.h"

#include <gdk/wayland/gdkwayland.h>

#include <cstdlib>

#include "base/glib_ptr.h"

namespace velmiro::platform {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kBackground = "org.freedesktop.portal.Background";
constexpr int kPortalTimeoutMs = 5000;

struct TokenPassingApplication {
  GtkApplication parent;
};
struct TokenPassingApplicationClass {
  GtkApplicationClass parent;
};

G_DEFINE_TYPE(TokenPassingApplication, token_passing_application, GTK_TYPE_APPLICATION)

bool usable(const char* token) { return token && *token && g_utf8_validate(token, -1, nullptr); }

// In the second instance: its own token goes with the request to the first.
void addPlatformData(GApplication* application, GVariantBuilder* builder) {
  G_APPLICATION_CLASS(token_passing_application_parent_class)->add_platform_data(application, builder);
  const char* token = std::getenv("XDG_ACTIVATION_TOKEN");
  if (!usable(token)) token = std::getenv("DESKTOP_STARTUP_ID");
  if (usable(token)) g_variant_builder_add(builder, "{sv}", "activation-token", g_variant_new_string(token));
}

// In the first instance, before it answers the request: the token it came
// with is the one the window brought forward presents.
void beforeEmit(GApplication* application, GVariant* platformData) {
  G_APPLICATION_CLASS(token_passing_application_parent_class)->before_emit(application, platformData);
  const char* token = nullptr;
  if (g_variant_lookup(platformData, "activation-token", "&s", &token) ||
      g_variant_lookup(platformData, "desktop-startup-id", "&s", &token)) {
    if (usable(token)) useActivationTokenForNextPresent(token);
  }
}

void token_passing_application_init(TokenPassingApplication*) {}
void token_passing_application_class_init(TokenPassingApplicationClass* type) {
  G_APPLICATION_CLASS(type)->add_platform_data = addPlatformData;
  G_APPLICATION_CLASS(type)->before_emit = beforeEmit;
}

bool backgroundRequested = false;

}  // namespace

GtkApplication* makeTokenPassingApplication(const char* applicationId, GApplicationFlags flags) {
  return GTK_APPLICATION(g_object_new(token_passing_application_get_type(), "application-id", applicationId, "flags",
                                      flags, nullptr));
}

void useActivationTokenForNextPresent(const std::string& token) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_WAYLAND_DISPLAY(display) || !usable(token.c_str())) return;
  // GTK 4.8's way to present a token: the display's, taken by the next
  // present (gdk_toplevel_focus) for xdg_activation_v1.activate.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gdk_wayland_display_set_startup_notification_id(display, token.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
}

std::string takeStartupActivationToken() {
  std::string token;
  for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
    const char* value = std::getenv(name);
    if (token.empty() && usable(value)) token = value;
    g_unsetenv(name);
  }
  return token;
}

void requestBackground(GDBusConnection* bus, const std::string& reason) {
  if (!bus) return;
  if (!backgroundRequested) {
    backgroundRequested = true;
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string("velmiro_background"));
    g_variant_builder_add(&options, "{sv}", "reason", g_variant_new_string(reason.c_str()));
    g_variant_builder_add(&options, "{sv}", "autostart", g_variant_new_boolean(FALSE));
    // The answer (a Response on the request) changes nothing here: a refusal
    // keeps the app running as before, only without the desktop's listing.
    g_dbus_connection_call(bus, kPortal, kPath, kBackground, "RequestBackground",
                           g_variant_new("(sa{sv})", "", &options), G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
                           kPortalTimeoutMs, nullptr, nullptr, nullptr);
  }
  // SetStatus (version 2 and later): the line under the app's name in the list.
  auto* message = new std::pair<GRef<GDBusConnection>, std::string>(GRef<GDBusConnection>::share(bus), reason);
  g_dbus_connection_call(
      bus, kPortal, kPath, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kBackground, "version"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, kPortalTimeoutMs, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::pair<GRef<GDBusConnection>, std::string>> message(
            static_cast<std::pair<GRef<GDBusConnection>, std::string>*>(data));
        auto reply = GVariantRef::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
        guint32 version = 0;
        if (reply) {
          GVariant* boxed = nullptr;
          g_variant_get(reply.get(), "(v)", &boxed);
          GVariantRef value = GVariantRef::adopt(boxed);
          if (g_variant_is_of_type(value.get(), G_VARIANT_TYPE_UINT32)) version = g_variant_get_uint32(value.get());
        }
        if (version < 2) return;
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        // The portal takes at most 96 characters.
        g_variant_builder_add(&options, "{sv}", "message", g_variant_new_string(message->second.substr(0, 96).c_str()));
        g_dbus_connection_call(message->first.get(), kPortal, kPath, kBackground, "SetStatus",
                               g_variant_new("(a{sv})", &options), nullptr, G_DBUS_CALL_FLAGS_NONE, kPortalTimeoutMs,
                               nullptr, nullptr, nullptr);
      },
      message);
}

}  // namespace velmiro::platform
