#include "platform/session/accessibility_setting.h"

#include <gio/gio.h>

#include "base/glib_ptr.h"
#include "platform/dbus/dbus_call.h"

namespace velmiro::platform::session {
namespace {

// The launcher's org.a11y.Status "IsEnabled", read and set as a property.
constexpr const char* kLauncher = "org.a11y.Bus";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";

class BusAccessibilitySetting final : public AccessibilitySetting {
 public:
  std::optional<bool> on() override {
    GDBusConnection* bus = dbus::sessionBus();
    if (!bus) return std::nullopt;
    // The launcher may be started by this call, as any client of the bus
    // starts it.
    auto reply = dbus::call(bus, kLauncher, "/org/a11y/bus", kProperties, "Get",
                            g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"),
                            G_VARIANT_TYPE("(v)"), dbus::kBusLaunchTimeout, G_DBUS_CALL_FLAGS_NONE);
    if (!reply) return std::nullopt;
    auto value = GVariantRef::adopt(g_variant_get_child_value(reply.get(), 0));
    auto inner = GVariantRef::adopt(g_variant_get_variant(value.get()));
    if (!g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_BOOLEAN)) return std::nullopt;
    return g_variant_get_boolean(inner.get()) != FALSE;
  }

  Task<bool> turnOn() override {
    GDBusConnection* bus = dbus::sessionBus();
    auto timeout = dbus::timeoutMs(dbus::kBusLaunchTimeout);
    if (!bus || !timeout) co_return false;
    // Named, not a temporary of the co_await expression (GCC 12).
    auto start = [bus, timeout](Resumer<bool> resume) {
      g_dbus_connection_call(
          bus, kLauncher, "/org/a11y/bus", kProperties, "Set",
          g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), G_VARIANT_TYPE_UNIT,
          G_DBUS_CALL_FLAGS_NONE, *timeout, nullptr,
          [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Resumer<bool>> resume(static_cast<Resumer<bool>*>(data));
            auto reply = GVariantRef::adopt(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr));
            resume->resume(static_cast<bool>(reply));
          },
          new Resumer<bool>(resume));
    };
    bool taken = co_await withContinuation<bool>(start);
    co_return taken;
  }
};

}  // namespace

std::shared_ptr<AccessibilitySetting> makeAccessibilitySetting() { return std::make_shared<BusAccessibilitySetting>(); }

}  // namespace velmiro::platform::session
