#include "platform/app/gtk_color_scheme.h"

#include <gtk/gtk.h>

#include <cstring>

#include "base/glib_ptr.h"

namespace velmiro::platform {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";
constexpr int kReadTimeoutMs = 2000;

// The setting's number inside the variants the portal wraps it in (Read of
// version 1 gives a variant in a variant).
bool schemeOf(GVariant* value, guint32* scheme) {
  GVariantRef held = GVariantRef::share(value);
  while (held && g_variant_is_of_type(held.get(), G_VARIANT_TYPE_VARIANT)) {
    held = GVariantRef::adopt(g_variant_get_variant(held.get()));
  }
  if (!held || !g_variant_is_of_type(held.get(), G_VARIANT_TYPE_UINT32)) return false;
  *scheme = g_variant_get_uint32(held.get());
  return true;
}

void apply(guint32 scheme) {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  gboolean dark = DesktopColorScheme::prefersDark(scheme);
  gboolean was = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &was, nullptr);
  if (was != dark) g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
}

}  // namespace

struct DesktopColorScheme::State {
  GRef<GDBusConnection> bus;
  GRef<GCancellable> cancellable = GRef<GCancellable>::adopt(g_cancellable_new());
  guint subscription = 0;
  // A change signalled before the first read came back wins over it.
  bool changed = false;
};

DesktopColorScheme::DesktopColorScheme(GDBusConnection* bus) : state_(std::make_shared<State>()) {
  if (!bus) return;
  state_->bus = GRef<GDBusConnection>::share(bus);
  auto* weak = new std::weak_ptr<State>(state_);
  state_->subscription = g_dbus_connection_signal_subscribe(
      bus, kPortal, kSettings, "SettingChanged", kPath, kNamespace, G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters, gpointer data) {
        auto state = static_cast<std::weak_ptr<State>*>(data)->lock();
        if (!state || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
        const char* space = nullptr;
        const char* key = nullptr;
        GVariant* value = nullptr;
        g_variant_get(parameters, "(&s&sv)", &space, &key, &value);
        GVariantRef owned = GVariantRef::adopt(value);
        guint32 scheme = 0;
        if (std::strcmp(space, kNamespace) != 0 || std::strcmp(key, kKey) != 0 || !schemeOf(owned.get(), &scheme)) {
          return;
        }
        state->changed = true;
        apply(scheme);
      },
      weak, [](gpointer data) { delete static_cast<std::weak_ptr<State>*>(data); });
  auto* pending = new std::weak_ptr<State>(state_);
  g_dbus_connection_call(
      bus, kPortal, kPath, kSettings, "Read", g_variant_new("(ss)", kNamespace, kKey), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, kReadTimeoutMs, state_->cancellable.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::weak_ptr<State>> weak(static_cast<std::weak_ptr<State>*>(data));
        auto reply = GVariantRef::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
        auto state = weak->lock();
        guint32 scheme = 0;
        if (!state || state->changed || !reply) return;
        GVariantRef value = GVariantRef::adopt(g_variant_get_child_value(reply.get(), 0));
        if (schemeOf(value.get(), &scheme)) apply(scheme);
      },
      pending);
}

DesktopColorScheme::~DesktopColorScheme() {
  g_cancellable_cancel(state_->cancellable.get());
  if (state_->subscription) g_dbus_connection_signal_unsubscribe(state_->bus.get(), state_->subscription);
}

}  // namespace velmiro::platform
