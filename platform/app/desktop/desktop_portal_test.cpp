// What the app asks of the desktop portal, against a portal of the test's own
// on the session bus: the light or dark choice, which GTK's prefer-dark
// setting follows at the start and at each change (other settings ignored),
// and the app's life in the background after its window closed.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/glib_ptr.h"
#include "base/testing/bus_name.h"
#include "base/testing/run_until.h"
#include "platform/app/gtk_activation.h"
#include "platform/app/gtk_color_scheme.h"

namespace velmiro::platform {
namespace {

// Runs the main context until `done` or ten seconds passed.
bool pumpUntil(const std::function<bool()>& done) {
  return velmiro::testing::runUntil(done, std::chrono::seconds(10));
}

bool prefersDark() {
  gboolean dark = FALSE;
  g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark;
}

// org.freedesktop.portal.Settings and .Background (version 2) on a connection
// of its own: Read answers the scheme wrapped twice, as version 1 of the
// Settings interface does; the Background calls are kept.
// A message bus of the test's own (the desktop's may have a real portal): a
// dbus-daemon that ends with the test; the process's session bus stays.
class PrivateBus {
 public:
  PrivateBus() {
    const char* argv[] = {"dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr};
    int out = -1;
    if (!g_spawn_async_with_pipes(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                  &pid_, nullptr, &out, nullptr, nullptr)) {
      return;
    }
    GIOChannel* channel = g_io_channel_unix_new(out);
    g_io_channel_set_close_on_unref(channel, TRUE);
    char* line = nullptr;
    if (g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) == G_IO_STATUS_NORMAL && line) {
      address_ = g_strstrip(line);
    }
    g_free(line);
    g_io_channel_unref(channel);
  }
  ~PrivateBus() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      g_spawn_close_pid(pid_);
    }
  }
  const std::string& address() const { return address_; }
  // A connection of the app's side.
  GRef<GDBusConnection> connect() const {
    return GRef<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr));
  }

 private:
  GPid pid_ = 0;
  std::string address_;
};

class FakeSettingsPortal {
 public:
  FakeSettingsPortal(const PrivateBus& bus, guint32 scheme) : scheme_(scheme) {
    bus_ = GRef<GDBusConnection>::adopt(g_dbus_connection_new_for_address_sync(
        bus.address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr));
    info_ = g_dbus_node_info_new_for_xml(R"xml(<node><interface name="org.freedesktop.portal.Settings">
        <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/>
          <arg type="v" direction="out"/></method>
        <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
      </interface>
      <interface name="org.freedesktop.portal.Background">
        <method name="RequestBackground"><arg type="s" direction="in"/><arg type="a{sv}" direction="in"/>
          <arg type="o" direction="out"/></method>
        <method name="SetStatus"><arg type="a{sv}" direction="in"/></method>
        <property name="version" type="u" access="read"/>
      </interface></node>)xml",
                                         nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<FakeSettingsPortal*>(data);
          if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(sa{sv})"))) {
            GCharPtr printed(g_variant_print(parameters, FALSE));
            self->background.push_back(std::string("RequestBackground ") + printed.get());
            g_dbus_method_invocation_return_value(invocation,
                                                  g_variant_new("(o)", "/org/freedesktop/portal/desktop/request/1_1/t"));
            return;
          }
          if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(a{sv})"))) {
            GCharPtr printed(g_variant_print(parameters, FALSE));
            self->background.push_back(std::string("SetStatus ") + printed.get());
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
          }
          ++self->reads;
          GVariant* inner = g_variant_new_variant(g_variant_new_uint32(self->scheme_));
          g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", inner));
        },
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GError**, gpointer) {
          return g_variant_new_uint32(2);
        },
        nullptr, {}};
    if (bus_) {
      for (int i = 0; i < 2; ++i) {
        g_dbus_connection_register_object(bus_.get(), "/org/freedesktop/portal/desktop", info_->interfaces[i],
                                          &vtable, this, nullptr, nullptr);
      }
      owned_ = velmiro::testing::ownBusName(bus_.get(), "org.freedesktop.portal.Desktop");
    }
  }
  ~FakeSettingsPortal() {
    if (bus_) g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
    g_dbus_node_info_unref(info_);
  }
  bool owned() const { return owned_; }
  void change(const char* space, const char* key, guint32 scheme) {
    g_dbus_connection_emit_signal(bus_.get(), nullptr, "/org/freedesktop/portal/desktop",
                                  "org.freedesktop.portal.Settings", "SettingChanged",
                                  g_variant_new("(ssv)", space, key, g_variant_new_uint32(scheme)), nullptr);
    g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
  }
  int reads = 0;
  std::vector<std::string> background;

 private:
  guint32 scheme_;
  GRef<GDBusConnection> bus_;
  GDBusNodeInfo* info_ = nullptr;
  bool owned_ = false;
};

