#include "platform/ui/reveal.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "base/testing/bus_name.h"

namespace velmiro::platform::ui {
namespace {

constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="URIs" direction="in"/>
      <arg type="s" name="StartupId" direction="in"/>
    </method>
  </interface>
</node>)xml";

// A file manager on the session bus, on a thread and connection of its own,
// that records the items it was asked to show.
class FakeFileManager {
 public:
  FakeFileManager() {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return owned_ || failed_; });
  }
  ~FakeFileManager() {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  bool owned() const { return owned_; }
  std::vector<std::string> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  void run() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GDBusConnection* bus = address ? g_dbus_connection_new_for_address_sync(
                                         address,
                                         static_cast<GDBusConnectionFlags>(
                                             G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                         nullptr, nullptr, nullptr)
                                   : nullptr;
    g_free(address);
    if (bus) {
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
      static const GDBusInterfaceVTable vtable = {
          +[](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* parameters,
              GDBusMethodInvocation* invocation, gpointer data) {
            auto* self = static_cast<FakeFileManager*>(data);
            GVariantIter* uris = nullptr;
            const char* startup = nullptr;
            g_variant_get(parameters, "(as&s)", &uris, &startup);
            const char* uri = nullptr;
            {
              std::lock_guard lock(self->mutex_);
              while (g_variant_iter_next(uris, "&s", &uri)) self->shown_.emplace_back(uri);
            }
            g_variant_iter_free(uris);
            g_dbus_method_invocation_return_value(invocation, nullptr);
          },
          nullptr, nullptr, {}};
      g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      g_dbus_node_info_unref(info);
      bool owned = velmiro::testing::ownBusName(bus, "org.freedesktop.FileManager1");
      std::lock_guard lock(mutex_);
      owned_ = owned;
      failed_ = !owned_;
    } else {
      std::lock_guard lock(mutex_);
      failed_ = true;
    }
    ready_.notify_all();
    if (owned_) g_main_loop_run(loop_);
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::atomic<bool> owned_ = false;
  bool failed_ = false;
  std::vector<std::string> shown_;
};

TEST(RevealInFileManager, AsksTheFileManagerOrOpensTheFolder) {
  std::vector<std::string> opened;
  auto open = [&opened](const std::string& uri) {
    opened.push_back(uri);
    return true;
  };
  // No file manager on this bus: the folder opens instead.
  EXPECT_TRUE(revealInFileManager("/opt/Some Place/Velmiro.app", open));
  EXPECT_EQ(opened, std::vector<std::string>{"file:///opt/Some%20Place"});
  EXPECT_FALSE(revealInFileManager("/opt/Velmiro.app", [](const std::string&) { return false; }));

  opened.clear();
  FakeFileManager files;
  ASSERT_TRUE(files.owned());
  EXPECT_TRUE(revealInFileManager("/opt/Some Place/Velmiro.app", open));
  EXPECT_EQ(files.shown(), std::vector<std::string>{"file:///opt/Some%20Place/Velmiro.app"});
  EXPECT_TRUE(opened.empty());
}

}  // namespace
}  // namespace velmiro::platform::ui

namespace velmiro::platform::ui {
namespace {

TEST(PermissionSettings, GnomeOpensItsExtensionsForKeyboardAndMouseOnly) {
  struct Case {
    const char* permission;
    const char* desktop;
    bool appOpens;
    std::vector<std::string> opened;
    bool result;
  } cases[] = {
      {"accessibility", "GNOME", true, {"org.gnome.Extensions.desktop"}, true},
      {"accessibility", "ubuntu:GNOME", true, {"org.gnome.Extensions.desktop"}, true},
      {"accessibility", "GNOME", false, {"org.gnome.Extensions.desktop"}, false},  // not installed
      {"accessibility", "sway", true, {}, false},
      {"accessibility", "GNOME-Flashback-X", true, {}, false},
      {"screen_recording", "GNOME", true, {}, false},
      {"automation", "GNOME", true, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.permission) + " on " + c.desktop);
    std::vector<std::string> opened;
    bool result = openPermissionSettings(c.permission, c.desktop, [&](const std::string& id) {
      opened.push_back(id);
      return c.appOpens;
    });
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(opened, c.opened);
  }
}

}  // namespace
}  // namespace velmiro::platform::ui