TEST(DesktopColorScheme, GtkFollowsTheDesktopsChoiceAndItsChanges) {
  gtk_init();
  ASSERT_FALSE(prefersDark());
  PrivateBus privateBus;
  FakeSettingsPortal portal(privateBus, 1);
  ASSERT_TRUE(portal.owned());
  auto bus = privateBus.connect();
  DesktopColorScheme scheme(bus.get());
  {
    ASSERT_TRUE(pumpUntil([] { return prefersDark(); })) << "the dark choice read at the start";
    EXPECT_EQ(portal.reads, 1);

    portal.change("org.freedesktop.appearance", "color-scheme", 2);
    ASSERT_TRUE(pumpUntil([] { return !prefersDark(); })) << "a change to light";
    portal.change("org.freedesktop.appearance", "color-scheme", 1);
    ASSERT_TRUE(pumpUntil([] { return prefersDark(); })) << "a change to dark";

    // Other settings change nothing: only the last signal below moves GTK.
    int notified = 0;
    gulong handler = g_signal_connect(gtk_settings_get_default(), "notify::gtk-application-prefer-dark-theme",
                                      G_CALLBACK(+[](GObject*, GParamSpec*, gpointer count) { ++*static_cast<int*>(count); }),
                                      &notified);
    portal.change("org.gnome.desktop.interface", "color-scheme", 0);
    portal.change("org.freedesktop.appearance", "accent-color", 0);
    portal.change("org.freedesktop.appearance", "color-scheme", 1);
    portal.change("org.freedesktop.appearance", "color-scheme", 0);
    ASSERT_TRUE(pumpUntil([] { return !prefersDark(); })) << "no preference reads light";
    EXPECT_EQ(notified, 1);
    g_signal_handler_disconnect(gtk_settings_get_default(), handler);
  }
}

// Told after each close, the portal hears the request once per run (without
// autostart) and the status line every time.
TEST(DesktopBackground, TheAppAsksOnceToRunInTheBackgroundAndSaysWhyEachTime) {
  PrivateBus privateBus;
  FakeSettingsPortal portal(privateBus, 0);
  ASSERT_TRUE(portal.owned());
  auto bus = privateBus.connect();
  requestBackground(bus.get(), "Keeps your chats up to date");
  ASSERT_TRUE(pumpUntil([&] { return portal.background.size() == 2; }));
  EXPECT_EQ(portal.background[0],
            "RequestBackground ('', {'handle_token': <'velmiro_background'>, 'reason': <'Keeps your chats up to date'>, "
            "'autostart': <false>})");
  EXPECT_EQ(portal.background[1], "SetStatus ({'message': <'Keeps your chats up to date'>},)");
  requestBackground(bus.get(), "Keeps your chats up to date");
  ASSERT_TRUE(pumpUntil([&] { return portal.background.size() == 3; }));
  EXPECT_EQ(portal.background[2], portal.background[1]);
}

}  // namespace
}  // namespace velmiro::platform
